// What the snapshot panel computes, loaded from its page parts into node: the
// blocks of each view, the sectors and pools it reads, and every statistic
// line with its colours. The worked examples are the ones a user checks by
// hand; each table row names itself when it fails.
'use strict';

const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { loadParts } = require('./lib/page_parts');

const P = loadParts('snapshot_panel', ['10_names.js', '16_panel_stats.js']);
const plain = (x) => JSON.parse(JSON.stringify(x));
const text = (lines) => P.contentText(lines);
const RED = '#f85149';
const GREEN = '#3fb950';
const GREY = '#8b949e';

// Rows of a table from a header and lines, as parseCSV gives them.
function rows(header, ...lines) {
  const keys = header.split(',');
  return lines.map((l) => Object.fromEntries(l.split(',').map((v, i) => [keys[i], v.trim()])));
}

// The segment of a line that holds the text.
function segOf(lines, part) {
  for (const line of plain(lines)) for (const s of line) if (s.t.includes(part)) return s;
  return null;
}

describe('range statistics', () => {
  const index = rows('tradeDate,t_399001_cp,t_000300_cp,t_399006_cp',
    '2024-01-02,9800,3500,2000', '2024-01-03,10000,3400,',
    '2024-01-04,10400,3300,1900', '2024-01-05,9900,3200,1800', '2024-01-08,10250,3100,0',
    '2024-01-09,11000,3000,1700');

  test('perIndex: change, ends, high and low per index over the range; codes without ends are left out', () => {
    const got = P.perIndex(index, '2024-01-03', '2024-01-08', ['399001', '000300', '399006', '000852']);
    assert.equal(text(got), '深证成指\u3000+2.50%\u3000起 10000.00 止 10250.00 高 10400.00 低 9900.00\n' +
      '沪深300\u3000-8.82%\u3000起 3400.00 止 3100.00 高 3400.00 低 3100.00');
    assert.deepEqual(segOf(got, '+2.50%'), { t: '+2.50%', c: RED, b: true });
    assert.deepEqual(segOf(got, '-8.82%'), { t: '-8.82%', c: GREEN, b: true });
    assert.equal(segOf(got, '深证成指').c, GREY);
    assert.equal(segOf(got, '起 10000.00').c, GREY);
    const cases = [
      { name: 'no row in the range', a: '2025-01-01', b: '2025-02-01', codes: ['399001'], want: '区间无数据' },
      { name: 'an empty cell is no number, not 0', a: '2024-01-03', b: '2024-01-03', codes: ['399006'], want: '区间无数据' },
      { name: 'no codes', a: '2024-01-02', b: '2024-01-09', codes: [], want: '区间无数据' },
      { name: 'a base of 0 has no change', a: '2024-01-08', b: '2024-01-09', codes: ['399006'],
        want: '创业板指\u3000—\u3000起 0.00 止 1700.00 高 1700.00 低 0.00' },
      { name: 'one day', a: '2024-01-09', b: '2024-01-09', codes: ['399001'],
        want: '深证成指\u3000+0.00%\u3000起 11000.00 止 11000.00 高 11000.00 低 11000.00' }
    ];
    for (const c of cases) assert.equal(text(P.perIndex(index, c.a, c.b, c.codes)), c.want, c.name);
  });

  test('perTurnover and the sector lines read their own tables, labelled by index or sector', () => {
    const tables = {
      '999999': rows('tradeDate,curIndex', '2024-01-02,2000', '2024-01-03,2100'),
      半导体: rows('tradeDate,thisIndex,curIndex', '2024-01-02,100,5', '2024-01-03,90,4'),
      电力: rows('tradeDate,thisIndex,curIndex', '2024-01-02,50,1', '2024-01-03,55,2')
    };
    const of = (k) => tables[k] || [];
    assert.equal(text(P.perTurnover(of, '2024-01-01', '2024-12-31', ['999999', '399001'])),
      '上证综指\u3000+5.00%\u3000起 2000.00 止 2100.00 高 2100.00 低 2000.00');
    assert.equal(text(P.perSectorOverlay(of, '2024-01-01', '2024-12-31', ['半导体', '电力'])),
      '半导体\u3000-10.00%\u3000起 100.00 止 90.00 高 100.00 低 90.00\n电力\u3000+10.00%\u3000起 50.00 止 55.00 高 55.00 低 50.00');
    assert.equal(text(P.perSectorTurnover(of, '2024-01-01', '2024-12-31', ['半导体', '电力'], '电力')),
      '电力\u3000+100.00%\u3000起 1.00 止 2.00 高 2.00 低 1.00', 'only the card\'s own sector');
  });

  test('capitalLine: ends with the change, then high and low with the first date that reached them', () => {
    const cap = rows('tradeDate,totalTurnover', '2024-01-02,8000', '2024-01-03,9500.5', '2024-01-04,7000',
      '2024-01-05,9500.5', '2024-01-08,7000', '2024-01-09,8800');
    const got = P.capitalLine(cap, '2024-01-02', '2024-01-09');
    assert.equal(text(got), '起 8000.00亿\u3000止 8800.00亿\u3000+10.00%\n' +
      '最高 9500.50亿（2024-01-03）\u3000最低 7000.00亿（2024-01-04）');
    assert.equal(plain(got)[1][0].c, GREY);
    assert.deepEqual(segOf(got, '+10.00%'), { t: '+10.00%', c: RED, b: true });
    assert.equal(text(P.capitalLine(cap, '2023-01-01', '2023-12-31')), '区间无数据');
    assert.equal(text(P.capitalLine(rows('tradeDate,totalTurnover', '2024-01-02,', '2024-01-03,10'), '2024-01-01', '2024-01-31')), '—');
  });

  test('marginLine: 融资余额 in 亿, eight-digit dates for the range, stored dates after high and low', () => {
    const margin = rows('日期,融资余额', '20240102,1500000000000', '20240103,1520000000000', '20240104,1490000000000',
      '20240105,1510000000000');
    const got = P.marginLine(margin, '2024-01-02', '2024-01-05');
    assert.equal(text(got), '起 15000.00亿\u3000止 15100.00亿\u3000+0.67%\n' +
      '最高 15200.00亿（20240103）\u3000最低 14900.00亿（20240104）');
    assert.equal(text(P.marginLine(margin, '2024-01-04', '2024-01-04')).split('\n')[0], '起 14900.00亿\u3000止 14900.00亿\u3000+0.00%');
    assert.equal(text(P.marginLine(rows('tradeDate,融资余额', '2024-01-03,2e12'), '2024-01-01', '2024-01-31')).split('\n')[0],
      '起 20000.00亿\u3000止 20000.00亿\u3000+0.00%', 'dated by tradeDate');
    assert.equal(text(P.marginLine(margin, '2024-02-01', '2024-02-29')), '区间无数据');
    assert.equal(text(P.marginLine([], '2024-01-01', '2024-12-31')), '区间无数据');
  });

  test('sector margin and net-value lines: one line per sector with statLineOne', () => {
    const margins = { 半导体: rows('日期,融资余额', '20240102,20000000000', '20240103,21000000000') };
    assert.equal(text(P.sectorMarginLines((s) => margins[s] || [], '2024-01-01', '2024-01-31', ['半导体', '电力'])),
      '半导体\u3000+5.00%\u3000起 200.00亿 止 210.00亿 高 210.00亿 低 200.00亿\n电力\u3000区间无数据');
    assert.equal(text(P.sectorMarginLines(() => [], '2024-01-01', '2024-01-31', [])), '');
    const etf = { code: '512760', name: '芯片ETF', industry: '半导体' };
    const nav = { dates: ['2023-12-29', '2024-01-02', '2024-01-03', '2024-01-04'], nav: [0.9, 1, null, 1.1] };
    const cases = [
      { name: 'values in the range, a missing one skipped', got: P.etfNavLine('半导体', etf, nav, false, '2024-01-01', '2024-01-31'),
        want: '半导体\u3000+10.00%\u3000起 1.00元 止 1.10元 高 1.10元 低 1.00元' },
      { name: 'no ETF group', got: P.etfNavLine('交通运输', null, null, false, '2024-01-01', '2024-01-31'), want: '交通运输\u3000无对应 ETF' },
      { name: 'a failed request', got: P.etfNavLine('半导体', etf, null, true, '2024-01-01', '2024-01-31'), want: '半导体\u3000加载失败' },
      { name: 'nothing in the range', got: P.etfNavLine('半导体', etf, nav, false, '2025-01-01', '2025-01-31'), want: '半导体\u3000区间无数据' }
    ];
    for (const c of cases) assert.equal(text([c.got]), c.want, c.name);
    assert.equal(P.etfNavLine('半导体', etf, null, true, 'a', 'b')[2].c, RED);
  });
});

