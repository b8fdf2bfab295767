// What the sector views compute, loaded from their page parts into node: the
// pools and files of the position view with the two aliases, its rebasing,
// statistics and panel texts, the wave-band participants, the elasticity
// summary, the margin lines and figures with the positive-pair rule and the
// table order, the ETF top five and share lines, the net-value window and
// split marks, and the chip days and texts. Each table row names itself when
// it fails.
'use strict';

const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { loadParts } = require('./lib/page_parts');
const { weekdays } = require('./lib/weekdays');

const page = loadParts('factor_library', ['10_time_range.js', '12_requests.js', '40_wave_band_analyzer.js',
  '41_index_stats.js', '45_index_table_stats.js', '50_market_flow_stats.js', '51_market_table_stats.js',
  '70_sector_trend_stats.js', '76_sector_fund_stats.js']);

const plain = (x) => JSON.parse(JSON.stringify(x));

const poolTable = (name, dates, values) => ({ name, rows: dates.map((d, i) => ({ tradeDate: d, thisIndex: values[i] })) });

describe('position pools and files', () => {
  test('a pool without a file of its own reads its alias; the alias is the second try only when it differs', () => {
    const files = { 通信设备: 'pool_通信设备_data1.csv', 半导体: 'pool_半导体_data1.csv', 电力设备: 'a.csv', 电气设备: 'a.csv' };
    const cases = [
      ['通信', 'pool_通信设备_data1.csv', null],
      ['半导体', 'pool_半导体_data1.csv', null],
      ['电力设备', 'a.csv', null],
      ['军工', null, null]
    ];
    for (const [name, file, fallback] of cases) {
      assert.equal(page.poolFile(files, name), file, `${name}: file`);
      assert.equal(page.poolFallbackFile(files, name, file), fallback, `${name}: second try`);
    }
    const own = { 通信: 'pool_通信_data1.csv', 通信设备: 'pool_通信设备_data1.csv' };
    assert.equal(page.poolFile(own, '通信'), 'pool_通信_data1.csv', 'its own file comes first');
    assert.equal(page.poolFallbackFile(own, '通信', 'pool_通信_data1.csv'), 'pool_通信设备_data1.csv');
    assert.equal(page.poolFile({ constructor: 'x.csv' }, 'toString'), null, 'only own entries count');
  });

  test('the ticked pools, else the first five of the map', () => {
    const files = { a: 1, b: 2, c: 3, d: 4, e: 5, f: 6 };
    assert.deepEqual(plain(page.positionPools(['c', 'a'], files)), ['c', 'a']);
    assert.deepEqual(plain(page.positionPools([], files)), ['a', 'b', 'c', 'd', 'e']);
    assert.deepEqual(plain(page.positionPools(undefined, {})), []);
  });
});

