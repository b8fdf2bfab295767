// What the market views compute, loaded from their page parts into node: the
// rolling percentiles, the capital-flow cutoff, zones and events, the
// concentration and margin rows, the coverage notes, the distortion index
// list and rows, the day tables' ranges and cells, the ETF filter and order,
// and the sector-to-pool map. Each table row names itself when it fails.
'use strict';

const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { loadParts } = require('./lib/page_parts');
const { weekdays } = require('./lib/weekdays');

const page = loadParts('factor_library', ['10_time_range.js', '40_wave_band_analyzer.js', '41_index_stats.js',
  '45_index_table_stats.js', '50_market_flow_stats.js', '51_market_table_stats.js', '52_sector_share_map.js']);

const plain = (x) => JSON.parse(JSON.stringify(x));

function flowTable(totals, dates) {
  const days = dates || weekdays('2026-01-05', totals.length);
  return ['tradeDate,totalTurnover,turnoverMA5,turnoverMA20']
    .concat(totals.map((v, i) => `${days[i]},${v},0,${v}`)).join('\n');
}

describe('rolling percentiles', () => {
  test('the capital-flow and the margin positions for small windows', () => {
    const cases = [
      { name: 'capital flow 1..4', values: [1, 2, 3, 4], margin: false, last: { p50: 3, p90: 4 } },
      { name: 'capital flow 1..10', values: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10], margin: false, last: { p50: 6, p90: 10 } },
      { name: 'margin 1..10', values: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10], margin: true, last: { p50: 6, p90: 9 } },
      { name: 'unsorted input', values: [10, 1, 7, 3], margin: false, last: { p50: 7, p90: 10 } },
      { name: 'one value', values: [5], margin: true, last: { p50: 5, p90: 5 } }
    ];
    for (const c of cases) {
      const got = c.margin ? page.marginPercentiles(c.values) : page.rollingPercentiles(c.values);
      assert.deepEqual(plain(got[got.length - 1]), c.last, c.name);
    }
  });

  test('the window holds the last 250 values, and a value that did not read stays out of it', () => {
    const values = Array.from({ length: 300 }, (_, i) => i);
    const got = plain(page.rollingPercentiles(values));
    assert.deepEqual(got[249], { p50: 125, p90: 225 }, 'the first full window starts at 0');
    assert.deepEqual(got[299], { p50: 175, p90: 275 }, 'the window of the last day starts at 50');
    const shuffled = values.map((v) => (v * 7919) % 300);
    const slow = shuffled.map((_, d) => {
      const w = shuffled.slice(Math.max(0, d - 249), d + 1).sort((a, b) => a - b);
      return { p50: w[Math.floor(0.5 * w.length)], p90: w[Math.min(w.length - 1, Math.floor(0.9 * w.length))] };
    });
    assert.deepEqual(plain(page.rollingPercentiles(shuffled)), slow, 'agrees with sorting every window');
    assert.deepEqual(plain(page.marginPercentiles([null, 4, null, 2])),
      [{ p50: null, p90: null }, { p50: 4, p90: 4 }, { p50: 4, p90: 4 }, { p50: 4, p90: 4 }]);
  });
});

