// The range layer's arithmetic, loaded by node from its own source parts
// (they touch no page): wheel zoom, selection windows and index snapping,
// dates, annotation places, the coverage line and the index names.
'use strict';

const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { WEB_ROOT } = require('./lib/web_sources');

function loadLayerMath() {
  const ctx = vm.createContext({});
  ctx.window = ctx;
  for (const file of ['js/page_util.js', 'js/snapshot_panel/10_names.js', 'js/snapshot_panel/15_range_math.js']) {
    vm.runInContext(fs.readFileSync(path.join(WEB_ROOT, file), 'utf8'), ctx, { filename: file });
  }
  return ctx;
}

const L = loadLayerMath();
const near = (got, want, what) => assert.ok(Math.abs(got - want) < 1e-9, `${what}: ${got} != ${want}`);

describe('wheel zoom', () => {
  test('turns shrink or widen the window around the mouse, within 2 and 100', () => {
    const cases = [
      { name: 'ten wheel-ups from the whole range', start: 0, end: 100, turns: -10, anchor: 0.5, width: 100 / 1.12 ** 10 },
      { name: 'wheel-up from 2 % stays 2 %', start: 40, end: 42, turns: -1, anchor: 0.5, width: 2 },
      { name: 'wheel-down from the whole range stays whole', start: 0, end: 100, turns: 1, anchor: 0.3, width: 100, s: 0 },
      { name: 'wheel-up at the right edge keeps the end', start: 0, end: 100, turns: -3, anchor: 1, end100: true },
      { name: 'wheel-up at the left edge keeps the start', start: 20, end: 60, turns: -1, anchor: 0, s: 20 },
      { name: 'wheel-down near the right end is shifted inside', start: 80, end: 100, turns: 1, anchor: 0, width: 22.4, s: 77.6 },
      { name: 'anchor past the chart counts as its edge', start: 0, end: 100, turns: -1, anchor: 1.7, end100: true },
      { name: 'an unset window is the whole range', start: undefined, end: undefined, turns: -1, anchor: 0.5, width: 100 / 1.12 },
      { name: 'an inverted window is the whole range', start: 70, end: 30, turns: -1, anchor: 0, s: 0, width: 100 / 1.12 }
    ];
    for (const c of cases) {
      let w = { start: c.start, end: c.end };
      for (let i = 0; i < Math.abs(c.turns); i++) w = L.wheelWindow(w.start, w.end, Math.sign(c.turns) * 100, c.anchor);
      if (c.width !== undefined) near(w.end - w.start, c.width, `${c.name} width`);
      if (c.s !== undefined) near(w.start, c.s, `${c.name} start`);
      if (c.end100) assert.equal(w.end, 100, `${c.name} end`);
      assert.ok(w.start >= 0 && w.end <= 100, `${c.name} inside 0..100`);
    }
    const ten = Array.from({ length: 10 }).reduce((w) => L.wheelWindow(w.start, w.end, -1, 0.5), { start: 0, end: 100 });
    assert.equal((ten.end - ten.start).toFixed(1), '32.2');
    assert.equal(L.wheelWindow(0, 100, 0, 0.5), null, 'a turn without vertical movement');
  });
});