describe('position lines and statistics', () => {
  test('each pool starts at its first day on or after the cutoff; a pool with no day there is not drawn', () => {
    const dates = weekdays('2024-01-01', 60);
    const late = dates.slice(40);
    const tables = [
      poolTable('A', dates, dates.map((_, i) => String(200 + i))),
      poolTable('B', late, late.map(() => '50')),
      poolTable('C', dates.slice(0, 10), dates.slice(0, 10).map(() => '7'))
    ];
    const result = plain(page.positionLines(tables, 1));
    assert.equal(result.newest, dates[59]);
    assert.equal(result.cutoff, '2024-02-22', 'the newest date minus one month');
    assert.deepEqual(result.lines.map((l) => [l.name, l.dates[0], l.values[0], l.color]),
      [['A', '2024-02-22', 100, '#58a6ff'], ['B', '2024-02-26', 100, '#3fb950']]);
    assert.equal(result.lines[0].values[1], Math.round(240 / 239 * 10000) / 100, 'rounded to two decimals');
    const axis = plain(page.unionAxis(page.positionLines(tables, 1).lines));
    assert.equal(axis.dates.length, result.lines[0].dates.length);
    assert.deepEqual(axis.series[1].slice(0, 3), [null, null, 100], 'a later pool has gaps until its first day');
    assert.equal(page.positionLines([], 12), null);
  });

  test('a base of 0 or one that does not read is drawn against 100 and left out of the statistics', () => {
    const dates = weekdays('2024-01-01', 5);
    const cases = [
      { name: 'zero base', values: ['0', '10', '20', '30', '40'], drawn: [0, 10, 20, 30, 40] },
      { name: 'empty base', values: ['', '101', '102', '103', '104'], drawn: [0, 101, 102, 103, 104] },
      { name: 'negative base', values: ['-5', '1', '2', '3', '4'], drawn: [100, 100, 100, 100, 100] }
    ];
    for (const c of cases) {
      const result = page.positionLines([poolTable(c.name, dates, c.values), poolTable('ok', dates, ['10', '11', '12', '12', '11'])], 9999);
      assert.deepEqual(plain(result.lines[0].values), c.drawn, c.name);
      const stats = plain(page.positionStatistics(result.lines));
      assert.deepEqual(stats.map((s) => s.name), ['ok'], `${c.name}: only the readable pool has statistics`);
      const texts = plain(page.positionPanelTexts(result, page.positionStatistics(result.lines)));
      assert.equal(texts.names, `ok、${c.name}`, `${c.name}: still named after the others`);
      assert.doesNotMatch(JSON.stringify(texts), /NaN|Infinity/, c.name);
    }
  });

  test('statistics: a day without change counts as falling, not rising; a value of 0 gives no change after it', () => {
    const dates = weekdays('2024-01-01', 6);
    const result = page.positionLines([poolTable('P', dates, ['100', '110', '110', '99', '', '100'])], 9999);
    // Rebased 100, 110, 110, 99, 0, 100: changes +10, 0, -10 and -100; none after the 0.
    const [s] = plain(page.positionStatistics(result.lines));
    const changes = [10, 0, -10, -100];
    const mean = changes.reduce((a, b) => a + b) / 4;
    const vol = Math.sqrt(changes.reduce((a, c) => a + (c - mean) ** 2, 0) / 4) * Math.sqrt(252);
    assert.deepEqual(s, { name: 'P', changePercent: 0, volatility: Math.round(vol * 100) / 100, upDayCount: 1,
      avgUpAmplitude: 10, avgDownAmplitude: 36.67 });
  });

  test('the panel texts rank by each figure and write rounded values in their shortest form', () => {
    const dates = weekdays('2024-03-01', 4);
    const result = page.positionLines([
      poolTable('慢', dates, ['100', '101', '102', '103']),
      poolTable('快', dates, ['100', '110', '105', '120'])
    ], 9999);
    const texts = plain(page.positionPanelTexts(result, page.positionStatistics(result.lines)));
    assert.equal(texts.period, `${result.cutoff} 至 2024-03-06（共4个交易日）`);
    assert.equal(texts.baseDay, `${result.cutoff}（各行业统一初始化为100）`);
    assert.equal(texts.names, '快、慢');
    assert.deepEqual(texts.rankings.change, [['快', '+20%'], ['慢', '+3%']]);
    assert.deepEqual(texts.rankings.upDays, [['慢', '3天'], ['快', '2天']]);
    assert.deepEqual(texts.rankings.avgDown, [['快', '-4.55%/天'], ['慢', '-0%/天']]);
    assert.deepEqual(texts.rankings.avgUp, [['快', '+12.14%/天'], ['慢', '+0.99%/天']]);
    const none = plain(page.positionPanelTexts({ cutoff: 'c', newest: 'n', lines: [] }, []));
    assert.equal(none.period, 'c 至 n（共0个交易日）');
    assert.equal(none.rankings, null);
  });

  test('a pool takes part in the wave-band panel from 41 points of the range and with a band', () => {
    const wave = (n) => Array.from({ length: n }, (_, i) => String(100 + 10 * Math.sin(i / 6)));
    const cases = [
      { name: '40 points', n: 40, in: false },
      { name: '41 points of a wave', n: 41, in: false },
      { name: '120 points of a wave', n: 120, in: true }
    ];
    for (const c of cases) {
      const dates = weekdays('2023-01-02', c.n);
      const result = page.positionLines([poolTable('W', dates, wave(c.n))], 9999);
      const parts = page.positionBandParticipants(result.lines);
      assert.equal(parts.length === 1, c.in, c.name);
    }
    const flat = weekdays('2023-01-02', 41);
    const one = page.positionBandParticipants(page.positionLines([poolTable('F', flat, flat.map(() => '5'))], 9999).lines);
    assert.equal(one.length, 1, '41 equal points give one band at the middle point');
  });
});

