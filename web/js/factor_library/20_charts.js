// Chart instances of the cards, the one resize listener, the generic chart of
// a chart record and the library's chart defaults.

var __chartInstances = {};
var compositeChartCache = {};

function clearCompositeChartCache() {
  Object.keys(compositeChartCache).forEach(function (k) { delete compositeChartCache[k]; });
}

function disposeChart(id) {
  var chart = __chartInstances[id];
  delete __chartInstances[id];
  if (chart && !chart.isDisposed()) {
    unwatchChartSize(chart.getDom());
    chart.dispose();
  }
  var el = document.getElementById(id);
  if (el && typeof echarts !== 'undefined') {
    var other = echarts.getInstanceByDom(el);
    if (other && !other.isDisposed()) other.dispose();
  }
}

function disposeAllCharts() {
  Object.keys(__chartInstances).forEach(disposeChart);
}

// Every chart inside `root`, registered or not, so a rebuilt container never
// leaves an instance bound to a detached element.
function disposeChartsWithin(root) {
  if (!root || typeof echarts === 'undefined') return;
  Array.prototype.forEach.call(root.querySelectorAll('[_echarts_instance_]'), function (el) {
    var chart = echarts.getInstanceByDom(el);
    unwatchChartSize(el);
    if (chart && !chart.isDisposed()) chart.dispose();
  });
  Object.keys(__chartInstances).forEach(function (id) {
    var chart = __chartInstances[id];
    if (!chart || chart.isDisposed()) delete __chartInstances[id];
  });
}

// A fresh chart on a view's element, given by id or as the element a render
// took hold of. Whatever instance the element held is disposed first (a
// second init on the same element would leave the old one drawing into it),
// and the new one joins the registry so that the one resize listener sizes it
// and a card rebuild disposes it. An element that a rebuild has taken out of
// the page gets no chart: the late render it belongs to is dropped. The pixel
// ratio is at least `minRatio` (1.5 unless given).
function viewChart(idOrEl, minRatio) {
  var el = typeof idOrEl === 'string' ? document.getElementById(idOrEl) : idOrEl;
  if (!el || !el.isConnected || !el.id || typeof echarts === 'undefined') return null;
  disposeChart(el.id);
  var dpr = Math.max(window.devicePixelRatio || 1, minRatio || 1.5);
  var chart = echarts.init(el, 'dark', { devicePixelRatio: dpr });
  __chartInstances[el.id] = chart;
  return chart;
}

// A chart keeps the size its element had when it was drawn, and the element
// changes size without the window doing so: the library folding away after a
// generation, a scroll bar coming with a taller card, a hidden card shown.
// One observer follows the element of every chart the page makes (the
// chart-library wrapper below registers it) and resizes the chart when the
// element's size is no longer the chart's; a hidden element (no size) is left
// alone until it is shown again. Where the engine has no observer, the
// window's resize event does the same for the registered charts.
var chartSizeWatch = typeof window.ResizeObserver === 'function' ? new window.ResizeObserver(function (entries) {
  entries.forEach(function (entry) {
    var el = entry.target;
    var chart = typeof echarts !== 'undefined' ? echarts.getInstanceByDom(el) : null;
    if (!chart || chart.isDisposed()) {
      chartSizeWatch.unobserve(el);
      return;
    }
    var w = el.clientWidth, h = el.clientHeight;
    if (w > 0 && h > 0 && (w !== chart.getWidth() || h !== chart.getHeight())) chart.resize();
  });
}) : null;

function watchChartSize(chart) {
  var el = chart && chart.getDom ? chart.getDom() : null;
  if (chartSizeWatch && el) chartSizeWatch.observe(el);
}

function unwatchChartSize(el) {
  if (chartSizeWatch && el) chartSizeWatch.unobserve(el);
}

if (!chartSizeWatch) {
  window.addEventListener('resize', function () {
    Object.keys(__chartInstances).forEach(function (id) {
      var chart = __chartInstances[id];
      if (chart && !chart.isDisposed()) chart.resize();
    });
  });
}

var GENERIC_PALETTE = ['#58a6ff', '#f0883e', '#3fb950', '#f85149', '#a371f7', '#79c0ff', '#d2a8ff', '#56d364'];

