// The view library in the left sidebar and the chart workspace on the right:
// catalogue checkboxes, selections, one card per selection with navigation,
// the time-range choice and the shared functions every view uses.
/* global echarts, ChartDataService, showToast, showLoginPage, escapeHtml, headersToRecord,
   parseYmd, formatYmd, addMonthsYmd */

// ---------------------------------------------------------------------------
// Time ranges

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

// The range the views follow; null until the first generation. The custom
// date range of the page extras sets it to "all" on its own.
var currentTimeRange = null;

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

// ---------------------------------------------------------------------------
// Requests

var RAW_CSV_CACHE_MS = 600000;
var __rawCsvCache = {};

function expiredLogin() {
  try {
    localStorage.removeItem('ovn_token');
    localStorage.removeItem('ovn_user');
  } catch (e) { /* ignore */ }
  if (typeof showLoginPage === 'function') showLoginPage();
  var err = new Error('登录已过期，请重新登录');
  err.isSilent = true;
  err.status = 401;
  return err;
}

// The parsed envelope of a service route; the caller checks `code`. Raw tables
// are kept for ten minutes so switching cards and ranges does not refetch them.
async function apiFetch(path, options) {
  var opts = options || {};
  var method = String(opts.method || 'GET').toUpperCase();
  var token = '';
  try { token = localStorage.getItem('ovn_token') || ''; } catch (e) { token = ''; }
  var headers = headersToRecord(opts.headers);
  headers['Authorization'] = 'Bearer ' + token;
  headers['Content-Type'] = 'application/json';
  var rawCsv = method === 'GET' && String(path).indexOf('/api/v1/data/raw_csv') >= 0;
  if (rawCsv) {
    var hit = __rawCsvCache[path];
    if (hit && Date.now() - hit.at < RAW_CSV_CACHE_MS) return hit.body;
  }
  var url = String(path).indexOf('/api/v1/') === 0 ? path : (window.OVN_API_BASE || '/api/v1') + path;
  var init = { method: method, headers: headers, cache: 'no-store' };
  if (opts.body !== undefined) init.body = opts.body;
  var resp = await fetch(url, init);
  if (resp.status === 401) throw expiredLogin();
  var body = await resp.json();
  if (rawCsv && body && body.code === 0 && body.data) __rawCsvCache[path] = { body: body, at: Date.now() };
  return body;
}

// Rows of a plain CSV text keyed by the header; no quoting, values trimmed.
function csvRows(text) {
  if (!text) return [];
  var s = String(text);
  if (s.charCodeAt(0) === 0xfeff) s = s.slice(1);
  var lines = s.split(/\r?\n/).filter(function (l) { return l.trim() !== ''; });
  if (lines.length < 2) return [];
  var header = lines[0].split(',').map(function (h) { return h.trim(); });
  return lines.slice(1).map(function (line) {
    var values = line.split(',');
    var row = {};
    header.forEach(function (name, i) {
      row[name] = values[i] === undefined ? '' : values[i].trim();
    });
    return row;
  });
}

function findFactor(id) {
  var cfg = window.__ovnCfg;
  if (!cfg || !Array.isArray(cfg.groups)) return null;
  for (var g = 0; g < cfg.groups.length; g++) {
    var factors = cfg.groups[g].factors || [];
    for (var f = 0; f < factors.length; f++) {
      if (factors[f].id === id) return factors[f];
    }
  }
  return null;
}

function notify(text, kind) {
  if (typeof showToast === 'function') showToast(text, kind);
  else window.alert(text);
}

// ---------------------------------------------------------------------------
// Card headers

var CLOSING_SENTENCE = '以上为历史统计参考，不构成任何预测或投资建议；历史不会简单重复，仅供参考。';

function headerStress(text) {
  return '<span style="font-weight:bold;color:#d29922">' + text + '</span>';
}

var FACTOR_HEADERS = {
  market_rotation_rhythm: ['行业上榜重叠度数据：', '按交易日罗列涨幅居前5名行业的上榜数据。' +
    headerStress('前5名和上榜数据是纯统计学意义上数值记录和排序，无行业强或弱，活跃或不活跃的含义，请使用者仔细斟酌使用。') + CLOSING_SENTENCE],
  market_index_distortion: ['指数和个数偏离度数据：', '统计指数和样本股的均涨跌幅差，展示指数结构化特征。' + CLOSING_SENTENCE],
  market_capital_flow: ['两市成交额及波动数据：', '两市总成交额时序化呈现，同时展示50%、90%分位线。' + CLOSING_SENTENCE],
  market_sector_deviation: ['行业成交额偏离数据：', '统计相对自身历史波动轨迹，正向偏离度最高的前5名行业。' +
    headerStress('前5名数据是纯统计学意义上数值排序，无行业强或弱，活跃或不活跃的含义，请使用者仔细斟酌使用。') + CLOSING_SENTENCE],
  index_wave_band: ['历史波段分布表：', '统计历史上升波段在各年度、各月份的分布数据。' + CLOSING_SENTENCE],
  index_monthly_calendar: ['历史表现月份表：', '从月份维度，统计各指数各月份的历史表现分布。' + CLOSING_SENTENCE],
  market_sector_concentration: ['行业资金集中度数据：', '资金集中度前5行业成交额占两市总成交额比例的时序曲线，观察资金在行业间的集中与分散。' + CLOSING_SENTENCE],
  market_sector_share: ['行业成交占比数据图：', '全部行业成交额占比时序折线叠加对比，展示资金流向结构变化。' + CLOSING_SENTENCE],
  market_etf_close: ['行业ETF净值数据表：', '全市场纯行业类ETF（日均成交额>0.5亿，共116只）每日收盘数据查询，无任何推荐，默认按行业类别排序。以上为历史统计参考，不构成任何投资建议；历史不会简单重复，仅供参考。'],
  market_margin: ['融资统计(公开两融数据)：', '全市场融资余额时序曲线，辅以融资买入额与偿还额，展示市场融资资金水位。数据为交易所每日公开披露统计。'],
  sector_margin: ['行业融资对比图：', '行业融资余额对比数据，统计口径：行业池样本股（非全市场个股）融资余额汇总，数据为交易所每日公开披露统计。' + CLOSING_SENTENCE],
  sector_etf_share: ['行业ETF份额表：', '行业对应ETF份额变化叠加，展示行业资金规模历史水平。数据为交易所每日公开披露统计。' + CLOSING_SENTENCE],
  sector_chip: ['行业筹码资金图：', '行业筹码 + 资金组合全景图，主图包含筹码量集中区间带和行业指数，同时显示四个资金和筹码副图，行业筹码为成分股加权估算模型，非真实持仓台账，仅供参考。以上为历史统计数据，不构成任何预测或投资建议；']
};

var HEADER_BOX_STYLE = 'background:#161b22;border:1px solid #30363d;border-radius:6px;padding:10px 14px;' +
  'margin-bottom:10px;color:#c9d1d9;font-size:13px;line-height:1.7;';

function headerBox(titleHtml, textHtml) {
  return '<div class="factor-header-box" style="' + HEADER_BOX_STYLE + '"><b>' + titleHtml + '</b>' + textHtml + '</div>';
}

