// The operations panel's pure rules, loaded from their source part into a
// bare context (no page): the status mapping of the compute dialog, the
// bar's creep, the job watch that tells a new job's records from the last
// one's, the impact note and the little value rules of the settings panel.
'use strict';

const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { WEB_ROOT } = require('./lib/web_sources');

const NAMES = ['makeJobWatch', 'computeToModal', 'modalView', 'tickShown', 'impactNote', 'fundFailureOf',
  'clampCap', 'storedCap', 'displayDate8', 'sectorWhitelistOr', 'indexWhitelistOr', 'selectionCounts', 'STALE_POLL_LIMIT'];

function loadRules() {
  const source = fs.readFileSync(path.join(WEB_ROOT, 'js', 'pro_patch', '05_rules.js'), 'utf8');
  const ctx = vm.createContext({});
  return vm.runInContext(`'use strict';\n${source}\n;({ ${NAMES.join(', ')} })`, ctx);
}

const R = loadRules();

describe('compute dialog', () => {
  test('status records map to the dialog phases', () => {
    const cases = [
      { name: 'done', rec: { running: false, step: 'done', success: true, message: '计算完成，报表数据已更新', latest_date: '2026-12-17' },
        want: { phase: 'done', message: '计算完成，报表数据已更新', detail: '最新交易日 2026-12-17' } },
      { name: 'done without text or date', rec: { running: false, step: 'done' }, want: { phase: 'done', message: '计算完成', detail: '' } },
      { name: 'done with warnings', rec: { running: false, step: 'done', message: 'x', warnings: ['甲缺失', '乙缺失'] },
        want: { phase: 'done', message: '计算完成，但有数据警告：甲缺失；乙缺失', detail: '', warned: true } },
      { name: 'done with an empty warning list', rec: { running: false, step: 'done', message: 'ok', warnings: [] },
        want: { phase: 'done', message: 'ok', detail: '' } },
      { name: 'failed', rec: { running: false, success: false, step: 'index', message: '计算失败: 指数类数据生成失败: x' },
        want: { phase: 'error', message: '计算失败: 指数类数据生成失败: x', error: '计算失败: 指数类数据生成失败: x' } },
      { name: 'crashed without text', rec: { running: false, success: false }, want: { phase: 'error', message: '计算失败', error: '计算失败' } },
      { name: 'pools', rec: { running: true, step: 'pools', percent: 5, message: '计算数据包2' },
        want: { phase: 'verify', message: '计算数据包2', current: 5, total: 100 } },
      { name: 'unknown step', rec: { running: true, step: 'display', percent: 6 }, want: { phase: 'verify', message: '正在计算…', current: 6, total: 100 } },
      { name: 'just begun', rec: { running: true }, want: { phase: 'verify', message: '正在计算…', current: 0, total: 100 } },
      ...['index', 'sector', 'market', 'chip', 'post'].map((step) => ({
        name: step, rec: { running: true, step, percent: 40, message: 'm' }, want: { phase: 'download', message: 'm', current: 40, total: 100 }
      })),
      { name: 'idle', rec: { running: false, step: 'idle', message: '' }, want: { phase: 'idle', message: '' } }
    ];
    for (const c of cases) assert.deepEqual({ ...R.computeToModal(c.rec) }, c.want, c.name);
  });

  test('phases give the status, detail and target of the bar', () => {
    const cases = [
      { p: { phase: 'verify' }, shown: 30, want: { status: '正在处理…', detail: '', target: 0 } },
      { p: { phase: 'download', message: 'm', current: 37, total: 100 }, shown: 10, want: { status: 'm', detail: '', target: 37 } },
      { p: { phase: 'download', current: 1, total: 3 }, shown: 10, want: { status: '正在处理…', detail: '', target: 33 } },
      // Done fills the bar at once and ends the step line.
      { p: { phase: 'done', message: '完成', detail: '最新交易日 x' }, shown: 50,
        want: { status: '完成', detail: '最新交易日 x', target: 100, shown: 100, step: '已完成', warned: false } },
      { p: { phase: 'done', message: '计算完成，但有数据警告：甲缺失', warned: true }, shown: 7,
        want: { status: '计算完成，但有数据警告：甲缺失', detail: '', target: 100, shown: 100, step: '已完成', warned: true } },
      { p: { phase: 'error', error: 'e' }, shown: 42, want: { status: '计算失败', detail: 'e', target: 42 } },
      { p: { phase: 'error', message: 'm' }, shown: 42, want: { status: 'm', detail: 'm', target: 42 } },
      { p: { phase: 'error' }, shown: 42, want: { status: '计算失败', detail: '未知错误', target: 42 } },
      { p: { phase: 'idle', message: 'm' }, shown: 7, want: { status: 'm', detail: 'm', target: 7 } }
    ];
    for (const c of cases) assert.deepEqual({ ...R.modalView(c.p, c.shown) }, c.want, JSON.stringify(c.p));
  });

  test('the bar closes on its target and creeps to 95 behind it', () => {
    const cases = [
      { shown: 0, target: 100, want: 15 },
      { shown: 90, target: 100, want: 91.5 },
      { shown: 99.8, target: 100, want: 100 },
      { shown: 10, target: 12, want: 10.5 },
      { shown: 11.9, target: 12, want: 12 },
      { shown: 40, target: 0, want: 40.4 },
      { shown: 94.8, target: 40, want: 95 },
      { shown: 95, target: 0, want: 95 },
      { shown: 100, target: 100, want: 100 }
    ];
    for (const c of cases) assert.ok(Math.abs(R.tickShown(c.shown, c.target) - c.want) < 1e-9, `${c.shown} → ${c.target}`);
  });
});

