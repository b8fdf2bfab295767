// What the index tendency and index heat views compute from their tables:
// rebasing and statistics of the tendency lines, the wave-band panel's data,
// the heat channel's zones, touch events and hit rates. Only computations and
// texts; the views in 43_index_views.js draw them.

// The indexes the tendency view knows, in this order.
var TENDENCY_INDEXES = [
  { field: 't_000016_cp', name: '上证50', color: '#58a6ff' },
  { field: 't_000300_cp', name: '沪深300', color: '#f0883e' },
  { field: 't_000688_cp', name: '科创50', color: '#a371f7' },
  { field: 't_000852_cp', name: '中证1000', color: '#79c0ff' },
  { field: 't_000905_cp', name: '中证500', color: '#d2a8ff' },
  { field: 't_399001_cp', name: '深证成指', color: '#3fb950' },
  { field: 't_399006_cp', name: '创业板指', color: '#f85149' },
  { field: 't_999999_cp', name: '上证综指', color: '#d29922' },
  { field: 't_000015_cp', name: '红利指数', color: '#e6edf3' },
  { field: 't_000510_cp', name: '中证A500', color: '#f778ba' },
  { field: 't_000685_cp', name: '科创芯片', color: '#39c5cf' },
  { field: 't_000991_cp', name: '全指医药', color: '#db61a2' },
  { field: 't_000992_cp', name: '全指金融', color: '#ffa657' },
  { field: 't_399363_cp', name: '国证算力', color: '#00d4ff' },
  { field: 't_399438_cp', name: '绿色电力', color: '#a5d6ff' }
];

var STYLE_GROWTH = ['科创50', '创业板指'];
var STYLE_VALUE = ['上证50', '沪深300'];

// The wave-band panel looks at the whole history with a wider window than
// the analyzer's default; an index needs a few weeks of points to be offered.
var PANEL_HALF_WINDOW = 20;
var PANEL_MIN_POINTS = 25;
var PANEL_BAND_ROWS = 5;

// A table cell as a number; an empty or malformed cell is NaN, never 0.
function cellNumber(text) {
  if (text === null || text === undefined) return NaN;
  var t = String(text).trim();
  return t === '' ? NaN : Number(t);
}

// A percent change that is 0 rather than Infinity or NaN when it has no base.
function percentOf(from, to) {
  return from !== 0 && isFinite(from) && isFinite(to) ? (to - from) / from * 100 : 0;
}

// A rounded value in its shortest form (5.1, not 5.10).
function shortNumber(x) {
  var v = Number(x);
  if (!isFinite(v)) return '-';
  return v === 0 ? '0' : String(v);
}

function signedText(x, text) {
  return (Number(x) >= 0 ? '+' : '') + text;
}

// The last date minus the range's months; '' when the date does not read,
// so that every row stays.
function monthsBefore(dateText, months) {
  var d = parseYmd(dateText);
  return d ? formatYmd(addMonthsYmd(d, -months)) : '';
}

function rangeMonthsOf(key, fallback) {
  return isRangeKey(key) ? TIME_RANGE_MONTHS[key] : fallback;
}

// ---- tendency -------------------------------------------------------------

// The rows of the tendency table for the ticked ids, in their order; all of
// them when none of the ids has a row.
function tendencyIndexesFor(targetIds) {
  var picked = [];
  (Array.isArray(targetIds) ? targetIds : []).forEach(function (id) {
    var key = String(id || '');
    if (!key) return;
    for (var i = 0; i < TENDENCY_INDEXES.length; i++) {
      if (TENDENCY_INDEXES[i].field.indexOf(key) >= 0) {
        picked.push(TENDENCY_INDEXES[i]);
        return;
      }
    }
  });
  return picked.length ? picked : TENDENCY_INDEXES.slice();
}