// Header markup of a card; the target name is data and is escaped.
function factorHeader(factorId, targetName) {
  var entry = FACTOR_HEADERS[factorId];
  if (!entry) return '';
  var title = entry[0] + (targetName ? '（' + escapeHtml(targetName) + '）' : '');
  return headerBox(title, entry[1]);
}

// ---------------------------------------------------------------------------
// Chart instances and the generic chart

var __chartInstances = {};
var compositeChartCache = {};

function clearCompositeChartCache() {
  Object.keys(compositeChartCache).forEach(function (k) { delete compositeChartCache[k]; });
}

function disposeChart(id) {
  var chart = __chartInstances[id];
  delete __chartInstances[id];
  if (chart && !chart.isDisposed()) chart.dispose();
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
    if (chart && !chart.isDisposed()) chart.dispose();
  });
  Object.keys(__chartInstances).forEach(function (id) {
    var chart = __chartInstances[id];
    if (!chart || chart.isDisposed()) delete __chartInstances[id];
  });
}

window.addEventListener('resize', function () {
  Object.keys(__chartInstances).forEach(function (id) {
    var chart = __chartInstances[id];
    if (chart && !chart.isDisposed()) chart.resize();
  });
});

var GENERIC_PALETTE = ['#58a6ff', '#f0883e', '#3fb950', '#f85149', '#a371f7', '#79c0ff', '#d2a8ff', '#56d364'];