describe('job watch', () => {
  const old = { running: false, step: 'done', success: true, message: '行业池刷新完成', start_at: '2026-12-18 10:00:00', end_at: '2026-12-18 10:00:01' };

  test('the record the engine held before the start is not the new job\'s outcome', () => {
    const watch = R.makeJobWatch({ started: true, message: '计算已启动', status: old });
    assert.equal(watch({ ...old }), 'wait');
    assert.equal(watch({ ...old }), 'wait');
    assert.equal(watch({ running: true }), 'own');
    // Once the job was seen, its end is its own whatever it looks like.
    assert.equal(watch({ ...old }), 'own');
  });

  test('a finished record that differs from the earlier one is the new job\'s', () => {
    const watch = R.makeJobWatch({ started: true, status: old });
    assert.equal(watch({ ...old, message: '计算完成，报表数据已更新' }), 'own');
    // Same times, other outcome: a job that ended within the same second.
    assert.equal(R.makeJobWatch({ started: true, status: old })({ ...old, success: false }), 'own');
  });

  test('a running snapshot, no snapshot, or a record that never changes are followed', () => {
    assert.equal(R.makeJobWatch({ started: true, status: { running: true, step: 'index' } })({ ...old }), 'own');
    assert.equal(R.makeJobWatch({ started: true })({ ...old }), 'own');
    assert.equal(R.makeJobWatch(null)({ ...old }), 'own');
    const watch = R.makeJobWatch({ started: true, status: old });
    const kinds = Array.from({ length: R.STALE_POLL_LIMIT + 2 }, () => watch({ ...old }));
    assert.deepEqual(kinds, [...Array(R.STALE_POLL_LIMIT).fill('wait'), 'own', 'own']);
  });
});

describe('settings panel', () => {
  test('the impact note names the views a fund failure leaves incomplete', () => {
    const all = '影响范围：仅资金类视图的数据可能不完整，其余视图数据与操作均不受影响。';
    const cases = [
      ['两融数据抓取失败', '影响范围：仅「融资统计」、「行业融资对比图」；其余视图数据与操作均不受影响，可正常使用。'],
      ['融资余额缺失', '影响范围：仅「融资统计」、「行业融资对比图」；其余视图数据与操作均不受影响，可正常使用。'],
      ['etf 份额超时', '影响范围：仅「行业ETF份额表」、「行业ETF净值数据表」；其余视图数据与操作均不受影响，可正常使用。'],
      ['两融与ETF均失败', '影响范围：仅「融资统计」、「行业融资对比图」、「行业ETF份额表」、「行业ETF净值数据表」；其余视图数据与操作均不受影响，可正常使用。'],
      ['网络中断', all],
      ['', all]
    ];
    for (const [t, want] of cases) assert.equal(R.impactNote(t), want, t);
  });

  test('the first fund failure of an import report', () => {
    assert.equal(R.fundFailureOf({ failed: ['清单生成失败:x', '资金数据: 超时', '两融: y'] }), '资金数据: 超时');
    assert.equal(R.fundFailureOf({ failed: ['清单生成失败:x'] }), '');
    assert.equal(R.fundFailureOf({}), '');
    assert.equal(R.fundFailureOf(null), '');
  });

  test('caps, dates, whitelists and saved selections', () => {
    const caps = [['22', 21, 21], ['0', 21, 1], ['-3', 8, 1], ['abc', 8, 8], ['', 21, 21], ['5', 21, 5], ['7.9', 8, 7]];
    for (const [v, cap, want] of caps) assert.equal(R.clampCap(v, cap), want, `typed ${v}`);
    const stored = [[31, 21, 21], [0, 21, 21], [5, 21, 5], [2.5, 8, 8], [undefined, 8, 8], [8, 8, 8]];
    for (const [v, cap, want] of stored) assert.equal(R.storedCap(v, cap), want, `stored ${v}`);
    assert.equal(R.displayDate8('20240105'), '2024-01-05');
    assert.equal(R.displayDate8('2024-01-05'), '2024-01-05');
    assert.equal(R.displayDate8(''), '');

    const sectors = Array.from({ length: 30 }, (_, i) => `S${i}`);
    assert.deepEqual([...R.sectorWhitelistOr([], sectors, 15)], sectors.slice(0, 15));
    assert.deepEqual([...R.sectorWhitelistOr(['S3', 'X'], sectors, 15)], ['S3', 'X']);
    assert.deepEqual([...R.sectorWhitelistOr(undefined, sectors.slice(0, 4), 15)], sectors.slice(0, 4));
    const defaults = ['399001', '999999', '000300'];
    assert.deepEqual([...R.indexWhitelistOr([], ['000300', '999999', '000016'], defaults)], ['999999', '000300']);
    assert.deepEqual([...R.indexWhitelistOr([300], ['000300'], defaults)], ['300']);

    const selections = [
      [null, false], ['', false], ['not json', false], ['{}', false], ['{"factors":[],"targets":[]}', false],
      ['{"factors":[{"group":"g","factor":"f"}]}', true], ['{"targets":[{"group":"g","target":"t"}]}', true], ['[1]', false]
    ];
    for (const [raw, want] of selections) assert.equal(R.selectionCounts(raw), want, String(raw));
  });
});
