// What the index views compute, loaded from their page parts into node: the
// wave-band analyzer, the tendency rebasing and statistics, the heat zones,
// events and hit rates, and the index tables' year rows, month cells and
// coverage note. Each table row names itself when it fails.
'use strict';

const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { loadParts } = require('./lib/page_parts');

const page = loadParts('factor_library', ['10_time_range.js', '40_wave_band_analyzer.js', '41_index_stats.js',
  '45_index_table_stats.js']);
const A = page.WaveBandAnalyzer;

// vm objects come from another realm; compare them as plain data.
const plain = (x) => JSON.parse(JSON.stringify(x));
const points = (values) => values.map((value, i) => ({ date: `d${String(i).padStart(2, '0')}`, value }));
const shape = (bands) => plain(bands).map((b) => [b.startDate, b.endDate, b.direction, b.days]);

describe('WaveBandAnalyzer', () => {
  test('swing points need N points on both sides; 2N points give no bands', () => {
    const flat = (n) => points(new Array(n).fill(7));
    const cases = [
      { name: '2N points, N 2', pts: flat(4), n: 2, bands: 0 },
      { name: '2N + 1 points, N 2', pts: flat(5), n: 2, bands: 1 },
      { name: 'N missing is 12: 24 points', pts: flat(24), n: undefined, bands: 0 },
      { name: 'N 0 is 12: 25 points', pts: flat(25), n: 0, bands: 1 },
      { name: 'no points', pts: [], n: 2, bands: 0 },
      { name: 'not a list', pts: null, n: 2, bands: 0 }
    ];
    for (const c of cases) assert.equal(A.identifyWaveBands(c.pts, c.n).length, c.bands, c.name);
  });

  test('a point equal to its whole window is a high and then a low', () => {
    const bands = plain(A.identifyWaveBands(points([4, 4, 4]), 1));
    assert.deepEqual(bands, [{ startDate: 'd01', startValue: 4, endDate: 'd01', endValue: 4, direction: 'down',
      amplitude: 0, days: 0, speed: 0 }]);
  });

  test('highs and lows alternate; a same-type swing replaces the last only when strictly more extreme', () => {
    // Swings with N 2: low at 2, highs at 4 and 7, low at 8.
    const higher = [13, 12, 10, 11, 15, 13, 12, 16, 11, 13, 14];
    assert.deepEqual(shape(A.identifyWaveBands(points(higher), 2)),
      [['d02', 'd07', 'up', 5], ['d07', 'd08', 'down', 1]], 'the higher second high replaces the first');
    const up = plain(A.identifyWaveBands(points(higher), 2))[0];
    assert.equal(up.amplitude, 60);
    assert.equal(up.speed, 12);

    const equal = [13, 12, 10, 11, 15, 13, 12, 15, 11, 13, 14];
    assert.deepEqual(shape(A.identifyWaveBands(points(equal), 2)),
      [['d02', 'd04', 'up', 2], ['d04', 'd08', 'down', 4]], 'an equal second high is dropped');

    const swings = [10, 14, 9, 15, 8];
    assert.deepEqual(shape(A.identifyWaveBands(points(swings), 1)),
      [['d01', 'd02', 'down', 1], ['d02', 'd03', 'up', 1]]);
  });

  test('the representative index for one, two and three names', () => {
    const band = (amplitude) => ({ amplitude });
    const cases = [
      { name: 'empty', map: {}, want: null },
      { name: 'one name', map: { 甲: [] }, want: '甲' },
      { name: 'two with equal scores: the first', map: { 甲: [band(10)], 乙: [band(-10)] }, want: '甲' },
      { name: 'two, the second strictly higher', map: { 甲: [band(10), band(-10)], 乙: [band(5), band(-15)] }, want: '乙' },
      { name: 'two, the second without bands', map: { 甲: [band(1)], 乙: [] }, want: '甲' },
      { name: 'three: the middle mean', map: { 甲: [band(10)], 乙: [band(2)], 丙: [band(-5)] }, want: '丙' },
      { name: 'three with equal means keep their order', map: { 甲: [band(5)], 乙: [band(-5)], 丙: [band(1)] }, want: '甲' },
      { name: 'four: position two', map: { 甲: [band(4)], 乙: [band(3)], 丙: [band(2)], 丁: [band(1)] }, want: '乙' }
    ];
    for (const c of cases) assert.equal(A.selectRepresentativeIndex(c.map), c.want, c.name);
    assert.equal(A.selectRepresentativeIndex(new Map([['甲', [band(1)]], ['乙', [band(9)]]])), '乙', 'a Map');
  });

  test('the current band is the last one', () => {
    assert.equal(A.getCurrentWaveBand([]), null);
    assert.equal(A.getCurrentWaveBand(undefined), null);
    assert.deepEqual(plain(A.getCurrentWaveBand([{ amplitude: 1 }, { amplitude: 2 }])), { amplitude: 2 });
  });
});