// The lines from the first row on or after the cutoff, each rebased to 100 on
// that row. An index whose base is 0 or does not read is drawn against 100
// (its values as they are) and left out of the statistics. Null when the
// range leaves fewer than two rows.
function rebaseTendency(rows, indexes, months) {
  if (!rows.length) return null;
  var cutoff = monthsBefore(rows[rows.length - 1].tradeDate, months);
  var start = -1;
  for (var i = 0; i < rows.length; i++) {
    if (String(rows[i].tradeDate) >= cutoff) { start = i; break; }
  }
  if (start < 0 || start === rows.length - 1) return null;
  var span = rows.slice(start);
  return {
    dates: span.map(function (r) { return r.tradeDate; }),
    series: indexes.map(function (ix) {
      var line = rebaseLine(span.map(function (r) { return cellNumber(r[ix.field]); }));
      return { name: ix.name, color: ix.color, field: ix.field, inStatistics: line.inStatistics, values: line.values };
    })
  };
}

// Raw values (NaN where a cell did not read) rebased to 100 on the first,
// rounded to two decimals. A first value of 0 or one that does not read
// gives a base of 100, so the line is drawn as it is and never divides by
// zero; a negative one gives a flat line. Only a line whose first value is
// positive takes part in the statistics. A later value that does not read
// counts as 0. The sector position view rebases its pools through here too.
function rebaseLine(raw) {
  var first = raw.length ? raw[0] : NaN;
  var base = first === 0 || isNaN(first) ? 100 : first;
  return {
    inStatistics: first > 0,
    values: raw.map(function (v) {
      var x = isNaN(v) ? 0 : v;
      return base > 0 ? roundTo(x / base * 100, 2) : 100;
    })
  };
}

// Statistics of each line in the statistics, by change descending.
function tendencyStatistics(rebased) {
  var dates = rebased.dates;
  var records = [];
  rebased.series.forEach(function (s) {
    var v = s.values;
    if (!s.inStatistics || !v.length || !(v[0] > 0)) return;
    var first = v[0];
    var last = v[v.length - 1];
    var returns = [];
    for (var p = 1; p < v.length; p++) {
      if (v[p - 1] > 0) returns.push((v[p] - v[p - 1]) / v[p - 1]);
    }
    var variance = 0;
    if (returns.length) {
      var m = returns.reduce(function (a, b) { return a + b; }, 0) / returns.length;
      variance = returns.reduce(function (a, b) { return a + (b - m) * (b - m); }, 0) / returns.length;
    }
    var maxAt = 0;
    var minAt = 0;
    for (var k = 1; k < v.length; k++) {
      if (v[k] > v[maxAt]) maxAt = k;
      if (v[k] < v[minAt]) minAt = k;
    }
    records.push({
      name: s.name,
      color: s.color,
      startValue: roundTo(first, 2),
      endValue: roundTo(last, 2),
      changePercent: roundTo(percentOf(first, last), 2),
      maxChangePercent: roundTo(percentOf(first, v[maxAt]), 2),
      minChangePercent: roundTo(percentOf(first, v[minAt]), 2),
      volatility: roundTo(100 * Math.sqrt(variance) * Math.sqrt(252), 2),
      maxValue: roundTo(v[maxAt], 2),
      maxDate: dates[maxAt],
      minValue: roundTo(v[minAt], 2),
      minDate: dates[minAt]
    });
  });
  return stableSort(records, function (a, b) { return b.changePercent - a.changePercent; });
}

function stableSort(list, compare) {
  return list.map(function (x, i) { return { x: x, i: i }; })
    .sort(function (a, b) { return compare(a.x, b.x) || a.i - b.i; })
    .map(function (e) { return e.x; });
}

function meanOf(values) {
  return values.reduce(function (a, b) { return a + b; }, 0) / values.length;
}

// The texts of the statistics panel: the two boxes' lines as plain values,
// the rankings as [name, value text] pairs.
function tendencyPanelTexts(rebased, stats) {
  var dates = rebased.dates;
  var entry = function (value) {
    return function (r) { return [r.name, value(r)]; };
  };
  var changeText = function (x) { return signedText(x, shortNumber(x)) + '%'; };
  var texts = {
    period: dates[0] + ' 至 ' + dates[dates.length - 1] + '（共' + dates.length + '个交易日）',
    baseDay: dates[0] + '（各指数统一初始化为100）',
    names: rebased.series.map(function (s) { return s.name; }).join('、'),
    maxRanking: stableSort(stats, function (a, b) { return b.maxChangePercent - a.maxChangePercent; })
      .map(entry(function (r) { return changeText(r.maxChangePercent); })),
    changeRanking: stats.map(entry(function (r) { return changeText(r.changePercent); })),
    style: null,
    volatilityRanking: stableSort(stats, function (a, b) { return b.volatility - a.volatility; })
      .map(entry(function (r) { return shortNumber(r.volatility) + '%'; }))
  };
  var growth = stats.filter(function (r) { return STYLE_GROWTH.indexOf(r.name) >= 0; });
  var value = stats.filter(function (r) { return STYLE_VALUE.indexOf(r.name) >= 0; });
  if (growth.length && value.length) {
    var g = meanOf(growth.map(function (r) { return r.changePercent; }));
    var v = meanOf(value.map(function (r) { return r.changePercent; }));
    texts.style = '成长风格平均（' + signedText(g, formatFixed(g, 2)) + '%）；价值风格平均（' +
      signedText(v, formatFixed(v, 2)) + '%）';
  }
  return texts;
}

