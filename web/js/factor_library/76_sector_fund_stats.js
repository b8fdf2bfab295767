// What the sector fund views compute from the fund-data tables: the margin
// lines of the pools with their figures and the table order, the five
// busiest ETFs of a pool with their share lines, the net-value panel's
// window and split marks, and the chip view's days, busiest ETF and texts.
// Only computations and texts; 78_sector_margin.js, 80_sector_etf_share.js
// and 84_sector_chip.js draw them.

var TRADING_DAYS_A_YEAR = 252;
var YI = 1e8;

// "YYYY-MM-DD" or "YYYYMMDD" as the eight digits the fund tables key by.
function date8(text) {
  return String(text === undefined || text === null ? '' : text).trim().replace(/-/g, '');
}

function isNumber(v) {
  return typeof v === 'number' && isFinite(v);
}

// The pools of the sector group, by id, else by name.
function sectorPoolNames(cfg) {
  var out = [];
  (cfg && Array.isArray(cfg.groups) ? cfg.groups : []).forEach(function (g) {
    if (g.id !== 'sector_analysis') return;
    (Array.isArray(g.targets) ? g.targets : []).forEach(function (t) {
      var name = t && (t.id || t.name);
      if (name) out.push(String(name));
    });
  });
  return out;
}

// ---- sector margin ---------------------------------------------------------------

var MARGIN_COLORS = ['#58a6ff', '#f0883e', '#3fb950', '#f85149', '#a371f7', '#79c0ff', '#d2a8ff', '#56d364',
  '#ff7b72', '#8b949e'];

// A pool's balances by date in file order: [{date, balance}], the balance
// null where it does not read.
function marginSeries(rows) {
  return marginDays(rows).map(function (d) { return { date: d.date, balance: d.balance }; });
}

function anyNonZeroBalance(pools) {
  return pools.some(function (p) {
    return p.series.some(function (d) { return isNumber(d.balance) && d.balance !== 0; });
  });
}

// The last days of a series within `months`; null with fewer than two.
function marginWindow(series, months) {
  var w = rangeRows(series, function (d) { return d.date; }, months);
  return w.length >= 2 ? w : null;
}

// A window's balances over its base, times 100: the first balance, or the
// first that is a number other than 0 when the first is 0 or missing. No
// base leaves every value a gap.
function normaliseWindow(w) {
  var base = null;
  for (var i = 0; i < w.length; i++) {
    if (isNumber(w[i].balance) && w[i].balance !== 0) { base = w[i].balance; break; }
  }
  return w.map(function (d) {
    return base !== null && isNumber(d.balance) ? d.balance / base * 100 : null;
  });
}

// The chart of the drawn pools ([{name, series}] in drawn order): the union
// of their windows' dates and each line's values there, null elsewhere. A
// pool without a window keeps a line of gaps, so the legend still lists it.
function marginChart(pools, months) {
  var axis = unionAxis(pools.map(function (p) {
    var w = marginWindow(p.series, months);
    return w ? { dates: w.map(function (d) { return d.date; }), values: normaliseWindow(w) } : { dates: [], values: [] };
  }));
  return {
    dates: axis.dates,
    lines: pools.map(function (p, i) {
      return { name: p.name, color: MARGIN_COLORS[i % MARGIN_COLORS.length], data: axis.series[i] };
    })
  };
}

// The change in percent from a window's first to its last balance; null
// without a window or when either end does not give a rate.
function windowChange(w) {
  if (!w) return null;
  var first = w[0].balance;
  var last = w[w.length - 1].balance;
  return isNumber(first) && first !== 0 && isNumber(last) ? (last / first - 1) * 100 : null;
}

// The day-to-day rates of a window, only between two positive balances: a
// gap or a zero balance (a day the exchange published nothing) never gives
// a rate of Infinity or NaN.
function dailyRates(w) {
  var out = [];
  for (var k = 1; k < w.length; k++) {
    var a = w[k - 1].balance;
    var b = w[k].balance;
    if (isNumber(a) && isNumber(b) && a > 0 && b > 0) out.push(b / a - 1);
  }
  return out;
}

// The figures of one loaded pool for the table.
function marginFigures(pool, months) {
  var series = pool.series;
  var last = series.length ? series[series.length - 1].balance : null;
  var w = marginWindow(series, months);
  var out = { name: pool.name, last: isNumber(last) ? last : null, chg: null, m1: windowChange(marginWindow(series, 1)),
    vol: null, up: 0, days: 0 };
  if (!w) return out;
  var rates = dailyRates(w);
  out.chg = windowChange(w);
  out.days = w.length;
  out.up = rates.filter(function (r) { return r > 0; }).length;
  if (rates.length) {
    var m = meanOf(rates);
    out.vol = Math.sqrt(meanOf(rates.map(function (r) { return (r - m) * (r - m); }))) * Math.sqrt(TRADING_DAYS_A_YEAR) * 100;
  }
  return out;
}