describe('tendency', () => {
  const row = (tradeDate, hs300, cyb) => ({ tradeDate, t_000300_cp: hs300, t_399006_cp: cyb });

  test('the ticked indexes in their order; none known means all fifteen', () => {
    const names = (ids) => plain(page.tendencyIndexesFor(ids)).map((ix) => ix.name);
    assert.deepEqual(names(['399006', '000300']), ['创业板指', '沪深300']);
    assert.equal(names([]).length, 15);
    assert.equal(names(['000010']).length, 15, '上证180 has no row');
    assert.equal(names(undefined)[0], '上证50');
  });

  test('rebasing starts at the range cutoff, and a base of 0 or none is drawn against 100', () => {
    const rows = [row('2024-01-02', '50', '0'), row('2024-02-01', '40', '20'), row('2024-03-05', 'x', '30'),
      row('2024-03-06', '60', '')];
    const ix = page.tendencyIndexesFor(['000300', '399006']);
    const all = plain(page.rebaseTendency(rows, ix, 9999));
    assert.deepEqual(all.dates, ['2024-01-02', '2024-02-01', '2024-03-05', '2024-03-06']);
    assert.deepEqual(all.series[0].values, [100, 80, 0, 120], 'an unreadable value is 0');
    assert.equal(all.series[0].inStatistics, true);
    assert.deepEqual(all.series[1].values, [0, 20, 30, 0], 'a base of 0 counts as 100');
    assert.equal(all.series[1].inStatistics, false);

    const month = plain(page.rebaseTendency(rows, ix, 1));
    assert.deepEqual(month.dates, ['2024-03-05', '2024-03-06'], 'the first day on or after 2024-02-06');
    assert.deepEqual(month.series[0].values, [0, 60], 'an unreadable base counts as 100');
    assert.equal(month.series[0].inStatistics, false);
  });

  test('"数据不足" cases: no row after the cutoff but the last', () => {
    const ix = page.tendencyIndexesFor(['000300']);
    assert.equal(page.rebaseTendency([row('2024-01-02', '1'), row('2024-02-01', '2'), row('2024-03-05', '3')], ix, 1), null);
    assert.equal(page.rebaseTendency([row('2024-01-02', '1')], ix, 9999), null);
    assert.equal(page.rebaseTendency([], ix, 12), null);
    assert.notEqual(page.rebaseTendency([row('2024-01-02', '1'), row('2024-02-01', '2'), row('2024-02-05', '3')], ix, 1), null);
  });

  test('statistics, rankings and the style line never divide by nothing', () => {
    const rows = [row('2024-01-02', '100', '50'), row('2024-01-03', '110', '40'), row('2024-01-04', '99', '60')];
    const withBoth = page.rebaseTendency(rows, page.tendencyIndexesFor(['000300', '399006']), 9999);
    const stats = plain(page.tendencyStatistics(withBoth));
    assert.deepEqual(stats.map((s) => s.name), ['创业板指', '沪深300'], 'by change descending');
    assert.deepEqual(stats[1], {
      name: '沪深300', color: '#f0883e', startValue: 100, endValue: 99, changePercent: -1, maxChangePercent: 10,
      minChangePercent: -1, volatility: 158.75, maxValue: 110, maxDate: '2024-01-03', minValue: 99, minDate: '2024-01-04'
    });
    const texts = plain(page.tendencyPanelTexts(withBoth, page.tendencyStatistics(withBoth)));
    assert.equal(texts.period, '2024-01-02 至 2024-01-04（共3个交易日）');
    assert.deepEqual(texts.changeRanking, [['创业板指', '+20%'], ['沪深300', '-1%']]);
    assert.deepEqual(texts.maxRanking, [['创业板指', '+20%'], ['沪深300', '+10%']]);
    assert.equal(texts.style, '成长风格平均（+20.00%）；价值风格平均（-1.00%）');

    const valueOnly = page.rebaseTendency(rows, page.tendencyIndexesFor(['000300']), 9999);
    assert.equal(page.tendencyPanelTexts(valueOnly, page.tendencyStatistics(valueOnly)).style, null);

    const zeroBase = [row('2024-01-02', '0', '50'), row('2024-01-03', '110', '40')];
    const rebased = page.rebaseTendency(zeroBase, page.tendencyIndexesFor(['000300', '399006']), 9999);
    const left = plain(page.tendencyStatistics(rebased));
    assert.deepEqual(left.map((s) => s.name), ['创业板指'], 'a zero base leaves the index out');
    const shown = JSON.stringify(plain(page.tendencyPanelTexts(rebased, page.tendencyStatistics(rebased))));
    assert.doesNotMatch(shown, /NaN|Infinity/);
    assert.equal(page.tendencyPanelTexts(rebased, page.tendencyStatistics(rebased)).style, null,
      'the style line needs both styles among the statistics');
  });

  test('wave-band participants need 25 points; the current band is carried to the last point', () => {
    const table = (n) => Array.from({ length: n }, (_, i) => ({ tradeDate: `d${String(i).padStart(3, '0')}`,
      t_000300_cp: String(100 + 10 * Math.sin(i / 4)), t_399006_cp: i < 24 ? '50' : '' }));
    const parts = plain(page.waveBandParticipants(table(30), page.tendencyIndexesFor(['000300', '399006'])));
    assert.deepEqual(parts.map((p) => p.name), ['沪深300'], '24 readable points are not enough');
    assert.equal(parts[0].bands.length, 0, '30 points are too few for bands with N 20');
    assert.equal(page.waveBandPanelData(page.waveBandParticipants(table(30), page.tendencyIndexesFor(['000300']))[0]), null);

    const pts = [{ date: 'a', value: 10 }, { date: 'b', value: 12 }, { date: 'c', value: 9 }, { date: 'd', value: 11 }];
    const band = { startDate: 'b', startValue: 12, endDate: 'c', endValue: 9, direction: 'down', amplitude: -25, days: 1, speed: -25 };
    const carried = plain(page.carryCurrentBand(band, pts));
    assert.equal(carried.endDate, 'd');
    assert.equal(carried.days, 2);
    assert.equal(carried.maxAmplitude, 0);
    assert.equal(page.maxAmplitudeText(carried), '-', 'no rise above the start');
    assert.equal(page.percentText(carried.amplitude, 2), '-8.33%');
    assert.equal(page.speedText(carried.speed), '-4.167%/天');
    assert.equal(page.maxAmplitudeText(page.carryCurrentBand({ ...band, startDate: 'a', startValue: 10 }, pts)), '+20.00%');
    assert.equal(page.maxAmplitudeText(page.carryCurrentBand({ ...band, startDate: 'zz' }, pts)), '-', 'start not found');
  });
});