describe('elasticity summary', () => {
  const labels = (n) => weekdays('2024-01-01', n);

  test('below 30 values there is none; more labels than values drop the oldest labels', () => {
    assert.equal(page.elasticitySummary(labels(29), new Array(29).fill(1)), null);
    const input = plain(page.elasticityInput({ x_axis: ['a', 'b', 'c'], series: [{ data: [1, null] }] }));
    assert.deepEqual(input, { labels: ['b', 'c'], values: [1, 0] });
  });

  test('the last strong point, the two windows and a zero counted as rising', () => {
    const v = new Array(50).fill(0).map((_, i) => (i % 2 ? -10 : 10));
    v[40] = -60;
    v[49] = 0;
    const s = plain(page.elasticitySummary(labels(50), v));
    assert.deepEqual(s.strong, { date: labels(50)[40], value: -60, ago: 9 });
    assert.equal(s.last, 0);
    // Last 22: positions 28..49; 49 is 0 and counts as rising.
    const recent = v.slice(28);
    const ups = recent.filter((x) => x >= 0);
    const downs = recent.filter((x) => x < 0);
    assert.deepEqual(s.recent, { up: ups.length, upMean: ups.reduce((a, b) => a + b) / ups.length, down: downs.length,
      downMean: downs.reduce((a, b) => a + b) / downs.length });
    assert.equal(s.earlier.up + s.earlier.down, 22);
    const calm = plain(page.elasticitySummary(labels(30), new Array(30).fill(5)));
    assert.equal(calm.strong, null, 'no value above 50');
    assert.deepEqual(calm.earlier, { up: 8, upMean: 5, down: 0, downMean: 0 }, 'the earlier window holds what is left');
  });

  test('66 zeros but one 80: low 20 and high 50, and the 80 is one episode of one day', () => {
    const v = new Array(66).fill(0);
    v[30] = 80;
    const s = plain(page.elasticitySummary(labels(66), v));
    assert.equal(s.low, 20);
    assert.equal(s.high, 50);
    assert.equal(s.episodeCount, 1);
    assert.deepEqual(s.latestEpisodes, [{ date: labels(66)[30], strength: 80, days: 1 }]);
  });

  test('an episode lasts while the size stays at the low threshold; the newest three come first', () => {
    const low = 20;
    const high = 50;
    const v = [60, 30, 20, 10, 70, 90, 5, 55, 55, 19, 51];
    const eps = plain(page.elasticityEpisodes(v.map((_, i) => `d${i}`), v, low, high));
    assert.deepEqual(eps, [
      { date: 'd0', strength: 60, days: 3 },
      { date: 'd4', strength: 90, days: 2 },
      { date: 'd7', strength: 55, days: 2 },
      { date: 'd10', strength: 51, days: 1 }
    ]);
    const sizes = Array.from({ length: 100 }, (_, i) => i);
    assert.deepEqual(plain(page.elasticityThresholds(sizes)), { low: 34 + 23, high: 34 + 56 },
      'the last 66 sizes, at 35 % and 85 %');
  });
});

