// The sector share view (share lines of the leading sectors, chosen by
// ticking, and the latest day's share table) and the market margin view
// (financing balance with its rolling percentiles and a daily table).

var SHARE_PALETTE = ['#58a6ff', '#f0883e', '#3fb950', '#f85149', '#a371f7', '#79c0ff', '#d2a8ff', '#56d364'];
var SHARE_TICKABLE = 10;
var SHARE_TICKED = 5;
var SHARE_PAGE = 25;

// ---- sector share ------------------------------------------------------------------

function shRender(chartId, tableId, sel) {
  var chartEl = $(chartId);
  if (!chartEl) return Promise.resolve();
  return drawShare(chartEl, $(tableId), sel || {});
}

async function drawShare(chartEl, tableEl, sel) {
  try {
    var text = await fetchRawTable(factorDataFile(sel), '加载数据失败');
    var rows = csvRows(text);
    if (!rows.length) throw new Error('暂无数据');
    var sectors = shareSectors(csvHeader(text));
    if (sectors.length < 2) throw new Error('行业列数异常: ' + sectors.length);
    if (!chartEl.isConnected) return;
    var range = rangeRows(rows, function (r) { return r.tradeDate; }, zqRangeMonths());
    var dates = range.map(function (r) { return r.tradeDate; });
    var lines = sectors.slice(0, SHARE_TICKABLE).map(function (name) {
      return { name: name, values: range.map(function (r) { return shareValue(r[name]); }) };
    });
    var chart = null;
    var draw = function (positions) {
      var drawn = positions.map(function (i) { return lines[i]; });
      if (chart && !chart.isDisposed() && chart.getDom() === chartEl) {
        redrawShareLines(chart, drawn);
      } else {
        chart = drawShareChart(chartEl, dates, drawn);
      }
    };
    tickBar(chartEl, lines.map(function (l) { return l.name; }), SHARE_TICKED, draw);
    draw([0, 1, 2, 3, 4].filter(function (i) { return i < lines.length; }));
    if (tableEl) fillShareTable(tableEl, chartEl.id, sectors, rows[rows.length - 1], sel.factor_id);
  } catch (e) {
    showChartTableFailure(chartEl, tableEl, '行业成交占比数据加载失败：' + errorText(e, '加载数据失败'));
  }
}

function shareLineSeries(drawn) {
  return drawn.map(function (l, i) {
    var color = SHARE_PALETTE[i % SHARE_PALETTE.length];
    return lineSeries(l.name, l.values, color, 2, false,
      { showSymbol: true, symbol: 'circle', symbolSize: 4, connectNulls: false });
  });
}

function drawShareChart(el, dates, drawn) {
  var chart = viewChart(el);
  if (!chart) return null;
  var option = indexChartFrame('行业成交占比数据图', drawn.map(function (l) { return l.name; }));
  option.grid = { left: 55, right: 76, top: 65, bottom: 30 };
  option.xAxis = {
    type: 'category',
    data: dates,
    axisLine: { lineStyle: { color: '#3c3c3c' } },
    axisLabel: { color: '#858585' }
  };
  option.yAxis = { type: 'value', name: '占比%', axisLabel: { color: '#858585' }, splitLine: { lineStyle: { color: '#2a2d2e' } } };
  option.series = shareLineSeries(drawn);
  chart.setOption(option, true);
  return chart;
}

// A re-tick changes only the lines and the legend. The rest of the option
// stays merged, so whatever the range-review layer added to the chart (its
// zoom, its export button, its tooltip switch) outlives the tick.
function redrawShareLines(chart, drawn) {
  chart.setOption({
    legend: { data: drawn.map(function (l) { return l.name; }) },
    series: shareLineSeries(drawn)
  }, { replaceMerge: ['series'] });
}

function fillShareTable(el, chartId, sectors, lastRow, factorId) {
  var date = String(lastRow.tradeDate || '');
  var body = fillPagedTable(el, {
    title: '最新交易日（' + date + '）行业成交额占比（勾选上方行业可切换曲线）',
    color: '#3fb950',
    head: ['排名', '行业', '占比%'],
    items: sectors,
    size: SHARE_PAGE,
    unit: '个行业',
    pager: { text: chartId + '-pg-info', prev: chartId + '-pv', next: chartId + '-nx' },
    rowHtml: function (name, i) {
      return '<tr data-name="' + escapeHtml(name) + '">' + cellHtml(String(i + 1)) + cellHtml(name) +
        cellHtml(shareText(lastRow[name])) + '</tr>';
    }
  });
  el.querySelector('.deck-panel-title').id = chartId + '-tblbar';
  el.querySelector('.deck-table-scroll').id = chartId + '-tblwrap';
  body.addEventListener('contextmenu', function (ev) {
    var tr = ev.target && ev.target.closest ? ev.target.closest('tr') : null;
    var name = tr ? tr.getAttribute('data-name') : '';
    if (!name) return;
    ev.preventDefault();
    if (typeof window.__snapShareRow === 'function') window.__snapShareRow(ev.clientX, ev.clientY, date, factorId, name);
  });
}

// ---- market margin --------------------------------------------------------------------

