// The linked-chart panel: its box beside the statistics panel, its blocks of
// small charts and the kinds of chart they draw. Which charts a selection or
// a row gets is 47_linked_charts.js.

var CHART_PREFIX = 'snap-chart-';
var chartPanel = null;
var chartPanelShownAt = 0;
var chartGeneration = 0;
var chartSeq = 0;

function chartPart(id) {
  return chartPanel ? chartPanel.querySelector('#' + id) : null;
}

// Every chart of the panel goes with the elements it was drawn on.
function disposePanelCharts() {
  if (typeof echarts === 'undefined') return;
  Array.prototype.forEach.call(document.querySelectorAll('[id^="' + CHART_PREFIX + '"]'), function (el) {
    var chart = echarts.getInstanceByDom(el);
    if (chart && !chart.isDisposed()) chart.dispose();
  });
}

function hideChartPanel() {
  if (chartPanel) chartPanel.style.display = 'none';
}

function closeChartPanel() {
  chartGeneration++;
  hideChartPanel();
  disposePanelCharts();
}

function chartPanelShown() {
  return !!chartPanel && chartPanel.style.display !== 'none';
}

function onChartPanelOutsideClick(ev) {
  if (!chartPanelShown() || Date.now() - chartPanelShownAt < PANEL_GRACE_MS) return;
  if (chartPanel.contains(ev.target)) return;
  for (var el = ev.target; el && el.nodeType === 1; el = el.parentElement) {
    if (el.id && el.id.indexOf('deck-') === 0) return;
  }
  hideChartPanel();
}

function buildChartPanel() {
  var panel = panelShell({ panel: 'snap-chart-panel', head: 'snap-chart-head', title: 'snap-chart-title',
    close: 'snap-chart-close', body: 'snap-chart-body' }, '联动图形', [], closeChartPanel, 'padding:0 12px 12px;');
  document.addEventListener('click', guarded(onChartPanelOutsideClick), true);
  return panel;
}

// An opening of the chart panel: a newer one makes its late results stale.
// `empty` is the text of a chart with no rows in its range.
function chartRun(title, empty) {
  if (!chartPanel || !chartPanel.parentNode) chartPanel = buildChartPanel();
  var gen = ++chartGeneration;
  disposePanelCharts();
  setPanelTitle(chartPart('snap-chart-title'), title);
  chartPart('snap-chart-body').textContent = '';
  chartPanel.style.display = 'block';
  chartPanel.scrollTop = 0;
  chartPanelShownAt = Date.now();
  try {
    document.dispatchEvent(new CustomEvent('snap-chart-show', { detail: { title: title } }));
  } catch (e) { /* nothing listens */ }
  return { live: function () { return gen === chartGeneration; }, empty: empty };
}

// A block with its bar and title over one chart element; the element.
function chartBlock(run, title, color) {
  if (!run.live()) return null;
  var block = make('div', 'margin-top:10px;padding:8px 10px;background:#161b22;border:1px solid #30363d;' +
    'border-radius:8px;');
  block.className = 'snap-chart-block';
  var head = make('div', 'display:flex;align-items:center;gap:6px;margin-bottom:4px;');
  head.appendChild(make('span', 'flex:none;width:3px;height:11px;border-radius:2px;background:' + color + ';'));
  var t = make('span', 'color:#e6edf3;font-weight:600;');
  appendUnits(t, title);
  t.className = 'snap-chart-block-title';
  head.appendChild(t);
  block.appendChild(head);
  var el = make('div', 'width:100%;height:150px;');
  el.id = CHART_PREFIX + (++chartSeq);
  el.className = 'snap-chart-el';
  block.appendChild(el);
  chartPart('snap-chart-body').appendChild(block);
  return el;
}

// Whether a result may still be drawn on el.
function drawable(run, el) {
  return !!el && run.live() && el.isConnected;
}

function dropChart(el) {
  var old = typeof echarts !== 'undefined' ? echarts.getInstanceByDom(el) : null;
  if (old && !old.isDisposed()) old.dispose();
}

// A text in place of a chart.
function chartText(run, el, text) {
  if (!drawable(run, el)) return;
  dropChart(el);
  el.textContent = '';
  var note = make('div', 'height:100%;display:flex;align-items:center;justify-content:center;color:#8b949e;', text);
  note.className = 'snap-chart-note';
  el.appendChild(note);
}

