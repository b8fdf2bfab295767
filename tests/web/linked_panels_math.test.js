// What the linked panels and the exports compute, loaded from their page
// parts into node: the 22-day window of a row, the linked-data statistic
// line, the series and the grid of the small charts, and the export frame.
'use strict';

const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { loadParts } = require('./lib/page_parts');

const P = loadParts('snapshot_panel', ['10_names.js', '15_range_math.js', '16_panel_stats.js', '17_linked_math.js']);
const plain = (x) => JSON.parse(JSON.stringify(x));
const text = (lines) => P.contentText(lines);

// Trading days from 2024-01-02 on, weekdays only, as a pool table dates them.
function tradingDays(n) {
  const out = [];
  for (let t = Date.UTC(2024, 0, 2); out.length < n; t += 86400000) {
    const d = new Date(t);
    if (d.getUTCDay() % 6 !== 0) out.push(d.toISOString().slice(0, 10));
  }
  return out;
}

describe('window22', () => {
  const days = tradingDays(30);
  const rows = days.map((d, i) => ({ tradeDate: d, curIndex: String(100 + i) }));

  test('by table: the 22 trading days up to the row\'s date, or up to the table\'s last date before it', () => {
    const fri = days.indexOf('2024-02-02');
    assert.ok(fri > 21);
    const cases = [
      ['the 5th date: the first five', days[4], { start: days[0], end: days[4] }],
      ['the 30th date: dates 9 to 30', days[29], { start: days[8], end: days[29] }],
      ['the 22nd date: the first 22', days[21], { start: days[0], end: days[21] }],
      ['no date: up to the last', undefined, { start: days[8], end: days[29] }],
      ['empty date: up to the last', '', { start: days[8], end: days[29] }],
      ['a Saturday: up to the Friday before', '2024-02-03', { start: days[fri - 21], end: days[fri] }],
      ['a date past the table: up to the last', '2025-06-30', { start: days[8], end: days[29] }],
      ['a date before the table: none', '2023-12-29', null]
    ];
    for (const [what, date, want] of cases) assert.deepEqual(plain(P.window22(rows, date)), want, what);
  });

  test('dates are taken once each and in order, from 日期 in any of its spellings', () => {
    const mixed = [{ 日期: '20240105' }, { 日期: '2024-01-03' }, { tradeDate: '2024-01-04' }, { date: '2024-01-03' },
      { 日期: '' }];
    assert.deepEqual(plain(P.tableDates(mixed)), ['2024-01-03', '2024-01-04', '2024-01-05']);
    assert.deepEqual(plain(P.window22(mixed, '2024-01-04')), { start: '2024-01-03', end: '2024-01-04' });
    assert.equal(P.window22([], '2024-01-04'), null);
  });
});

describe('sectorStatLine', () => {
  const margin = [{ 日期: '20240102', 融资余额: '20000000000' }, { 日期: '20240103', 融资余额: '21000000000' },
    { 日期: '20240104', 融资余额: '19500000000' }, { 日期: '20240105', 融资余额: '20500000000' }];

  test('by table: the change and the ends, high and low, divided and with the given decimals; no rows, bad ends', () => {
    const cases = [
      ['margin in 亿元', ['半导体', margin, '2024-01-03', '2024-01-05', '融资余额', '亿元', 1e8, 2],
        '半导体\u3000-2.38%\u3000起 210.00亿元 止 205.00亿元 高 210.00亿元 低 195.00亿元'],
      ['net values with three decimals', ['ETF', [{ date: '2024-01-02', nav: '1.2345' }, { date: '2024-01-03', nav: '1.3' }],
        '2024-01-01', '2024-01-31', 'nav', '元', 0, 3], 'ETF\u3000+5.31%\u3000起 1.234元 止 1.300元 高 1.300元 低 1.234元'],
      ['no rows in the window', ['半导体', margin, '2024-02-01', '2024-02-29', '融资余额', '亿元', 1e8, 2], '半导体\u3000窗口内无数据'],
      ['no window at all', ['半导体', margin, '', '', '融资余额', '亿元', 1e8, 2], '半导体\u3000窗口内无数据'],
      ['a last value that is no number', ['x', [{ tradeDate: '2024-01-02', v: '5' }, { tradeDate: '2024-01-03', v: '' }],
        '2024-01-02', '2024-01-03', 'v', '', 0, 2], 'x\u3000—']
    ];
    for (const [what, args, want] of cases) assert.equal(text(P.sectorStatLine(...args)), want, what);
  });

  test('the label is grey, a fall green and bold, a rise red', () => {
    const line = plain(P.sectorStatLine('半导体', margin, '2024-01-03', '2024-01-05', '融资余额', '亿元', 1e8, 2))[0];
    assert.deepEqual(line[0], { t: '半导体', c: '#8b949e', b: false });
    assert.deepEqual(line[2], { t: '-2.38%', c: '#3fb950', b: true });
    const up = plain(P.sectorStatLine('x', margin, '2024-01-02', '2024-01-03', '融资余额', '', 1e8, 2))[0];
    assert.deepEqual(up[2], { t: '+5.00%', c: '#f85149', b: true });
  });
});