var MARGIN_SORT_KEYS = [
  { key: 'chg', label: '区间涨跌%', field: 'chg' },
  { key: 'm1', label: '近1月涨跌%', field: 'm1' },
  { key: 'vol', label: '年化波动%', field: 'vol' },
  { key: 'up', label: '上涨天数', field: 'up' },
  { key: 'bal', label: '融资余额', field: 'last' }
];

// The figures in table order: by the field times the direction (-1 for
// descending), a null above every number, so it leads a descending table and
// ends an ascending one; ties and two nulls go by name.
function sortMarginFigures(figures, field, descending) {
  var d = descending ? -1 : 1;
  return stableSort(figures, function (a, b) {
    var x = a[field];
    var y = b[field];
    var byValue;
    if (x === null && y === null) byValue = 0;
    else if (x === null) byValue = d;
    else if (y === null) byValue = -d;
    else byValue = (x - y) * d;
    return byValue || zhCompare(a.name, b.name);
  });
}

// Coverage over every loaded pool: the distinct dates, the first and last.
function marginPoolsCoverage(pools) {
  var all = [];
  pools.forEach(function (p) { all = all.concat(p.series); });
  return marginCoverage(all);
}

function latestMarginDate(pools) {
  var last = '';
  pools.forEach(function (p) { p.series.forEach(function (d) { if (d.date > last) last = d.date; }); });
  return last;
}

// ---- ETF shares ----------------------------------------------------------------------

var ETF_SHARE_TOP = 5;
var ETF_SHARE_COLORS = ['#58a6ff', '#3fb950', '#a371f7', '#f0883e', '#f85149', '#d29922', '#39c5cf', '#7ee787',
  '#bc8cff', '#ffa657', '#f778ba', '#79c0ff', '#56d364', '#e3b341', '#ff7b72', '#a5d6ff', '#aff5b4', '#d2a8ff',
  '#ffdfb6', '#ffcce0', '#8bd6f2'];

// The close rows of the industries, busiest first (the file's order among
// equal turnovers).
function etfRowsOf(closeRows, industries) {
  var wanted = {};
  (industries || []).forEach(function (i) { wanted[String(i)] = true; });
  var rows = closeRows.filter(function (r) {
    return Object.prototype.hasOwnProperty.call(wanted, String(r.industry_group === undefined ? '' : r.industry_group).trim());
  });
  return stableSort(rows, function (a, b) { return etfAmount(b) - etfAmount(a); });
}

function etfCode(row) {
  return String(row.code === undefined || row.code === null ? '' : row.code).trim();
}

// The five busiest ETFs of the industries and the names of all of theirs.
function etfTopFive(closeRows, industries) {
  var rows = etfRowsOf(closeRows, industries);
  var names = {};
  rows.forEach(function (r) { names[etfCode(r)] = String(r.name === undefined ? '' : r.name).trim(); });
  return { codes: rows.slice(0, ETF_SHARE_TOP).map(etfCode), names: names };
}

// The industry share tables (texts, in industry order) as one: the share
// columns in order of first appearance, the union of the dates as
// "YYYY-MM-DD" ascending, and per code its shares by eight-digit date, a
// later table overwriting an earlier one.
function etfShareData(texts) {
  var columns = [];
  var seenDate = {};
  var shares = {};
  texts.forEach(function (text) {
    csvHeader(text).forEach(function (h) {
      if (h !== '日期' && columns.indexOf(h) < 0) columns.push(h);
    });
    csvRows(text).forEach(function (r) {
      var key = date8(r['日期']);
      if (!key) return;
      seenDate[marginDate(key)] = true;
      Object.keys(r).forEach(function (code) {
        if (code === '日期' || r[code] === '') return;
        var v = cellNumber(r[code]);
        if (!isFinite(v)) return;
        (shares[code] = shares[code] || {})[key] = v;
      });
    });
  });
  return { columns: columns, dates: Object.keys(seenDate).sort(), shares: shares };
}

// One line per share column among the top five, in column order, with its
// shares at the range dates (gaps where a date has none).
function etfShareLines(data, top, rangeDates) {
  return data.columns.filter(function (c) { return top.codes.indexOf(c) >= 0; }).map(function (code, i) {
    var byDate = data.shares[code] || {};
    return {
      code: code,
      name: top.names[code] || code,
      color: ETF_SHARE_COLORS[i % ETF_SHARE_COLORS.length],
      data: rangeDates.map(function (d) {
        var v = byDate[date8(d)];
        return isNumber(v) ? v : null;
      })
    };
  });
}

// The table's rows by turnover in the chosen direction.
function etfTableRows(rows, descending) {
  var d = descending ? -1 : 1;
  return stableSort(rows, function (a, b) { return (etfAmount(a) - etfAmount(b)) * d; });
}

// ---- net-value panel -----------------------------------------------------------

var NAV_WINDOW = 243;

function splitLabel(ratio) {
  var r = typeof ratio === 'number' ? ratio : (ratio === null || ratio === undefined || ratio === '' ? NaN : Number(ratio));
  return '拆分 1:' + (isFinite(r) ? formatFixed(r, 2) : '?');
}

