// Time ranges: the months of each range key, the first range of a view family,
// and cutting dates and chart records to a range. No page access but the
// current range key.

var TIME_RANGE_MONTHS = { '1m': 1, '3m': 3, '6m': 6, '1y': 12, '2y': 24, '3y': 36, '5y': 60, 'all': 9999 };

// The first range a view family opens with, by exact id or else by the first
// key the id contains, in this order.
var FACTOR_DEFAULT_RANGES = [
  ['market_style_stability', '3m'],
  ['market_panic_factor', '6m'],
  ['market_index_distortion', '6m'],
  ['market_capital_flow', '1y'],
  ['market_sector_deviation', '1y'],
  ['index_tendency', '1y'],
  ['sector_position', '1y'],
  ['sector_heat', '1y'],
  ['index_heat', '1y'],
  ['sector_elasticity', '3m'],
  ['sector_trend_quality', '1y'],
  ['index_monthly_calendar', '1y'],
  ['index_scissor', '1y'],
  ['market_sector_concentration', '1y'],
  ['market_sector_share', '1y'],
  ['market_etf_close', '1y']
];

function factorDefaultRange(factorId) {
  var id = String(factorId || '');
  for (var i = 0; i < FACTOR_DEFAULT_RANGES.length; i++) {
    if (FACTOR_DEFAULT_RANGES[i][0] === id) return FACTOR_DEFAULT_RANGES[i][1];
  }
  for (var j = 0; j < FACTOR_DEFAULT_RANGES.length; j++) {
    if (id.indexOf(FACTOR_DEFAULT_RANGES[j][0]) >= 0) return FACTOR_DEFAULT_RANGES[j][1];
  }
  return null;
}

function isRangeKey(key) {
  return typeof key === 'string' && Object.prototype.hasOwnProperty.call(TIME_RANGE_MONTHS, key);
}

function zqRangeMonths() {
  var key = window.currentTimeRange || '1y';
  return isRangeKey(key) ? TIME_RANGE_MONTHS[key] : 12;
}

// Dates (ascending "YYYY-MM-DD") from the first one on or after the last date
// minus `months` calendar months.
function zqFilterDates(dates, months) {
  if (!Array.isArray(dates) || !dates.length || !months || months === 9999) return dates;
  var last = parseYmd(dates[dates.length - 1]);
  if (!last) return dates;
  var cutoff = formatYmd(addMonthsYmd(last, -months));
  for (var i = 0; i < dates.length; i++) {
    if (String(dates[i]) >= cutoff) return dates.slice(i);
  }
  return dates;
}

// A copy of the record from the first label on or after the last label minus
// the range's months. The stored record itself is never touched.
function cutToRange(record, key) {
  if (!record || typeof record !== 'object') return record;
  var axisKey = Array.isArray(record.x_axis) ? 'x_axis' : (Array.isArray(record.xAxis) ? 'xAxis' : null);
  var labels = axisKey ? record[axisKey] : null;
  var start = 0;
  if (labels && labels.length && key !== 'all' && isRangeKey(key)) {
    var last = parseYmd(labels[labels.length - 1]);
    if (last) {
      var cutoff = formatYmd(addMonthsYmd(last, -TIME_RANGE_MONTHS[key]));
      for (var i = 0; i < labels.length; i++) {
        var d = parseYmd(labels[i]);
        if (d && formatYmd(d) >= cutoff) { start = i; break; }
      }
    }
  }
  var out = {};
  Object.keys(record).forEach(function (k) { out[k] = record[k]; });
  if (Array.isArray(record.x_axis)) out.x_axis = record.x_axis.slice(start);
  if (Array.isArray(record.xAxis)) out.xAxis = record.xAxis.slice(start);
  if (Array.isArray(record.series)) {
    out.series = record.series.map(function (s) {
      var copy = {};
      Object.keys(s || {}).forEach(function (k) { copy[k] = s[k]; });
      copy.data = s && Array.isArray(s.data) ? s.data.slice(start) : [];
      return copy;
    });
  }
  return out;
}