describe('chart series', () => {
  const win = { start: '2024-01-03', end: '2024-01-05' };
  const pool = [
    { tradeDate: '2024-01-02', curIndex: '1000', endSLRUPPrice: '1100', endUPDifMeanPrice: '1050', endDownDifMeanPrice: '950', endSLRDOWNPrice: '900' },
    { tradeDate: '2024-01-03', curIndex: '2000', endSLRUPPrice: '2300', endUPDifMeanPrice: '', endDownDifMeanPrice: '1900', endSLRDOWNPrice: '1700' },
    { tradeDate: '2024-01-04', curIndex: '', endSLRUPPrice: '2400', endUPDifMeanPrice: '2200', endDownDifMeanPrice: '1950', endSLRDOWNPrice: '1750' },
    { tradeDate: '2024-01-05', curIndex: '2150', endSLRUPPrice: '2301', endUPDifMeanPrice: '2203', endDownDifMeanPrice: 'x', endSLRDOWNPrice: '1790' },
    { tradeDate: '2024-01-08', curIndex: '2500', endSLRUPPrice: '1', endUPDifMeanPrice: '1', endDownDifMeanPrice: '1', endSLRDOWNPrice: '1' }
  ];

  test('the rebased channel: rows without a current value skipped, whole numbers of the first current value, gaps kept', () => {
    assert.deepEqual(plain(P.rebasedChannelSeries(pool, win)), {
      x: ['2024-01-03', '2024-01-05'],
      cur: [100, 108],
      lines: [
        { name: '上轨', data: [115, 115] }, { name: '上偏离线', data: [null, 110] },
        { name: '下偏离线', data: [95, null] }, { name: '下轨', data: [85, 90] }
      ]
    });
  });

  test('the plain channel counts what does not parse as 0 and keeps every row of the window', () => {
    const c = plain(P.channelSeries(pool, win));
    assert.deepEqual(c.x, ['2024-01-03', '2024-01-04', '2024-01-05']);
    assert.deepEqual(c.cur, [2000, 0, 2150]);
    assert.deepEqual(c.lines.map((l) => l.data), [[2300, 2400, 2301], [0, 2200, 2203], [1900, 1950, 0], [1700, 1750, 1790]]);
  });

  test('rebased lines: each table from 100 at its own first day, on the first table\'s dates, 0 when the first is 0', () => {
    const a = [{ tradeDate: '2024-01-03', v: '50' }, { tradeDate: '2024-01-04', v: '55' }, { tradeDate: '2024-01-05', v: '45' }];
    const b = [{ tradeDate: '2024-01-04', v: '200' }, { tradeDate: '2024-01-05', v: '300' }];
    const z = [{ tradeDate: '2024-01-03', v: '0' }, { tradeDate: '2024-01-05', v: '7' }];
    const round = (x) => ({ x: x.x, series: x.series.map((s) => ({ name: s.name,
      data: s.data.map((v) => (v === null ? null : Math.round(v * 1e9) / 1e9)) })) });
    const got = round(plain(P.rebasedLines([{ name: 'none', rows: [] }, { name: 'a', rows: a }, { name: 'b', rows: b },
      { name: 'z', rows: z }], win, 'v')));
    assert.deepEqual(got, { x: ['2024-01-03', '2024-01-04', '2024-01-05'], series: [
      { name: 'a', data: [100, 110, 90] }, { name: 'b', data: [null, 100, 150] }, { name: 'z', data: [0, null, 0] }] });
  });

  test('ETF series keep their gaps and date eight-digit days', () => {
    const share = [{ 日期: '20240103', '512480': '250000000' }, { 日期: '20240104', '512480': '' },
      { 日期: '20240105', '512480': '300000000' }, { 日期: '20240108', '512480': '1' }];
    assert.deepEqual(plain(P.columnSeries(share, win, '512480', 1e8, true)),
      { x: ['2024-01-03', '2024-01-04', '2024-01-05'], y: [2.5, null, 3] });
    assert.deepEqual(plain(P.navRows({ dates: ['20240103', '2024-01-04'], nav: [1.1, null] })),
      [{ date: '2024-01-03', nav: 1.1 }, { date: '2024-01-04', nav: null }]);
  });
});