function genericChartRender(containerId, record, factor) {
  var el = document.getElementById(containerId);
  if (!el || !record || typeof echarts === 'undefined') return null;
  var fac = factor || null;
  if (!fac) {
    var m = /^deck-echarts-(\d+)$/.exec(containerId);
    var navSel = m && window.__factorLib ? window.__factorLib.navSelection(Number(m[1])) : null;
    if (navSel) fac = findFactor(navSel.factor_id);
  }
  var fid = fac && fac.id ? String(fac.id) : String(record.func_id || '');
  var elasticity = fid.indexOf('sector_elasticity') >= 0;

  disposeChart(containerId);
  var dpr = Math.max(window.devicePixelRatio || 1, 1.5);
  var chart = echarts.init(el, 'dark', { devicePixelRatio: dpr });
  __chartInstances[containerId] = chart;

  var labels = Array.isArray(record.x_axis) ? record.x_axis : (Array.isArray(record.xAxis) ? record.xAxis : []);
  var source = Array.isArray(record.series) ? record.series : [];
  var colors = source.map(function (s, i) {
    var own = fac && Array.isArray(fac.y_axis_colors) ? fac.y_axis_colors[i] : '';
    return own || (s && s.color) || GENERIC_PALETTE[i % GENERIC_PALETTE.length];
  });
  var n = labels.length;
  var step = Math.max(1, Math.ceil(n / 8));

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
        showMaxLabel: true,
        interval: function (i) { return i === 0 || i === n - 1 || i % step === 0; }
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

// ---------------------------------------------------------------------------
// The workspace

var __ovnCfg = null;
var __ovnIdxWl = [];
var __ovnSecWl = [];
var __cardSig = '';
var __cardSigAt = 0;
var __rbAt = 0;
var __rotTry = {};
var __rotHeal = null;

(function () {
  'use strict';

  var CLOSING = CLOSING_SENTENCE;
  var WARNING_LINE = '⚠️ 历史统计参考，不构成预测。历史不会简单重复，仅供参考。';

  // Which view draws a card, first matching row wins. A row whose view is not
  // part of this page falls through to the generic chart of the chart record.
  // show: what a later show of the card does (see switchChart).
  var VIEW_ROWS = [
    { key: 'monthly_calendar', bar: '#a371f7', renderer: 'mcRender', call: 'table', table: 'deck-mc-',
      loading: '历史表现月份表数据加载中...', show: 'whileLoading', showText: '历史表现月份表数据加载中',
      test: function (id, ct) { return ct === 'monthly_calendar_table' || id.indexOf('monthly_calendar') >= 0; } },
    { key: 'sector_share', bar: '#3fb950', renderer: 'shRender', call: 'chartTable', chart: 'deck-sh-', height: 320,
      table: 'deck-sh-table-', loading: '行业成交占比数据加载中...', show: 'unregistered',
      test: function (id, ct) { return ct === 'sector_share_line' || id.indexOf('sector_share') >= 0; } },
    { key: 'margin', bar: '#f0883e', renderer: 'mgRender', call: 'chartTable', chart: 'deck-mg-', height: 320,
      table: 'deck-mg-table-', loading: '融资统计加载中...', show: 'unregistered',
      test: function (id) { return id.indexOf('margin') >= 0; } },
    { key: 'sector_chip', bar: '#58a6ff', renderer: 'chipRender', call: 'chartTable', chart: 'deck-cp-', height: 360,
      table: 'deck-cp-table-', loading: '筹码资金数据加载中...', show: 'unregistered',
      test: function (id) { return id.indexOf('sector_chip') >= 0; } },
    { key: 'sector_etf_share', bar: '#58a6ff', renderer: 'esRender', call: 'chartTable', chart: 'deck-es-', height: 340,
      table: 'deck-es-table-', loading: 'ETF份额数据加载中...', show: 'unregistered',
      test: function (id) { return id.indexOf('sector_etf_share') >= 0; } },
    { key: 'etf', bar: '#58a6ff', renderer: 'erRender', call: 'table', table: 'deck-etf-', plain: 'headerTable',
      loading: '行业ETF净值数据表数据加载中...', show: 'etf',
      test: function (id) { return id.indexOf('etf') >= 0; } },
    { key: 'sector_concentration', bar: '#3fb950', renderer: 'ccRender', call: 'chartTable', chart: 'deck-cc-', height: 320,
      table: 'deck-cc-table-', loading: '行业资金集中度数据加载中...', show: 'unregistered',
      test: function (id) { return id.indexOf('sector_concentration') >= 0; } },
    { key: 'wave_band', bar: '#a371f7', renderer: 'waveBandRender', call: 'table', table: 'deck-waveband-', plain: 'chartBody',
      loading: '波段统计数据加载中...', show: 'waveband',
      test: function (id, ct) { return ct === 'wave_band_table' || id.indexOf('wave_band') >= 0; } },
    { key: 'capital_flow', bar: '#58a6ff', renderer: 'capitalFlowRender', call: 'chartTable', chart: 'deck-capitalflow-chart-',
      height: 320, table: 'deck-capitalflow-table-', loading: '资金体量数据加载中...', show: 'always',
      test: function (id, ct) { return ct === 'capital_flow_composite' || id.indexOf('capital_flow') >= 0; } },
    { key: 'sector_deviation', bar: '#58a6ff', renderer: 'deviationRender', call: 'table', table: 'deck-sd-', plain: 'headerTable',
      loading: '行业成交额偏离数据加载中...', show: 'whileLoading', showText: '行业成交额偏离数据加载中',
      test: function (id, ct) { return ct === 'sector_deviation_table' || id.indexOf('sector_deviation') >= 0; } },
    { key: 'index_distortion', bar: '#bc8cff', renderer: 'distortionRender', call: 'chartTable',
      chart: 'deck-indexdistortion-chart-', height: 320, table: 'deck-indexdistortion-table-',
      loading: '指数失真数据加载中...', show: 'always',
      test: function (id, ct) { return ct === 'index_distortion_table' || id.indexOf('index_distortion') >= 0; } },
    { key: 'calendar', renderer: 'calendarRender', call: 'calendar', box: 'deck-calendar-', show: 'calendarEmpty',
      test: function (id, ct) { return ct === 'calendar'; } },
    { key: 'rotation', bar: '#3fb950', renderer: 'rotationRender', call: 'table', table: 'deck-table-',
      loading: '表格数据加载中...', show: 'whileLoading', showText: '表格数据加载中', everyCard: true,
      test: function (id) { return id.indexOf('rotation') >= 0; } },
    { key: 'index_tendency', bar: '#58a6ff', renderer: 'tendencyRender', call: 'chartTable', chart: 'deck-echarts-', height: 320,
      table: 'deck-table-', loading: '分析数据加载中...', show: 'always',
      header: function () { return ['指数叠加对比图', '以选定时间起始日为基准，对比展示同一时段内各指数的相对强弱。' + CLOSING]; },
      test: function (id) { return id === 'index_tendency'; } },
    { key: 'sector_position', bar: '#58a6ff', renderer: 'positionRender', call: 'chartTable', chart: 'deck-echarts-', height: 320,
      table: 'deck-table-', loading: '分析数据加载中...', show: 'rebuild',
      header: function () { return ['行业叠加对比图', '以选定时间起始日为基准，对比展示同一时段内各行业的相对强弱。' + CLOSING]; },
      test: function (id) { return id === 'sector_position'; } },
    { key: 'sector_heat', bar: '#58a6ff', renderer: 'sectorHeatRender', call: 'chartTable', chart: 'deck-echarts-', height: 320,
      table: 'deck-table-', loading: '分析数据加载中...', show: 'rebuild', header: heatHeader,
      test: function (id) { return id === 'sector_heat'; } },
    { key: 'index_heat', bar: '#58a6ff', renderer: 'indexHeatRender', call: 'chartTableFactor', chart: 'deck-echarts-', height: 320,
      table: 'deck-table-', loading: '分析数据加载中...', show: 'rebuild', everyCard: true, header: heatHeader,
      test: function (id) { return id === 'index_heat'; } },
    { key: 'sector_elasticity', bar: '#58a6ff', renderer: 'elasticitySummaryRender', call: 'elasticity', chart: 'deck-echarts-',
      height: 260, table: 'deck-elasticity-summary-', loading: '📊 正在计算趋势...', show: 'rebuild',
      test: function (id) { return id === 'sector_elasticity'; } }
  ];

  var GENERIC_ROW = { key: 'generic', renderer: null, call: 'generic', chart: 'deck-echarts-', show: 'generic' };

  // Prefixes of the elements that hold a view's table; the heal timer and the
  // rebuild check look at these.
  var TABLE_PREFIXES = ['deck-table-', 'deck-mc-', 'deck-etf-', 'deck-waveband-', 'deck-sd-', 'deck-cp-table-',
    'deck-cc-table-', 'deck-sh-table-', 'deck-capitalflow-table-', 'deck-indexdistortion-table-', 'deck-mg-table-',
    'deck-es-table-'];

  function heatHeader(sel) {
    return ['成交金额通道图（' + escapeHtml(sel.target_name || sel.target_id || '') + '）',
      '将成交额数据和长期轨迹数据叠加，直观展示资金的历史高低水平。' + CLOSING];
  }

  var state = {
    selections: [],     // of the last generation
    stored: [],         // records as fetched, per card
    loadedSelections: [], // the selections the stored records belong to
    current: 0,
    navSelections: [],
    range: null,
    defaultRange: '1y',
    defaultRangePromise: null,
    loadGen: 0,         // newest batch request; older answers are dropped
    buildGen: 0,        // newest card build; older delayed starts are dropped
    cardGen: {},        // per card: newest body build
    libraryGen: 0,      // newest catalogue load
    spinnerTimer: null
  };

  function $(id) { return document.getElementById(id); }

  function make(tag, className, text) {
    var el = document.createElement(tag);
    if (className) el.className = className;
    if (text !== undefined && text !== null) el.textContent = text;
    return el;
  }

  function deepCopy(value) {
    return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
  }

  function storageGet(key) {
    try { return localStorage.getItem(key); } catch (e) { return null; }
  }

  function storageSet(key, value) {
    try { localStorage.setItem(key, value); } catch (e) { /* ignore */ }
  }

  function storageRemove(key) {
    try { localStorage.removeItem(key); } catch (e) { /* ignore */ }
  }

  function savedSelectionKey() {
    var user = 'default';
    try {
      var u = JSON.parse(storageGet('ovn_user') || 'null');
      if (u && u.username) user = String(u.username);
    } catch (e) { user = 'default'; }
    return 'ovn_saved_selection_' + user;
  }

  function libraryBoxes(kind) {
    var host = $('deck-factor-library');
    if (!host) return [];
    return Array.prototype.slice.call(host.querySelectorAll('input.' + kind + '-checkbox'));
  }

  // Boxes are matched by their data attributes, never by a selector built from a name.
  function findBox(kind, group, name) {
    var attr = kind === 'factor' ? 'factor' : 'target';
    var boxes = libraryBoxes(kind);
    for (var i = 0; i < boxes.length; i++) {
      if (boxes[i].dataset.group === group && boxes[i].dataset[attr] === name) return boxes[i];
    }
    return null;
  }

  // ---- library -----------------------------------------------------------

  var PENTAGON_GROUPS = ['core_index', 'sector_analysis', 'market_overall'];

  function groupIcon(group) {
    if (PENTAGON_GROUPS.indexOf(group.id) >= 0) {
      var ns = 'http://www.w3.org/2000/svg';
      var svg = document.createElementNS(ns, 'svg');
      svg.setAttribute('viewBox', '0 0 64 64');
      svg.setAttribute('width', '22');
      svg.setAttribute('height', '22');
      svg.setAttribute('class', 'deck-factor-group-icon');
      var path = document.createElementNS(ns, 'path');
      path.setAttribute('d', 'M10 20 L40 20 L54 32 L40 44 L10 44 Z');
      path.setAttribute('fill', '#e74c3c');
      svg.appendChild(path);
      return svg;
    }
    return make('span', 'deck-factor-group-icon', group.icon || '📊');
  }

  function entryRow(kind, group, item, extraClass) {
    var row = make('div', 'deck-factor-item');
    var box = document.createElement('input');
    box.type = 'checkbox';
    box.id = (kind === 'factor' ? 'fct_' : 'tgt_') + group.id + '_' + item.id;
    box.className = kind === 'factor' ? 'factor-checkbox' + (extraClass ? ' ' + extraClass : '') : 'target-checkbox';
    box.dataset.group = group.id;
    box.dataset[kind === 'factor' ? 'factor' : 'target'] = item.id;
    var label = make('label', null, item.name);
    label.htmlFor = box.id;
    if (item.data_ready === false) {
      row.classList.add('disabled');
      box.disabled = true;
      label.appendChild(make('span', 'deck-factor-pending', '（待计算）'));
    }
    row.appendChild(box);
    row.appendChild(label);
    return row;
  }

  function visibleTargets(group) {
    var targets = Array.isArray(group.targets) ? group.targets : [];
    var wl = null;
    if (group.id === 'core_index' && __ovnIdxWl && __ovnIdxWl.length) wl = __ovnIdxWl;
    if (group.id === 'sector_analysis' && __ovnSecWl && __ovnSecWl.length) wl = __ovnSecWl;
    if (!wl) return targets;
    return targets.filter(function (t) { return wl.indexOf(t.id) >= 0; });
  }

  function renderLibrary(cfg) {
    var host = $('deck-factor-library');
    if (!host) return;
    host.textContent = '';
    (cfg.groups || []).forEach(function (group) {
      var block = make('div', 'deck-factor-group');
      var title = make('div', 'deck-factor-group-title');
      title.appendChild(groupIcon(group));
      title.appendChild(make('span', 'deck-factor-group-name', group.name));
      block.appendChild(title);
      var factors = Array.isArray(group.factors) ? group.factors : [];
      var targets = Array.isArray(group.targets) ? group.targets : [];
      if (group.layout === 'two_col' && targets.length) {
        var cols = make('div', 'deck-factor-two-col');
        var tcol = make('div', 'deck-factor-col target-col');
        tcol.appendChild(make('div', 'deck-factor-col-title', group.id === 'core_index' ? '选择指数' : '选择行业'));
        visibleTargets(group).forEach(function (t) { tcol.appendChild(entryRow('target', group, t)); });
        var fcol = make('div', 'deck-factor-col factor-col');
        fcol.appendChild(make('div', 'deck-factor-col-title', '选择视图'));
        factors.forEach(function (f) { fcol.appendChild(entryRow('factor', group, f)); });
        cols.appendChild(tcol);
        cols.appendChild(fcol);
        block.appendChild(cols);
      } else {
        var single = make('div', 'deck-factor-single-col');
        factors.forEach(function (f) { single.appendChild(entryRow('factor', group, f, 'single-factor')); });
        block.appendChild(single);
      }
      host.appendChild(block);
      host.appendChild(make('div', 'deck-factor-divider'));
    });
    host.appendChild(make('div', 'deck-factor-divider'));
  }

  function showLibraryError(text) {
    var host = $('deck-factor-library');
    if (!host) return;
    host.textContent = '';
    var line = make('div', 'deck-factor-error', '加载失败：' + text);
    line.style.color = '#f85149';
    host.appendChild(line);
  }

  function settle(promise) {
    return promise.then(function (body) { return { body: body }; }, function (err) { return { error: err }; });
  }

  function poolRank(p) {
    var r = Number(p && p.rank);
    return r ? r : 999;
  }

  async function loadFactorConfig() {
    var gen = ++state.libraryGen;
    var replies = await Promise.all([
      settle(apiFetch('/api/v1/data/factor_display_config')),
      settle(apiFetch('/api/v1/data/sector_pools')),
      settle(apiFetch('/api/v1/data/display_settings'))
    ]);
    var cfgReply = replies[0];
    var cfgBody = cfgReply.body;
    if (cfgReply.error || !cfgBody || cfgBody.code !== 0 || !cfgBody.data) {
      var text = (cfgReply.error && cfgReply.error.message) || (cfgBody && cfgBody.message) || '加载失败';
      if (gen === state.libraryGen) showLibraryError(text);
      throw new Error(text);
    }
    var cfg = cfgBody.data;
    if (!Array.isArray(cfg.groups)) cfg.groups = [];
    // A newer load is already under way: it renders, this one only answers.
    if (gen !== state.libraryGen) return cfg;

    var idxWl = [];
    var secWl = [];
    var settings = replies[2].body;
    if (settings && settings.code === 0 && settings.data) {
      var s = settings.data;
      if (Array.isArray(s.index_whitelist) && s.index_whitelist.length) cfg._idxWhitelist = s.index_whitelist;
      if (Array.isArray(s.index_whitelist)) idxWl = s.index_whitelist.map(String);
      if (Array.isArray(s.sector_whitelist)) secWl = s.sector_whitelist.map(String);
    }
    __ovnIdxWl = idxWl;
    __ovnSecWl = secWl;

    var pools = replies[1].body;
    if (pools && pools.code === 0 && pools.data && Array.isArray(pools.data.pools)) {
      var list = pools.data.pools.map(function (p, i) { return { p: p, i: i }; });
      list.sort(function (a, b) { return poolRank(a.p) - poolRank(b.p) || a.i - b.i; });
      cfg.groups.forEach(function (g) {
        if (g.id !== 'sector_analysis') return;
        g.targets = list.map(function (e) {
          return { id: e.p.name, name: e.p.name, code: e.p.code, type: e.p.type, rank: e.p.rank };
        });
      });
    }

    __ovnCfg = cfg;
    renderLibrary(cfg);
    if (restoreSelection()) setTimeout(applyFactors, 200);
    return cfg;
  }

  function restoreSelection() {
    try {
      var raw = storageGet(savedSelectionKey());
      if (!raw) return false;
      var saved = JSON.parse(raw);
      if (!saved || (!saved.factors && !saved.targets)) return false;
      var ticked = 0;
      // A view without data stays unticked: it would only draw an empty card.
      (Array.isArray(saved.factors) ? saved.factors : []).forEach(function (e) {
        var box = e && findBox('factor', String(e.group), String(e.factor));
        if (box && !box.disabled) { box.checked = true; ticked++; }
      });
      (Array.isArray(saved.targets) ? saved.targets : []).forEach(function (e) {
        var box = e && findBox('target', String(e.group), String(e.target));
        if (box && !box.disabled) { box.checked = true; ticked++; }
      });
      if (!ticked) return false;
      var keep = $('save-selection-checkbox');
      if (keep) keep.checked = true;
      return true;
    } catch (e) {
      return false;
    }
  }

  // ---- selections ----------------------------------------------------------

  function tickedSet(kind) {
    var attr = kind === 'factor' ? 'factor' : 'target';
    var set = {};
    libraryBoxes(kind).forEach(function (box) {
      if (box.checked) set[box.dataset.group + '\u0000' + box.dataset[attr]] = true;
    });
    return set;
  }

  function collectSelections() {
    var cfg = __ovnCfg;
    if (!cfg || !Array.isArray(cfg.groups)) return [];
    var tickedFactors = tickedSet('factor');
    var tickedTargets = tickedSet('target');
    var out = [];
    cfg.groups.forEach(function (g) {
      var T = visibleTargets(g).filter(function (t) { return tickedTargets[g.id + '\u0000' + t.id]; });
      var F = (g.factors || []).filter(function (f) { return tickedFactors[g.id + '\u0000' + f.id]; });
      var base = function (f) {
        return { factor_id: f.id, factor_name: f.name, group_name: g.name, group_id: g.id };
      };
      if (g.layout === 'single' || !T.length) {
        F.forEach(function (f) {
          var s = base(f);
          s.target_id = '';
          s.target_name = '';
          s.display_mode = f.display_mode || 'independent';
          s.target_ids = [];
          out.push(s);
        });
        return;
      }
      F.forEach(function (f) {
        if (f.display_mode === 'overlay') {
          var s = base(f);
          s.target_id = '__overlay__';
          s.target_name = T.length + (g.id === 'core_index' ? '指数' : '行业') + '叠加图';
          s.display_mode = 'overlay';
          s.target_ids = T.map(function (t) { return t.id; });
          s.target_names = T.map(function (t) { return t.name; });
          out.push(s);
          return;
        }
        T.forEach(function (t) {
          var s = base(f);
          s.target_id = t.id;
          s.target_name = t.name;
          s.display_mode = 'independent';
          s.target_ids = [t.id];
          out.push(s);
        });
      });
    });
    return out;
  }

  function saveSelection() {
    var factors = libraryBoxes('factor').filter(function (b) { return b.checked; })
      .map(function (b) { return { group: b.dataset.group, factor: b.dataset.factor }; });
    var targets = libraryBoxes('target').filter(function (b) { return b.checked; })
      .map(function (b) { return { group: b.dataset.group, target: b.dataset.target }; });
    storageSet(savedSelectionKey(), JSON.stringify({ factors: factors, targets: targets, saved_at: new Date().toISOString() }));
  }

  // ---- spinner and error overlay ------------------------------------------

  function spinner() {
    var view = $('deck-result-view');
    var el = $('chart-loading-spinner');
    if (!el && view) {
      el = make('div', 'chart-loading-spinner');
      el.id = 'chart-loading-spinner';
      el.appendChild(make('div', 'chart-loading-ring'));
      el.appendChild(make('div', 'chart-loading-text', '图表加载中...'));
      el.style.display = 'none';
      view.appendChild(el);
    }
    return el;
  }

  function armSpinner() {
    var el = spinner();
    if (state.spinnerTimer) clearTimeout(state.spinnerTimer);
    state.spinnerTimer = setTimeout(function () {
      state.spinnerTimer = null;
      if (el) el.style.display = 'flex';
    }, 1000);
  }

  function hideSpinner() {
    if (state.spinnerTimer) clearTimeout(state.spinnerTimer);
    state.spinnerTimer = null;
    var el = $('chart-loading-spinner');
    if (el) el.style.display = 'none';
  }

  function showLoadError() {
    var view = $('deck-result-view');
    if (!view) return;
    var el = $('chart-load-error');
    if (!el) {
      el = make('div', 'chart-load-error', '图表数据加载失败');
      el.id = 'chart-load-error';
      view.appendChild(el);
    }
    el.style.display = 'flex';
  }

  function removeLoadError() {
    var el = $('chart-load-error');
    if (el && el.parentNode) el.parentNode.removeChild(el);
  }

  // ---- generating ----------------------------------------------------------

  function fetchDefaultRange() {
    if (!state.defaultRangePromise) {
      state.defaultRangePromise = fetch('/api/v1/data/default_chart_time_range', { cache: 'no-store' })
        .then(function (resp) { return resp.json(); })
        .then(function (body) {
          if (body && body.code === 0 && body.data && body.data.default_time_range) {
            state.defaultRange = String(body.data.default_time_range);
          }
          return state.defaultRange;
        }, function () { return state.defaultRange; });
    }
    return state.defaultRangePromise;
  }

  function pickRange(selections) {
    return fetchDefaultRange().then(function (def) {
      if (isRangeKey(def)) return def;
      var own = selections.length ? factorDefaultRange(selections[0].factor_id) : null;
      if (isRangeKey(own)) return own;
      return '2y';
    });
  }

  function setRange(key) {
    state.range = key;
    window.currentTimeRange = key;
    storageRemove('ovn_chart_time_range');
    var select = $('deck-top-time-range');
    if (select) select.value = key;
  }

  function applyFactors() {
    var selections = collectSelections();
    if (!selections.length) {
      notify('请至少选择一个因子', 'warning');
      return;
    }
    var keep = $('save-selection-checkbox');
    if (keep && keep.checked) {
      try { saveSelection(); } catch (e) { /* storage errors are not the user's concern */ }
    }
    state.selections = selections;
    var empty = $('deck-empty-state');
    if (empty) empty.style.display = 'none';
    var view = $('deck-result-view');
    if (view) view.classList.add('visible');
    armSpinner();
    buildNavigation(selections);

    var gen = ++state.loadGen;
    if (!state.range) {
      pickRange(selections).then(function (key) {
        if (gen !== state.loadGen) return;
        if (!state.range) setRange(key);
        loadCharts(gen, selections);
      });
    } else {
      loadCharts(gen, selections);
    }
  }

  async function loadCharts(gen, selections) {
    var records = null;
    try {
      records = await ChartDataService.loadFactorCharts(selections);
    } catch (e) {
      records = null;
    }
    if (gen !== state.loadGen) return;
    hideSpinner();
    if (!Array.isArray(records) || !records.length) {
      showLoadError();
      return;
    }
    if (state.current >= selections.length) state.current = 0;
    state.stored = records.map(deepCopy);
    state.loadedSelections = selections;
    var key = state.range;
    renderCards(state.stored.map(function (r) { return cutToRange(r, key); }), selections);
    removeLoadError();
  }

  // ---- navigation ----------------------------------------------------------

  function buildNavigation(selections) {
    state.navSelections = selections.slice();
    var list = $('deck-chart-nav-list');
    if (!list) return;
    list.textContent = '';
    var categories = [];
    selections.forEach(function (sel, index) {
      var catName = sel.group_name || '其他';
      var cat = null;
      for (var i = 0; i < categories.length; i++) if (categories[i].name === catName) cat = categories[i];
      if (!cat) {
        cat = { name: catName, factors: [] };
        categories.push(cat);
      }
      var facName = sel.factor_name || '未知因子';
      var fac = null;
      for (var j = 0; j < cat.factors.length; j++) if (cat.factors[j].name === facName) fac = cat.factors[j];
      if (!fac) {
        fac = { name: facName, items: [] };
        cat.factors.push(fac);
      }
      fac.items.push(index);
    });

    categories.forEach(function (cat, c) {
      var group = make('div', 'deck-chart-nav-group deck-chart-nav-category');
      var header = make('div', 'deck-chart-nav-group-header category-header');
      header.id = 'nav-cat-' + c;
      header.appendChild(make('span', 'group-arrow', '>'));
      header.appendChild(make('span', 'group-name category-name', cat.name));
      var content = make('div', 'deck-chart-nav-group-content');
      content.id = 'nav-cat-content-' + c;
      header.addEventListener('click', function () { toggleNavGroup(header.id, content.id); });
      cat.factors.forEach(function (fac, f) {
        var fgroup = make('div', 'deck-chart-nav-group deck-chart-nav-factor');
        var fheader = make('div', 'deck-chart-nav-group-header factor-header');
        fheader.id = 'nav-cat-' + c + '-factor-' + f;
        fheader.appendChild(make('span', 'group-arrow', '>'));
        fheader.appendChild(make('span', 'group-name factor-name', fac.name));
        var fcontent = make('div', 'deck-chart-nav-group-content');
        fcontent.id = 'nav-cat-content-' + c + '-factor-content-' + f;
        fheader.addEventListener('click', function () { toggleNavGroup(fheader.id, fcontent.id); });
        fac.items.forEach(function (index) {
          var sel = selections[index];
          var item = make('div', 'deck-chart-nav-item' + (index === state.current ? ' active' : ''));
          item.dataset.index = String(index);
          item.appendChild(make('span', 'item-arrow', '>'));
          item.appendChild(make('span', 'name', sel.target_name || sel.factor_name || ''));
          item.addEventListener('click', function () { switchChart(index); });
          fcontent.appendChild(item);
        });
        fgroup.appendChild(fheader);
        fgroup.appendChild(fcontent);
        content.appendChild(fgroup);
      });
      group.appendChild(header);
      group.appendChild(content);
      list.appendChild(group);
    });
  }

  function toggleNavGroup(headerId, contentId) {
    var h = $(headerId);
    var c = $(contentId);
    if (h) h.classList.toggle('collapsed');
    if (c) c.classList.toggle('collapsed');
  }

  function markNavigation(index) {
    var list = $('deck-chart-nav-list');
    if (!list) return;
    Array.prototype.forEach.call(list.querySelectorAll('.deck-chart-nav-item'), function (item) {
      item.classList.toggle('active', Number(item.dataset.index) === index);
    });
  }

  // ---- cards -----------------------------------------------------------------

  function rendererOf(row) {
    if (!row.renderer) return null;
    var fn = window[row.renderer];
    return typeof fn === 'function' ? fn : null;
  }

  function rowFor(record, sel) {
    var id = String((sel && sel.factor_id) || '');
    var ct = String((record && record.chart_type) || '');
    for (var i = 0; i < VIEW_ROWS.length; i++) {
      var row = VIEW_ROWS[i];
      if (row.test(id, ct)) return rendererOf(row) ? row : GENERIC_ROW;
    }
    return GENERIC_ROW;
  }

  function cardSignature(records, selections) {
    var parts = records.map(function (r, n) {
      var s = selections[n] || {};
      return [n, s.factor_id, s.target_name, s.target_id, s.display_mode, (s.target_ids || []).join(',')].join('~');
    });
    parts.push('rt=' + window.currentTimeRange);
    parts.push('ct=' + records.map(function (r) { return (r && (r.chart_type || r.func_name)) || ''; }).join('|'));
    return parts.join('|');
  }

  function cardsOf(content) {
    return Array.prototype.filter.call(content.children, function (el) {
      return el.classList && el.classList.contains('deck-chart-card');
    });
  }

  function tableContainers(root) {
    return Array.prototype.filter.call(root.querySelectorAll('[id]'), function (el) {
      return TABLE_PREFIXES.some(function (p) { return el.id.indexOf(p) === 0; });
    });
  }

  function canSkipRebuild(sig, records, selections, content) {
    if (sig !== __cardSig) return false;
    var cards = cardsOf(content);
    if (cards.length !== records.length) return false;
    for (var n = 0; n < records.length; n++) {
      var card = $('deck-chart-card-' + n);
      if (!card || card.getAttribute('data-fid') !== String(selections[n].factor_id)) return false;
    }
    for (var i = 0; i < cards.length; i++) {
      var chartEl = cards[i].querySelector('.echarts-container');
      if (chartEl && !chartEl.querySelector('canvas') && !chartEl.firstChild) return false;
    }
    if (Date.now() - __rbAt > 600) {
      var stuck = tableContainers(content).some(function (el) { return (el.textContent || '').indexOf('加载中') >= 0; });
      if (stuck) return false;
    }
    return true;
  }

  function showOnlyCard(index) {
    var content = $('deck-chart-content');
    if (!content) return;
    cardsOf(content).forEach(function (card) {
      card.style.display = card.id === 'deck-chart-card-' + index ? 'block' : 'none';
    });
  }

  function headerFor(row, sel) {
    if (row.header) {
      var h = row.header(sel);
      return headerBox(h[0] + '：', h[1]);
    }
    return factorHeader(sel.factor_id, sel.target_name);
  }

  function sectionRule(color) {
    var rule = make('div', 'deck-section-rule');
    var bar = make('span', 'deck-section-bar');
    bar.style.background = color || '#58a6ff';
    rule.appendChild(bar);
    rule.appendChild(make('span', 'deck-section-text', '统计数据明细'));
    return rule;
  }

  function loadingBox(id, text) {
    var el = make('div', 'deck-table-container');
    el.id = id;
    el.appendChild(make('div', 'deck-table-loading', text));
    return el;
  }

  function chartBox(id, height) {
    var el = make('div', 'echarts-container');
    el.id = id;
    el.style.height = height + 'px';
    el.style.width = '100%';
    return el;
  }

  function genericChartHeight() {
    return Math.max(320, (window.innerHeight || 900) - 260);
  }

  // The body of card n for its row; the card element itself stays.
  function buildCardBody(card, row, n, sel) {
    disposeChartsWithin(card);
    card.textContent = '';
    state.cardGen[n] = (state.cardGen[n] || 0) + 1;
    card.__gen = state.cardGen[n];
    if (row.call === 'generic') {
      var body = make('div', 'chart-body');
      body.appendChild(chartBox('deck-echarts-' + n, genericChartHeight()));
      card.appendChild(body);
      return;
    }
    if (row.call === 'calendar') {
      var cal = make('div', 'calendar-container');
      cal.id = row.box + n;
      card.appendChild(cal);
      return;
    }
    var headerHtml = headerFor(row, sel);
    var view = make('div', row.plain === 'chartBody' ? 'chart-body' : 'composite-view');
    if (headerHtml) {
      var holder = make('div', 'deck-card-header');
      holder.innerHTML = headerHtml;
      view.appendChild(holder);
    }
    if (row.plain === 'chartBody') {
      var gap = make('div');
      gap.style.height = '12px';
      view.appendChild(gap);
      view.appendChild(loadingBox(row.table + n, row.loading));
      card.appendChild(view);
      return;
    }
    if (row.plain === 'headerTable') {
      view.appendChild(loadingBox(row.table + n, row.loading));
      card.appendChild(view);
      return;
    }
    if (row.chart) view.appendChild(chartBox(row.chart + n, row.height));
    view.appendChild(sectionRule(row.bar));
    view.appendChild(make('div', 'deck-warning-line', WARNING_LINE));
    view.appendChild(loadingBox(row.table + n, row.loading));
    card.appendChild(view);
  }

  function runRow(row, n, sel, record) {
    var chartId = row.chart ? row.chart + n : null;
    var tableId = row.table ? row.table + n : null;
    if (row.call === 'generic') {
      genericChartRender('deck-echarts-' + n, record, findFactor(sel.factor_id));
      return;
    }
    var fn = rendererOf(row);
    if (!fn) return;
    switch (row.call) {
      case 'table': fn(tableId, sel); break;
      case 'chartTable': fn(chartId, tableId, sel); break;
      case 'chartTableFactor': fn(chartId, tableId, sel, sel.factor_id); break;
      case 'calendar': fn(row.box + n, sel, record); break;
      case 'elasticity':
        genericChartRender(chartId, record, findFactor(sel.factor_id));
        fn(tableId, record, sel);
        break;
      default: break;
    }
  }

  // Starts a view 50 ms on, unless the card was rebuilt in the meantime.
  function startLater(row, n, sel, getRecord) {
    var build = state.buildGen;
    var body = state.cardGen[n];
    setTimeout(function () {
      if (build !== state.buildGen || body !== state.cardGen[n]) return;
      try { runRow(row, n, sel, getRecord()); } catch (e) { /* one view failing leaves the others */ }
    }, 50);
  }

  function renderCards(records, selections) {
    var content = $('deck-chart-content');
    if (!content || !Array.isArray(records)) return;
    var sig = cardSignature(records, selections);
    if (canSkipRebuild(sig, records, selections, content)) {
      state.navSelections = selections.slice();
      showOnlyCard(state.current);
      __cardSigAt = Date.now();
      return;
    }
    __cardSig = sig;
    __cardSigAt = Date.now();
    __rbAt = __cardSigAt;
    disposeAllCharts();
    disposeChartsWithin(content);
    clearCompositeChartCache();
    Array.prototype.slice.call(content.children).forEach(function (el) {
      if (!el.classList.contains('deck-top-params-bar')) content.removeChild(el);
    });
    var bar = content.querySelector('.deck-top-params-bar');
    if (bar && content.firstChild !== bar) content.insertBefore(bar, content.firstChild);
    __rotTry = {};
    if (state.current >= records.length) state.current = 0;
    state.buildGen++;
    state.cardGen = {};
    state.navSelections = selections.slice();

    records.forEach(function (record, n) {
      var sel = selections[n] || {};
      var row = rowFor(record, sel);
      var card = make('div', 'deck-chart-card');
      card.id = 'deck-chart-card-' + n;
      card.setAttribute('data-fid', String(sel.factor_id || ''));
      card.__fac = sel;
      card.__row = row;
      card.style.minHeight = Math.max(0, (window.innerHeight || 0) - 200) + 'px';
      card.style.width = '100%';
      card.style.display = n === state.current ? 'block' : 'none';
      content.appendChild(card);
      buildCardBody(card, row, n, sel);
      if (n === state.current || row.everyCard) {
        startLater(row, n, sel, function () { return record; });
      }
    });

    var build = state.buildGen;
    setTimeout(function () {
      if (build !== state.buildGen) return;
      Object.keys(__chartInstances).forEach(function (id) {
        var chart = __chartInstances[id];
        if (chart && !chart.isDisposed()) chart.resize();
      });
      markNavigation(state.current);
    }, 100);
  }

  function storedCut(n, key) {
    var stored = state.stored[n];
    return stored ? cutToRange(stored, key) : null;
  }

  function isRegistered(id) {
    var chart = __chartInstances[id];
    return !!(chart && !chart.isDisposed());
  }

  function switchChart(index) {
    var n = Number(index);
    var content = $('deck-chart-content');
    if (!content || !isFinite(n)) return;
    showOnlyCard(n);
    markNavigation(n);
    state.current = n;
    var card = $('deck-chart-card-' + n);
    var record = state.stored[n];
    var sel = card ? card.__fac : null;
    if (card && record && sel) {
      var select = $('deck-top-time-range');
      if (select) {
        var locked = record.chart_type === 'wave_band_table';
        select.disabled = locked;
        select.style.opacity = locked ? '0.5' : '';
        select.style.cursor = locked ? 'not-allowed' : '';
      }
      var row = card.__row || GENERIC_ROW;
      var viewRecord = function () { return storedCut(n, window.currentTimeRange || '6m'); };
      var chartId = row.chart ? row.chart + n : null;
      var table = row.table ? $(row.table + n) : null;
      var tableText = table ? table.textContent || '' : '';
      switch (row.show) {
        case 'always':
          runRow(row, n, sel, viewRecord());
          break;
        case 'waveband':
          if (table && !table.querySelector('table')) runRow(row, n, sel, viewRecord());
          break;
        case 'whileLoading':
          if (tableText.indexOf(row.showText) >= 0) runRow(row, n, sel, viewRecord());
          break;
        case 'calendarEmpty':
          var box = $(row.box + n);
          if (box && !box.firstChild) runRow(row, n, sel, viewRecord());
          break;
        case 'unregistered':
          if (!isRegistered(chartId)) runRow(row, n, sel, viewRecord());
          break;
        case 'etf':
          if (!isRegistered('deck-etf-' + n)) runRow(row, n, sel, viewRecord());
          break;
        case 'rebuild':
          buildCardBody(card, row, n, sel);
          startLater(row, n, sel, viewRecord);
          break;
        default:
          if ($('deck-echarts-' + n) && !isRegistered('deck-echarts-' + n)) {
            genericChartRender('deck-echarts-' + n, viewRecord(), findFactor(sel.factor_id));
          }
          break;
      }
    }
    setTimeout(function () {
      var chart = __chartInstances['deck-echarts-' + n];
      if (chart && !chart.isDisposed()) chart.resize();
    }, 100);
  }

  function onRangeChange() {
    var select = $('deck-top-time-range');
    if (!select) return;
    state.range = select.value;
    window.currentTimeRange = select.value;
    storageRemove('ovn_chart_time_range');
    clearCompositeChartCache();
    try {
      if (state.stored.length && state.selections.length) {
        var key = state.range;
        renderCards(state.stored.map(function (r) { return cutToRange(r, key); }), state.loadedSelections);
      }
    } catch (e) { /* the previous cards stay */ }
  }

  function onRefresh() {
    if (state.selections.length) applyFactors();
  }

  // ---- clearing ------------------------------------------------------------

  function closeConfirm() {
    var overlay = $('confirm-dialog-overlay');
    if (overlay && overlay.parentNode) overlay.parentNode.removeChild(overlay);
  }

  function clearEverything() {
    libraryBoxes('factor').concat(libraryBoxes('target')).forEach(function (b) { b.checked = false; });
    state.loadGen++;
    state.buildGen++;
    state.selections = [];
    state.stored = [];
    state.loadedSelections = [];
    state.navSelections = [];
    state.current = 0;
    hideSpinner();
    var list = $('deck-chart-nav-list');
    if (list) list.textContent = '';
    disposeAllCharts();
    var content = $('deck-chart-content');
    if (content) disposeChartsWithin(content);
    __cardSig = '';
    var empty = $('deck-empty-state');
    if (empty) empty.style.display = 'flex';
    var view = $('deck-result-view');
    if (view) view.classList.remove('visible');
    storageRemove(savedSelectionKey());
  }

  function clearAllSelections() {
    closeConfirm();
    var overlay = make('div', 'factor-modal-overlay');
    overlay.id = 'confirm-dialog-overlay';
    var box = make('div', 'factor-modal');
    box.style.width = '400px';
    box.appendChild(make('div', 'factor-modal-title', '清空勾选'));
    box.appendChild(make('div', 'factor-modal-body', '确定要清空所有勾选吗？'));
    var buttons = make('div', 'factor-modal-buttons');
    var cancel = make('button', 'factor-modal-btn', '取消');
    cancel.type = 'button';
    cancel.id = 'confirm-dialog-cancel';
    var ok = make('button', 'factor-modal-btn primary', '确定');
    ok.type = 'button';
    ok.id = 'confirm-dialog-ok';
    buttons.appendChild(cancel);
    buttons.appendChild(ok);
    box.appendChild(buttons);
    overlay.appendChild(box);
    cancel.addEventListener('click', closeConfirm);
    overlay.addEventListener('click', function (ev) { if (ev.target === overlay) closeConfirm(); });
    ok.addEventListener('click', function () {
      closeConfirm();
      clearEverything();
    });
    document.body.appendChild(overlay);
  }

  // ---- sidebars and parameters ----------------------------------------------

  function isShown(el) {
    return el && el.style.display !== 'none' && !el.classList.contains('hidden');
  }

  function showPanel(el, show) {
    if (!el) return;
    el.classList.remove('hidden');
    el.style.display = show ? 'flex' : 'none';
  }

  function toggleSidebar() {
    var lib = $('deck-sidebar');
    var params = $('deck-params-sidebar');
    var libBtn = $('deck-btn-factor');
    var paramsBtn = $('deck-btn-params');
    if (!lib) return;
    if (!isShown(lib)) {
      showPanel(lib, true);
      if (libBtn) libBtn.classList.add('active');
      showPanel(params, false);
      if (paramsBtn) paramsBtn.classList.remove('active');
    } else {
      showPanel(lib, false);
      if (libBtn) libBtn.classList.remove('active');
    }
  }

  function toggleParamsSidebar() {
    var lib = $('deck-sidebar');
    var params = $('deck-params-sidebar');
    var libBtn = $('deck-btn-factor');
    var paramsBtn = $('deck-btn-params');
    if (!params) return;
    if (!isShown(params)) {
      showPanel(params, true);
      if (paramsBtn) paramsBtn.classList.add('active');
      showPanel(lib, false);
      if (libBtn) libBtn.classList.remove('active');
    } else {
      showPanel(params, false);
      if (paramsBtn) paramsBtn.classList.remove('active');
    }
  }

  function saveParameters() {
    var market = $('trading-market-select');
    var count = $('sector-display-count-select');
    if (market) storageSet('ovn_trading_market', market.value);
    if (count) storageSet('ovn_sector_display_count', count.value);
    loadFactorConfig().catch(function () { /* the library shows its own failure */ });
    var status = $('time-range-save-status');
    if (status) {
      status.textContent = '✓ 保存成功';
      status.style.color = '#3fb950';
      setTimeout(function () { status.textContent = ''; }, 3000);
    }
    storageRemove('ovn_chart_time_range');
  }

  // ---- heal ------------------------------------------------------------------

  // Table containers whose view is still loading or failed are tried again, at
  // most six times each and two per tick, while their card is on show.
  var HEAL_RENDERERS = [
    ['deck-table-', 'rotationRender', null, function (fid) { return fid.indexOf('rotation') >= 0; }],
    ['deck-mc-', 'mcRender', null],
    ['deck-etf-', 'erRender', null],
    ['deck-waveband-', 'waveBandRender', null],
    ['deck-sd-', 'deviationRender', null],
    ['deck-cp-table-', 'chipRender', 'deck-cp-'],
    ['deck-cc-table-', 'ccRender', 'deck-cc-'],
    ['deck-sh-table-', 'shRender', 'deck-sh-'],
    ['deck-capitalflow-table-', 'capitalFlowRender', 'deck-capitalflow-chart-'],
    ['deck-indexdistortion-table-', 'distortionRender', 'deck-indexdistortion-chart-'],
    ['deck-mg-table-', 'mgRender', 'deck-mg-'],
    ['deck-es-table-', 'esRender', 'deck-es-']
  ];

  function healTick() {
    try {
      var content = $('deck-chart-content');
      if (!content) return;
      var reruns = 0;
      tableContainers(content).forEach(function (el) {
        if (reruns >= 2) return;
        var text = el.textContent || '';
        if (text.indexOf('加载中') < 0 && text.indexOf('加载失败') < 0) {
          __rotTry[el.id] = 0;
          return;
        }
        var card = el.closest('.deck-chart-card');
        if (!card || card.style.display === 'none') return;
        var sel = card.__fac;
        if (!sel || !sel.factor_id) return;
        if ((__rotTry[el.id] || 0) >= 6) return;
        var entry = null;
        for (var i = 0; i < HEAL_RENDERERS.length; i++) {
          if (el.id.indexOf(HEAL_RENDERERS[i][0]) === 0) { entry = HEAL_RENDERERS[i]; break; }
        }
        if (!entry) return;
        if (entry[3] && !entry[3](String(sel.factor_id))) return;
        var fn = window[entry[1]];
        if (typeof fn !== 'function') return;
        __rotTry[el.id] = (__rotTry[el.id] || 0) + 1;
        reruns++;
        var suffix = el.id.slice(entry[0].length);
        try {
          if (entry[2]) fn(entry[2] + suffix, el.id, sel);
          else fn(el.id, sel);
        } catch (e) { /* tried again on a later tick */ }
      });
    } catch (e) { /* the heal never breaks the page */ }
  }

  // ---- binding ---------------------------------------------------------------

  function on(id, event, handler) {
    var el = $(id);
    if (el) el.addEventListener(event, handler);
  }

  function init() {
    if (storageGet('ovn_token')) {
      loadFactorConfig().catch(function () { /* shown in the library */ });
    }
    on('deck-confirm-btn', 'click', applyFactors);
    on('deck-sidebar-toggle', 'click', toggleSidebar);
    on('deck-btn-factor', 'click', toggleSidebar);
    on('deck-btn-params', 'click', toggleParamsSidebar);
    on('deck-params-sidebar-toggle', 'click', toggleParamsSidebar);
    on('deck-refresh-all', 'click', onRefresh);
    on('deck-top-time-range', 'change', onRangeChange);
    on('save-chart-time-range-btn', 'click', saveParameters);
    var market = $('trading-market-select');
    if (market) market.value = storageGet('ovn_trading_market') || 'cn_a';
    var count = $('sector-display-count-select');
    if (count) count.value = storageGet('ovn_sector_display_count') || 'all';
    var select = $('deck-top-time-range');
    if (select && state.range) select.value = state.range;
    storageRemove('ovn_chart_time_range');
  }

  window.__factorLib = {
    loadFactorConfig: loadFactorConfig,
    restoreSelection: restoreSelection,
    applyFactors: applyFactors,
    clearAllSelections: clearAllSelections,
    switchChart: switchChart,
    toggleNavGroup: toggleNavGroup,
    toggleSidebar: toggleSidebar,
    toggleFactorLibrary: toggleSidebar,
    init: init,
    // Selection n of the navigation tree, for views that only know a chart id.
    navSelection: function (n) { return state.navSelections[n] || null; },
    // The build number of card n's body; a view that finishes late compares it
    // with the number it started under and drops its result when they differ.
    cardGeneration: function (n) { return state.cardGen[n] || 0; },
    renderCards: renderCards
  };

  if (!__rotHeal) __rotHeal = setInterval(healTick, 2500);

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', init);
  else init();
})();
