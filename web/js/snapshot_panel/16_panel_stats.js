// What the snapshot panel computes from the tables: the blocks each view
// shows, the pool a sector's files go by, and every statistic line. No page
// access: node loads this file alone (with page_util.js and 10_names.js).
//
// A block's content is a list of lines, each a list of segments {t, c, b}
// (text, colour or null, bold). The panel turns segments into text nodes, so
// sector names and table cells never reach the page as markup.

var UP_COLOR = '#f85149';
var DOWN_COLOR = '#3fb950';
var GREY = '#8b949e';
var RANK_COLOR = '#d29922';
var SEP = '\u3000';
var MISSING = '—';
var NO_RANGE_DATA = '区间无数据';
var HUNDRED_MILLION = 100000000;

// ---- blocks and modes ------------------------------------------------------------

var BLOCK_LOOKS = {
  index_tendency: ['大盘指数走势', '#58a6ff'],
  index_turnover: ['成交金额数据', '#58a6ff'],
  market_capital_flow: ['两市成交额及波动数据', '#3fb950'],
  g_margin: ['全市场融资余额', '#e3b341'],
  g_rot3: ['行业上榜重叠度数据（10日/20日>=3）', '#f0883e'],
  m_idx_trend: ['4大指数走势', '#58a6ff'],
  m_idx_turnover: ['4大指数成交额', '#58a6ff'],
  m_capital: ['两市总交易额', '#3fb950'],
  m_margin_total: ['两市融资总余额', '#e3b341'],
  m_di_trend: ['勾选指数走势', '#58a6ff'],
  m_di_turnover: ['勾选指数成交额', '#f0883e'],
  s_overlay: ['行业指数走势', '#58a6ff'],
  s_turnover: ['成交金额数据', '#58a6ff'],
  s_margin: ['融资余额数据', '#3fb950'],
  s_etf_nav: ['ETF净值数据（成交额TOP1）', '#d29922'],
  s_rotation: ['行业上榜重叠度数据（10日/20日>=3）', '#f0883e'],
  t_dev_self: ['当日偏离榜', '#f85149'],
  t_rot_self: ['当日上榜重叠度', '#f0883e'],
  t_rot_link: ['当日上榜重叠度', '#f0883e'],
  t_idx: ['当日指数涨跌', '#58a6ff'],
  t_cap: ['两市成交额', '#3fb950'],
  t_top5: ['当日榜单行业占比', '#d29922']
};

var LARGE_INDEXES = ['999999', '399001', '000300', '399006'];
var DISTORTION_INDEXES = ['999999', '399001', '399006'];

function allIndexCodes() {
  return INDEX_NAMES.map(function (e) { return e[0]; }).sort();
}

var TABLE_PANEL_IDS = ['market_sector_deviation', 'market_rotation_rhythm'];
var SECTOR_PANEL_IDS = ['sector_position', 'sector_heat', 'sector_elasticity', 'sector_margin', 'sector_etf_share',
  'market_sector_share', 'market_sector_concentration'];
var MARKET_PANEL_IDS = ['market_capital_flow', 'market_margin', 'market_index_distortion'];
// Sector views that show one sector of their own (the card's target).
var ONE_SECTOR_IDS = ['sector_heat', 'sector_elasticity', 'sector_etf_share'];
// Sector views over several sectors: their margin, ETF and rotation blocks
// list them all.
var MANY_SECTOR_IDS = ['sector_position', 'sector_margin', 'market_sector_share', 'market_sector_concentration'];

function isChipId(fid) {
  return String(fid || '').indexOf('sector_chip') >= 0;
}

function panelMode(fid) {
  var id = String(fid || '');
  if (TABLE_PANEL_IDS.indexOf(id) >= 0) return 'table';
  if (SECTOR_PANEL_IDS.indexOf(id) >= 0 || isChipId(id)) return 'sector';
  if (MARKET_PANEL_IDS.indexOf(id) >= 0) return 'market';
  return 'index';
}

