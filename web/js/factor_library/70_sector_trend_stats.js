// What the sector trend views compute from the pool tables: the pools of the
// position view and their files (with the two name aliases), the rebased
// lines with their statistics and panel texts, the wave-band participants,
// and the elasticity summary of a swing chart. Only computations and texts;
// 72_sector_trend_views.js draws them.

// Older catalogues name two pools differently; a name without a file of its
// own is looked up under its alias, and the alias's file is the second try
// when the first request fails.
var POOL_ALIASES = { '通信': '通信设备', '电力设备': '电气设备' };

var POSITION_COLORS = ['#58a6ff', '#3fb950', '#f85149', '#d29922', '#a371f7', '#f778ba', '#39c5cf', '#ffa657',
  '#7ee787', '#79c0ff'];
var POSITION_DEFAULT_POOLS = 5;
// A pool takes part in the wave-band panel with 2N + 1 points of the range
// for the analyzer's half window N.
var POSITION_BAND_MIN_POINTS = 2 * PANEL_HALF_WINDOW + 1;

function ownEntry(map, key) {
  return map && Object.prototype.hasOwnProperty.call(map, key) ? map[key] : undefined;
}

function poolAlias(name) {
  var alias = ownEntry(POOL_ALIASES, name);
  return alias === undefined ? null : alias;
}

// The table of a pool: its own entry in the factor's files, else its alias's;
// null when neither has one.
function poolFile(files, name) {
  var own = ownEntry(files, name);
  if (own) return String(own);
  var alias = poolAlias(name);
  var other = alias ? ownEntry(files, alias) : undefined;
  return other ? String(other) : null;
}

// The file to try after `first` failed: the alias's, when it is another one.
function poolFallbackFile(files, name, first) {
  var alias = poolAlias(name);
  var other = alias ? ownEntry(files, alias) : undefined;
  return other && String(other) !== first ? String(other) : null;
}

// The ticked pools, else the first pools of the factor's files in map order.
function positionPools(targetIds, files) {
  var ticked = (Array.isArray(targetIds) ? targetIds : []).map(String).filter(function (t) { return t !== ''; });
  if (ticked.length) return ticked;
  return Object.keys(files || {}).slice(0, POSITION_DEFAULT_POOLS);
}

// The drawn lines of the loaded tables ([{name, rows}] in pool order), each
// from its first row on or after the cutoff and rebased to 100 there; null
// when no table has a date. A pool without a row in the range is not drawn.
function positionLines(tables, months) {
  var seen = {};
  tables.forEach(function (t) {
    t.rows.forEach(function (r) { if (r.tradeDate) seen[r.tradeDate] = true; });
  });
  var dates = Object.keys(seen).sort();
  if (!dates.length) return null;
  var newest = dates[dates.length - 1];
  var cutoff = monthsBefore(newest, months);
  var lines = [];
  tables.forEach(function (t) {
    var start = -1;
    for (var i = 0; i < t.rows.length; i++) {
      if (String(t.rows[i].tradeDate) >= cutoff) { start = i; break; }
    }
    if (start < 0) return;
    var span = t.rows.slice(start);
    var line = rebaseLine(span.map(function (r) { return cellNumber(r.thisIndex); }));
    lines.push({
      name: t.name,
      color: POSITION_COLORS[lines.length % POSITION_COLORS.length],
      dates: span.map(function (r) { return r.tradeDate; }),
      values: line.values,
      inStatistics: line.inStatistics
    });
  });
  return { cutoff: cutoff, newest: newest, lines: lines };
}

// The x axis of lines ([{dates, values}]), the union of their dates, and
// each line's values at its dates, null at a date it lacks. The sector
// margin chart lays its pools out through here too.
function unionAxis(lines) {
  var seen = {};
  lines.forEach(function (l) { l.dates.forEach(function (d) { seen[d] = true; }); });
  var dates = Object.keys(seen).sort();
  var at = {};
  dates.forEach(function (d, i) { at[d] = i; });
  return {
    dates: dates,
    series: lines.map(function (l) {
      var data = dates.map(function () { return null; });
      l.dates.forEach(function (d, k) { data[at[d]] = l.values[k]; });
      return data;
    })
  };
}