describe('index heat', () => {
  const day = (cur, up, upMean, downMean, down) => ({ curIndex: cur, slrUp: up, upMean, downMean, slrDown: down });

  test('a day is in the first zone whose rail it reaches', () => {
    const cases = [
      [day(120, 120, 110, 90, 80), 'upper'],
      [day(119, 120, 110, 90, 80), 'upperMean'],
      [day(90, 120, 110, 90, 80), 'downMean'],
      [day(80, 120, 110, 90, 80), 'lower'],
      [day(79, 120, 110, 90, 80), 'belowLower']
    ];
    for (const [d, zone] of cases) assert.equal(page.heatZoneOf(d), zone, JSON.stringify(d));
  });

  test('heat days keep complete rows of the whole table, scaled to the first day and rounded', () => {
    const rows = [
      { tradeDate: '2024-01-02', curIndex: '200', endSLRUPPrice: '242', endUPDifMeanPrice: '220', endDownDifMeanPrice: '182', endSLRDOWNPrice: '162' },
      { tradeDate: '2024-01-03', curIndex: '', endSLRUPPrice: '1', endUPDifMeanPrice: '1', endDownDifMeanPrice: '1', endSLRDOWNPrice: '1' },
      { tradeDate: '2024-01-04', curIndex: '302', endSLRUPPrice: '300', endUPDifMeanPrice: '250', endDownDifMeanPrice: '200', endSLRDOWNPrice: '150' }
    ];
    assert.deepEqual(plain(page.heatDays(rows)), [
      { date: '2024-01-02', curIndex: 100, slrUp: 121, upMean: 110, downMean: 91, slrDown: 81 },
      { date: '2024-01-04', curIndex: 151, slrUp: 150, upMean: 125, downMean: 100, slrDown: 75 }
    ]);
    const series = plain(page.heatChartSeries(rows, 9999));
    assert.deepEqual(series.columns[0], [100, null, 151], 'chart gaps stay gaps');
  });

  test('events: changes after the run start, divergence, and nulls past the end', () => {
    // 25 days; the flow peaks on day 0 and falls, the index rises.
    const days = Array.from({ length: 25 }, (_, i) => ({ date: `d${String(i).padStart(2, '0')}`, curIndex: 100 - i,
      slrUp: 200, upMean: 150, downMean: 50, slrDown: 0 }));
    const closes = {};
    days.forEach((d, i) => { closes[d.date] = 100 + (i % 2 === 0 ? i : i - 2); });
    const runs = plain(page.heatZoneRuns(days));
    assert.deepEqual(runs.map((r) => [r.zone, r.start, r.end, r.days]), [['downMean', 0, 24, 25]]);
    const [ev] = plain(page.heatEvents(days, page.heatZoneRuns(days), closes));
    assert.equal(ev.res, '进行中');
    assert.equal(ev.div, '流入减速');
    assert.equal(ev.slope, -5);
    assert.equal(ev.r5, 3);
    assert.equal(ev.r10, 10);
    assert.equal(ev.r20, 20);
    assert.equal(ev.du, 5);
    assert.equal(ev.dd, 5);

    const [noIndex] = plain(page.heatEvents(days, page.heatZoneRuns(days), {}));
    assert.deepEqual([noIndex.div, noIndex.r10, noIndex.du, noIndex.duavg, noIndex.dd], ['—', null, 0, null, 0],
      'without the index table');
    const short = days.slice(0, 8);
    const [late] = plain(page.heatEvents(short, page.heatZoneRuns(short), closes));
    assert.deepEqual([late.du, late.r5, late.r10, late.slope], [null, 3, null, -5], 'past the last day');
  });

  test('hit rates count finished runs with a 10-day result; fewer than five is "样本不足"', () => {
    const ev = (zone, r10) => ({ zone, r10 });
    const events = [ev('upper', 1), ev('upper', -1), ev('upper', 2), ev('upper', -2),
      ev('lower', 1), ev('lower', 1), ev('lower', -1), ev('lower', -1), ev('lower', null), ev('lower', 0), ev('lower', 3),
      ev('upper', 5)];
    const rates = plain(page.heatHitRates(events));
    assert.deepEqual(rates.upper, { n: 4, up: 2 }, 'the running last run never counts');
    assert.deepEqual(rates.lower, { n: 6, up: 3 });
    assert.deepEqual(rates.belowLower, { n: 0, up: 0 });
    assert.deepEqual(plain(page.hitRateCell(rates.upper)), { text: '样本不足', count: '', color: '#8b949e' });
    assert.deepEqual(plain(page.hitRateCell(rates.lower)), { text: '50%', count: '3/6', color: '#f85149' }, '50 % is red');
    assert.deepEqual(plain(page.hitRateCell({ n: 5, up: 2 })), { text: '40%', count: '2/5', color: '#3fb950' });
  });

  test('the pager counts pages of 25', () => {
    assert.equal(page.pagerText(1, 26, 25), '第1/2页 (共26行)');
    assert.equal(page.pagerText(1, 25, 25), '第1/1页 (共25行)');
    assert.equal(page.pagerText(1, 0, 25), '第1/1页 (共0行)');
  });

  test('event percentages are signed with two decimals, missing ones a dash', () => {
    assert.deepEqual(plain(page.eventPercent(0)), { text: '+0.00%', color: '#f85149' });
    assert.deepEqual(plain(page.eventPercent(-1.005)), { text: '-1.00%', color: '#3fb950' }, 'printed, ties to even');
    assert.deepEqual(plain(page.eventPercent(null)), { text: '—', color: '#8b949e' });
  });
});