// The block keys a view's panel shows, in order.
function panelBlocks(fid) {
  var id = String(fid || '');
  switch (panelMode(id)) {
    case 'table':
      return id === 'market_sector_deviation' ? ['t_dev_self', 't_rot_link', 't_idx', 't_cap', 't_top5']
        : ['t_rot_self', 't_top5', 't_idx', 't_cap'];
    case 'market':
      return id === 'market_index_distortion' ? ['m_di_trend', 'm_di_turnover', 'm_capital', 'm_margin_total']
        : ['m_idx_trend', 'm_idx_turnover', 'm_capital', 'm_margin_total', 'g_rot3'];
    case 'sector':
      return MANY_SECTOR_IDS.indexOf(id) >= 0
        ? ['s_overlay', 's_turnover', 's_margin', 's_etf_nav', 'm_idx_trend', 'm_idx_turnover', 'm_capital', 's_rotation']
        : ['s_overlay', 's_turnover', 's_margin', 's_etf_nav', 'm_capital', 's_rotation'];
    default:
      if (id === 'index_tendency' || id === 'index_heat') {
        return ['index_tendency', 'index_turnover', 'market_capital_flow', 'g_margin', 'g_rot3'];
      }
      if (id.indexOf('index_') === 0) return ['index_turnover', 'index_tendency', 'market_capital_flow'];
      return ['market_capital_flow', 'index_turnover', 'index_tendency'];
  }
}

function panelTitle(start, end) {
  return start === end ? '单日快照：' + start : '区间快照：' + start + ' ~ ' + end;
}

function nonEmptyList(list) {
  return Array.isArray(list) && list.length > 0;
}

// Which sectors a sector view's panel is about (before the concentration
// view's own, which come from its table): `all` feeds the overlay and
// turnover blocks, `one` limits those to the card's target, `listed` feeds
// the margin, ETF and rotation blocks.
function sectorPlan(fid, sectors, cur, cardSectors) {
  var id = String(fid || '');
  var target = cur ? String(cur) : '';
  var single = ONE_SECTOR_IDS.indexOf(id) >= 0 || isChipId(id);
  var all;
  if (single && target) all = [target];
  else if (nonEmptyList(sectors)) all = sectors.slice();
  else all = (cardSectors || []).slice();
  var many = MANY_SECTOR_IDS.indexOf(id) >= 0;
  return {
    all: all,
    one: single && target ? target : null,
    listed: many ? all : (target ? [target] : []),
    many: many,
    cur: target || null
  };
}

// The ticked indexes of the distortion view, else its fixed three.
function distortionCodes(checked) {
  if (!nonEmptyList(checked)) return DISTORTION_INDEXES.slice();
  return unique(checked.map(function (c) { return String(c == null ? '' : c).trim(); }).filter(Boolean));
}

// ---- segments ---------------------------------------------------------------------

function seg(text, color, bold) {
  return { t: String(text == null ? '' : text), c: color || null, b: !!bold };
}

function message(text, color) {
  return [[seg(text, color)]];
}

// A text of the panel in the pieces a line may break between, each {t, keep}:
// the panel is narrow, and a line that wraps must not part a label from its
// value ("低" / "69.53") or split a date ("2026-09-" / "17）"). A label stays
// with the value after its blank ("低 69.53", "10日 5"), the last words of a
// text with the value before them ("+0.00 个百分点"), and a piece with a
// digit in it (a value, a date, "1234.00亿（2024-05-06）") is kept on one
// line; lines break only at the other blanks. Joined, the pieces give the
// text back unchanged.
function lineUnits(text) {
  var parts = String(text == null ? '' : text).split(/( |\u3000)/);
  var units = [];
  var cur = { t: parts[0], keep: /\d/.test(parts[0]) };
  for (var i = 1; i < parts.length; i += 2) {
    var blank = parts[i];
    var next = parts[i + 1];
    var last = i + 2 >= parts.length;
    var joins = blank === ' ' && next !== '' &&
      (/^[-+.\d—]/.test(next) || (last && /\d%?$/.test(cur.t) && !/\d/.test(next)));
    if (joins) {
      cur = { t: cur.t + blank + next, keep: true };
    } else {
      units.push(cur, { t: blank, keep: false });
      cur = { t: next, keep: /\d/.test(next) };
    }
  }
  units.push(cur);
  return units.filter(function (u) { return u.t !== ''; });
}

