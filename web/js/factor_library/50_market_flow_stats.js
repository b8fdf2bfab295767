// What the market flow views compute from their tables: the rolling
// percentiles, the capital-flow days, range, zones and touch events, the
// concentration rows and their note, the share columns, the margin days and
// their coverage. Only computations and texts; 54_market_flow_views.js and
// 56_market_share_margin.js draw them.

// Percentiles look back over at most this many days, the day itself included.
var PERCENTILE_WINDOW = 250;

// A cell read as a number, 0 when it is empty or does not read.
function numOr0(text) {
  var v = cellNumber(text);
  return isFinite(v) ? v : 0;
}

// The non-blank lines of a table text, without a leading byte-order mark.
function dataLines(text) {
  var s = String(text === null || text === undefined ? '' : text);
  if (s.charCodeAt(0) === 0xfeff) s = s.slice(1);
  return s.split(/\r?\n/).filter(function (l) { return l.trim() !== ''; });
}

// The trimmed column names of a table text in their order. The views read
// the order here rather than from a row object, which would put names that
// look like integers first.
function csvHeader(text) {
  var lines = dataLines(text);
  return lines.length ? lines[0].split(',').map(function (h) { return h.trim(); }) : [];
}

// A sorted list kept sorted by binary search, for a window that moves by one.
function sortedInsert(list, v) {
  var lo = 0;
  var hi = list.length;
  while (lo < hi) {
    var mid = (lo + hi) >> 1;
    if (list[mid] <= v) lo = mid + 1; else hi = mid;
  }
  list.splice(lo, 0, v);
}

function sortedRemove(list, v) {
  var lo = 0;
  var hi = list.length;
  while (lo < hi) {
    var mid = (lo + hi) >> 1;
    if (list[mid] < v) lo = mid + 1; else hi = mid;
  }
  if (lo < list.length && list[lo] === v) list.splice(lo, 1);
}

// Per day the 50 % and 90 % values of the window ending at that day: with c
// values sorted ascending, the values at floor(0.5c) and min(c - 1, floor(0.9c)).
// Values that are null (a day that did not read) stay out of the window, so
// a gap never poisons the sorted list; such a day still gets its percentiles.
// `positions` picks other positions (the margin view rounds instead).
function rollingPercentiles(values, positions) {
  var pick = positions || floorPositions;
  var win = [];
  return values.map(function (v, d) {
    if (typeof v === 'number' && !isNaN(v)) sortedInsert(win, v);
    var gone = d - PERCENTILE_WINDOW;
    if (gone >= 0 && typeof values[gone] === 'number' && !isNaN(values[gone])) sortedRemove(win, values[gone]);
    if (!win.length) return { p50: null, p90: null };
    var at = pick(win.length);
    return { p50: win[at[0]], p90: win[at[1]] };
  });
}

function floorPositions(c) {
  return [Math.floor(0.5 * c), Math.min(c - 1, Math.floor(0.9 * c))];
}

// round(0.5(c - 1)) and round(0.9(c - 1)), halves rounded up.
function roundedPositions(c) {
  return [Math.floor(0.5 * (c - 1) + 0.5), Math.floor(0.9 * (c - 1) + 0.5)];
}

function pad2(n) {
  return (n < 10 ? '0' : '') + n;
}

function pad4(n) {
  var s = String(Math.abs(n));
  while (s.length < 4) s = '0' + s;
  return (n < 0 ? '-' : '') + s;
}

// ---- capital flow ------------------------------------------------------------

var CAPITAL_FLOW_ZONES = [
  { key: 'p90', label: '触90%分位', color: '#f85149' },
  { key: 'p50', label: '触50%分位', color: '#d29922' },
  { key: 'aboveMa', label: '20日线上方', color: '#39c5cf' },
  { key: 'belowMa', label: '20日线下方', color: '#3fb950' }
];

function capitalFlowZoneInfo(key) {
  for (var i = 0; i < CAPITAL_FLOW_ZONES.length; i++) if (CAPITAL_FLOW_ZONES[i].key === key) return CAPITAL_FLOW_ZONES[i];
  return CAPITAL_FLOW_ZONES[CAPITAL_FLOW_ZONES.length - 1];
}

// Every day of the capital-flow table in file order, columns by position
// (0 date, 1 total, 3 the 20-day line), with the rolling percentiles of the
// total over the whole table. Empty when the table has no data line.
function capitalFlowDays(text) {
  var lines = dataLines(text);
  if (lines.length < 2) return [];
  var days = lines.slice(1).map(function (line) {
    var f = line.split(',');
    return { tradeDate: String(f[0] === undefined ? '' : f[0]).trim(), totalTurnover: numOr0(f[1]), ma20: numOr0(f[3]) };
  });
  var pct = rollingPercentiles(days.map(function (d) { return d.totalTurnover; }));
  days.forEach(function (d, i) {
    d.p50 = pct[i].p50;
    d.p90 = pct[i].p90;
  });
  return days;
}

// The first day of the range as text: the last day's month minus `months`,
// carried into the year with a floor (so January minus one is December of the
// year before), and its day part copied as it is, even when the month lacks
// that day ("2026-03-31" minus one month is "2026-02-31", so the range opens
// on the first March day). '' (every day) for "all" or a date that does not read.
function capitalFlowCutoff(lastDate, months) {
  if (!months || months >= TIME_RANGE_MONTHS.all) return '';
  var m = /^(\d{4})-(\d{2})-(.*)$/.exec(String(lastDate === undefined || lastDate === null ? '' : lastDate).trim());
  if (!m) return '';
  var k = Number(m[2]) - months - 1;
  var carry = Math.floor(k / 12);
  return pad4(Number(m[1]) + carry) + '-' + pad2(k - carry * 12 + 1) + '-' + m[3];
}