describe('capital flow', () => {
  test('the cutoff carries months into the year with a floor and copies the day', () => {
    const cases = [
      ['2026-03-31', 1, '2026-02-31'],
      ['2026-01-15', 1, '2025-12-15'],
      ['2026-12-18', 12, '2025-12-18'],
      ['2026-02-10', 14, '2024-12-10'],
      ['2026-05-06', 60, '2021-05-06'],
      ['2026-12-18', 9999, ''],
      ['not a date', 3, '']
    ];
    for (const [last, months, want] of cases) assert.equal(page.capitalFlowCutoff(last, months), want, `${last} - ${months}`);
  });

  test('the range of "1m" from 2026-03-31 opens on the first March day; "all" keeps every day', () => {
    const dates = ['2026-02-26', '2026-02-27', '2026-03-02', '2026-03-03', '2026-03-31'];
    const days = page.capitalFlowDays(flowTable([1, 2, 3, 4, 5], dates));
    assert.deepEqual(plain(page.capitalFlowRange(days, 1).map((d) => d.tradeDate)), ['2026-03-02', '2026-03-03', '2026-03-31']);
    assert.equal(page.capitalFlowRange(days, 9999).length, 5);
  });

  test('days are read by position from a table with a byte-order mark, CR LF and blank lines', () => {
    const text = '\ufefftradeDate,totalTurnover,turnoverMA5,turnoverMA20\r\n2026-01-05,10,x,8\r\n\r\n2026-01-06,bad,0,\n';
    assert.deepEqual(plain(page.capitalFlowDays(text)), [
      { tradeDate: '2026-01-05', totalTurnover: 10, ma20: 8, p50: 10, p90: 10 },
      { tradeDate: '2026-01-06', totalTurnover: 0, ma20: 0, p50: 10, p90: 10 }
    ]);
    assert.deepEqual(plain(page.capitalFlowDays('tradeDate,totalTurnover\n')), []);
  });

  test('zones take the first rule that holds; a day at its 90 % value is in the 90 % zone', () => {
    const cases = [
      [{ totalTurnover: 9, p90: 9, p50: 5, ma20: 1 }, 'p90'],
      [{ totalTurnover: 5, p90: 9, p50: 5, ma20: 8 }, 'p50'],
      [{ totalTurnover: 4, p90: 9, p50: 5, ma20: 4 }, 'aboveMa'],
      [{ totalTurnover: 3, p90: 9, p50: 5, ma20: 4 }, 'belowMa']
    ];
    for (const [day, zone] of cases) assert.equal(page.capitalFlowZoneOf(day), zone, JSON.stringify(day));
    assert.deepEqual(plain(page.CAPITAL_FLOW_ZONES).map((z) => z.label), ['触90%分位', '触50%分位', '20日线上方', '20日线下方']);
  });

  test('a table of one line gives one event under way with every change missing', () => {
    const events = plain(page.capitalFlowEvents(page.capitalFlowDays(flowTable([100]))));
    assert.deepEqual(events, [{ zone: 'p90', date: '2026-01-05', days: 1, slope: null, r5: null, r10: null, r20: null,
      du: null, duavg: null, dd: null, ddavg: null, res: '进行中' }]);
  });

  test('events count the ten days after a run starts and measure turnover changes from its first day', () => {
    // Thirty days at 1000 hold the 50 % value at 1000 for the small days
    // after them, so those stay in one run below the 20-day line.
    const small = [50, 55, 50, 60, 66, 66, 60, 30, 40, 44, 40, 42, 40, 41, 40, 40, 40, 40, 40, 40, 40, 40, 40];
    const totals = new Array(30).fill(1000).concat(small);
    const dates = weekdays('2026-01-05', totals.length);
    const days = page.capitalFlowDays(['tradeDate,totalTurnover,turnoverMA5,turnoverMA20']
      .concat(totals.map((v, i) => `${dates[i]},${v},0,1000`)).join('\n'));
    const events = plain(page.capitalFlowEvents(days));
    assert.deepEqual(events.map((e) => [e.zone, e.date, e.days, e.res]),
      [['p90', dates[0], 30, '已完成'], ['belowMa', dates[30], 23, '进行中']]);
    const [flat, run] = events;
    assert.deepEqual([flat.slope, flat.r20, flat.du, flat.dd, flat.duavg, flat.ddavg], [0, 0, 0, 0, null, null]);
    assert.equal(run.slope, (66 - 50) / 50 * 100, 'five days after the start');
    assert.equal(run.r5, run.slope, '"5日资金变化" and "5日涨跌" are the same change');
    assert.equal(run.r10, (40 - 50) / 50 * 100);
    assert.equal(run.r20, (40 - 50) / 50 * 100);
    // The ten days after the start against the day before.
    const changes = small.slice(1, 11).map((v, k) => (v - small[k]) / small[k] * 100);
    const ups = changes.filter((x) => x > 0);
    const downs = changes.filter((x) => x < 0);
    assert.deepEqual([run.du, run.dd], [5, 4], 'an unchanged day counts in neither');
    assert.equal(run.duavg, ups.reduce((a, b) => a + b, 0) / ups.length);
    assert.equal(run.ddavg, downs.reduce((a, b) => a + b, 0) / downs.length);
    const late = plain(page.capitalFlowEvents(page.capitalFlowDays(flowTable([5, 6, 7]))));
    assert.equal(late[late.length - 1].slope, null, 'fewer than six days after the start');
  });
});