// The content as plain text, one line per line.
function contentText(lines) {
  return (lines || []).map(function (line) {
    return line.map(function (s) { return s.t; }).join('');
  }).join('\n');
}

// A table cell as a number: an empty or malformed cell is none (NaN), never 0.
function numberOf(value) {
  if (typeof value === 'number') return value;
  var s = String(value == null ? '' : value).trim();
  if (!s) return NaN;
  var n = Number(s);
  return isNum(n) ? n : NaN;
}

function isNum(x) {
  return typeof x === 'number' && isFinite(x);
}

function fixed2(x) {
  return isNum(x) ? formatFixed(x, 2) : MISSING;
}

// A signed value with two decimals; one that prints as zero counts as zero,
// so no "-0.00" shows.
function signed2(x) {
  if (!isNum(x)) return MISSING;
  var s = formatFixed(x, 2);
  if (s === '-0.00') s = '0.00';
  return s.charAt(0) === '-' ? s : '+' + s;
}

function signColor(x) {
  if (!isNum(x)) return GREY;
  return signed2(x).charAt(0) === '+' ? UP_COLOR : DOWN_COLOR;
}

// A change segment: signed, bold, red for zero and above, green below; a
// change without a base shows "—".
function changeSeg(x, suffix) {
  if (!isNum(x)) return seg(MISSING, GREY);
  return seg(signed2(x) + (suffix || ''), signColor(x), true);
}

// Percent change from first to last; NaN when there is no base to divide by.
function pctChange(first, last) {
  if (!isNum(first) || !isNum(last) || first === 0) return NaN;
  return (last - first) / first * 100;
}

// ---- rows and dates -----------------------------------------------------------------

function rowDay(row) {
  return String((row && (row.tradeDate || row.date)) || '').trim();
}

function filterRange(rows, a, b) {
  return (rows || []).filter(function (r) {
    var d = rowDay(r);
    return d >= a && d <= b;
  });
}

// Margin tables date their rows by 日期, often as YYYYMMDD.
function ymdOfStored(text) {
  var s = String(text == null ? '' : text).trim();
  return s.length === 8 && s.indexOf('-') < 0 ? s.slice(0, 4) + '-' + s.slice(4, 6) + '-' + s.slice(6, 8) : s;
}

function marginStoredDate(row) {
  return String((row && (row['日期'] || row.tradeDate || row.date)) || '').trim();
}

// The row dated d; the scan stops at the first later date.
function dayRow(rows, d) {
  var list = rows || [];
  for (var i = 0; i < list.length; i++) {
    var day = rowDay(list[i]);
    if (day === d) return list[i];
    if (day > d) return null;
  }
  return null;
}

// The last row dated before d.
function prevDayRow(rows, d) {
  var found = null;
  (rows || []).forEach(function (r) { if (rowDay(r) < d) found = r; });
  return found;
}

function rowsOfDay(rows, d) {
  return (rows || []).filter(function (r) { return rowDay(r) === d; });
}

// Dated values {date, shown, value} of a column of rows in a range.
function columnPoints(rows, column, a, b, scale) {
  var div = scale || 1;
  return filterRange(rows, a, b).map(function (r) {
    return { date: rowDay(r), shown: rowDay(r), value: numberOf(r[column]) / div };
  });
}

function marginPoints(rows, a, b) {
  var out = [];
  (rows || []).forEach(function (r) {
    var stored = marginStoredDate(r);
    var d = ymdOfStored(stored);
    if (d >= a && d <= b) out.push({ date: d, shown: stored, value: numberOf(r['融资余额']) / HUNDRED_MILLION });
  });
  return out;
}

