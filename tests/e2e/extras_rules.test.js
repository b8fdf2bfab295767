// The page extras' pure rules, loaded from their source part into a bare
// context (no page): what an update check leads to, the release notes and the
// done line, the download's percentage, the custom range's inputs, its zoom
// window and which table rows it shows.
'use strict';

const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { WEB_ROOT } = require('./lib/web_sources');

const NAMES = ['updateCheckAction', 'releaseNoteLines', 'clampPercent', 'updateDoneLine', 'applyFailureText',
  'customRangeChoice', 'datedLabels', 'customZoomWindow', 'dateRowVisible', 'typedDate', 'pickerMonth'];

function loadRules() {
  const ctx = vm.createContext({});
  ctx.window = ctx;
  vm.runInContext(fs.readFileSync(path.join(WEB_ROOT, 'js', 'page_util.js'), 'utf8'), ctx);
  const source = fs.readFileSync(path.join(WEB_ROOT, 'js', 'pro_patch', '06_extras_rules.js'), 'utf8');
  return vm.runInContext(`'use strict';\n${source}\n;({ ${NAMES.join(', ')} })`, ctx);
}

const R = loadRules();
const plain = (v) => JSON.parse(JSON.stringify(v));

describe('update check', () => {
  test('the check data decide between nothing, an alert, the banner and the modal', () => {
    const offer = { has_update: true, version: '1.2.0', note: 'n', force: false };
    const cases = [
      { name: 'offer, automatic', data: offer, manual: false, ignored: '', want: { kind: 'banner' } },
      { name: 'forced offer', data: { ...offer, force: true }, manual: false, ignored: '', want: { kind: 'modal' } },
      { name: 'ignored version, automatic', data: offer, manual: false, ignored: '1.2.0', want: { kind: 'none' } },
      { name: 'ignored version, manual', data: offer, manual: true, ignored: '1.2.0', want: { kind: 'banner' } },
      { name: 'another version ignored', data: offer, manual: false, ignored: '1.1.10', want: { kind: 'banner' } },
      { name: 'forced but ignored, automatic', data: { ...offer, force: true }, manual: false, ignored: '1.2.0', want: { kind: 'none' } },
      { name: 'latest, automatic', data: { has_update: false, version: '1.1.9' }, manual: false, ignored: '', want: { kind: 'none' } },
      { name: 'latest, manual', data: { has_update: false, version: '1.1.9' }, manual: true, ignored: '',
        want: { kind: 'alert', text: '当前已是最新版本。' } },
      { name: 'check failed, manual', data: { has_update: false, check_error: '更新服务器证书校验失败' }, manual: true, ignored: '',
        want: { kind: 'alert', text: '检查更新失败：更新服务器证书校验失败' } },
      { name: 'check failed, automatic', data: { has_update: false, check_error: 'x' }, manual: false, ignored: '', want: { kind: 'none' } },
      { name: 'no data, manual', data: null, manual: true, ignored: '', want: { kind: 'alert', text: '当前已是最新版本。' } },
      { name: 'has_update not true', data: { has_update: 'yes', version: '9' }, manual: false, ignored: '', want: { kind: 'none' } }
    ];
    for (const c of cases) assert.deepEqual(plain(R.updateCheckAction(c.data, c.manual, c.ignored)), c.want, c.name);
  });

  test('release notes become bulleted lines, blank ones dropped, with a fallback', () => {
    const cases = [
      ['修复若干问题\n\n  优化图表  \r\n', ['· 修复若干问题', '· 优化图表']],
      ['<b>粗</b> & x', ['· <b>粗</b> & x']],
      ['', ['本次更新修复与优化详情，请以官网发布说明为准。']],
      ['\n \n\t', ['本次更新修复与优化详情，请以官网发布说明为准。']],
      [undefined, ['本次更新修复与优化详情，请以官网发布说明为准。']],
      [null, ['本次更新修复与优化详情，请以官网发布说明为准。']]
    ];
    for (const [note, want] of cases) assert.deepEqual(plain(R.releaseNoteLines(note)), want, JSON.stringify(note));
  });

  test('the done line carries the size in MB with one decimal only when the length is known', () => {
    const tail = '校验通过；重启后生效，不影响当前数据。';
    const cases = [
      ['1.2.0', 1468006, `v1.2.0 · 1.4 MB · ${tail}`],
      ['1.2.0', 1048576 * 2.25, `v1.2.0 · 2.2 MB · ${tail}`],
      ['1.2.0', 0, `v1.2.0 · ${tail}`],
      ['1.2.0', -1, `v1.2.0 · ${tail}`],
      ['1.2.0', undefined, `v1.2.0 · ${tail}`]
    ];
    for (const [v, total, want] of cases) assert.equal(R.updateDoneLine(v, total), want, String(total));
  });

  test('percentages are whole and within 0 to 100; apply failures fall back to one text', () => {
    assert.deepEqual([42, -3, 140, '57', 'x', null, 99.9].map(R.clampPercent), [42, 0, 100, 57, 0, 0, 99]);
    assert.equal(R.applyFailureText({ code: 1, message: '没有待应用的更新' }), '没有待应用的更新');
    assert.equal(R.applyFailureText({ code: 1 }), '重启安装失败，请稍后重试');
    assert.equal(R.applyFailureText(null), '重启安装失败，请稍后重试');
  });
});