function mgRender(chartId, tableId, sel) {
  var selection = sel || {};
  if (String(selection.factor_id || '').indexOf('sector_margin') === 0) {
    var sector = VIEW_RENDERERS.mgSectorRender;
    return typeof sector === 'function' ? sector(chartId, tableId, sel) : Promise.resolve();
  }
  var chartEl = $(chartId);
  if (!chartEl) return Promise.resolve();
  return drawMargin(chartEl, $(tableId), selection);
}

function fundSyncRunning() {
  return !!(window.ZQ_SYNC_RUNNING || window.ZQ_FUND_BG);
}

async function drawMargin(chartEl, tableEl, sel) {
  try {
    var rows = csvRows(await fetchRawTable(factorDataFile(sel), '加载数据失败'));
    if (!rows.length) {
      throw new Error(fundSyncRunning() ? '两融数据同步中，请稍后再打开此视图'
        : '暂无数据：请先通过「同步本地行情数据」同步资金维度数据后再试');
    }
    var days = marginDays(rows);
    var range = rangeRows(days, function (d) { return d.date; }, zqRangeMonths());
    if (range.length < 2) throw new Error('数据不足');
    if (!chartEl.isConnected) return;
    drawMarginChart(chartEl, range);
    if (tableEl) fillMarginTable(tableEl, chartEl.id, lastTwoYears(days, function (d) { return d.date; }));
    showCoverageNote(chartEl, marginCoverage(days));
  } catch (e) {
    showChartTableFailure(chartEl, tableEl, '融资统计加载失败：' + errorText(e, '加载数据失败'));
  }
}

var MARGIN_SERIES = [
  { name: '融资余额', color: '#f0883e', width: 2 },
  { name: '50%分位', color: '#58a6ff', width: 1 },
  { name: '90%分位', color: '#a371f7', width: 1 }
];

// An axis tooltip: the date (bold unless `plainDate`), then per series its
// marker, name, `sep` and text(value), "-" for a value that is not a number.
// The tooltip is markup: the date, the names and the values go in escaped.
function axisTooltipFormatter(text, sep, plainDate) {
  return function (params) {
    var list = Array.isArray(params) ? params : [params];
    if (!list.length) return '';
    var date = escapeHtml(list[0].axisValue);
    var lines = [plainDate ? date : '<b>' + date + '</b>'];
    list.forEach(function (p) {
      var v = Array.isArray(p.value) ? p.value[p.value.length - 1] : p.value;
      var shown = typeof v === 'number' && isFinite(v) ? text(v) : '-';
      lines.push((p.marker || '') + escapeHtml(p.seriesName) + sep + escapeHtml(shown));
    });
    return lines.join('<br/>');
  };
}

var marginTooltip = axisTooltipFormatter(function (v) { return formatFixed(v / 1e8, 2) + ' 亿元'; }, '：');

// The y axis starts at or just below the lower bound, on a round number of
// 亿 as every label above it; its top is the next round number over the
// highest line.
function marginAxis(balances, data) {
  var lower = marginLowerBound(balances);
  var upper = -Infinity;
  data.forEach(function (list) {
    list.forEach(function (v) { if (v !== null && v !== undefined && isFinite(v) && v > upper) upper = v; });
  });
  return roundAxisBounds(lower, upper, 5, 1e8) || { min: lower, max: undefined, interval: undefined };
}

function drawMarginChart(el, days) {
  var chart = viewChart(el);
  if (!chart) return;
  var balances = days.map(function (d) { return d.balance; });
  var pct = marginPercentiles(balances);
  var data = [balances, pct.map(function (p) { return p.p50; }), pct.map(function (p) { return p.p90; })];
  var axis = marginAxis(balances, data);
  chart.setOption({
    backgroundColor: 'transparent',
    tooltip: { trigger: 'axis', formatter: marginTooltip },
    legend: { type: 'scroll', data: MARGIN_SERIES.map(function (s) { return s.name; }), top: 10,
      textStyle: { color: '#c9d1d9', fontSize: 13 } },
    grid: { left: 70, right: 76, top: 48, bottom: 30 },
    xAxis: { type: 'category', data: days.map(function (d) { return d.date; }), axisLabel: { color: '#c9d1d9', fontSize: 13 } },
    yAxis: {
      type: 'value',
      name: '亿元',
      min: axis.min,
      max: axis.max,
      interval: axis.interval,
      axisLabel: { color: '#c9d1d9', fontSize: 13, formatter: function (v) { return formatFixed(v / 1e8, 0); } },
      splitLine: { lineStyle: { color: '#21262d' } }
    },
    series: MARGIN_SERIES.map(function (s, i) { return lineSeries(s.name, data[i], s.color, s.width, false); })
  }, true);
}

function fillMarginTable(el, chartId, days) {
  var amount = function (v) { return cellHtml(yiText(v), '#e6edf3'); };
  fillPagedTable(el, {
    title: '',
    head: ['日期', '融资余额(亿)', '融资买入额(亿)', '融资偿还额(亿)'],
    items: days.slice().reverse(),
    size: 20,
    unit: '个交易日',
    pager: { text: chartId + '-pg', prev: chartId + '-pv', next: chartId + '-nx' },
    rowHtml: function (d) { return '<tr>' + cellHtml(d.date) + amount(d.balance) + amount(d.buy) + amount(d.repay) + '</tr>'; }
  });
}

registerView('shRender', shRender);
registerView('mgRender', mgRender);