describe('selection', () => {
  test('converted positions widen outwards to whole indexes, and the zoom covers both ends', () => {
    const cases = [
      { x1: 9.4, x2: 20.6, last: 99, a: 9, b: 21, start: 9, end: 22 },
      { x1: 20.6, x2: 9.4, last: 99, a: 9, b: 21, start: 9, end: 22 },
      { x1: 9.6, x2: 20.4, last: 99, a: 9, b: 21, start: 9, end: 22 },
      { x1: 9, x2: 21.0000000001, last: 99, a: 9, b: 21, start: 9, end: 22 },
      { x1: -3.2, x2: 120, last: 99, a: 0, b: 99, start: 0, end: 100 },
      { x1: 5, x2: 5, last: 9, a: 5, b: 5, start: 50, end: 60 }
    ];
    for (const c of cases) {
      const s = L.snapNumeric(c.x1, c.x2, c.last);
      assert.deepEqual({ a: s.a, b: s.b }, { a: c.a, b: c.b }, `${c.x1}..${c.x2}`);
      const w = L.selectionWindow(s.a, s.b, c.last + 1);
      near(w.start, c.start, `${c.x1}..${c.x2} zoom start`);
      near(w.end, c.end, `${c.x1}..${c.x2} zoom end`);
    }
  });

  test('a pixel between two categories reads as a fraction of the step', () => {
    // Categories 0..9 centred at 105, 115, ...: the library rounds to the nearest.
    const pixelOf = (i) => 105 + 10 * i;
    const cases = [
      { px: 199, r: 9, want: 9.4 }, { px: 109, r: 0, want: 0.4 }, { px: 101, r: 0, want: -0.4 },
      { px: 209, r: 9, want: 10.4 }, { px: 151, r: 5, want: 4.6 }
    ];
    for (const c of cases) near(L.categoryPosition(c.px, c.r, pixelOf, 9), c.want, `pixel ${c.px}`);
    assert.equal(L.categoryPosition(150, 0, pixelOf, 0), 0, 'one category');
  });

  test('date ranges select the dates inside them', () => {
    const dates = ['2024-01-02', '2024-01-03', '2024-01-05', '2024-01-08'];
    const cases = [
      { lo: '2024-01-03', hi: '2024-01-06', a: 1, b: 2 },
      { lo: '2023-12-01', hi: '2025-01-01', a: 0, b: 3 },
      { lo: '2024-01-04', hi: '2024-01-04', a: 2, b: 1 },
      { lo: '2024-02-01', hi: '2024-03-01', a: 3, b: 3 },
      { lo: '2023-01-01', hi: '2023-02-01', a: 0, b: 0 }
    ];
    for (const c of cases) assert.deepEqual({ ...L.snapDates(dates, c.lo, c.hi) }, { a: c.a, b: c.b }, `${c.lo}..${c.hi}`);
  });

  test('x values read as dates', () => {
    const local = new Date(2024, 2, 9, 15, 30).getTime();
    const cases = [[local, '2024-03-09'], ['2024-03-09', '2024-03-09'], ['2024/03/09', '2024-03-09'],
      ['20240309', '2024-03-09'], ['2024-03-09 10:00', '2024-03-09'], ['三月', '三月'], [null, '']];
    for (const [v, want] of cases) assert.equal(L.toYmd(v), want, String(v));
  });

  test('a box and the plot area intersect in any corner order', () => {
    const plot = { x: 50, y: 20, width: 400, height: 200 };
    assert.deepEqual({ ...L.intersectBox({ x1: 100, y1: 30, x2: 40, y2: 300 }, plot) }, { x1: 50, y1: 30, x2: 100, y2: 220 });
    assert.equal(L.intersectBox({ x1: 0, y1: 0, x2: 40, y2: 300 }, plot), null);
    assert.equal(L.intersectBox({ x1: 60, y1: 230, x2: 90, y2: 260 }, plot), null);
  });
});

describe('annotations', () => {
  test('a flag stands at its date, the next date, or the last date past the axis', () => {
    const dates = ['2024-01-02', '2024-01-03', '2024-01-05', '2024-01-08'];
    const cases = [['2024-01-03', 1], ['2024-01-04', 2], ['2023-06-01', 0], ['2024-02-01', 3]];
    for (const [d, want] of cases) assert.equal(L.annotIndex(dates, d), want, d);
    assert.equal(L.annotIndex([], '2024-01-01'), -1);
  });

  test('stored lists read as lists, anything else as unreadable', () => {
    const cases = [[null, [], false], ['', [], false], ['[]', [], false], ['[{"id":"a"}]', [{ id: 'a' }], false],
      ['{"id":"a"}', [], true], ['[{"id":', [], true], ['"text"', [], true]];
    for (const [raw, list, bad] of cases) {
      const got = L.parseAnnotList(raw);
      assert.deepEqual(JSON.parse(JSON.stringify(got)), { list, bad }, String(raw));
    }
  });

  test('ids carry the time in base 36 and six random characters', () => {
    let n = 0;
    const id = L.newAnnotId(1700000000000, () => [0.5, 0.99, 0, 0.1, 0.2, 0.3][n++]);
    assert.equal(id, 'ann_' + (1700000000000).toString(36) + '_iz037a');
    assert.match(L.newAnnotId(Date.now()), /^ann_[0-9a-z]+_[0-9a-z]{6}$/);
  });

  test('ranges read as two dates or one', () => {
    assert.equal(L.rangeText('2024-01-02', '2024-01-09'), '2024-01-02 ~ 2024-01-09');
    assert.equal(L.rangeText('2024-01-02', null), '2024-01-02');
    assert.equal(L.rangeText('2024-01-02', '2024-01-02'), '2024-01-02');
  });
});

