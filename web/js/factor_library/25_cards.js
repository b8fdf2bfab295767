// Cards: header texts, the state of a view's table, building one card per
// chart record, showing a card and rebuilding on a range change.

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

// What a view's table container holds, as the view says when it writes:
// loading (the box of a fresh card), failed, empty (no data to show) or done.
// The workspace reads only this: the heal timer re-runs containers that are
// loading or failed, a rebuild is not skipped while one is loading, and a show
// re-renders tables that are unfinished. Reading the texts a view happens to
// show would tie the workspace to every view's wording.
var VIEW_LOADING = 'loading';
var VIEW_FAILED = 'failed';
var VIEW_EMPTY = 'empty';
var VIEW_DONE = 'done';

function setViewState(el, viewState) {
  if (el) el.setAttribute('data-view-state', viewState);
}

function viewStateOf(el) {
  return el ? el.getAttribute('data-view-state') || '' : '';
}

// A centred line in place of what the element held (a message of a view, a
// chart it could not draw). A chart on the element is disposed first.
function showViewMessage(el, text, color) {
  if (!el) return;
  if (el.id) disposeChart(el.id);
  disposeChartsWithin(el);
  el.textContent = '';
  var line = make('div', 'deck-view-message', text);
  line.style.color = color || '#8b949e';
  el.appendChild(line);
}

// The same for a table container, with the state its text stands for.
function showTableMessage(el, text, color, viewState) {
  showViewMessage(el, text, color);
  setViewState(el, viewState);
}

// A view of a chart and a table that fails says so once, in its chart
// element. Its table ends too, empty and failed (the heal tries the view
// again): left loading, the card would show the failure beside a loading
// text for good.
function showChartTableFailure(chartEl, tableEl, text) {
  showViewMessage(chartEl, text, FAILURE_RED);
  if (tableEl) fillTable(tableEl, '', VIEW_FAILED);
}

// Markup in place of what a table container held, and the state it stands for.
// The markup is built by the view with every text from data escaped.
function fillTable(el, html, viewState) {
  if (!el) return;
  disposeChartsWithin(el);
  el.innerHTML = html;
  setViewState(el, viewState || VIEW_DONE);
}

// Markup of the views' panels. Titles and captions are the views' own texts;
// values that come from data are escaped by the caller.
function panelBox(title, color, innerHtml, rightHtml) {
  return '<div class="deck-panel-box"><div class="deck-panel-title"><span class="deck-panel-name">' +
    '<span class="deck-panel-bar" style="background:' + color + '"></span>' + escapeHtml(title) + '</span>' +
    (rightHtml || '') + '</div>' + innerHtml + '</div>';
}

function statCell(caption, valueHtml, color) {
  return '<div class="deck-stat-cell"><div class="deck-stat-caption">' + escapeHtml(caption) + '</div>' +
    '<div class="deck-stat-value"' + (color ? ' style="color:' + color + '"' : '') + '>' + valueHtml + '</div></div>';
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

// The table containers of the cards: the elements a row's loading box made,
// which alone carry a view state (a view's own sub-elements share the id
// prefix but not the state).
function tableContainers(root) {
  return Array.prototype.filter.call(root.querySelectorAll('[data-view-state]'), function (el) {
    return TABLE_PREFIXES.some(function (p) { return el.id.indexOf(p) === 0; });
  });
}

function canSkipRebuild(sig, records, selections, content) {
  if (sig !== window.__cardSig) return false;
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
  if (Date.now() - window.__rbAt > 600) {
    var stuck = tableContainers(content).some(function (el) { return viewStateOf(el) === VIEW_LOADING; });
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
  setViewState(el, VIEW_LOADING);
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
  if (row.chart) {
    var box = chartBox(row.chart + n, row.height);
    view.appendChild(row.frame ? row.frame(box) : box);
  }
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
    case 'chartTableFactor':
      renderCompositeChart(sel.factor_id + '_' + sel.target_id, chartId, tableId, sel.factor_id, sel.target_id,
        function () { return fn(chartId, tableId, sel, sel.factor_id); });
      break;
    case 'calendar': fn(row.box + n, sel, record); break;
    case 'elasticity':
      // The summary reads the record, not the chart: a chart that fails to
      // draw must not leave the summary box waiting.
      try {
        genericChartRender(chartId, record, findFactor(sel.factor_id));
      } finally {
        fn(tableId, record, sel);
      }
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
    window.__cardSigAt = Date.now();
    return;
  }
  window.__cardSig = sig;
  window.__cardSigAt = Date.now();
  window.__rbAt = window.__cardSigAt;
  disposeAllCharts();
  disposeChartsWithin(content);
  clearCompositeChartCache();
  Array.prototype.slice.call(content.children).forEach(function (el) {
    if (!el.classList.contains('deck-top-params-bar')) content.removeChild(el);
  });
  var bar = content.querySelector('.deck-top-params-bar');
  if (bar && content.firstChild !== bar) content.insertBefore(bar, content.firstChild);
  window.__rotTry = {};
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
    switch (row.show) {
      case 'always':
        runRow(row, n, sel, viewRecord());
        break;
      case 'unfinished':
        if (table && viewStateOf(table) !== VIEW_DONE) runRow(row, n, sel, viewRecord());
        break;
      case 'whileLoading':
        if (table && viewStateOf(table) === VIEW_LOADING) runRow(row, n, sel, viewRecord());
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
  // Every chart of the card, not only the generic one: a window resized while
  // the card was hidden left its charts at the size of a hidden element.
  setTimeout(function () {
    var shown = $('deck-chart-card-' + n);
    Object.keys(__chartInstances).forEach(function (id) {
      var chart = __chartInstances[id];
      var el = chart && !chart.isDisposed() ? chart.getDom() : null;
      if (el && shown && shown.contains(el)) chart.resize();
    });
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