describe('small chart grid', () => {
  const asked = { left: 8, right: 8, top: 24 };
  const date = 58; // a date label 10 px high, as Chromium measures it

  test('by table: what the first layout put outside the chart moves the grid, nothing else does', () => {
    const label = (at, width = date) => ({ at, width });
    const cases = [
      ['all inside', { width: 292, gridLeft: 35, labels: [label(40), label(256)], legendBottom: 19 }, null],
      ['a legend a hair below its one line', { width: 292, gridLeft: 35, labels: [label(40)], legendBottom: 19.0001 }, null],
      ['no legend under a grid 8 px down', { width: 292, gridLeft: 35, labels: [label(40)], legendBottom: null }, null],
      ['no labels', { width: 292, gridLeft: 35, labels: [], legendBottom: null }, null],
      ['the last date cut at the right edge', { width: 292, gridLeft: 35, labels: [label(40), label(278)], legendBottom: 19 },
        { right: 29 }],
      ['the first date cut beside one-digit values', { width: 292, gridLeft: 22.4, labels: [label(28), label(250)],
        legendBottom: null }, { left: 15 }],
      ['a legend wrapped onto a second line', { width: 282, gridLeft: 34, labels: [label(40)], legendBottom: 38 }, { top: 43 }],
      ['all three, labels in any order', { width: 282, gridLeft: 20, labels: [label(270, 56), label(140, 56), label(24, 56)],
        legendBottom: 38.4 }, { left: 16, right: 28, top: 43 }]
    ];
    for (const [name, laid, want] of cases) {
      const grid = laid.legendBottom === null ? { ...asked, top: 8 } : asked;
      assert.deepEqual(plain(P.smallGridFit(grid, laid)), want, name);
    }
  });

  test('after the fit the end labels lie inside for any chart width, number of days and width of the values', () => {
    // A category axis laid out as the chart does: the values' labels and
    // their margin left of the plot, each day a band with its label centred.
    const layout = (grid, width, days, valueWidth) => {
      const gridLeft = grid.left + valueWidth + 8;
      const band = (width - grid.right - gridLeft) / days;
      const at = (i) => gridLeft + band * (i + 0.5);
      return { width, gridLeft, labels: [{ at: at(0), width: date }, { at: at(days - 1), width: date }], legendBottom: null };
    };
    let moved = 0;
    for (const width of [180, 240, 282, 292, 340, 520]) {
      for (const days of [2, 5, 13, 22, 60, 250]) {
        for (const valueWidth of [6, 13, 19, 40]) {
          const grid = { left: 8, right: 8, top: 8 };
          const fit = P.smallGridFit(grid, layout(grid, width, days, valueWidth));
          if (!fit) continue;
          moved++;
          const laid = layout({ ...grid, ...fit }, width, days, valueWidth);
          const [first, last] = laid.labels;
          const at = `${width} px, ${days} days, values ${valueWidth} px`;
          assert.ok(first.at - first.width / 2 >= 0, `${at}: the first label starts at ${first.at - first.width / 2}`);
          assert.ok(last.at + last.width / 2 <= width, `${at}: the last label ends at ${last.at + last.width / 2}`);
          assert.equal(P.smallGridFit({ ...grid, ...fit }, laid), null, `${at}: a second fit changes nothing`);
        }
      }
    }
    assert.ok(moved > 20, `${moved} layouts needed a fit`);
  });
});

describe('export frame', () => {
  test('the stamp is the local time as YYYYMMDD_HHMMSS', () => {
    assert.equal(P.exportStamp(new Date(2026, 2, 7, 13, 5, 9)), '20260307_130509');
    assert.equal(P.exportStamp(new Date(2026, 11, 31, 0, 0, 0)), '20261231_000000');
  });

  test('the disclaimer wraps before the character that would overflow; three lines make a 108-px footer', () => {
    // Every character 15 px wide, as a CJK font at 15 px draws them.
    const measure = (t) => Array.from(t).length * 15;
    for (const width of [1200, 700, 300]) {
      const lines = P.wrapText(P.EXPORT_DISCLAIMER, width - 88, measure);
      assert.equal(lines.join(''), P.EXPORT_DISCLAIMER);
      assert.ok(lines.every((l) => measure(l) <= width - 88), `${width}`);
      assert.ok(lines.slice(0, -1).every((l) => Array.from(l).length === Math.floor((width - 88) / 15)), `${width}`);
    }
    assert.equal(P.exportFooterHeight(3), 108);
    const at = plain(P.exportLayout(1200, 600, 3));
    assert.equal(at.footer, 108);
    assert.equal(at.height, 40 + 600 + 108);
    assert.deepEqual(at.baselines, [660, 682, 704]);
    assert.deepEqual(at.rule, { x1: 44, x2: 1156, y: 648 });
    assert.deepEqual(at.marks.map((m) => m.map((v) => Math.round(v * 1e6) / 1e6)), [[216, 220], [744, 352], [408, 508]]);
    assert.deepEqual(at.stamp, { x: 1156, y: 24 });
    // One wide character never makes an empty line.
    assert.deepEqual(plain(P.wrapText('ab', 1, measure)), ['a', 'b']);
  });
});