// ---- tendency wave-band panel ---------------------------------------------

// The indexes offered in the panel: the raw values of the whole table, not
// cut to the range, with their bands.
function waveBandParticipants(rows, indexes) {
  var out = [];
  indexes.forEach(function (ix) {
    var points = [];
    rows.forEach(function (r) {
      var v = cellNumber(r[ix.field]);
      if (!isNaN(v)) points.push({ date: r.tradeDate, value: v });
    });
    if (points.length < PANEL_MIN_POINTS) return;
    out.push({ name: ix.name, points: points, bands: WaveBandAnalyzer.identifyWaveBands(points, PANEL_HALF_WINDOW) });
  });
  return out;
}

function bandsByName(participants) {
  var map = {};
  participants.forEach(function (p) { map[p.name] = p.bands; });
  return map;
}

// The last band carried forward to the last point: the move from its start to
// today, with the highest value reached since. Left as it is when its start
// is not among the points.
function carryCurrentBand(band, points) {
  var at = -1;
  for (var i = 0; i < points.length; i++) {
    if (points[i].date === band.startDate) { at = i; break; }
  }
  if (at < 0) return band;
  var copy = {};
  Object.keys(band).forEach(function (k) { copy[k] = band[k]; });
  var last = points[points.length - 1];
  var high = band.startValue;
  for (var j = at; j < points.length; j++) if (points[j].value > high) high = points[j].value;
  copy.maxAmplitude = percentOf(band.startValue, high);
  copy.endDate = last.date;
  copy.endValue = last.value;
  copy.amplitude = percentOf(band.startValue, last.value);
  copy.days = points.length - 1 - at;
  copy.speed = copy.days !== 0 ? copy.amplitude / copy.days : 0;
  return copy;
}

// What the panel shows for one participant: the current band and the newest
// rising and falling bands, or null when it has no band.
function waveBandPanelData(participant) {
  var bands = participant.bands;
  if (!bands.length) return null;
  var current = carryCurrentBand(bands[bands.length - 1], participant.points);
  var all = bands.slice(0, -1).concat([current]);
  var newestFirst = function (list) {
    return stableSort(list, function (a, b) { return a.startDate < b.startDate ? 1 : (a.startDate > b.startDate ? -1 : 0); })
      .slice(0, PANEL_BAND_ROWS);
  };
  return {
    current: current,
    ups: newestFirst(all.filter(function (b) { return b.amplitude > 0; })),
    downs: newestFirst(all.filter(function (b) { return b.amplitude < 0; }))
  };
}

function percentText(x, decimals) {
  return signedText(x, formatFixed(x, decimals)) + '%';
}

function speedText(x) {
  return signedText(x, formatFixed(x, 3)) + '%/天';
}

// "-" when the band was never carried forward or never rose above its start.
function maxAmplitudeText(band) {
  var m = band.maxAmplitude;
  return typeof m === 'number' && m !== 0 && isFinite(m) ? percentText(m, 2) : '-';
}

// ---- index heat ------------------------------------------------------------

var HEAT_ZONES = [
  { key: 'upper', label: '触上轨', color: '#f85149' },
  { key: 'upperMean', label: '触上偏离', color: '#d29922' },
  { key: 'downMean', label: '触下偏离', color: '#39c5cf' },
  { key: 'lower', label: '触下轨', color: '#3fb950' },
  { key: 'belowLower', label: '低于下轨', color: '#8b949e' }
];