describe('concentration and the two-year tables', () => {
  test('rows by name: the top-5 turnover is rounded half away from zero, the note lists the names', () => {
    const rows = plain(page.concentrationRows([
      { tradeDate: '2026-12-17', totalTurnover: '1000.5', cr5: '12.345', cr10: '20', top5_names: '半导体|通信|军工' },
      { tradeDate: '2026-12-18', totalTurnover: 'x', cr5: '', cr10: '20', top5_names: '' }
    ]));
    assert.equal(rows[0].top5Turnover, 123.51);
    assert.equal(rows[1].top5Turnover, 0, 'unreadable numbers count 0');
    assert.equal(page.concentrationNote(rows[0]), '当前资金集中度Top5行业（最新交易日 2026-12-17）：半导体、通信、军工');
    assert.equal(page.concentrationNote(rows[1]), '当前资金集中度Top5行业：待数据更新后显示');
  });

  test('a share equal to its 90 % value is yellow, not red', () => {
    const cases = [
      [{ cr5: 9, p50: 5, p90: 8 }, '#f85149'],
      [{ cr5: 8, p50: 5, p90: 8 }, '#d29922'],
      [{ cr5: 5, p50: 5, p90: 8 }, '#c9d1d9']
    ];
    for (const [row, color] of cases) assert.equal(page.cr5Color(row), color, JSON.stringify(row));
  });

  test('the last two years are judged by the table\'s last date, whatever its form', () => {
    const cases = [['2026-12-17', '2024-12-17'], ['20261217', '20241217'], ['', ''], ['abc', '']];
    for (const [date, want] of cases) assert.equal(page.twoYearsBefore(date), want, date);
    const dates = ['2024-12-16', '2024-12-17', '2025-06-01', '2026-12-17'];
    assert.deepEqual(plain(page.lastTwoYears(dates, (d) => d)), ['2024-12-17', '2025-06-01', '2026-12-17']);
    assert.deepEqual(plain(page.lastTwoYears(['x', 'y'], (d) => d)), ['x', 'y'], 'no date known: every row');
  });
});

describe('sector share and margin', () => {
  test('the map covers the 128 research industries with the 42 pool names', () => {
    const map = plain(page.SHARE_881_TO_42);
    assert.equal(Object.keys(map).length, 128);
    assert.equal(new Set(Object.values(map)).size, 42);
    assert.equal(map['全国性银行'], '金融');
    assert.equal(map['半导体'], '半导体');
  });

  test('share columns keep their order; a share that does not read is a gap', () => {
    assert.deepEqual(plain(page.shareSectors(page.csvHeader('\ufefftradeDate, 881001 ,半导体\n2026-01-05,1,2'))), ['881001', '半导体']);
    assert.deepEqual([page.shareValue(''), page.shareValue('x'), page.shareValue('1.5')], [null, null, 1.5]);
    assert.deepEqual([page.shareText(''), page.shareText('0.125')], ['-', '0.12']);
  });

  test('margin dates of eight characters are written with dashes; others stay as they are', () => {
    const cases = [['20260105', '2026-01-05'], [' 20260105 ', '2026-01-05'], ['2026-01-05', '2026-01-05'], ['2601', '2601']];
    for (const [raw, want] of cases) assert.equal(page.marginDate(raw), want, raw);
    assert.equal(page.marginLowerBound([null, 200, 100]), 90);
    assert.equal(page.marginLowerBound([null]), 0);
    assert.equal(page.yiText(123456789012), '1235');
    assert.equal(page.yiText(null), '-');
  });

  test('coverage notes count distinct dates and round the years to a whole number within 0.06', () => {
    const days = weekdays('2024-01-01', 500).map((d) => ({ date: d.replace(/-/g, '') })).map((d) => ({ date: page.marginDate(d.date) }));
    const twice = days.concat(days.slice(0, 10));
    assert.equal(page.marginCoverage(twice), `数据覆盖：${days[0].date} ~ ${days[499].date}，约 2 年 / 500 个交易日。`);
    const cases = [[250, '约 1 年 / 250 个交易日'], [480, '约 2 年 / 480 个交易日'], [300, '约 1.2 年 / 300 个交易日']];
    for (const [count, part] of cases) {
      assert.ok(page.coverageText('2025-01-02', '2026-12-18', count).includes(part), `${count}: ${part}`);
    }
  });
});