describe('index tables', () => {
  test('coverage notes round the years to a whole number only when close to one', () => {
    const cases = [[500, '约 2 年'], [510, '约 2.1 年'], [714, '约 2.9 年'], [717, '约 3 年'], [243, '约 1 年'], [100, '约 0.4 年']];
    for (const [days, years] of cases) {
      assert.equal(page.coverageText('2020-01-02', '2024-12-31', String(days)),
        `数据覆盖：2020-01-02 ~ 2024-12-31，${years} / ${days} 个交易日。`, String(days));
    }
    assert.equal(page.coverageText('', '2024-12-31', '500'), null);
    assert.equal(page.coverageText('2020-01-02', '2024-12-31', '0'), null);
    assert.equal(page.coverageText(undefined, undefined, undefined), null);
  });

  test('wave-band years are the five ending with the current year; a band counts where it starts', () => {
    const band = (start, gain, duration) => ['000300', '沪深300', start, '1', '', '1', gain, duration];
    const rows = plain(page.waveBandYearRows([
      band('2026-03-02', '20', '10'), band('2026-03-20', '10', '4'), band('2026-11-02', '9.99', ''),
      band('2022-01-05', '', '7'), band('2021-12-30', '30', '9'), band('', '50', '1')
    ], 2026));
    assert.deepEqual(rows.map((r) => r.year), ['2026', '2025', '2024', '2023', '2022']);
    const y26 = rows[0];
    assert.deepEqual([y26.total, y26.small, y26.medium, y26.large, y26.totalDuration], [3, 1, 1, 1, 14]);
    assert.equal(y26.largeStartMonths[2], 1, 'a band of exactly 20 % is large, started in March');
    assert.equal(y26.mediumStartMonths[2], 1, 'exactly 10 % is medium');
    assert.deepEqual([rows[4].total, rows[4].small, rows[4].totalGain], [1, 1, 0], 'an empty gain is 0');
    assert.equal(rows.reduce((s, r) => s + r.total, 0), 4, 'the 2021 band and the row without start count nowhere');
    assert.equal(page.averageText(y26.totalDuration, y26.total, 1), '4.7');
    assert.equal(page.averageText(0, 0, 2), '-');
    assert.deepEqual(plain(page.waveBandYearRows([], 2030)).map((r) => r.year), ['2030', '2029', '2028', '2027', '2026']);
  });

  test('month cells compare each value with the nearest longer horizon of its kind', () => {
    const full = { month: '1', upProb20: '50', avgChange20: '0.5', upProb10: '50', avgChange10: '0.7', upProb5: '60', avgChange5: 'x' };
    const cols = page.monthlyCalendarColumns(full);
    assert.equal(cols.length, 6);
    assert.equal(page.coversSeveralHorizons(cols), true);
    assert.deepEqual(plain(page.monthlyCalendarCells(full, cols)), [
      { text: '50.0', color: '#c9d1d9' }, { text: '0.50', color: '#c9d1d9' },
      { text: '50.0', color: '#3fb950' }, { text: '0.70', color: '#d29922' },
      { text: '60.0', color: '#d29922' }, { text: '-', color: '#c9d1d9' }
    ], 'equal is green, higher yellow, unreadable plain');
    const five = { month: '2', upProb5: '49.95', avgChange5: '-0.125' };
    const fiveCols = page.monthlyCalendarColumns(five);
    assert.deepEqual(plain(fiveCols).map((c) => c.key), ['upProb5', 'avgChange5']);
    assert.equal(page.coversSeveralHorizons(fiveCols), false);
    assert.deepEqual(plain(page.monthlyCalendarCells(five, fiveCols)),
      [{ text: '50.0', color: '#c9d1d9' }, { text: '-0.12', color: '#c9d1d9' }]);
  });

  test('a value that rounds to zero shows no sign; the colours still compare the values', () => {
    const cases = [
      { name: 'a small fall', x: -0.004, k: 2, want: '0.00' },
      { name: 'minus zero', x: -0, k: 2, want: '0.00' },
      { name: 'just under half a cent', x: -0.0049, k: 2, want: '0.00' },
      { name: 'a fall that shows', x: -0.006, k: 2, want: '-0.01' },
      { name: 'no decimals', x: -0.4, k: 0, want: '0' },
      { name: 'one decimal', x: -0.04, k: 1, want: '0.0' },
      { name: 'a rise', x: 0.004, k: 2, want: '0.00' },
      { name: 'ten below', x: -10.001, k: 2, want: '-10.00' }
    ];
    for (const c of cases) assert.equal(page.formatCell(c.x, c.k), c.want, c.name);
    const row = { month: '3', avgChange10: '0.003', avgChange5: '-0.004' };
    assert.deepEqual(plain(page.monthlyCalendarCells(row, page.monthlyCalendarColumns(row))),
      [{ text: '0.00', color: '#c9d1d9' }, { text: '0.00', color: '#3fb950' }]);
    assert.equal(page.averageText(-0.01, 3, 2), '0.00', 'a wave-band average as well');
  });
});