function genericChartRender(containerId, record, factor) {
  var el = document.getElementById(containerId);
  if (!el || !record || typeof echarts === 'undefined') return null;
  var fac = factor || null;
  if (!fac) {
    var m = /^deck-echarts-(\d+)$/.exec(containerId);
    var navSel = m ? state.navSelections[Number(m[1])] : null;
    if (navSel) fac = findFactor(navSel.factor_id);
  }
  var fid = fac && fac.id ? String(fac.id) : String(record.func_id || '');
  var elasticity = fid.indexOf('sector_elasticity') >= 0;

  var chart = viewChart(containerId);

  var labels = Array.isArray(record.x_axis) ? record.x_axis : (Array.isArray(record.xAxis) ? record.xAxis : []);
  var source = Array.isArray(record.series) ? record.series : [];
  var colors = source.map(function (s, i) {
    var own = fac && Array.isArray(fac.y_axis_colors) ? fac.y_axis_colors[i] : '';
    return own || (s && s.color) || GENERIC_PALETTE[i % GENERIC_PALETTE.length];
  });

  var series = source.map(function (s, i) {
    var type = (s && s.type) || 'line';
    var out = { name: s && s.name, type: type, data: s && Array.isArray(s.data) ? s.data : [] };
    if (type === 'bar') {
      out.itemStyle = {
        color: function (p) {
          var v = Array.isArray(p.value) ? p.value[p.value.length - 1] : p.value;
          return Number(v) >= 0 ? '#f85149' : '#58a6ff';
        }
      };
    } else {
      var dashed = !!(s && s.dashed);
      out.lineStyle = { color: colors[i], width: dashed ? 1 : 2, type: dashed ? 'dashed' : 'solid' };
      out.itemStyle = { color: colors[i] };
      out.showSymbol = !dashed;
      out.symbol = dashed ? 'none' : 'circle';
      out.symbolSize = 4;
      out.emphasis = { lineStyle: { color: colors[i] }, itemStyle: { color: colors[i] } };
    }
    return out;
  });

  chart.setOption({
    backgroundColor: 'transparent',
    title: { text: elasticity ? '波动拆分对比图' : '', show: !elasticity, left: 10, top: 5 },
    tooltip: {
      trigger: 'axis',
      backgroundColor: 'rgba(30,30,30,0.9)',
      borderColor: '#3c3c3c',
      textStyle: { color: '#ccc' }
    },
    legend: {
      show: !elasticity,
      data: series.map(function (s) { return s.name; }),
      textStyle: { color: '#858585' },
      left: 10,
      top: 5
    },
    grid: {
      left: '3%',
      right: 76,
      bottom: elasticity ? '3%' : '1%',
      top: elasticity ? '10%' : '15%',
      containLabel: true
    },
    xAxis: {
      type: 'category',
      data: labels,
      axisLine: { lineStyle: { color: '#3c3c3c' } },
      axisLabel: {
        color: '#858585',
        showMinLabel: true,
        showMaxLabel: true
      }
    },
    yAxis: {
      type: 'value',
      axisLabel: { color: '#858585' },
      splitLine: { lineStyle: { color: '#2a2d2e' } }
    },
    series: series
  }, true);
  chart.setOption({ color: colors });
  return chart;
}

// The library's own chart defaults, on top of the date-axis rule of chart.js.
(function wrapEchartsDefaults() {
  if (typeof echarts === 'undefined' || typeof echarts.init !== 'function') return;
  var init = echarts.init;
  echarts.init = function (dom, theme, opts) {
    var o = {};
    if (opts) Object.keys(opts).forEach(function (k) { o[k] = opts[k]; });
    if (o.devicePixelRatio === undefined) o.devicePixelRatio = 1;
    var chart = init.call(this, dom, theme, o);
    watchChartSize(chart);
    var setOption = chart.setOption;
    chart.setOption = function (option) {
      try {
        if (option && typeof option === 'object') {
          if (!Object.prototype.hasOwnProperty.call(option, 'animation')) option.animation = false;
          var list = Array.isArray(option.series) ? option.series : (option.series ? [option.series] : []);
          list.forEach(function (s) {
            if (!s || s.type !== 'line') return;
            if (s.sampling === undefined) s.sampling = 'lttb';
            s.smooth = false;
          });
        }
      } catch (e) { /* the chart still draws */ }
      return setOption.apply(this, arguments);
    };
    return chart;
  };
})();