function meanOrZero(values) {
  return values.length ? meanOf(values) : 0;
}

// Statistics of the lines that take part, by change descending. A day after
// a value of 0 has no change, so a missing day never divides by zero.
function positionStatistics(lines) {
  var records = [];
  lines.forEach(function (l) {
    var v = l.values;
    if (!l.inStatistics || !v.length) return;
    var changes = [];
    for (var k = 1; k < v.length; k++) {
      if (v[k - 1] > 0) changes.push((v[k] - v[k - 1]) / v[k - 1] * 100);
    }
    var ups = changes.filter(function (c) { return c > 0; });
    var downs = changes.filter(function (c) { return c <= 0; }).map(Math.abs);
    var variance = 0;
    if (changes.length) {
      var m = meanOf(changes);
      variance = meanOf(changes.map(function (c) { return (c - m) * (c - m); }));
    }
    records.push({
      name: l.name,
      changePercent: roundTo(percentOf(v[0], v[v.length - 1]), 2),
      volatility: roundTo(Math.sqrt(variance) * Math.sqrt(252), 2),
      upDayCount: ups.length,
      avgUpAmplitude: roundTo(meanOrZero(ups), 2),
      avgDownAmplitude: roundTo(meanOrZero(downs), 2)
    });
  });
  return stableSort(records, function (a, b) { return b.changePercent - a.changePercent; });
}

function descendingBy(field) {
  return function (a, b) { return b[field] - a[field]; };
}

// The texts of the statistics panel; the rankings as [name, value text]
// pairs, null when no pool is drawn. A pool drawn against 100 (its first
// value did not read) is named after those in the statistics.
function positionPanelTexts(result, stats) {
  var lines = result.lines;
  var n = lines.length ? lines[0].values.length : 0;
  var names = stats.map(function (r) { return r.name; });
  lines.forEach(function (l) { if (names.indexOf(l.name) < 0) names.push(l.name); });
  var pairs = function (records, text) { return records.map(function (r) { return [r.name, text(r)]; }); };
  var texts = {
    period: result.cutoff + ' 至 ' + result.newest + '（共' + n + '个交易日）',
    baseDay: result.cutoff + '（各行业统一初始化为100）',
    names: names.join('、'),
    rankings: null
  };
  if (lines.length) {
    texts.rankings = {
      change: pairs(stats, function (r) { return signedText(r.changePercent, shortNumber(r.changePercent)) + '%'; }),
      volatility: pairs(stableSort(stats, descendingBy('volatility')), function (r) { return shortNumber(r.volatility) + '%'; }),
      upDays: pairs(stableSort(stats, descendingBy('upDayCount')), function (r) { return r.upDayCount + '天'; }),
      avgUp: pairs(stableSort(stats, descendingBy('avgUpAmplitude')),
        function (r) { return '+' + shortNumber(r.avgUpAmplitude) + '%/天'; }),
      avgDown: pairs(stableSort(stats, descendingBy('avgDownAmplitude')),
        function (r) { return '-' + shortNumber(r.avgDownAmplitude) + '%/天'; })
    };
  }
  return texts;
}

// The pools offered in the wave-band panel: drawn lines long enough for the
// analyzer that give at least one band, on their rebased values in the range.
function positionBandParticipants(lines) {
  var out = [];
  lines.forEach(function (l) {
    if (l.values.length < POSITION_BAND_MIN_POINTS) return;
    var points = l.dates.map(function (d, i) { return { date: d, value: l.values[i] }; });
    var bands = WaveBandAnalyzer.identifyWaveBands(points, PANEL_HALF_WINDOW);
    if (bands.length) out.push({ name: l.name, points: points, bands: bands });
  });
  return out;
}