describe('sector margin', () => {
  const series = (dates, balances) => dates.map((d, i) => ({ date: d, balance: balances[i] }));

  test('a window is normalised to its first balance, or to its first other than 0', () => {
    const dates = weekdays('2024-01-01', 5);
    const chart = plain(page.marginChart([
      { name: 'A', series: series(dates, [200, 100, 300, 400, 200]) },
      { name: 'Z', series: series(dates, [0, null, 50, 100, 25]) },
      { name: 'N', series: series(dates, [0, 0, 0, 0, 0]) },
      { name: 'S', series: series(dates.slice(0, 1), [5]) }
    ], 9999));
    assert.deepEqual(chart.dates, dates);
    assert.deepEqual(chart.lines.map((l) => [l.name, l.data]), [
      ['A', [100, 50, 150, 200, 100]],
      ['Z', [0, null, 100, 200, 50]],
      ['N', [null, null, null, null, null]],
      ['S', [null, null, null, null, null]]
    ]);
    assert.equal(chart.lines[1].color, '#f0883e');
  });

  test('figures use only pairs of positive balances and give null where nothing is defined', () => {
    const dates = weekdays('2024-01-01', 6);
    const cases = [
      { name: 'plain', balances: [100, 110, 99, 99, 120, 132], chg: 32, up: 3, days: 6, rates: [0.1, -0.1, 0, 120 / 99 - 1, 0.1] },
      { name: 'zero and gap', balances: [0, 100, null, 110, 0, 121], chg: null, up: 0, days: 6, rates: [] },
      { name: 'zero first', balances: [0, 100, 110, 121, 121, 133.1], chg: null, up: 3, days: 6, rates: [0.1, 0.1, 0, 0.1] }
    ];
    for (const c of cases) {
      const f = plain(page.marginFigures({ name: c.name, series: series(dates, c.balances) }, 9999));
      assert.equal(f.last, c.balances[5], `${c.name}: last`);
      assert.equal(f.chg === null ? null : Math.round(f.chg * 1e6) / 1e6, c.chg, `${c.name}: change`);
      assert.equal(f.up, c.up, `${c.name}: rising days`);
      assert.equal(f.days, c.days, `${c.name}: days`);
      if (!c.rates.length) {
        assert.equal(f.vol, null, `${c.name}: no volatility without a rate`);
      } else {
        const m = c.rates.reduce((a, b) => a + b) / c.rates.length;
        const vol = Math.sqrt(c.rates.reduce((a, r) => a + (r - m) ** 2, 0) / c.rates.length) * Math.sqrt(252) * 100;
        assert.ok(Math.abs(f.vol - vol) < 1e-9, `${c.name}: volatility ${f.vol} vs ${vol}`);
      }
    }
    const short = plain(page.marginFigures({ name: 'one', series: series(dates.slice(0, 1), [5]) }, 12));
    assert.deepEqual(short, { name: 'one', last: 5, chg: null, m1: null, vol: null, up: 0, days: 0 });
  });

  test('twenty days in the window with twelve rising give 12/20', () => {
    const dates = weekdays('2024-01-01', 20);
    const balances = dates.map((_, i) => (i === 0 ? 100 : 100 + (i <= 12 ? i : 24 - i)));
    const f = plain(page.marginFigures({ name: 'x', series: series(dates, balances) }, 9999));
    assert.equal(`${f.up}/${f.days}`, '12/20');
  });

  test('the table order: nulls above every number, ties by name', () => {
    const figures = [
      { name: '钢铁', vol: 5 }, { name: '半导体', vol: null }, { name: '军工', vol: 7 }, { name: '电力', vol: null },
      { name: '化工', vol: 5 }
    ];
    const order = (desc) => plain(page.sortMarginFigures(figures, 'vol', desc)).map((f) => f.name);
    // Chinese collation goes by pinyin: ban, dian, gang, hua, jun.
    assert.deepEqual(order(true), ['半导体', '电力', '军工', '钢铁', '化工'], 'descending: nulls first');
    assert.deepEqual(order(false), ['钢铁', '化工', '军工', '半导体', '电力'], 'ascending: nulls last');
  });

  test('the pools of the sector group by id, else by name', () => {
    const cfg = { groups: [{ id: 'core_index', targets: [{ id: '000300' }] },
      { id: 'sector_analysis', targets: [{ id: '半导体', name: '半导体' }, { name: '通信' }, {}] }] };
    assert.deepEqual(plain(page.sectorPoolNames(cfg)), ['半导体', '通信']);
    assert.deepEqual(plain(page.sectorPoolNames(null)), []);
  });
});

