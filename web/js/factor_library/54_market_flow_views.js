// The capital flow view (two-market turnover with its 20-day line and rolling
// percentiles, and the list of zone events) and the concentration view
// (turnover of the five busiest sectors and their share, with a daily table),
// with the pieces the other market views share: the table of a catalogue
// factor, the paged table, the tick bar and the note line.
//
// As in the index views, a render takes hold of its card's elements when it
// starts; when the card is rebuilt meanwhile, its late result is dropped.

var CAPITAL_FLOW_TABLE = 'market_capital_flow.csv';
var CAPITAL_FLOW_LIST = { zoneInfo: capitalFlowZoneInfo, divergence: false };
var NOTE_YELLOW = '#d29922';

// The range-review layer selects with a left drag and zooms with the wheel
// on every chart it finds; a chart of ours that did the same would fight it.
function rangeLayerPresent() {
  return typeof window.__snapShutdown === 'function';
}

// The data file of the selection's catalogue factor.
function factorDataFile(sel) {
  var fac = findFactor(sel.factor_id);
  if (!fac || !fac.data_file) throw new Error('无配置');
  return String(fac.data_file);
}

function numberText(v, decimals) {
  return v === null || v === undefined || !isFinite(v) ? '-' : formatFixed(v, decimals);
}

function cellHtml(text, color, bold) {
  var style = (color ? 'color:' + color : '') + (bold ? (color ? ';' : '') + 'font-weight:bold' : '');
  return '<td' + (style ? ' style="' + style + '"' : '') + '>' + escapeHtml(text) + '</td>';
}

// A titled table of `items` (in the order shown), `size` rows a page, with
// its pager right of the title. opts: title ('' for the pager alone), color,
// head (titles, or [title, sub, colour] triples), items, size, unit (what the
// pager counts), rowHtml(item, position), pager (ids of its text and
// buttons), tableClass.
// Returns the table body, which stays the same element across pages.
function fillPagedTable(el, opts) {
  var head = opts.head.map(function (h) {
    return Array.isArray(h) ? headCell(h[0], h[1], h[2]) : headCell(h);
  }).join('');
  var table = '<div class="deck-table-scroll"><table class="deck-data-table ' + (opts.tableClass || '') + '"><thead><tr>' +
    head + '</tr></thead><tbody></tbody></table></div>';
  fillTable(el, opts.title ? panelBox(opts.title, opts.color || '#58a6ff', table, pagerHtml(opts.pager))
    : '<div class="deck-panel-box"><div class="deck-panel-title"><span></span>' + pagerHtml(opts.pager) + '</div>' + table + '</div>');
  var body = el.querySelector('tbody');
  var size = opts.size;
  bindPager(el.querySelector('.deck-pager'), opts.items.length, size, function (page) {
    var from = (page - 1) * size;
    body.innerHTML = opts.items.slice(from, from + size).map(function (it, i) { return opts.rowHtml(it, from + i); }).join('');
    return pagerLabel(page, opts.items.length, size, opts.unit);
  });
  return body;
}

// A bar of checkboxes right above the chart's box, one per name, the first
// `ticked` of them ticked; it replaces an earlier bar of the chart. Every
// change calls onChange with the ticked positions in order.
function tickBar(chartEl, names, ticked, onChange) {
  var old = document.getElementById(chartEl.id + '-chk');
  if (old && old.parentNode) old.parentNode.removeChild(old);
  var bar = make('div', 'deck-tick-bar');
  bar.id = chartEl.id + '-chk';
  names.forEach(function (name, i) {
    var label = make('label', 'deck-tick');
    var box = document.createElement('input');
    box.type = 'checkbox';
    box.checked = i < ticked;
    box.setAttribute('data-pos', String(i));
    label.appendChild(box);
    label.appendChild(make('span', null, name));
    bar.appendChild(label);
  });
  bar.addEventListener('change', function () {
    var on = [];
    Array.prototype.forEach.call(bar.querySelectorAll('input'), function (box) {
      if (box.checked) on.push(Number(box.getAttribute('data-pos')));
    });
    onChange(on);
  });
  chartEl.parentNode.insertBefore(bar, chartEl);
  return bar;
}