describe('index distortion', () => {
  const targets = [{ id: '000300', name: '沪深300' }, { id: '000010', name: '上证180' }];

  test('the index list: whitelist order, else the catalogue\'s targets, else all fifteen', () => {
    const codes = (list) => plain(list).map((e) => e.code);
    const cases = [
      { name: 'whitelist in its order', wl: ['399006', '999999', '123456'], targets, want: ['399006', '999999'] },
      { name: 'whitelist matching none', wl: ['123456'], targets, want: plain(page.DISTORTION_INDEXES).map((e) => e.code) },
      { name: 'no whitelist: the targets', wl: null, targets, want: ['000300', '000010'] },
      { name: 'neither', wl: [], targets: [], want: plain(page.DISTORTION_INDEXES).map((e) => e.code) }
    ];
    for (const c of cases) assert.deepEqual(codes(page.distortionIndexList(c.wl, c.targets)), c.want, c.name);
    assert.equal(codes(page.distortionIndexList(['123456'], targets)).length, 15);
    const colours = plain(page.distortionIndexList(null, targets)).map((e) => [e.name, e.color]);
    assert.deepEqual(colours, [['沪深300', '#f0883e'], ['上证180', '#58a6ff']], 'a target the table does not know is blue');
  });

  test('rows come newest first, short rows are dropped and a missing column reads 0', () => {
    const table = page.distortionTable({
      headers: [' tradeDate ', '000300_distortion_abs_trend', '000300_index_change'],
      rows: [['2026-01-05', '1.5', ' 2 '], ['2026-01-06', '0.5'], ['2026-01-07', 'x', '-1']]
    });
    assert.deepEqual(plain(table.rows).map((r) => r[0]), ['2026-01-07', '2026-01-05']);
    assert.equal(table.value(table.rows[1], '000300_index_change'), 2);
    assert.equal(table.value(table.rows[1], '399006_index_change'), 0);
    assert.equal(table.value(table.rows[0], '000300_distortion_abs_trend'), 0, 'an unreadable value reads 0');
    assert.equal(page.distortionTable({ headers: ['tradeDate'], rows: [] }), null);
    assert.equal(page.distortionTable(null), null);
  });

  test('the range starts at the last date minus the months, "2y" by default, whole for "all"', () => {
    const dates = ['2024-01-02', '2024-12-31', '2025-01-02', '2026-03-31'];
    const cases = [[null, 1], ['all', 0], ['1y', 3], ['1m', 3], ['5y', 0]];
    for (const [key, want] of cases) assert.equal(page.distortionRangeStart(dates, key), want, String(key));
  });
});

describe('day tables', () => {
  // 300 weekdays ending on 2026-12-18, all within the last two years.
  const newestFirst = [];
  for (let t = Date.UTC(2026, 11, 18); newestFirst.length < 300; t -= 86400000) {
    const day = new Date(t);
    if (day.getUTCDay() !== 0 && day.getUTCDay() !== 6) newestFirst.push(day.toISOString().slice(0, 10));
  }
  const after = (cutoff) => newestFirst.filter((d) => d >= cutoff).length;

  test('ranges: at most the newest 250 dates, all for "all", the custom range while the range is "all"', () => {
    assert.ok(newestFirst[299] > '2024-12-18', 'the dates lie within the last two years');
    const cases = [
      { name: '2y', key: '2y', custom: null, count: 250, first: '2026-12-18' },
      { name: 'all', key: 'all', custom: null, count: 300, first: '2026-12-18' },
      { name: 'custom with all', key: 'all', custom: { start: '2026-01-01', end: '2026-03-31' }, count: 64, first: '2026-03-31' },
      { name: 'custom ignored with 1m', key: '1m', custom: { start: '2026-01-01', end: '2026-03-31' }, count: after('2026-11-18'), first: '2026-12-18' },
      { name: 'default 1y', key: null, custom: null, count: Math.min(250, after('2025-12-18')), first: '2026-12-18' }
    ];
    for (const c of cases) {
      const got = plain(page.tableRangeDates(newestFirst, c.key, c.custom));
      assert.equal(got.length, c.count, c.name);
      assert.equal(got[0], c.first, c.name);
    }
    assert.ok(plain(page.tableRangeDates(newestFirst, 'all', { start: '2026-01-01', end: '2026-03-31' }))
      .every((d) => d >= '2026-01-01' && d <= '2026-03-31'));
  });

  test('deviation rows: skipped without a date or a rank, sectors by character code, dates newest first', () => {
    const text = 'tradeDate,rank,sector_name,deviation_pct,trend\n' +
      '2026-01-06,1,通信,12.34,增大\n2026-01-06,2,半导体,x,\n,1,军工,1,增大\n2026-01-05,0,军工,1,减小\n' +
      '2026-01-05,1,半导体,-3.05,减小\n2026-01-05,3,通信,1,持平\n';
    const table = page.deviationTable(text);
    assert.deepEqual(plain(table.sectors), ['半导体', '通信']);
    assert.deepEqual(plain(table.dates), ['2026-01-06', '2026-01-05']);
    const days = plain(page.deviationDays(table, table.dates, ''));
    assert.deepEqual(plain(page.deviationCell(days[0].ranks[1])), { text: '通信(12.3% · 偏离值增大)', color: '#e3b341' });
    assert.deepEqual(plain(page.deviationCell(days[0].ranks[2])), { text: '半导体(0.0% · 偏离值持平)', color: '#c9d1d9' });
    assert.deepEqual(plain(page.deviationCell(days[1].ranks[1])), { text: '半导体(-3.0% · 偏离值减小)', color: '#3fb950' });
    assert.deepEqual(plain(page.deviationCell(days[0].ranks[4])), { text: '—', color: '#c9d1d9' }, 'no row of rank 4');
    assert.deepEqual(plain(page.deviationDays(table, table.dates, '通信')).map((d) => d.date), ['2026-01-06', '2026-01-05']);
    assert.deepEqual(plain(page.deviationDays(table, table.dates, '军工')), [], 'a sector without rows in the range');
    assert.equal(page.pagerLabel(1, 0, 25, '个交易日'), '第1/1页 (共0个交易日)');
    assert.equal(page.deviationTable('tradeDate,rank\n'), null);
  });

  test('rotation rows of a day by 10-day appearances, equal counts in table order', () => {
    const rows = [
      { tradeDate: '2026-01-05', sectorName: '甲', a10: '2' }, { tradeDate: '2026-01-05', sectorName: '乙', a10: '5' },
      { tradeDate: '2026-01-05', sectorName: '丙', a10: '' }, { tradeDate: '2026-01-05', sectorName: '丁', a10: '2' },
      { tradeDate: '', sectorName: '戊', a10: '9' }
    ];
    assert.deepEqual(plain(page.rotationDates(rows)), ['2026-01-05']);
    const [day] = plain(page.rotationDays(rows, ['2026-01-05']));
    assert.deepEqual(day.rows.map((r) => r.sectorName), ['乙', '甲', '丁', '丙']);
    assert.deepEqual([page.countText(''), page.countText(' 3 ')], ['0', '3']);
  });
});