describe('ETF shares and the net-value panel', () => {
  const closeRows = [
    { industry_group: '半导体', code: '512480', name: '半导体ETF', last_amount: '2' },
    { industry_group: '半导体', code: ' 159995 ', name: '芯片ETF', last_amount: '9' },
    { industry_group: '通信', code: '515880', name: '通信ETF', last_amount: '30' },
    { industry_group: '半导体', code: '512760', name: '芯片ETF国泰', last_amount: '' },
    { industry_group: '半导体', code: '588200', name: 'A', last_amount: '3' },
    { industry_group: '半导体', code: '588000', name: 'B', last_amount: '4' },
    { industry_group: '半导体', code: '516640', name: 'C', last_amount: '5' }
  ];

  test('the five busiest of the industries, every ETF of them named', () => {
    const top = plain(page.etfTopFive(closeRows, ['半导体']));
    assert.deepEqual(top.codes, ['159995', '516640', '588000', '588200', '512480']);
    assert.equal(top.names['512760'], '芯片ETF国泰');
    assert.equal(top.names['515880'], undefined);
    assert.deepEqual(plain(page.etfTopFive(closeRows, [])).codes, []);
    assert.deepEqual(plain(page.etfTableRows(page.etfRowsOf(closeRows, ['半导体']), false)).map((r) => r.code.trim()),
      ['512760', '512480', '588200', '588000', '516640', '159995'], 'ascending, an empty turnover as 0');
  });

  test('share tables join in order; a later table overwrites; lines follow the column order', () => {
    const a = '日期,512480,159995\n20240102,100,\n20240103,110,220\n';
    const b = '\ufeff日期,159995,588000\n20240103,999,5\n20240104,1,2\n';
    const data = plain(page.etfShareData([a, b]));
    assert.deepEqual(data.columns, ['512480', '159995', '588000']);
    assert.deepEqual(data.dates, ['2024-01-02', '2024-01-03', '2024-01-04']);
    assert.deepEqual(data.shares['159995'], { 20240103: 999, 20240104: 1 });
    const top = { codes: ['159995', '588000', '512480'], names: { 159995: '芯片ETF', 512480: '半导体ETF' } };
    const lines = plain(page.etfShareLines(page.etfShareData([a, b]), top, ['2024-01-03', '2024-01-04']));
    assert.deepEqual(lines.map((l) => [l.name, l.data, l.color]), [
      ['半导体ETF', [110, null], '#58a6ff'], ['芯片ETF', [999, 1], '#3fb950'], ['588000', [5, 2], '#a371f7']
    ]);
  });

  test('the panel holds the last 243 days, marks only their splits and labels a missing ratio', () => {
    const dates = weekdays('2023-01-02', 300);
    const reply = {
      dates, nav: dates.map((_, i) => 1 + i / 1000),
      splits: [{ date: dates[10], ratio: 3 }, { date: dates[200], ratio: 2 }, { date: dates[250] }, { date: dates[299], ratio: 1.255 }]
    };
    const shares = { [dates[299].replace(/-/g, '')]: 2.5e8 };
    const w = plain(page.navWindow(reply, shares));
    assert.equal(w.dates.length, 243);
    assert.equal(w.dates[0], dates[57]);
    assert.equal(w.nav[242], 1.299);
    assert.deepEqual(w.shares.slice(-2), [null, 2.5]);
    assert.deepEqual(w.splits, [
      { date: dates[200], label: '拆分 1:2.00' }, { date: dates[250], label: '拆分 1:?' }, { date: dates[299], label: '拆分 1:1.25' }
    ]);
    assert.deepEqual(plain(page.navWindow({}, null)), { dates: [], nav: [], shares: [], splits: [] });
  });
});