// A one-line note of the chart (id `<chart id>-tip`), replacing an earlier
// one: before the table when there is one, else right after the chart.
function chartNote(chartEl, tableEl, text) {
  var old = document.getElementById(chartEl.id + '-tip');
  if (old && old.parentNode) old.parentNode.removeChild(old);
  var note = make('div', 'deck-chart-note', text);
  note.id = chartEl.id + '-tip';
  note.style.color = NOTE_YELLOW;
  note.style.fontSize = '12px';
  if (tableEl && tableEl.parentNode) tableEl.parentNode.insertBefore(note, tableEl);
  else chartEl.parentNode.insertBefore(note, chartEl.nextSibling);
}

function lineSeries(name, data, color, width, dashed, extra) {
  var s = {
    name: name,
    type: 'line',
    data: data,
    showSymbol: false,
    symbol: 'none',
    lineStyle: { color: color, width: width, type: dashed ? 'dashed' : 'solid' },
    itemStyle: { color: color }
  };
  if (extra) Object.keys(extra).forEach(function (k) { s[k] = extra[k]; });
  return s;
}

// ---- capital flow ---------------------------------------------------------------

function capitalFlowRender(chartId, tableId, sel) {
  var chartEl = $(chartId);
  var tableEl = $(tableId);
  if (!chartEl || !tableEl) return Promise.resolve();
  return drawCapitalFlow(chartEl, tableEl);
}

async function drawCapitalFlow(chartEl, tableEl) {
  try {
    var days = capitalFlowDays(await fetchRawTable(CAPITAL_FLOW_TABLE, '加载数据失败'));
    if (!days.length) {
      showTableMessage(tableEl, '暂无数据', MISSING_GREY, VIEW_EMPTY);
      return;
    }
    if (!chartEl.isConnected) return;
    drawCapitalFlowChart(chartEl, capitalFlowRange(days, zqRangeMonths()));
    var list = panelBox('资金触轨事件清单（50%分位/90%分位/20日线）', '#58a6ff', eventTableHtml(CAPITAL_FLOW_LIST), pagerHtml());
    fillTable(tableEl, list);
    bindEventPager(tableEl, CAPITAL_FLOW_LIST, capitalFlowEvents(days).reverse());
  } catch (e) {
    showTableMessage(tableEl, '加载失败: ' + errorText(e, '加载数据失败'), FAILURE_RED, VIEW_FAILED);
  }
}

function drawCapitalFlowChart(el, days) {
  var chart = viewChart(el);
  if (!chart) return;
  var own = !rangeLayerPresent();
  var names = ['两市总成交额', '20日均线', '50%分位', '90%分位'];
  var column = function (key) { return days.map(function (d) { return d[key]; }); };
  chart.setOption({
    backgroundColor: 'transparent',
    tooltip: { trigger: 'axis' },
    legend: { data: names, textStyle: { color: '#c9d1d9' } },
    grid: { left: '3%', right: 76, bottom: '3%', top: '15%', containLabel: true },
    xAxis: {
      type: 'category',
      data: column('tradeDate'),
      axisLine: { lineStyle: { color: '#444' } },
      axisLabel: { color: '#888', fontSize: 10 }
    },
    yAxis: {
      type: 'value',
      name: '成交额（亿元）',
      scale: true,
      axisLine: { show: true, lineStyle: { color: '#444' } },
      axisLabel: { color: '#888', fontSize: 10 },
      splitLine: { lineStyle: { color: '#222' } }
    },
    dataZoom: [{ type: 'inside', xAxisIndex: 0, start: 0, end: 100, zoomOnMouseWheel: own, moveOnMouseMove: own, moveOnMouseWheel: false }],
    series: [
      lineSeries(names[0], column('totalTurnover'), '#58a6ff', 2, false),
      lineSeries(names[1], column('ma20'), '#8b949e', 1.5, true),
      lineSeries(names[2], column('p50'), '#d29922', 1.5, true),
      lineSeries(names[3], column('p90'), '#f85149', 1.5, true)
    ]
  }, true);
}