var HEAT_COLUMNS = ['curIndex', 'endSLRUPPrice', 'endUPDifMeanPrice', 'endDownDifMeanPrice', 'endSLRDOWNPrice'];
var HEAT_MIN_DAYS = 10;
var HEAT_MIN_SAMPLES = 5;
var HEAT_EVENT_PAGE = 25;

function heatZoneInfo(key) {
  for (var i = 0; i < HEAT_ZONES.length; i++) if (HEAT_ZONES[i].key === key) return HEAT_ZONES[i];
  return HEAT_ZONES[HEAT_ZONES.length - 1];
}

// Scaled so that the first current value is 100, rounded to whole numbers;
// left as they are when that value is not positive.
function heatScaler(first) {
  if (!(first > 0)) return function (v) { return v; };
  return function (v) { return v === null ? null : roundTo(v / first * 100, 0); };
}

// The five chart series of the rows on or after the range's cutoff; cells
// that do not read stay gaps.
function heatChartSeries(rows, months) {
  var out = { dates: [], columns: HEAT_COLUMNS.map(function () { return []; }) };
  if (!rows.length) return out;
  var cutoff = monthsBefore(rows[rows.length - 1].tradeDate, months);
  rows.forEach(function (r) {
    if (!(String(r.tradeDate) >= cutoff)) return;
    out.dates.push(r.tradeDate);
    HEAT_COLUMNS.forEach(function (c, i) {
      var v = cellNumber(r[c]);
      out.columns[i].push(isNaN(v) ? null : v);
    });
  });
  var scale = heatScaler(out.columns[0].length ? out.columns[0][0] : NaN);
  out.columns = out.columns.map(function (col) { return col.map(scale); });
  return out;
}

// Every row of the whole table whose five values read, scaled like the chart
// but against the first such day.
function heatDays(rows) {
  var days = [];
  rows.forEach(function (r) {
    var v = HEAT_COLUMNS.map(function (c) { return cellNumber(r[c]); });
    if (v.some(function (x) { return isNaN(x); })) return;
    days.push({ date: r.tradeDate, curIndex: v[0], slrUp: v[1], upMean: v[2], downMean: v[3], slrDown: v[4] });
  });
  var scale = heatScaler(days.length ? days[0].curIndex : NaN);
  days.forEach(function (d) {
    d.curIndex = scale(d.curIndex);
    d.slrUp = scale(d.slrUp);
    d.upMean = scale(d.upMean);
    d.downMean = scale(d.downMean);
    d.slrDown = scale(d.slrDown);
  });
  return days;
}

function heatZoneOf(day) {
  if (day.curIndex >= day.slrUp) return 'upper';
  if (day.curIndex >= day.upMean) return 'upperMean';
  if (day.curIndex >= day.downMean) return 'downMean';
  if (day.curIndex >= day.slrDown) return 'lower';
  return 'belowLower';
}

// The maximal runs of items in one zone, in time order; `zoneOf` names the
// zone of an item and `dateOf` its date. The capital-flow view walks its days
// through here too.
function zoneRuns(items, zoneOf, dateOf) {
  var runs = [];
  items.forEach(function (item, i) {
    var zone = zoneOf(item);
    var date = dateOf(item);
    var last = runs[runs.length - 1];
    if (last && last.zone === zone) {
      last.end = i;
      last.endDate = date;
      last.days++;
      return;
    }
    runs.push({ zone: zone, start: i, end: i, startDate: date, endDate: date, days: 1 });
  });
  return runs;
}

function heatZoneRuns(days) {
  return zoneRuns(days, heatZoneOf, function (d) { return d.date; });
}

// Index closes by date from the merged index table's column of the code.
function indexClosesFrom(rows, code) {
  return closesFrom(rows, 't_' + code + '_cp');
}

// Closes by date from one column, for rows with a date and a value that reads.
function closesFrom(rows, field) {
  var closes = {};
  rows.forEach(function (r) {
    var text = r[field];
    if (!r.tradeDate || text === undefined || String(text).trim() === '') return;
    var v = cellNumber(text);
    if (!isNaN(v)) closes[r.tradeDate] = v;
  });
  return closes;
}