describe('rotation lists', () => {
  const rot = rows('tradeDate,sectorName,a10,a20,max_a20',
    '2024-01-02,半导体,3,3,5', '2024-01-02,电力,2,4,4', '2024-01-03,通信设备,4,3,6', '2024-01-03,半导体,5,6,6',
    '2024-01-04,电力,3,,3', '2024-01-04,煤炭开采,3,2,5');

  test('10日 and 20日 both at least 3, newest first, one day in table order', () => {
    const cases = [
      { name: 'all sectors', got: P.rotAbove3(rot, '2024-01-01', '2024-01-31'),
        want: ['2024-01-03\u3000通信设备\u300010日 4\u300020日 3', '2024-01-03\u3000半导体\u300010日 5\u300020日 6',
          '2024-01-02\u3000半导体\u300010日 3\u300020日 3'] },
      { name: 'a10 of 2, an empty a20 and a20 of 2 stay out', got: P.rotAbove3(rot, '2024-01-04', '2024-01-04'),
        want: ['区间内无 10日/20日 均不低于 3 的行业'] },
      { name: 'no rows in the range', got: P.rotAbove3(rot, '2025-01-01', '2025-01-31'), want: ['区间无数据'] },
      { name: 'ticked sectors', got: P.rotAbove3Multi(rot, '2024-01-01', '2024-01-31', [' 半导体 ', '电力']),
        want: ['2024-01-03\u3000半导体\u300010日 5\u300020日 6', '2024-01-02\u3000半导体\u300010日 3\u300020日 3'] },
      { name: 'ticked sectors without a hit', got: P.rotAbove3Multi(rot, '2024-01-01', '2024-01-31', ['电力']),
        want: ['框选区间，当前勾选行业无 10日/20日 均不低于 3 的上榜数据'] },
      { name: 'the card\'s own sector, without its name', got: P.rotAbove3One(rot, '2024-01-01', '2024-01-31', '半导体'),
        want: ['2024-01-03\u300010日 5\u300020日 6', '2024-01-02\u300010日 3\u300020日 3'] },
      { name: 'no own sector', got: P.rotAbove3One(rot, '2024-01-01', '2024-01-31', null), want: ['无当前行业，无法查询上榜数据'] },
      { name: 'own sector without a hit', got: P.rotAbove3One(rot, '2024-01-01', '2024-01-31', '煤炭开采'),
        want: ['框选区间，当前勾选行业无 10日/20日 均不低于 3 的上榜数据'] }
    ];
    for (const c of cases) assert.deepEqual(text(c.got).split('\n'), c.want, c.name);
  });
});