// ---- elasticity summary --------------------------------------------------------

var ELASTICITY_MIN_VALUES = 30;
var ELASTICITY_STRONG = 50;
var ELASTICITY_WINDOW = 22;
var ELASTICITY_THRESHOLD_VALUES = 66;
var ELASTICITY_EPISODES_SHOWN = 3;

function elasticityKind(v) {
  return v > 0 ? '上涨日振荡值' : '下跌日震荡值';
}

// The swing values of a drawn record and their labels, the oldest labels
// dropped when there are more of them. A value that does not read counts as 0.
function elasticityInput(record) {
  var series = record && Array.isArray(record.series) ? record.series[0] : null;
  var values = (series && Array.isArray(series.data) ? series.data : []).map(function (v) {
    var x = Number(Array.isArray(v) ? v[v.length - 1] : v);
    return v === null || !isFinite(x) ? 0 : x;
  });
  var labels = Array.isArray(record && record.x_axis) ? record.x_axis : (Array.isArray(record && record.xAxis) ? record.xAxis : []);
  if (labels.length > values.length) labels = labels.slice(labels.length - values.length);
  return { labels: labels.map(String), values: values };
}

// Rising days (zero counts as rising) and falling days of a window with the
// mean of each; a mean without values is 0.
function elasticityWindow(values) {
  var ups = values.filter(function (v) { return v >= 0; });
  var downs = values.filter(function (v) { return v < 0; });
  return { up: ups.length, upMean: meanOrZero(ups), down: downs.length, downMean: meanOrZero(downs) };
}

// Low and high of the last values' sizes; 20 and 50 stand in for one that
// is missing or 0.
function elasticityThresholds(values) {
  var abs = values.slice(-ELASTICITY_THRESHOLD_VALUES).map(Math.abs).sort(function (a, b) { return a - b; });
  var low = abs[Math.floor(0.35 * abs.length)];
  var high = abs[Math.floor(0.85 * abs.length)];
  return { low: low ? low : 20, high: high ? high : 50 };
}

// Runs that start above `high` and last while the size stays at `low` or
// more; the scan goes on at the value that ended a run.
function elasticityEpisodes(labels, values, low, high) {
  var out = [];
  var i = 0;
  while (i < values.length) {
    if (!(Math.abs(values[i]) > high)) { i++; continue; }
    var start = i;
    var strength = Math.abs(values[i]);
    i++;
    while (i < values.length && Math.abs(values[i]) >= low) {
      strength = Math.max(strength, Math.abs(values[i]));
      i++;
    }
    out.push({ date: labels[start], strength: strength, days: i - start });
  }
  return out;
}

// What the summary box shows, or null below 30 values.
function elasticitySummary(labels, values) {
  var n = values.length;
  if (n < ELASTICITY_MIN_VALUES) return null;
  var strongAt = -1;
  for (var p = n - 1; p >= 0; p--) {
    if (Math.abs(values[p]) > ELASTICITY_STRONG) { strongAt = p; break; }
  }
  var thresholds = elasticityThresholds(values);
  var episodes = elasticityEpisodes(labels, values, thresholds.low, thresholds.high);
  return {
    strong: strongAt < 0 ? null : { date: labels[strongAt], value: values[strongAt], ago: n - 1 - strongAt },
    last: values[n - 1],
    recent: elasticityWindow(values.slice(-ELASTICITY_WINDOW)),
    earlier: elasticityWindow(values.slice(Math.max(0, n - 2 * ELASTICITY_WINDOW), n - ELASTICITY_WINDOW)),
    low: thresholds.low,
    high: thresholds.high,
    episodeCount: episodes.length,
    latestEpisodes: episodes.slice(-ELASTICITY_EPISODES_SHOWN).reverse()
  };
}