describe('custom range', () => {
  test('both dates are needed, and a start after the end is refused', () => {
    const cases = [
      ['', '', { kind: 'wait' }],
      ['2024-01-01', '', { kind: 'wait' }],
      ['', '2024-06-30', { kind: 'wait' }],
      ['2024-07-01', '2024-06-30', { kind: 'refuse', text: '开始日期不能晚于结束日期' }],
      ['2024-06-30', '2024-06-30', { kind: 'apply', range: { start: '2024-06-30', end: '2024-06-30' } }],
      ['2024-01-01', '2024-06-30', { kind: 'apply', range: { start: '2024-01-01', end: '2024-06-30' } }]
    ];
    for (const [s, e, want] of cases) assert.deepEqual(plain(R.customRangeChoice(s, e)), want, `${s}..${e}`);
  });

  test('the zoom runs from the first label in the range to the last, else the dates themselves', () => {
    const days = ['2023-12-28', '2023-12-29', '2024-01-02', '2024-01-03', '2024-06-28', '2024-07-01'];
    const cases = [
      { name: 'labels start after the range start', labels: days, s: '2024-01-01', e: '2024-06-30', want: ['2024-01-02', '2024-06-28'] },
      { name: 'exact ends', labels: days, s: '2023-12-29', e: '2024-01-03', want: ['2023-12-29', '2024-01-03'] },
      { name: 'labels with a time', labels: ['2024-01-02 15:00', '2024-01-03 15:00'], s: '2024-01-03', e: '2024-01-03',
        want: ['2024-01-03 15:00', '2024-01-03 15:00'] },
      { name: 'label objects', labels: [{ value: '2024-01-02' }, { value: '2024-01-03' }], s: '2024-01-01', e: '2024-01-02',
        want: ['2024-01-02', '2024-01-02'] },
      { name: 'range before the data', labels: days, s: '2020-01-01', e: '2020-12-31', want: ['2020-01-01', '2020-12-31'] },
      { name: 'range after the data', labels: days, s: '2025-01-01', e: '2025-02-01', want: ['2025-01-01', '2025-02-01'] },
      { name: 'range between two labels', labels: days, s: '2024-02-01', e: '2024-03-01', want: ['2024-02-01', '2024-03-01'] }
    ];
    for (const c of cases) {
      const w = R.customZoomWindow(c.labels, c.s, c.e);
      assert.deepEqual([w.startValue, w.endValue], c.want, c.name);
    }
  });

  test('only axes of dates are zoomed', () => {
    assert.equal(R.datedLabels(['2024-01-02', '2024-01-03']), true);
    assert.equal(R.datedLabels(['2024-01', '2024-02']), true);
    assert.equal(R.datedLabels([{ value: '2024-01-02' }]), true);
    assert.equal(R.datedLabels(['半导体', '银行']), false);
    assert.equal(R.datedLabels(['1月', '2月']), false);
    assert.equal(R.datedLabels([]), false);
    assert.equal(R.datedLabels(undefined), false);
  });

  test('rows are shown by the date their first cell begins with; other rows are left alone', () => {
    const s = '2024-01-01';
    const e = '2024-06-30';
    const cases = [
      ['2024-01-01', true],
      ['  2024-06-30  ', true],
      ['2024-06-30 周日', true],
      ['2023-12-31', false],
      ['2024-07-01', false],
      ['合计', null],
      ['', null],
      ['20240301', null],
      [undefined, null]
    ];
    for (const [cell, want] of cases) assert.equal(R.dateRowVisible(cell, s, e), want, String(cell));
  });
});

describe('custom range boxes', () => {
  test('a box holds a date only when its text is a real date written YYYY-MM-DD', () => {
    const cases = [
      ['2024-03-01', '2024-03-01'], [' 2024-09-30 ', '2024-09-30'], ['2024-02-29', '2024-02-29'],
      ['2023-02-29', ''], ['2024-13-01', ''], ['2024-3-1', ''], ['03/01/2024', ''], ['2024-03-0', ''], ['', ''], [null, '']
    ];
    for (const [text, want] of cases) assert.equal(R.typedDate(text), want, String(text));
  });

  test('the picker shows a month of Monday-first weeks, moved by whole months', () => {
    const cases = [
      // 2024-03-01 is a Friday: four empty cells before it.
      { name: 'March 2024', args: ['2024-03-15', 0, '2026-12-18'], title: '2024年3月', lead: 4, days: 31, first: '2024-03-01' },
      { name: 'a leap February', args: ['2024-03-31', -1, '2026-12-18'], title: '2024年2月', lead: 3, days: 29, first: '2024-02-01' },
      { name: 'over the year end', args: ['2024-12-05', 1, '2026-12-18'], title: '2025年1月', lead: 2, days: 31, first: '2025-01-01' },
      { name: 'a year back', args: ['2024-01-10', -12, '2026-12-18'], title: '2023年1月', lead: 6, days: 31, first: '2023-01-01' },
      { name: 'an empty box shows today', args: ['', 0, '2026-12-18'], title: '2026年12月', lead: 1, days: 31, first: '2026-12-01' },
      { name: 'a Monday first', args: ['2024-04-02', 0, '2026-12-18'], title: '2024年4月', lead: 0, days: 30, first: '2024-04-01' }
    ];
    for (const c of cases) {
      const got = plain(R.pickerMonth(...c.args));
      assert.deepEqual([got.title, got.lead, got.days.length, got.days[0]], [c.title, c.lead, c.days, c.first], c.name);
    }
  });
});