function smallLine(name, data, color, width, dash) {
  var s = { name: name, type: 'line', data: data, smooth: true, showSymbol: false, symbol: 'none',
    lineStyle: { color: color, width: width || 2 }, itemStyle: { color: color } };
  if (dash) s.lineStyle.type = dash;
  return s;
}

// Draws series over x on el, or the run's no-data text when x is empty.
function drawSmall(run, el, x, series, legend) {
  if (!drawable(run, el)) return;
  if (!x || !x.length || !series.length) { chartText(run, el, run.empty); return; }
  dropChart(el);
  el.textContent = '';
  var chart = echarts.init(el, 'dark', { devicePixelRatio: Math.max(window.devicePixelRatio || 1, 1.5) });
  var grid = { left: 8, right: 8, top: legend ? 24 : 8, bottom: 8, containLabel: true };
  var option = {
    backgroundColor: 'transparent',
    tooltip: { trigger: 'axis' },
    grid: grid,
    xAxis: { type: 'category', data: x, axisLabel: { color: '#888', fontSize: 10, hideOverlap: true } },
    yAxis: { type: 'value', scale: true, axisLabel: { color: '#888', fontSize: 10 }, splitLine: { lineStyle: { color: '#222' } } },
    series: series
  };
  if (legend) option.legend = { top: 0, textStyle: { color: '#888', fontSize: 9 }, itemWidth: 12, itemHeight: 8 };
  chart.setOption(option);
  // The labels and the legend are measured as the engine draws them, so the
  // grid is fitted to the first layout: the fonts of the engines differ in
  // width, and the window's panel loses its scroll bar's width.
  var fit = null;
  try {
    fit = smallGridFit(grid, smallChartLayout(chart));
  } catch (e) { /* the chart stays as first laid out */ }
  if (fit) chart.setOption({ grid: fit });
}

// Where the chart's layout put the shown x labels and the legend, as
// smallGridFit reads them: the chart's pixels, from its own model.
function smallChartLayout(chart) {
  var model = chart.getModel();
  var axis = model.getComponent('xAxis', 0).axis;
  var labelModel = axis.getLabelModel();
  var laid = {
    width: chart.getWidth(),
    gridLeft: model.getComponent('grid', 0).coordinateSystem.getRect().x,
    labels: axis.getViewLabels().map(function (l) {
      return { at: axis.toGlobalCoord(axis.dataToCoord(l.tickValue)), width: labelModel.getTextRect(l.formattedLabel).width };
    }),
    legendBottom: null
  };
  var legend = model.getComponent('legend', 0);
  var view = legend ? chart.getViewOfComponentModel(legend) : null;
  if (view && view.group) {
    var box = view.group.getBoundingRect().clone();
    if (view.group.transform) box.applyTransform(view.group.transform);
    laid.legendBottom = box.y + box.height;
  }
  return laid;
}

// ---- kinds ----------------------------------------------------------------------------------

function drawLine(run, el, s, name, color) {
  drawSmall(run, el, s.x, [smallLine(name, s.y, color, 2)], false);
}

function drawBars(run, el, s, name, upColor, downColor) {
  drawSmall(run, el, s.x, [{ name: name, type: 'bar', data: s.y.map(function (v) {
    return { value: v, itemStyle: { color: v >= 0 ? upColor : downColor } };
  }) }], false);
}

// Lines of several tables, each in the colour of its place.
function drawLines(run, el, lines, colors) {
  drawSmall(run, el, lines.x, lines.series.map(function (s, i) {
    return smallLine(s.name, s.data, colors ? colors[i % colors.length] : paletteColor(i), 2);
  }), lines.series.length > 1);
}

function drawChannel(run, el, c, color) {
  var looks = [['dashed', '#f85149', 1.5], ['dotted', '#e3b341', 1], ['dotted', '#39c5cf', 1], ['dashed', '#3fb950', 1.5]];
  drawSmall(run, el, c.x, [smallLine('当前值', c.cur, color, 2.5)].concat(c.lines.map(function (l, i) {
    return smallLine(l.name, l.data, looks[i][1], looks[i][2], looks[i][0]);
  })), false);
}

function drawRebasedChannel(run, el, c, color) {
  var colors = ['#f85149', '#d29922', '#39c5cf', '#3fb950'];
  drawSmall(run, el, c.x, [smallLine('当前值', c.cur, color || '#f0883e', 2)].concat(c.lines.map(function (l, i) {
    return smallLine(l.name, l.data, colors[i], 1, 'dashed');
  })), true);
}
