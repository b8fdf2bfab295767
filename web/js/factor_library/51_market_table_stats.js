// What the market tables compute: the distortion rows, series, range and
// index list, the date ranges of the deviation and rotation tables, their
// cells, and the ETF close table's filter and order. Only computations and
// texts; 60_index_distortion.js, 62_market_tables.js and 64_etf_close.js draw
// them.

// The indexes the distortion table knows, in this order.
var DISTORTION_INDEXES = [
  { code: '999999', name: '上证指数', color: '#f85149' },
  { code: '399001', name: '深证成指', color: '#d29922' },
  { code: '399006', name: '创业板指', color: '#58a6ff' },
  { code: '000688', name: '科创50', color: '#bc8cff' },
  { code: '000300', name: '沪深300', color: '#f0883e' },
  { code: '000016', name: '上证50', color: '#a371f7' },
  { code: '000852', name: '中证1000', color: '#79c0ff' },
  { code: '000905', name: '中证500', color: '#d2a8ff' },
  { code: '000015', name: '红利指数', color: '#e6edf3' },
  { code: '000510', name: '中证A500', color: '#f778ba' },
  { code: '000685', name: '科创芯片', color: '#39c5cf' },
  { code: '000991', name: '全指医药', color: '#db61a2' },
  { code: '000992', name: '全指金融', color: '#ffa657' },
  { code: '399363', name: '国证算力', color: '#00d4ff' },
  { code: '399438', name: '绿色电力', color: '#a5d6ff' }
];

var DISTORTION_TABLE_ROWS = 480;
var TABLE_RANGE_DATES = 250;

function distortionIndexOf(code) {
  for (var i = 0; i < DISTORTION_INDEXES.length; i++) if (DISTORTION_INDEXES[i].code === code) return DISTORTION_INDEXES[i];
  return null;
}

function indexEntry(code, name, color) {
  return { code: String(code), name: String(name === undefined || name === null ? code : name), color: color };
}

// The indexes the view offers. With a whitelist: its codes that the table
// knows, in whitelist order. Without: the catalogue's index targets, coloured
// like the table's row of their code. Nothing left: the whole table.
function distortionIndexList(whitelist, coreTargets) {
  var out = [];
  if (Array.isArray(whitelist) && whitelist.length) {
    whitelist.forEach(function (code) {
      var ix = distortionIndexOf(String(code));
      if (ix) out.push(indexEntry(ix.code, ix.name, ix.color));
    });
  } else {
    (Array.isArray(coreTargets) ? coreTargets : []).forEach(function (t) {
      if (!t || t.id === undefined || t.id === null) return;
      var ix = distortionIndexOf(String(t.id));
      out.push(indexEntry(t.id, t.name, ix ? ix.color : '#58a6ff'));
    });
  }
  if (out.length) return out;
  return DISTORTION_INDEXES.map(function (ix) { return indexEntry(ix.code, ix.name, ix.color); });
}

// The distortion table as parseCSV read it (quoted fields, blank lines gone):
// the trimmed header and the rows newest first, fields trimmed, rows with
// fewer fields than the header dropped. Null when there is no data row.
function distortionTable(parsed) {
  if (!parsed || !parsed.headers || !parsed.headers.length) return null;
  var header = parsed.headers.map(function (h) { return String(h).trim(); });
  var rows = [];
  for (var i = parsed.rows.length - 1; i >= 0; i--) {
    var fields = parsed.rows[i].map(function (f) { return String(f).trim(); });
    if (fields.length < header.length) continue;
    rows.push(fields);
  }
  if (!parsed.rows.length) return null;
  var col = {};
  header.forEach(function (h, k) { col[h] = k; });
  return {
    header: header,
    rows: rows,
    // A column the table lacks reads as 0.
    value: function (row, name) {
      return Object.prototype.hasOwnProperty.call(col, name) ? numOr0(row[col[name]]) : 0;
    }
  };
}

// The first position of the range in ascending dates: from the first date on
// or after the last minus the range's months (the key defaulting to "2y"),
// the whole list for "all" and when no date qualifies.
function distortionRangeStart(dates, key) {
  var k = key || '2y';
  if (k === 'all' || !dates.length) return 0;
  var cutoff = monthsBefore(dates[dates.length - 1], rangeMonthsOf(k, 24));
  if (!cutoff) return 0;
  for (var i = 0; i < dates.length; i++) if (String(dates[i]) >= cutoff) return i;
  return 0;
}

// ---- deviation and rotation tables --------------------------------------------

// The dates a day table shows, newest first: the custom range while the
// range is "all" and one is set; otherwise the dates on or after the newest
// minus the range's months, at most the newest 250, and every date for "all".
function tableRangeDates(newestFirst, key, custom) {
  var k = key || '1y';
  if (custom && custom.start && custom.end && k === 'all') {
    return newestFirst.filter(function (d) { return d >= custom.start && d <= custom.end; });
  }
  var months = rangeMonthsOf(k, 12);
  if (months === TIME_RANGE_MONTHS.all || !newestFirst.length) return newestFirst.slice();
  var cutoff = monthsBefore(newestFirst[0], months);
  return newestFirst.filter(function (d) { return d >= cutoff; }).slice(0, TABLE_RANGE_DATES);
}

