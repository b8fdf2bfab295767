// The dispatch table: which view draws a card, what its card body holds, and
// what a show and the heal timer do for it.

var CLOSING = CLOSING_SENTENCE;
var WARNING_LINE = '⚠️ 历史统计参考，不构成预测。历史不会简单重复，仅供参考。';

// Which view draws a card, first matching row wins. A row whose view has not
// registered itself (registerView) falls through to the generic chart of the
// chart record. show: what a later show of the card does (see switchChart);
// heal: the heal timer re-runs the view while its table is loading or failed;
// header(sel): the card's own header box; frame(chart box): the block the
// chart box sits in.
var VIEW_ROWS = [
  { key: 'monthly_calendar', bar: '#a371f7', renderer: 'mcRender', call: 'table', table: 'deck-mc-',
    loading: '历史表现月份表数据加载中...', show: 'whileLoading', heal: true,
    test: function (id, ct) { return ct === 'monthly_calendar_table' || id.indexOf('monthly_calendar') >= 0; } },
  { key: 'sector_share', bar: '#3fb950', renderer: 'shRender', call: 'chartTable', chart: 'deck-sh-', height: 320,
    table: 'deck-sh-table-', loading: '行业成交占比数据加载中...', show: 'unregistered', heal: true,
    test: function (id, ct) { return ct === 'sector_share_line' || id.indexOf('sector_share') >= 0; } },
  // The margin view hands a sector margin card on to the sector view; until
  // that view is on the page the card keeps the generic chart.
  { key: 'sector_margin', bar: '#f0883e', renderer: 'mgSectorRender', call: 'chartTable', chart: 'deck-mg-', height: 320,
    table: 'deck-mg-table-', loading: '融资统计加载中...', show: 'unregistered', heal: true,
    test: function (id) { return id.indexOf('sector_margin') === 0; } },
  { key: 'margin', bar: '#f0883e', renderer: 'mgRender', call: 'chartTable', chart: 'deck-mg-', height: 320,
    table: 'deck-mg-table-', loading: '融资统计加载中...', show: 'unregistered', heal: true,
    test: function (id) { return id.indexOf('margin') >= 0; } },
  { key: 'sector_chip', bar: '#58a6ff', renderer: 'chipRender', call: 'chartTable', chart: 'deck-cp-', height: 360,
    table: 'deck-cp-table-', loading: '筹码资金数据加载中...', show: 'unregistered', heal: true,
    test: function (id) { return id.indexOf('sector_chip') >= 0; } },
  { key: 'sector_etf_share', bar: '#58a6ff', renderer: 'esRender', call: 'chartTable', chart: 'deck-es-', height: 340,
    table: 'deck-es-table-', loading: 'ETF份额数据加载中...', show: 'unregistered', heal: true,
    test: function (id) { return id.indexOf('sector_etf_share') >= 0; } },
  { key: 'etf', bar: '#58a6ff', renderer: 'erRender', call: 'table', table: 'deck-etf-', plain: 'headerTable',
    loading: '行业ETF净值数据表数据加载中...', show: 'etf', heal: true,
    test: function (id) { return id.indexOf('etf') >= 0; } },
  { key: 'sector_concentration', bar: '#3fb950', renderer: 'ccRender', call: 'chartTable', chart: 'deck-cc-', height: 320,
    table: 'deck-cc-table-', loading: '行业资金集中度数据加载中...', show: 'unregistered', heal: true,
    test: function (id) { return id.indexOf('sector_concentration') >= 0; } },
  { key: 'wave_band', bar: '#a371f7', renderer: 'waveBandRender', call: 'table', table: 'deck-waveband-', plain: 'chartBody',
    loading: '波段统计数据加载中...', show: 'unfinished', heal: true,
    test: function (id, ct) { return ct === 'wave_band_table' || id.indexOf('wave_band') >= 0; } },
  { key: 'capital_flow', bar: '#58a6ff', renderer: 'capitalFlowRender', call: 'chartTable', chart: 'deck-capitalflow-chart-',
    height: 320, table: 'deck-capitalflow-table-', loading: '资金体量数据加载中...', show: 'always', heal: true,
    test: function (id, ct) { return ct === 'capital_flow_composite' || id.indexOf('capital_flow') >= 0; } },
  { key: 'sector_deviation', bar: '#58a6ff', renderer: 'deviationRender', call: 'table', table: 'deck-sd-', plain: 'headerTable',
    loading: '行业成交额偏离数据加载中...', show: 'whileLoading', heal: true,
    test: function (id, ct) { return ct === 'sector_deviation_table' || id.indexOf('sector_deviation') >= 0; } },
  { key: 'index_distortion', bar: '#bc8cff', renderer: 'distortionRender', call: 'chartTable',
    chart: 'deck-indexdistortion-chart-', height: 320, table: 'deck-indexdistortion-table-',
    loading: '指数失真数据加载中...', show: 'always', heal: true,
    test: function (id, ct) { return ct === 'index_distortion_table' || id.indexOf('index_distortion') >= 0; } },
  { key: 'calendar', renderer: 'calendarRender', call: 'calendar', box: 'deck-calendar-', show: 'calendarEmpty',
    test: function (id, ct) { return ct === 'calendar'; } },
  { key: 'rotation', bar: '#3fb950', renderer: 'rotationRender', call: 'table', table: 'deck-table-',
    loading: '表格数据加载中...', show: 'whileLoading', heal: true, everyCard: true,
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
    header: elasticityHeader, frame: elasticityFrame,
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

// The renderers of the views of this page by their names in VIEW_ROWS; each
// view family's part registers its own.
var VIEW_RENDERERS = {};

function registerView(name, fn) {
  VIEW_RENDERERS[name] = fn;
}

function rendererOf(row) {
  if (!row.renderer) return null;
  var fn = VIEW_RENDERERS[row.renderer];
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