// ---- sector concentration --------------------------------------------------------

function ccRender(chartId, tableId, sel) {
  var chartEl = $(chartId);
  if (!chartEl) return Promise.resolve();
  return drawConcentration(chartEl, $(tableId), sel || {});
}

async function drawConcentration(chartEl, tableEl, sel) {
  try {
    var rows = concentrationRows(csvRows(await fetchRawTable(factorDataFile(sel), '加载数据失败')));
    if (!rows.length) throw new Error('暂无数据');
    if (!chartEl.isConnected) return;
    var range = rangeRows(rows, function (r) { return r.tradeDate; }, zqRangeMonths());
    chartNote(chartEl, tableEl, concentrationNote(range[range.length - 1]));
    drawConcentrationChart(chartEl, range);
    if (tableEl) fillConcentrationTable(tableEl, chartEl.id, lastTwoYears(rows, function (r) { return r.tradeDate; }));
  } catch (e) {
    showViewMessage(chartEl, '行业资金集中度数据加载失败：' + errorText(e, '加载数据失败'), FAILURE_RED);
  }
}

function drawConcentrationChart(el, rows) {
  var chart = viewChart(el);
  if (!chart) return;
  var names = ['Top5行业成交额(亿)', '前5行业占比%', '50%分位', '90%分位'];
  var option = indexChartFrame('行业资金集中度（Top5行业成交额 + 前5行业占比）', names);
  option.color = ['#58a6ff', '#f0883e'];
  option.legend.type = 'plain';
  option.grid = { left: 60, right: 76, top: 60, bottom: 30 };
  option.xAxis = {
    type: 'category',
    data: rows.map(function (r) { return r.tradeDate; }),
    axisLine: { lineStyle: { color: '#3c3c3c' } },
    axisLabel: { color: '#858585' }
  };
  option.yAxis = [
    { type: 'value', name: names[0], axisLabel: { color: '#858585' }, splitLine: { lineStyle: { color: '#2a2d2e' } } },
    { type: 'value', name: '占比%', axisLabel: { color: '#858585' }, splitLine: { show: false } }
  ];
  var column = function (key) { return rows.map(function (r) { return r[key]; }); };
  option.series = [
    { name: names[0], type: 'bar', barWidth: '40%', yAxisIndex: 0, data: column('top5Turnover'),
      itemStyle: { color: '#58a6ff', opacity: 0.75 } },
    lineSeries(names[1], column('cr5'), '#f0883e', 2, false,
      { yAxisIndex: 1, showSymbol: true, symbol: 'circle', symbolSize: 4 }),
    lineSeries(names[2], column('p50'), '#d29922', 1.5, true, { yAxisIndex: 1 }),
    lineSeries(names[3], column('p90'), '#f85149', 1.5, true, { yAxisIndex: 1 })
  ];
  chart.setOption(option, true);
}

function fillConcentrationTable(el, chartId, rows) {
  fillPagedTable(el, {
    title: '行业资金集中度明细（最近2年，分位窗口250条，黄色=超50%分位，红色=超90%分位）',
    color: '#3fb950',
    head: ['日期', '两市总成交额(亿)', '前5占比%', '50%分位', '90%分位', '前10占比%'],
    items: rows.slice().reverse(),
    size: 20,
    unit: '个交易日',
    pager: { text: chartId + '-cc-pg', prev: chartId + '-cc-pv', next: chartId + '-cc-nx' },
    rowHtml: function (r) {
      return '<tr>' + cellHtml(r.tradeDate) + cellHtml(numberText(r.totalTurnover, 2)) +
        cellHtml(numberText(r.cr5, 2), cr5Color(r), true) + cellHtml(numberText(r.p50, 2)) +
        cellHtml(numberText(r.p90, 2)) + cellHtml(numberText(r.cr10, 2)) + '</tr>';
    }
  });
}

registerView('capitalFlowRender', capitalFlowRender);
registerView('ccRender', ccRender);