describe('ETF close table', () => {
  const rows = [
    { industry_group: '证券', code: '512880', name: '证券ETF', last_amount: '5' },
    { industry_group: '半导体', code: '512480', name: '半导体ETF', last_amount: '2' },
    { industry_group: '', code: '159001', name: '其他ETF', last_amount: '' },
    { industry_group: '半导体', code: '159995', name: '芯片ETF', last_amount: '9' }
  ];
  const order = (list) => plain(list).map((r) => r.code);

  test('filter and order by the sort boxes and the direction', () => {
    const cases = [
      { name: 'descending without boxes or filter: file order', args: ['', false, false, true], want: ['512880', '512480', '159001', '159995'] },
      { name: 'a filter alone: turnover descending', args: ['ETF', false, false, false], want: ['159995', '512880', '512480', '159001'] },
      { name: 'filter 512480', args: [' 512480 ', false, false, false], want: ['512480'] },
      { name: 'filter by industry, any case', args: ['半导体', false, false, false], want: ['159995', '512480'] },
      { name: 'by turnover ascending', args: ['', false, true, false], want: ['159001', '512480', '512880', '159995'] },
      { name: 'by industry ascending, then turnover', args: ['', true, false, false], want: ['159001', '512480', '159995', '512880'] },
      { name: 'by industry descending', args: ['', true, true, true], want: ['512880', '159995', '512480', '159001'] },
      { name: 'nothing matches', args: ['zz', false, false, false], want: [] }
    ];
    for (const c of cases) assert.deepEqual(order(page.etfRows(rows, ...c.args)), c.want, c.name);
  });

  test('industries in Chinese order with "-" for none; close columns newest first', () => {
    assert.deepEqual(plain(page.etfIndustries(rows)), ['-', '半导体', '证券']);
    assert.deepEqual(plain(page.etfDateColumns(['industry_group', 'code', '2026-12-16', '2026-12-18', '2026-12-17', 'name'])),
      ['2026-12-18', '2026-12-17', '2026-12-16']);
    assert.deepEqual([page.etfNumberText('', 4), page.etfNumberText('1.5', 4), page.etfNumberText('x', 2)], ['-', '1.5000', '-']);
  });
});