// First, last, high and low of dated values; high and low (with the first
// date that reached them) over the values that are numbers.
function pointStats(points) {
  var s = { first: points[0].value, last: points[points.length - 1].value, high: NaN, low: NaN, highAt: '', lowAt: '' };
  points.forEach(function (p) {
    if (!isNum(p.value)) return;
    if (!isNum(s.high) || p.value > s.high) { s.high = p.value; s.highAt = p.shown; }
    if (!isNum(s.low) || p.value < s.low) { s.low = p.value; s.lowAt = p.shown; }
  });
  return s;
}

// ---- range statistics ---------------------------------------------------------------

// "<label>　<change>%　起 … 止 … 高 … 低 …", or null when the first or last
// value of the range is not a number.
function moveLine(label, points) {
  if (!points.length) return null;
  var s = pointStats(points);
  if (!isNum(s.first) || !isNum(s.last)) return null;
  return [seg(label, GREY), seg(SEP), changeSeg(pctChange(s.first, s.last), '%'), seg(SEP),
    seg('起 ' + fixed2(s.first) + ' 止 ' + fixed2(s.last) + ' 高 ' + fixed2(s.high) + ' 低 ' + fixed2(s.low), GREY)];
}

function moveLines(entries) {
  var lines = entries.map(function (e) { return moveLine(e.label, e.points); }).filter(Boolean);
  return lines.length ? lines : message(NO_RANGE_DATA);
}

function perIndex(rows, a, b, codes) {
  return moveLines((codes || []).map(function (code) {
    return { label: idxName(code), points: columnPoints(rows, 't_' + code + '_cp', a, b) };
  }));
}

// tableOf(code) gives the rows of turnover_rhythm_<code>.csv.
function perTurnover(tableOf, a, b, codes) {
  return moveLines((codes || []).map(function (code) {
    return { label: idxName(code), points: columnPoints(tableOf(code), 'curIndex', a, b) };
  }));
}

// tableOf(sector) gives the rows of the sector's pool table; only `one` when given.
function perSectorColumn(tableOf, column, a, b, sectors, one) {
  var list = one ? [one] : (sectors || []);
  return moveLines(list.map(function (s) {
    return { label: s, points: columnPoints(tableOf(s), column, a, b) };
  }));
}

function perSectorOverlay(tableOf, a, b, sectors, one) {
  return perSectorColumn(tableOf, 'thisIndex', a, b, sectors, one);
}

function perSectorTurnover(tableOf, a, b, sectors, one) {
  return perSectorColumn(tableOf, 'curIndex', a, b, sectors, one);
}

// Two lines of a balance over a range, in 亿: its ends with the change, then
// its high and low with the dates that first reached them.
function balanceLines(points) {
  if (!points.length) return message(NO_RANGE_DATA);
  var s = pointStats(points);
  if (!isNum(s.first) || !isNum(s.last)) return message(MISSING);
  return [
    [seg('起 ' + fixed2(s.first) + '亿' + SEP + '止 ' + fixed2(s.last) + '亿' + SEP), changeSeg(pctChange(s.first, s.last), '%')],
    [seg('最高 ' + fixed2(s.high) + '亿（' + s.highAt + '）' + SEP + '最低 ' + fixed2(s.low) + '亿（' + s.lowAt + '）', GREY)]
  ];
}

function capitalLine(rows, a, b) {
  return balanceLines(columnPoints(rows, 'totalTurnover', a, b));
}

function marginLine(rows, a, b) {
  return balanceLines(marginPoints(rows, a, b));
}