describe('coverage line', () => {
  const rows = (first, last, n) => [{ tradeDate: first }, ...Array.from({ length: n - 2 }, () => ({ tradeDate: '' })), { tradeDate: last }];
  test('states the first and last dates, whole years (at least one) and the row count', () => {
    const cases = [
      { rows: rows('2021-01-04', '2021-03-31', 60), want: '数据覆盖：2021-01-04 ~ 2021-03-31，约 1 年 / 60 个交易日。' },
      { rows: rows('2019-01-02', '2024-12-31', 1455), want: '数据覆盖：2019-01-02 ~ 2024-12-31，约 6 年 / 1455 个交易日。' },
      { rows: rows('2020-01-02', '2022-07-01', 600), want: '数据覆盖：2020-01-02 ~ 2022-07-01，约 2 年 / 600 个交易日。' },
      { rows: [{ date: '2024-05-06' }], want: '数据覆盖：2024-05-06 ~ 2024-05-06，约 1 年 / 1 个交易日。' },
      { rows: rows('2024-03-01', '2024-01-01', 3), want: null },
      { rows: rows('2024-03-01', '2024-02-30', 3), want: null },
      { rows: [{ tradeDate: '2024-01-02' }, { month: '三月' }], want: null },
      { rows: [], want: null }
    ];
    for (const c of cases) assert.equal(L.coverageText(c.rows), c.want, JSON.stringify(c.rows.slice(0, 1)));
  });
});

describe('index names', () => {
  test('names turn into codes exactly, without blanks and brackets, as six digits, or by containment', () => {
    const cases = [['沪深300', '000300'], ['上证指数', '999999'], ['上证综指', '999999'], [' 创业板指 ', '399006'],
      ['（科创50）', '000688'], ['399438', '399438'], ['沪深300指数', '000300'], ['中证A', '000510'],
      ['IT设备', null], ['', null], [null, null]];
    for (const [name, want] of cases) assert.equal(L.nameToCode(name), want, String(name));
    assert.equal(L.idxName('t_000300'), '沪深300');
    assert.equal(L.idxName('diff_399006'), '创业板指');
    assert.equal(L.idxName('123456'), '123456');
  });

  test('the target after a title, the owner and the sector curves of a card', () => {
    assert.equal(L.bracketAfter('成交金额通道图（深证成指）：将成交额…', ['成交金额通道图']), '深证成指');
    assert.equal(L.bracketAfter('行业ETF份额表：(半导体)', ['行业ETF份额表']), '半导体');
    assert.equal(L.bracketAfter('成交金额通道图：说明（括号）', ['成交金额通道图']), null);
    assert.equal(L.bracketAfter('波动拆分对比图 x（甲）', ['成交金额通道图', '波动拆分对比图']), null);
    assert.equal(L.ownerFromText('  成交金额通道图（沪深300）：\n 将成交额 '), '成交金额通道图（沪深300）');
    assert.equal(L.ownerFromText('指数叠加对比图:  说明'), '指数叠加对比图');
    assert.deepEqual([...L.sectorCurvesOfNames(['半导体', '上轨', '沪深300', '当前值', '半导体', '中成药', '趋势线A'])],
      ['半导体', '中成药']);
    assert.deepEqual([...L.codesOfNames(['沪深300', '上轨', '创业板指', '沪深300'])], ['000300', '399006']);
    assert.equal(L.viewKindOf('sector_chip_x'), 'sector');
    assert.equal(L.viewKindOf('market_margin'), 'market');
    assert.equal(L.viewKindOf('index_tendency'), 'index');
  });
});