var DEVIATION_TREND_COLORS = { 增大: '#e3b341', 减小: '#3fb950' };

// The deviation table by position (date, rank, sector, deviation, trend);
// rows without a date or a rank are skipped. Null when it has no data line.
function deviationTable(text) {
  var lines = dataLines(text);
  if (lines.length < 2) return null;
  var rows = [];
  var sectors = {};
  var dates = {};
  lines.slice(1).forEach(function (line) {
    var f = line.split(',').map(function (x) { return x.trim(); });
    var date = f[0] || '';
    var rank = parseInt(f[1], 10);
    if (!date || !rank) return;
    var dev = cellNumber(f[3]);
    var row = { date: date, rank: rank, sector: f[2] || '', deviation: isFinite(dev) ? dev : 0, trend: f[4] || '持平' };
    rows.push(row);
    sectors[row.sector] = true;
    dates[date] = true;
  });
  return {
    rows: rows,
    sectors: Object.keys(sectors).sort(),
    dates: Object.keys(dates).sort().reverse()
  };
}

// Per range date (newest first) its rows by rank, for the dates that have a
// row of the filter sector ("" for all).
function deviationDays(table, rangeDates, filter) {
  var byDate = {};
  table.rows.forEach(function (r) {
    (byDate[r.date] = byDate[r.date] || {})[r.rank] = r;
  });
  return rangeDates.filter(function (d) {
    if (!byDate[d]) return false;
    if (!filter) return true;
    return Object.keys(byDate[d]).some(function (k) { return byDate[d][k].sector === filter; });
  }).map(function (d) { return { date: d, ranks: byDate[d] }; });
}

function deviationCell(row) {
  if (!row) return { text: '—', color: '#c9d1d9' };
  return {
    text: row.sector + '(' + formatFixed(row.deviation, 1) + '% · 偏离值' + row.trend + ')',
    color: DEVIATION_TREND_COLORS[row.trend] || '#c9d1d9'
  };
}

// The rotation rows of each range date (newest first), most 10-day
// appearances first; equal counts keep the table's order.
function rotationDays(rows, rangeDates) {
  var byDate = {};
  rows.forEach(function (r) {
    var d = String(r.tradeDate || '');
    if (d) (byDate[d] = byDate[d] || []).push(r);
  });
  var a10 = function (r) {
    var v = parseInt(r.a10, 10);
    return isFinite(v) ? v : 0;
  };
  return rangeDates.map(function (d) {
    return { date: d, rows: stableSort(byDate[d] || [], function (x, y) { return a10(y) - a10(x); }) };
  });
}

function rotationDates(rows) {
  var seen = {};
  rows.forEach(function (r) { if (r.tradeDate) seen[r.tradeDate] = true; });
  return Object.keys(seen).sort();
}

function countText(v) {
  var t = String(v === undefined || v === null ? '' : v).trim();
  return t === '' ? '0' : t;
}

// ---- ETF close table ------------------------------------------------------------

var ETF_DATE = /^\d{4}-\d{2}-\d{2}$/;
var zhCollator = typeof Intl !== 'undefined' && Intl.Collator ? new Intl.Collator('zh-Hans-CN') : null;

function zhCompare(a, b) {
  if (zhCollator) return zhCollator.compare(a, b);
  return a < b ? -1 : (a > b ? 1 : 0);
}

// The close columns, newest first.
function etfDateColumns(header) {
  return header.filter(function (h) { return ETF_DATE.test(h); }).sort().reverse();
}

function etfIndustry(row) {
  var v = String(row.industry_group === undefined || row.industry_group === null ? '' : row.industry_group).trim();
  return v || '-';
}

function etfIndustries(rows) {
  var seen = {};
  rows.forEach(function (r) { seen[etfIndustry(r)] = true; });
  return Object.keys(seen).sort(zhCompare);
}

function etfAmount(row) {
  return numOr0(row.last_amount);
}

// The rows shown for a filter text and the sort boxes: `byIndustry`,
// `byAmount`, `descending`. Without a sort box the rows keep the file's order,
// or go by turnover descending while a filter is set.
function etfRows(rows, filter, byIndustry, byAmount, descending) {
  var q = String(filter || '').trim().toLowerCase();
  var out = q ? rows.filter(function (r) {
    return (etfIndustry(r) + ' ' + (r.code || '') + ' ' + (r.name || '')).toLowerCase().indexOf(q) >= 0;
  }) : rows.slice();
  var d = descending ? -1 : 1;
  if (byIndustry) {
    return stableSort(out, function (a, b) {
      return zhCompare(etfIndustry(a), etfIndustry(b)) * d || (etfAmount(a) - etfAmount(b)) * d;
    });
  }
  if (byAmount) return stableSort(out, function (a, b) { return (etfAmount(a) - etfAmount(b)) * d; });
  if (q) return stableSort(out, function (a, b) { return etfAmount(b) - etfAmount(a); });
  return out;
}

function etfNumberText(text, decimals) {
  var t = String(text === undefined || text === null ? '' : text).trim();
  if (t === '') return '-';
  var v = Number(t);
  return isFinite(v) ? formatFixed(v, decimals) : '-';
}