describe('single-day statistics', () => {
  const dev = rows('tradeDate,rank,sector_name,deviation_pct', '2024-01-02,1,化工,12.5', '2024-01-03,1,化工,15.4',
    '2024-01-03,2,半导体,-3', '2024-01-03,3,电力,8.25');
  const rot = rows('tradeDate,sectorName,a10,a20,max_a20', '2024-01-03,农用化工,2,3,5', '2024-01-03,化学制品,4,4,4',
    '2024-01-03,半导体,5,6,7', '2024-01-02,电力,9,9,9');
  const poolOf = (name) => ({ 农用化工: '化工', 化学制品: '化工', 半导体: '半导体' })[name] || null;

  test('the day\'s deviation list, its rotation counts and the rotation list', () => {
    const self = P.devDaySelf(dev, '2024-01-03');
    assert.equal(text(self), '化工\u3000top1（15.40%）\n半导体\u3000top2（-3.00%）\n电力\u3000top3（8.25%）');
    assert.equal(plain(self)[0][2].c, '#d29922');
    assert.equal(text(P.devDaySelf(dev, '2024-01-04')), '当日无正偏离行业');
    assert.equal(text(P.devLinkRot(dev, rot, '2024-01-03', poolOf)),
      '化工\u300010日 2\u300020日 3\n半导体\u300010日 5\u300020日 6\n电力\u300010日 0\u300020日 0',
      'a pool takes the first rotation row of its sectors; a sector without one counts 0');
    assert.equal(text(P.devLinkRot(dev, rot, '2024-01-05', poolOf)), '当日无正偏离行业');
    assert.equal(text(P.devLinkRot(rows('tradeDate,rank,sector_name', '2024-01-03,1,'), rot, '2024-01-03', poolOf)), '无上榜数据');
    assert.equal(text(P.rotDaySelf(rot, '2024-01-03')), '农用化工\u300010日 2\u300020日 3\u3000最高20日 5\n' +
      '化学制品\u300010日 4\u300020日 4\u3000最高20日 4\n半导体\u300010日 5\u300020日 6\u3000最高20日 7');
    assert.equal(text(P.rotDaySelf(rot, '2024-01-04')), '当日无上榜数据');
  });

  test('idxDay: the change from the previous row; codes without both values are left out', () => {
    const idx = rows('tradeDate,t_999999_cp,t_399001_cp,t_000300_cp,t_399006_cp', '2024-01-02,100,200,0,',
      '2024-01-04,101,190,10,50');
    assert.equal(text(P.idxDay(idx, '2024-01-04', ['999999', '399001', '000300', '399006'])),
      '上证综指\u3000+1.00%\n深证成指\u3000-5.00%\n沪深300\u3000—');
    assert.equal(text(P.idxDay(idx, '2024-01-02', ['999999'])), '当日无指数数据', 'no previous row');
    assert.equal(text(P.idxDay(idx, '2024-01-03', ['999999'])), '当日无指数数据', 'no row of the day');
  });

  test('capDay: the day\'s total and its change against the previous day', () => {
    const cap = rows('tradeDate,totalTurnover', '2024-01-02,8000', '2024-01-03,9000', '2024-01-04,8100', '2024-01-05,',
      '2024-01-08,0', '2024-01-09,500');
    const up = P.capDay(cap, '2024-01-03');
    assert.equal(text(up), '当日 9000.00亿\u3000较昨日 +1000.00亿（+12.50%）');
    assert.deepEqual(segOf(up, '较昨日'), { t: '较昨日 +1000.00亿（+12.50%）', c: RED, b: true });
    assert.equal(segOf(P.capDay(cap, '2024-01-04'), '较昨日').c, GREEN);
    const cases = [
      ['2024-01-04', '当日 8100.00亿\u3000较昨日 -900.00亿（-10.00%）'],
      ['2024-01-02', '当日 8000.00亿'],
      ['2024-01-05', '—'],
      ['2024-01-09', '当日 500.00亿'],
      ['2024-01-10', '当日无数据']
    ];
    for (const [d, want] of cases) assert.equal(text(P.capDay(cap, d)), want, d);
  });

  test('listShareDay: each sector\'s share of the day\'s turnover and its change in points', () => {
    const cap = rows('tradeDate,totalTurnover', '2024-01-02,8000', '2024-01-03,10000');
    const pools = {
      化工: rows('tradeDate,curIndex', '2024-01-02,200', '2024-01-03,250'),
      电力: rows('tradeDate,curIndex', '2024-01-02,80', '2024-01-03,120'),
      新股: rows('tradeDate,curIndex', '2024-01-03,30'),
      空: rows('tradeDate,curIndex', '2024-01-03,')
    };
    const of = (p) => pools[p] || [];
    const got = P.listShareDay('2024-01-03', ['化工', '电力', '新股', '空', '无表'], ['化学制品', '电力', '新股', '空', '无表'], cap, of);
    assert.equal(text(got), '化学制品\u3000占两市 2.50%\u3000较昨日 +0.00 个百分点\n' +
      '电力\u3000占两市 1.20%\u3000较昨日 +0.20 个百分点\n新股\u3000占两市 0.30%\u3000（无昨日数据）\n无数据：空、无表');
    assert.equal(segOf(got, '+0.00 个百分点').c, RED, 'no change counts as a rise');
    assert.equal(segOf(got, '无数据').c, GREY);
    const cases = [
      { name: 'a day without total', d: '2024-01-04', want: '当日无两市成交额数据' },
      { name: 'no sector with a value', d: '2024-01-03', pools: ['空'], want: '当日榜单行业无成交额数据' },
      { name: 'no sectors', d: '2024-01-03', pools: [], want: '当日榜单行业无成交额数据' },
      { name: 'a first day has no previous total', d: '2024-01-02', pools: ['化工'], want: '化工\u3000占两市 2.50%\u3000（无昨日数据）' }
    ];
    for (const c of cases) {
      assert.equal(text(P.listShareDay(c.d, c.pools || ['化工'], null, cap, of)), c.want, c.name);
    }
    const zeroBefore = rows('tradeDate,totalTurnover', '2024-01-02,0', '2024-01-03,10000');
    assert.equal(text(P.listShareDay('2024-01-03', ['化工'], null, zeroBefore, of)), '化工\u3000占两市 2.50%',
      'a previous total of 0 gives no change');
  });

  test('dayRow stops at the first later date; prevDayRow is the last earlier row', () => {
    const r = rows('tradeDate,v', '2024-01-02,a', '2024-01-04,b', '2024-01-03,late', '2024-01-05,c');
    assert.equal(P.dayRow(r, '2024-01-04').v, 'b');
    assert.equal(P.dayRow(r, '2024-01-03'), null, 'a row after a later date is not found');
    assert.equal(P.prevDayRow(r, '2024-01-05').v, 'late');
    assert.equal(P.prevDayRow(r, '2024-01-02'), null);
    assert.equal(P.dayRow(rows('date,v', '2024-01-02,x'), '2024-01-02').v, 'x', 'dated by date');
  });

  test('no statistic shows NaN or Infinity on empty, zero or malformed tables', () => {
    const bad = rows('tradeDate,t_999999_cp,curIndex,totalTurnover,融资余额,a10,a20,sectorName,sector_name,rank,deviation_pct,thisIndex',
      '2024-01-02,0,0,0,0,x,y,甲,甲,1,x,0', '2024-01-03,abc,,Infinity,-,3,3,甲,甲,,,', '2024-01-04,,0,,0,,,,,,,');
    const of = () => bad;
    const d = '2024-01-03';
    const all = [
      P.perIndex(bad, '2024-01-02', '2024-01-04', ['999999']), P.perTurnover(of, '2024-01-02', '2024-01-04', ['999999']),
      P.capitalLine(bad, '2024-01-02', '2024-01-04'), P.marginLine(bad, '2024-01-02', '2024-01-04'),
      P.rotAbove3(bad, '2024-01-02', '2024-01-04'), P.devDaySelf(bad, d), P.rotDaySelf(bad, d),
      P.devLinkRot(bad, bad, d, () => null), P.idxDay(bad, d, ['999999']), P.capDay(bad, d), P.capDay(bad, '2024-01-04'),
      P.listShareDay(d, ['甲'], null, bad, of), P.listShareDay('2024-01-04', ['甲'], null, bad, of),
      P.perSectorOverlay(of, '2024-01-02', '2024-01-04', ['甲']), P.sectorMarginLines(of, '2024-01-02', '2024-01-04', ['甲']),
      [P.etfNavLine('甲', { code: '1' }, { dates: ['2024-01-02', d], nav: [0, 'x'] }, false, '2024-01-01', '2024-01-31')]
    ];
    for (const [i, lines] of all.entries()) assert.doesNotMatch(text(lines), /NaN|Infinity|undefined/, `statistic ${i}: ${text(lines)}`);
  });
});