// One touch event per run over `count` days: what turnover (flowAt(k)) and
// the price (priceAt(k)) did after the run began. Values that cannot be
// computed are null. With `endMustRead`, a later price of 0 stands for a
// missing close and leaves its change null; the capital-flow view, whose
// price is the turnover itself, counts it as it is.
function touchEvents(runs, count, flowAt, priceAt, endMustRead) {
  return runs.map(function (run, r) {
    var o = run.start;
    var i = flowAt(o);
    var l = priceAt(o);
    var ev = {
      zone: run.zone, date: run.startDate, days: run.days, slope: null,
      r5: null, r10: null, r20: null, du: null, duavg: null, dd: null, ddavg: null,
      res: r === runs.length - 1 ? '进行中' : '已完成'
    };
    if (o + 10 < count) {
      var du = 0, dd = 0, upSum = 0, downSum = 0;
      for (var k = o + 1; k <= o + 10; k++) {
        var a = priceAt(k - 1);
        var b = priceAt(k);
        if (!(a > 0 && b > 0)) continue;
        var chg = (b - a) / a * 100;
        if (chg > 0) { du++; upSum += chg; } else if (chg < 0) { dd++; downSum += chg; }
      }
      ev.du = du;
      ev.dd = dd;
      ev.duavg = du ? upSum / du : null;
      ev.ddavg = dd ? downSum / dd : null;
    }
    if (o + 5 < count && i > 0) ev.slope = (flowAt(o + 5) - i) / i * 100;
    [5, 10, 20].forEach(function (step) {
      if (!(l > 0) || o + step >= count) return;
      var c = priceAt(o + step);
      if (endMustRead && c === 0) return;
      ev['r' + step] = (c - l) / l * 100;
    });
    return ev;
  });
}

// The heat view's events: the index closes as the price, and the divergence
// of price and turnover over the 20 days from the run's start.
function heatEvents(days, runs, closes) {
  var R = days.length;
  var closeAt = function (k) {
    var v = closes[days[k].date];
    return typeof v === 'number' ? v : 0;
  };
  var flowAt = function (k) { return days[k].curIndex; };
  var events = touchEvents(runs, R, flowAt, closeAt, true);
  events.forEach(function (ev, r) {
    var o = runs[r].start;
    var i = flowAt(o);
    var l = closeAt(o);
    ev.div = '—';
    if (!(l > 0)) return;
    var last = Math.min(o + 20, R - 1);
    var priceAbove = false;
    var flowAbove = false;
    for (var q = o; q <= last; q++) {
      if (closeAt(q) > l) priceAbove = true;
      if (flowAt(q) > i) flowAbove = true;
    }
    if (priceAbove && !flowAbove) ev.div = '流入减速';
  });
  return events;
}

// Per zone, over the finished runs with a 10-day result: how many, and how
// many rose.
function heatHitRates(events) {
  var rates = {};
  HEAT_ZONES.forEach(function (z) { rates[z.key] = { n: 0, up: 0 }; });
  events.slice(0, -1).forEach(function (ev) {
    if (ev.r10 === null || !rates[ev.zone]) return;
    rates[ev.zone].n++;
    if (ev.r10 > 0) rates[ev.zone].up++;
  });
  return rates;
}

// The rate cell: a whole percent in red from one half on, else green; too few
// samples say so instead.
function hitRateCell(rate) {
  if (!rate || rate.n < HEAT_MIN_SAMPLES) return { text: '样本不足', count: '', color: '#8b949e' };
  var share = rate.up / rate.n;
  return {
    text: roundTo(share * 100, 0) + '%',
    count: rate.up + '/' + rate.n,
    color: share >= 0.5 ? '#f85149' : '#3fb950'
  };
}

// A percentage of the event table: signed with two decimals, "—" when null.
function eventPercent(x) {
  if (x === null || x === undefined || !isFinite(x)) return { text: '—', color: '#8b949e' };
  return { text: percentText(x, 2), color: x >= 0 ? '#f85149' : '#3fb950' };
}

function pageCount(rows, size) {
  return Math.max(1, Math.ceil(rows / size));
}

// "第<p>/<P>页 (共<n><unit>)"; the tables name what they count.
function pagerLabel(page, rows, size, unit) {
  return '第' + page + '/' + pageCount(rows, size) + '页 (共' + rows + unit + ')';
}

function pagerText(page, rows, size) {
  return pagerLabel(page, rows, size, '行');
}