// One line's statistic over dated values: the change, then the ends, high and low.
function statLineOne(points, unit) {
  if (!points || !points.length) return [seg(NO_RANGE_DATA)];
  var s = pointStats(points);
  if (!isNum(s.first) || !isNum(s.last)) return [seg(MISSING)];
  var u = unit || '';
  return [changeSeg(pctChange(s.first, s.last), '%'), seg(SEP),
    seg('起 ' + fixed2(s.first) + u + ' 止 ' + fixed2(s.last) + u + ' 高 ' + fixed2(s.high) + u + ' 低 ' + fixed2(s.low) + u, GREY)];
}

// tableOf(sector) gives the rows of margin_sector_<pool>.csv.
function sectorMarginLines(tableOf, a, b, sectors) {
  return (sectors || []).map(function (s) {
    return [seg(s, GREY), seg(SEP)].concat(statLineOne(marginPoints(tableOf(s), a, b), '亿'));
  });
}

// One sector's net-value line: `etf` is its top ETF or null, `nav` the
// route's reply, `failed` true when the request failed.
function etfNavLine(sector, etf, nav, failed, a, b) {
  var head = [seg(sector, GREY), seg(SEP)];
  if (!etf) return head.concat([seg('无对应 ETF')]);
  if (failed) return head.concat([seg('加载失败', UP_COLOR)]);
  var dates = (nav && nav.dates) || [];
  var values = (nav && nav.nav) || [];
  var points = [];
  dates.forEach(function (d, i) {
    var v = values[i];
    if (d >= a && d <= b && v !== null && v !== undefined && v !== '') points.push({ date: d, shown: d, value: numberOf(v) });
  });
  return head.concat(statLineOne(points, '元'));
}

// ---- rotation lists -------------------------------------------------------------------

function rotationCount(value) {
  return String(value == null ? '' : value).trim();
}

function aboveThree(r) {
  return numberOf(r.a10) >= 3 && numberOf(r.a20) >= 3;
}

// The rows of the range, newest first (rows of one day in table order).
function newestFirst(rows, a, b) {
  var list = filterRange(rows, a, b).map(function (r, i) { return { r: r, i: i }; });
  list.sort(function (x, y) {
    var dx = rowDay(x.r), dy = rowDay(y.r);
    if (dx !== dy) return dx < dy ? 1 : -1;
    return x.i - y.i;
  });
  return list.map(function (e) { return e.r; });
}

function rotationLine(r, withName) {
  var line = [seg(rowDay(r), GREY), seg(SEP)];
  if (withName) line.push(seg(String(r.sectorName || '').trim(), GREY), seg(SEP));
  line.push(seg('10日 ' + rotationCount(r.a10) + SEP + '20日 ' + rotationCount(r.a20)));
  return line;
}

var ROT_NONE = '区间内无 10日/20日 均不低于 3 的行业';
var ROT_NONE_TICKED = '框选区间，当前勾选行业无 10日/20日 均不低于 3 的上榜数据';

function rotationList(rows, a, b, keep, withName, none) {
  var inRange = newestFirst(rows, a, b);
  if (!inRange.length) return message(NO_RANGE_DATA);
  var lines = inRange.filter(function (r) { return aboveThree(r) && keep(r); })
    .map(function (r) { return rotationLine(r, withName); });
  return lines.length ? lines : message(none);
}

function rotAbove3(rows, a, b) {
  return rotationList(rows, a, b, function () { return true; }, true, ROT_NONE);
}

function rotAbove3Multi(rows, a, b, sectors) {
  var wanted = (sectors || []).map(function (s) { return String(s).trim(); });
  return rotationList(rows, a, b, function (r) {
    return wanted.indexOf(String(r.sectorName || '').trim()) >= 0;
  }, true, ROT_NONE_TICKED);
}

function rotAbove3One(rows, a, b, cur) {
  if (!cur) return message('无当前行业，无法查询上榜数据');
  var one = String(cur).trim();
  return rotationList(rows, a, b, function (r) { return String(r.sectorName || '').trim() === one; }, false,
    ROT_NONE_TICKED);
}

// ---- single-day statistics --------------------------------------------------------------

var NO_DEVIATION = '当日无正偏离行业';