describe('chip', () => {
  const row = (date, extra = {}) => Object.assign({ 日期: date, 开盘: '10', 最高: '12', 最低: '9', 收盘: '11', 成交额: '150000000',
    获利比例: '0.25', 集中度: '0.5', 主区间下界: '9.5', 主区间上界: '11.5' }, extra);

  test('the view days are the dated rows of the range in file order, read as the chart uses them', () => {
    const rows = [row('20240102'), row(''), row('20240301', { 开盘: 'x', 成交额: '', 获利比例: 'bad' }), row('20240305')];
    const days = plain(page.chipDays(rows, 1));
    assert.deepEqual(days.map((d) => d.date), ['2024-03-01', '2024-03-05']);
    assert.deepEqual(days[0], { date: '2024-03-01', key: '20240301', open: 0, high: 12, low: 9, close: 11, amount: null,
      profit: null, conc: 50, lower: 9.5, upper: 11.5 });
    assert.equal(days[1].profit, 25);
    assert.equal(page.chipChangePct(days[0]), 0, 'no open: no change');
    assert.equal(page.chipChangePct(days[1]), 10);
  });

  test('turnover texts, the deltas and the legend offsets', () => {
    const cases = [[99999999, '99999999 元'], [100000000, '1.00 亿'], [123456789, '1.23 亿'], [null, '-'], [0, '0 元']];
    for (const [amount, text] of cases) assert.equal(page.chipAmountText(amount), text, String(amount));
    const days = [{ key: 'a' }, { key: 'b' }, { key: 'c' }, { key: 'd' }];
    const shares = { a: 3e8, c: 5e8, d: 4e8 };
    const at = (d) => shares[d.key];
    assert.deepEqual([0, 1, 2, 3].map((i) => page.chipDelta(days, i, at, false)), [null, null, 2, -1],
      'shares against the nearest earlier day that has them');
    assert.deepEqual([0, 1, 2, 3].map((i) => page.chipDelta(days, i, at, true)), [null, null, null, -1],
      'balances against the day before only');
    assert.equal(page.paneLegendLeft('行业成交额'), 8 + 5 * 12 + 26);
    assert.equal(page.paneLegendLeft('ETF净值'), 8 + 3 * 7 + 2 * 12 + 26);
  });

  test('an ETF\'s shares: a table counts with two rows and the code; the first table wins a date', () => {
    const t1 = [{ 日期: '20240102', 512480: '5' }, { 日期: '20240103', 512480: '' }];
    const t2 = [{ 日期: '20240102', 512480: '9' }, { 日期: '20240103', 512480: '7' }];
    const t3 = [{ 日期: '20240104', 512480: '8' }];
    const t4 = [{ 日期: '20240105', other: '1' }, { 日期: '20240106', other: '1' }];
    assert.deepEqual(plain(page.etfSharesOf('512480', [t1, t2, t3, t4])), { 20240102: 5, 20240103: 7 });
    assert.deepEqual(plain(page.navByDate({ dates: ['2024-01-02'], nav: [1.5] })), { 20240102: 1.5 });
    assert.deepEqual(plain(page.navByDate({ dates: ['2024-01-02'] })), {});
    assert.deepEqual(plain(page.balanceMap([{ 日期: '20240102', 融资余额: '12' }, { 日期: '20240103', 融资余额: '' }])),
      { 20240102: 12, 20240103: null });
  });
});