function capitalFlowRange(days, months) {
  if (!days.length) return [];
  var cutoff = capitalFlowCutoff(days[days.length - 1].tradeDate, months);
  return days.filter(function (d) { return d.tradeDate >= cutoff; });
}

// First rule that holds: a day at its 90 % value is in the 90 % zone.
function capitalFlowZoneOf(day) {
  if (day.totalTurnover >= day.p90) return 'p90';
  if (day.totalTurnover >= day.p50) return 'p50';
  if (day.totalTurnover >= day.ma20) return 'aboveMa';
  return 'belowMa';
}

// One event per zone run of the whole table. Turnover is both the flow and
// the "price" here, so "5日资金变化" and "5日涨跌" always agree.
function capitalFlowEvents(days) {
  var runs = zoneRuns(days, capitalFlowZoneOf, function (d) { return d.tradeDate; });
  var total = function (k) { return days[k].totalTurnover; };
  return touchEvents(runs, days.length, total, total, false);
}

// ---- concentration and the two-year tables -----------------------------------

// The same date two years earlier as text ("2026-12-17" gives "2024-12-17",
// "20261217" gives "20241217"); '' when the date has no year to read.
function twoYearsBefore(dateText) {
  var m = /^(\d{4})(.*)$/.exec(String(dateText === undefined || dateText === null ? '' : dateText).trim());
  return m ? pad4(Number(m[1]) - 2) + m[2] : '';
}

// The items of the last two years of a table, judged by the last item's date;
// all of them when that date has no year.
function lastTwoYears(items, dateOf) {
  if (!items.length) return [];
  var cutoff = twoYearsBefore(dateOf(items[items.length - 1]));
  if (!cutoff) return items.slice();
  return items.filter(function (it) { return String(dateOf(it)) >= cutoff; });
}

// The concentration rows by column name, with the rolling percentiles of the
// top-5 share over the whole table.
function concentrationRows(rows) {
  var out = rows.map(function (r) {
    return {
      tradeDate: String(r.tradeDate || ''),
      totalTurnover: numOr0(r.totalTurnover),
      cr5: numOr0(r.cr5),
      cr10: numOr0(r.cr10),
      top5: String(r.top5_names || '')
    };
  });
  var pct = rollingPercentiles(out.map(function (r) { return r.cr5; }));
  out.forEach(function (r, i) {
    r.p50 = pct[i].p50;
    r.p90 = pct[i].p90;
    r.top5Turnover = roundTo(r.totalTurnover * r.cr5 / 100, 2);
  });
  return out;
}

// The last rows whose dates the range keeps.
function rangeRows(rows, dateOf, months) {
  var dates = rows.map(dateOf);
  var kept = zqFilterDates(dates, months);
  return rows.slice(rows.length - kept.length);
}

function concentrationNote(row) {
  var names = row && row.top5 ? row.top5.split('|').filter(function (n) { return n !== ''; }) : [];
  if (!names.length) return '当前资金集中度Top5行业：待数据更新后显示';
  return '当前资金集中度Top5行业（最新交易日 ' + row.tradeDate + '）：' + names.join('、');
}

// Red above the row's 90 % value, yellow above its 50 % value.
function cr5Color(row) {
  if (row.cr5 > row.p90) return '#f85149';
  if (row.cr5 > row.p50) return '#d29922';
  return '#c9d1d9';
}

// ---- sector share --------------------------------------------------------------

function shareSectors(header) {
  return header.filter(function (h) { return h !== 'tradeDate'; });
}

// A share as a number; an empty or unreadable one is a gap.
function shareValue(text) {
  var v = cellNumber(text);
  return isFinite(v) ? v : null;
}

function shareText(text) {
  var v = shareValue(text);
  return v === null ? '-' : formatFixed(v, 2);
}

// ---- margin ---------------------------------------------------------------------

// An eight-character date as "YYYY-MM-DD"; other values as they are.
function marginDate(text) {
  var t = String(text === undefined || text === null ? '' : text).trim();
  return t.length === 8 ? t.slice(0, 4) + '-' + t.slice(4, 6) + '-' + t.slice(6) : t;
}

function amountOrNull(text) {
  var v = cellNumber(text);
  return isFinite(v) ? v : null;
}

function marginDays(rows) {
  return rows.map(function (r) {
    return {
      date: marginDate(r['日期']),
      balance: amountOrNull(r['融资余额']),
      buy: amountOrNull(r['融资买入额']),
      repay: amountOrNull(r['融资偿还额'])
    };
  });
}

// The 50 % and 90 % lines of the range's balances, the window inside the range.
function marginPercentiles(balances) {
  return rollingPercentiles(balances, roundedPositions);
}

// 0.9 times the smallest balance, so the line does not sit on the axis.
function marginLowerBound(balances) {
  var min = null;
  balances.forEach(function (v) { if (v !== null && (min === null || v < min)) min = v; });
  return min === null ? 0 : 0.9 * min;
}

// An amount in yuan as whole 亿; '-' when it did not read.
function yiText(v, decimals) {
  return v === null || v === undefined || !isFinite(v) ? '-' : formatFixed(v / 1e8, decimals || 0);
}

// The coverage note over every row: distinct dates, the smallest and the
// largest date text.
function marginCoverage(days) {
  var seen = {};
  var count = 0;
  var first = null;
  var last = null;
  days.forEach(function (d) {
    if (!d.date || seen[d.date]) return;
    seen[d.date] = true;
    count++;
    if (first === null || d.date < first) first = d.date;
    if (last === null || d.date > last) last = d.date;
  });
  return coverageText(first, last, count);
}