function devDaySelf(dev, d) {
  var lines = rowsOfDay(dev, d).map(function (r) {
    return [seg(String(r.sector_name || '').trim(), GREY), seg(SEP),
      seg('top' + String(r.rank == null ? '' : r.rank).trim() + '（' + fixed2(numberOf(r.deviation_pct)) + '%）', RANK_COLOR)];
  });
  return lines.length ? lines : message(NO_DEVIATION);
}

function rotDaySelf(rot, d) {
  var lines = rowsOfDay(rot, d).map(function (r) {
    return [seg(String(r.sectorName || '').trim(), GREY), seg(SEP),
      seg('10日 ' + rotationCount(r.a10) + SEP + '20日 ' + rotationCount(r.a20) + SEP + '最高20日 ' + rotationCount(r.max_a20))];
  });
  return lines.length ? lines : message('当日无上榜数据');
}

// Each deviation sector of the day with its rotation counts of the day; a
// rotation row counts when its name, or the pool its name belongs to
// (poolOfName), is the sector.
function devLinkRot(dev, rot, d, poolOfName) {
  var rows = rowsOfDay(dev, d);
  if (!rows.length) return message(NO_DEVIATION);
  var dayRot = rowsOfDay(rot, d);
  var lines = [];
  rows.forEach(function (r) {
    var name = String(r.sector_name || '').trim();
    if (!name) return;
    var hit = null;
    for (var i = 0; i < dayRot.length && !hit; i++) {
      var rn = String(dayRot[i].sectorName || '').trim();
      if (rn === name || (poolOfName && poolOfName(rn) === name)) hit = dayRot[i];
    }
    lines.push([seg(name, GREY), seg(SEP),
      seg('10日 ' + (hit ? rotationCount(hit.a10) : '0') + SEP + '20日 ' + (hit ? rotationCount(hit.a20) : '0'))]);
  });
  return lines.length ? lines : message('无上榜数据');
}

function idxDay(rows, d, codes) {
  var day = dayRow(rows, d);
  if (!day) return message('当日无指数数据');
  var prev = prevDayRow(rows, d);
  var lines = [];
  (codes || []).forEach(function (code) {
    var col = 't_' + code + '_cp';
    var now = numberOf(day[col]);
    var before = prev ? numberOf(prev[col]) : NaN;
    if (!isNum(now) || !isNum(before)) return;
    lines.push([seg(idxName(code), GREY), seg(SEP), changeSeg(pctChange(before, now), '%')]);
  });
  return lines.length ? lines : message('当日无指数数据');
}

function capDay(rows, d) {
  var day = dayRow(rows, d);
  if (!day) return message('当日无数据');
  var total = numberOf(day.totalTurnover);
  if (!isNum(total)) return message(MISSING);
  var line = [seg('当日 ' + fixed2(total) + '亿')];
  var prev = prevDayRow(rows, d);
  var before = prev ? numberOf(prev.totalTurnover) : NaN;
  if (before > 0) {
    var diff = total - before;
    line.push(seg(SEP), seg('较昨日 ' + signed2(diff) + '亿（' + signed2(diff / before * 100) + '%）', signColor(diff), true));
  }
  return [line];
}