describe('views, sectors and pools', () => {
  test('each view\'s mode and blocks, in order', () => {
    const cases = [
      ['index_tendency', 'index', 'index_tendency index_turnover market_capital_flow g_margin g_rot3'],
      ['index_heat', 'index', 'index_tendency index_turnover market_capital_flow g_margin g_rot3'],
      ['index_wave_band', 'index', 'index_turnover index_tendency market_capital_flow'],
      ['index_monthly_calendar', 'index', 'index_turnover index_tendency market_capital_flow'],
      ['market_etf_close', 'index', 'market_capital_flow index_turnover index_tendency'],
      ['', 'index', 'market_capital_flow index_turnover index_tendency'],
      ['market_capital_flow', 'market', 'm_idx_trend m_idx_turnover m_capital m_margin_total g_rot3'],
      ['market_margin', 'market', 'm_idx_trend m_idx_turnover m_capital m_margin_total g_rot3'],
      ['market_index_distortion', 'market', 'm_di_trend m_di_turnover m_capital m_margin_total'],
      ['market_sector_deviation', 'table', 't_dev_self t_rot_link t_idx t_cap t_top5'],
      ['market_rotation_rhythm', 'table', 't_rot_self t_top5 t_idx t_cap'],
      ['sector_heat', 'sector', 's_overlay s_turnover s_margin s_etf_nav m_capital s_rotation'],
      ['sector_elasticity', 'sector', 's_overlay s_turnover s_margin s_etf_nav m_capital s_rotation'],
      ['sector_etf_share', 'sector', 's_overlay s_turnover s_margin s_etf_nav m_capital s_rotation'],
      ['sector_chip_cost', 'sector', 's_overlay s_turnover s_margin s_etf_nav m_capital s_rotation'],
      ['sector_position', 'sector', 's_overlay s_turnover s_margin s_etf_nav m_idx_trend m_idx_turnover m_capital s_rotation'],
      ['sector_margin', 'sector', 's_overlay s_turnover s_margin s_etf_nav m_idx_trend m_idx_turnover m_capital s_rotation'],
      ['market_sector_share', 'sector', 's_overlay s_turnover s_margin s_etf_nav m_idx_trend m_idx_turnover m_capital s_rotation'],
      ['market_sector_concentration', 'sector', 's_overlay s_turnover s_margin s_etf_nav m_idx_trend m_idx_turnover m_capital s_rotation']
    ];
    for (const [fid, mode, blocks] of cases) {
      assert.equal(P.panelMode(fid), mode, fid);
      assert.equal(plain(P.panelBlocks(fid)).join(' '), blocks, fid);
      for (const key of P.panelBlocks(fid)) assert.ok(P.BLOCK_LOOKS[key], `${fid}: ${key} has a title`);
    }
    assert.deepEqual(plain(P.BLOCK_LOOKS.s_etf_nav), ['ETF净值数据（成交额TOP1）', '#d29922']);
    assert.equal(P.panelTitle('2024-01-03', '2024-01-03'), '单日快照：2024-01-03');
    assert.equal(P.panelTitle('2024-01-03', '2024-02-01'), '区间快照：2024-01-03 ~ 2024-02-01');
    assert.deepEqual(plain(P.allIndexCodes()), ['000015', '000016', '000300', '000510', '000685', '000688', '000852',
      '000905', '000991', '000992', '399001', '399006', '399363', '399438', '999999']);
  });

  test('which sectors a sector view\'s panel is about', () => {
    const cards = ['半导体', '电力'];
    const cases = [
      { fid: 'sector_heat', sectors: ['化工'], cur: '通信', all: ['通信'], one: '通信', listed: ['通信'], many: false },
      { fid: 'sector_heat', sectors: ['化工'], cur: '', all: ['化工'], one: null, listed: [], many: false },
      { fid: 'sector_heat', sectors: [], cur: null, all: cards, one: null, listed: [], many: false },
      { fid: 'sector_chip', sectors: null, cur: '煤炭', all: ['煤炭'], one: '煤炭', listed: ['煤炭'], many: false },
      { fid: 'sector_position', sectors: ['化工', '钢铁'], cur: '通信', all: ['化工', '钢铁'], one: null, listed: ['化工', '钢铁'], many: true },
      { fid: 'sector_position', sectors: null, cur: null, all: cards, one: null, listed: cards, many: true },
      { fid: 'sector_margin', sectors: [], cur: '', all: cards, one: null, listed: cards, many: true }
    ];
    for (const c of cases) {
      const p = plain(P.sectorPlan(c.fid, c.sectors, c.cur, cards));
      assert.deepEqual({ all: p.all, one: p.one, listed: p.listed, many: p.many },
        { all: c.all, one: c.one, listed: c.listed, many: c.many }, `${c.fid} ${JSON.stringify(c.sectors)} ${c.cur}`);
    }
    assert.deepEqual(plain(P.distortionCodes(['000300', ' 399006 ', '000300'])), ['000300', '399006']);
    assert.deepEqual(plain(P.distortionCodes([])), ['999999', '399001', '399006']);
    assert.deepEqual(plain(P.distortionCodes(undefined)), ['999999', '399001', '399006']);
  });

  test('the concentration view\'s sectors: the last day\'s five busiest, else the share table\'s columns', () => {
    const conc = rows('tradeDate,top5_names', '2024-01-02,煤炭开采|电力', '2024-01-03, 有色金属 |电力|有色金属||',
      '2024-01-04,');
    const share = rows('tradeDate,半导体,电力', '2024-01-04,1,2');
    const cases = [
      { a: '2024-01-01', b: '2024-01-03', want: ['有色金属', '电力'] },
      { a: '2024-01-02', b: '2024-01-02', want: ['煤炭开采', '电力'] },
      { a: '2024-01-02', b: '2024-01-04', want: ['半导体', '电力'] },
      { a: '2024-02-01', b: '2024-02-03', want: [] }
    ];
    for (const c of cases) assert.deepEqual(plain(P.concentrationSectors(conc, share, c.a, c.b)), c.want, `${c.a}..${c.b}`);
  });

  test('poolNameIn: the category map, the cached pool tables, then the shortest containing name', () => {
    const known = { pools: ['化工', '半导体', '电力', '电力设备', '汽车'], map: { 农用化工: '化工', 电力: '电力', 光伏设备: '电力设备', 乘用车: '乘用车' },
      cached: ['半导体', '军工电子'] };
    const cases = [
      ['农用化工', '化工', 'its category'],
      ['电力', '电力', 'a pool name itself'],
      ['光伏设备', '电力设备', 'category of a research industry'],
      ['半导体', '半导体', 'a cached pool table'],
      ['电', '电力', 'the shortest pool name containing it'],
      ['汽车零部件', '汽车', 'a pool name it contains'],
      ['乘用车', null, 'mapped to a category that is no pool, and nothing contains it'],
      ['军工', '军工电子', 'no pool matches: the cached pool tables'],
      ['食品', null, 'nothing'],
      ['', null, 'empty']
    ];
    for (const [name, want, why] of cases) assert.equal(P.poolNameIn(name, known), want, why);
  });

  test('the top ETF of a sector\'s groups is the one with the largest last amount', () => {
    const close = rows('industry_group,code,name,last_amount', '半导体, 159325 ,半导体ETF南方,1.88', '半导体,512760,芯片ETF,3.5',
      '电子,159997,电子ETF,9', '半导体,588200,科创芯片ETF,');
    assert.deepEqual(plain(P.topEtfOf(close, ['半导体'])), { code: '512760', name: '芯片ETF', industry: '半导体' });
    assert.equal(P.topEtfOf(close, ['电子', '半导体']).code, '159997');
    assert.equal(P.topEtfOf(close, []), null);
    assert.equal(P.topEtfOf(close, ['地产']), null);
    const merged = P.mergeEtfShareMaps([{ factors: [{ id: 'a' }, { etf_share_map: { 半导体: ['半导体'], 交通运输: [] } }] },
      { factors: [{ etf_share_map: { 半导体: ['电子'], 金融: ['证券', '银行'] } }] }]);
    assert.deepEqual(plain(merged), { 半导体: ['半导体'], 交通运输: [], 金融: ['证券', '银行'] }, 'the first entry of a pool wins');
  });
});

