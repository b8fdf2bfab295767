// The date-axis label rule that every chart of the page gets.
/* global echarts, DATE_LABEL_RE, dateAxisLabelIndexes, dateLabelSpacing */

// What a date axis shows at the moment its labels are laid out: the indexes
// in sight (a zoom narrows them) and the least distance between two labels.
// The chart makes its axes anew at every update, zoom and resize, and asks
// for the labels once each time, so the window is read afresh each time.
function dateAxisInSight(chart, axisIndex, n) {
  var whole = { lo: 0, hi: n - 1, spacing: 0 };
  var model = chart && typeof chart.getModel === 'function' ? chart.getModel() : null;
  var axisModel = model ? model.getComponent('xAxis', axisIndex) : null;
  var axis = axisModel ? axisModel.axis : null;
  if (!axis || !axis.scale || typeof axis.scale.getExtent !== 'function') return whole;
  var extent = axis.scale.getExtent();
  var lo = Math.max(0, Math.ceil(extent[0]));
  var hi = Math.floor(extent[1]);
  if (!(hi >= lo)) return whole;
  var pixels = axis.getExtent ? Math.abs(axis.getExtent()[1] - axis.getExtent()[0]) : 0;
  // The interval is asked once per day on the axis: the label is measured
  // once per axis, which lives until the next update.
  var room = axis.__lvDateLabelRoom;
  if (!room) {
    var labels = axis.getLabelModel();
    var fontSize = Number(labels.get('fontSize')) || 12;
    var width = typeof labels.getTextRect === 'function' ? labels.getTextRect('0000-00-00').width : fontSize * 5.6;
    room = axis.__lvDateLabelRoom = { width: width, gap: fontSize, boundaryGap: axisModel.get('boundaryGap') };
  }
  return { lo: lo, hi: hi, spacing: dateLabelSpacing(pixels, hi - lo + 1, room.width, room.gap, room.boundaryGap) };
}

// The interval function of a date axis of n labels. Without a chart (or
// before it has laid the axis out) the whole axis counts as in sight; so it
// does when the chart's model cannot be read, since the function runs inside
// the chart's drawing, which an error would stop.
function dateLabelInterval(n, chart, axisIndex) {
  var memo = { key: null, shown: null };
  return function (i) {
    var view = { lo: 0, hi: n - 1, spacing: 0 };
    try {
      if (chart) view = dateAxisInSight(chart, axisIndex || 0, n);
    } catch (e) { /* the whole axis */ }
    var key = view.lo + ':' + view.hi + ':' + view.spacing.toFixed(3);
    if (memo.key !== key) {
      memo.key = key;
      memo.shown = {};
      dateAxisLabelIndexes(view.lo, view.hi, view.spacing).forEach(function (k) { memo.shown[k] = true; });
    }
    return memo.shown[i] === true;
  };
}

function applyDateLabelRule(option, chart) {
  if (!option || !option.xAxis) return;
  var axes = Array.isArray(option.xAxis) ? option.xAxis : [option.xAxis];
  axes.forEach(function (axis, k) {
    if (!axis || (axis.type && axis.type !== 'category')) return;
    var data = axis.data;
    if (!Array.isArray(data) || !data.length) return;
    var first = data[0] !== null && typeof data[0] === 'object' ? data[0].value : data[0];
    if (!DATE_LABEL_RE.test(String(first))) return;
    if (axis.axisLabel && axis.axisLabel.interval !== undefined) return;
    axis.axisLabel = Object.assign({}, axis.axisLabel || {}, { interval: dateLabelInterval(data.length, chart, k) });
  });
}

(function wrapEchartsInit() {
  if (typeof echarts === 'undefined' || typeof echarts.init !== 'function') return;
  var init = echarts.init;
  echarts.init = function () {
    var chart = init.apply(this, arguments);
    var setOption = chart.setOption;
    chart.setOption = function (option) {
      try { applyDateLabelRule(option, chart); } catch (e) { /* the chart still draws */ }
      return setOption.apply(this, arguments);
    };
    return chart;
  };
})();