// The share of the two markets' turnover that each listed sector took on
// day d. tableOf(pool) gives the rows of pool_<pool>_data2.csv.
function listShareDay(d, pools, labels, capitalRows, tableOf) {
  var day = dayRow(capitalRows, d);
  var total = day ? numberOf(day.totalTurnover) : NaN;
  if (!(total > 0)) return message('当日无两市成交额数据');
  var prevCap = prevDayRow(capitalRows, d);
  var prevTotal = prevCap ? numberOf(prevCap.totalTurnover) : NaN;
  var lines = [];
  var missing = [];
  (pools || []).forEach(function (pool, i) {
    var label = labels && labels[i] != null ? labels[i] : pool;
    var rows = tableOf(pool);
    var own = dayRow(rows, d);
    var value = own ? numberOf(own.curIndex) : NaN;
    if (!isNum(value)) { missing.push(label); return; }
    var share = value / total * 100;
    var line = [seg(label, GREY), seg(SEP), seg('占两市 ' + fixed2(share) + '%')];
    var prevRow = prevDayRow(rows, d);
    if (!prevRow) {
      line.push(seg(SEP + '（无昨日数据）', GREY));
    } else if (prevTotal > 0) {
      var diff = share - numberOf(prevRow.curIndex) / prevTotal * 100;
      line.push(seg(SEP), isNum(diff) ? seg('较昨日 ' + signed2(diff) + ' 个百分点', signColor(diff), true) : seg('较昨日 ' + MISSING, GREY));
    }
    lines.push(line);
  });
  if (!lines.length) return message('当日榜单行业无成交额数据');
  if (missing.length) lines.push([seg('无数据：' + missing.join('、'), GREY)]);
  return lines;
}

// ---- sectors and pools ------------------------------------------------------------------

// The sectors of the concentration view over a range: the five busiest of
// its last day, else the columns of the share table's last day.
function concentrationSectors(concRows, shareRows, a, b) {
  var conc = filterRange(concRows, a, b);
  var last = conc.length ? conc[conc.length - 1] : null;
  var names = last ? unique(String(last.top5_names || '').split('|').map(function (s) { return s.trim(); })
    .filter(Boolean)) : [];
  if (names.length) return names;
  var share = filterRange(shareRows, a, b);
  var row = share.length ? share[share.length - 1] : null;
  return row ? Object.keys(row).filter(function (k) { return k && k !== 'tradeDate' && k !== 'date'; }) : [];
}

// The pool a sector name belongs to, or null. `known` holds the pool names
// (`pools`), the category map (`map`) and the pool names whose first table
// is already cached (`cached`).
function poolNameIn(name, known) {
  var n = String(name == null ? '' : name).trim();
  if (!n) return null;
  var pools = known.pools || [];
  var map = known.map || {};
  var cached = known.cached || [];
  if (Object.prototype.hasOwnProperty.call(map, n)) {
    if (pools.indexOf(n) >= 0) return n;
    if (pools.indexOf(map[n]) >= 0) return map[n];
  }
  if (cached.indexOf(n) >= 0) return n;
  var shortest = function (list) {
    var best = null;
    list.forEach(function (p) {
      if (!p || p === n || (p.indexOf(n) < 0 && n.indexOf(p) < 0)) return;
      if (best === null || p.length < best.length) best = p;
    });
    return best;
  };
  return shortest(pools) || shortest(cached);
}

// The busiest ETF (by its last amount) of the given industry groups in the
// rows of market_etf_close.csv, or null.
function topEtfOf(rows, groups) {
  if (!nonEmptyList(groups)) return null;
  var best = null, bestAmount = -Infinity;
  (rows || []).forEach(function (r) {
    if (groups.indexOf(String(r.industry_group || '').trim()) < 0) return;
    var amount = numberOf(r.last_amount);
    var key = isNum(amount) ? amount : -Infinity;
    if (best === null || key > bestAmount) { best = r; bestAmount = key; }
  });
  return best ? { code: String(best.code || '').trim(), name: String(best.name || '').trim(),
    industry: String(best.industry_group || '').trim() } : null;
}

// Every factor's etf_share_map of the catalogue merged; the first entry of a
// pool wins.
function mergeEtfShareMaps(groups) {
  var out = {};
  (groups || []).forEach(function (g) {
    ((g && g.factors) || []).forEach(function (f) {
      var m = f && f.etf_share_map;
      if (!m || typeof m !== 'object') return;
      Object.keys(m).forEach(function (k) {
        if (!Object.prototype.hasOwnProperty.call(out, k)) out[k] = Array.isArray(m[k]) ? m[k].slice() : [];
      });
    });
  });
  return out;
}