describe('where a line of the panel may wrap', () => {
  // Each text as its pieces: [kept whole] and the blanks between them.
  const pieces = (t) => P.lineUnits(t).map((u) => (u.keep ? `[${u.t}]` : u.t)).join('');
  const SP = '\u3000';
  test('a label stays with its value, a value with its unit, and a date is whole; the text is unchanged', () => {
    const cases = [
      ['起 10000.00 止 10250.00 高 10400.00 低 9900.00', '[起 10000.00] [止 10250.00] [高 10400.00] [低 9900.00]'],
      ['起 -5.00 止 — 高 — 低 —', '[起 -5.00] [止 —] [高 —] [低 —]'],
      [`最高 6725.60亿（2026-01-05）${SP}最低 3725.90亿（2026-01-07）`,
        `[最高 6725.60亿（2026-01-05）]${SP}[最低 3725.90亿（2026-01-07）]`],
      [`10日 5${SP}20日 7${SP}最高20日 9`, `[10日 5]${SP}[20日 7]${SP}[最高20日 9]`],
      ['较昨日 +0.00 个百分点', '[较昨日 +0.00 个百分点]'],
      ['行业叠加对比图（2026-08-19 ~ 2026-09-17，22 个交易日）', '[行业叠加对比图（2026-08-19] [~ 2026-09-17，22 个交易日）]'],
      ['区间内无 10日/20日 均不低于 3 的行业', '[区间内无 10日/20日] [均不低于 3 的行业]'],
      ['区间无数据', '区间无数据'],
      [`${SP}（无昨日数据）`, `${SP}（无昨日数据）`],
      ['半导体 · 成交金额通道', '半导体 · 成交金额通道'],
      ['', '']
    ];
    for (const [t, want] of cases) {
      assert.equal(pieces(t), want, t);
      assert.equal(P.lineUnits(t).map((u) => u.t).join(''), t, `${t}: joined back`);
    }
  });
});