// The panel's last days of the route's reply, the shares of the context on
// them in 亿份 (gaps where it has none), and the splits dated on one of them.
function navWindow(reply, shareByDate) {
  var dates = Array.isArray(reply && reply.dates) ? reply.dates.slice(-NAV_WINDOW).map(String) : [];
  var nav = Array.isArray(reply && reply.nav) ? reply.nav.slice(-NAV_WINDOW) : [];
  var onWindow = {};
  dates.forEach(function (d) { onWindow[d] = true; });
  var shares = dates.map(function (d) {
    var v = shareByDate ? shareByDate[date8(d)] : undefined;
    return isNumber(v) ? v / YI : null;
  });
  var splits = (Array.isArray(reply && reply.splits) ? reply.splits : []).filter(function (s) {
    return s && Object.prototype.hasOwnProperty.call(onWindow, String(s.date));
  }).map(function (s) { return { date: String(s.date), label: splitLabel(s.ratio) }; });
  return { dates: dates, nav: nav, shares: shares, splits: splits };
}

// ---- chip ------------------------------------------------------------------------

// The view's days: the rows with a date whose date the range keeps, in file
// order, each read as the chart and the table use it.
function chipDays(rows, months) {
  var dated = rows.filter(function (r) { return String(r['日期'] === undefined ? '' : r['日期']).trim() !== ''; });
  var shown = dated.map(function (r) { return marginDate(r['日期']); });
  var keep = {};
  zqFilterDates(shown.slice().sort(), months).forEach(function (d) { keep[d] = true; });
  var out = [];
  dated.forEach(function (r, i) {
    if (!Object.prototype.hasOwnProperty.call(keep, shown[i])) return;
    var profit = amountOrNull(r['获利比例']);
    var conc = amountOrNull(r['集中度']);
    out.push({
      date: shown[i],
      key: date8(shown[i]),
      open: numOr0(r['开盘']),
      high: numOr0(r['最高']),
      low: numOr0(r['最低']),
      close: numOr0(r['收盘']),
      amount: amountOrNull(r['成交额']),
      profit: profit === null ? null : profit * 100,
      conc: conc === null ? null : conc * 100,
      lower: amountOrNull(r['主区间下界']),
      upper: amountOrNull(r['主区间上界'])
    });
  });
  return out;
}

// Balances by eight-digit date from a pool's margin rows.
function balanceMap(rows) {
  var out = {};
  rows.forEach(function (r) {
    var key = date8(r['日期']);
    if (key) out[key] = amountOrNull(r['融资余额']);
  });
  return out;
}

// The shares of one ETF by eight-digit date from the industry tables (row
// lists in industry order): a table counts with two rows or more and the
// code among its fields; for a date the first table that has it wins.
function etfSharesOf(code, tables) {
  var out = {};
  tables.forEach(function (rows) {
    if (rows.length < 2 || !Object.prototype.hasOwnProperty.call(rows[0], code)) return;
    rows.forEach(function (r) {
      var key = date8(r['日期']);
      if (!key || Object.prototype.hasOwnProperty.call(out, key) || r[code] === '') return;
      var v = cellNumber(r[code]);
      if (isFinite(v)) out[key] = v;
    });
  });
  return out;
}

// Net values by eight-digit date from the route's reply; empty without both lists.
function navByDate(reply) {
  var out = {};
  if (!reply || !Array.isArray(reply.dates) || !Array.isArray(reply.nav)) return out;
  reply.dates.forEach(function (d, i) {
    var v = Number(reply.nav[i]);
    if (isFinite(v)) out[date8(d)] = v;
  });
  return out;
}

function chipChangePct(day) {
  return day.open > 0 ? (day.close - day.open) / day.open * 100 : 0;
}

// A day's turnover: in 亿 from one 亿 on, else in whole yuan.
function chipAmountText(amount) {
  if (!isNumber(amount)) return '-';
  return amount >= YI ? formatFixed(amount / YI, 2) + ' 亿' : formatFixed(amount, 0) + ' 元';
}

function yiFixed(v, unit) {
  return isNumber(v) ? formatFixed(v / YI, 2) + unit : '-';
}

// The day's value less that of the nearest earlier day that has one (the
// day before for `adjacent`), in 亿; null when either is missing.
function chipDelta(days, i, valueOf, adjacent) {
  var today = valueOf(days[i]);
  if (!isNumber(today)) return null;
  for (var k = i - 1; k >= 0; k--) {
    var v = valueOf(days[k]);
    if (isNumber(v)) return (today - v) / YI;
    if (adjacent) return null;
  }
  return null;
}

// Where a pane's legend starts: right of its title, the title's width counted
// as 12 px a wide character and 7 px any other.
function paneLegendLeft(title) {
  var w = 0;
  for (var i = 0; i < title.length; i++) w += title.charCodeAt(i) > 255 ? 12 : 7;
  return 8 + w + 26;
}
