// The chip view of a pool: its index as candles under the main chip band,
// and four panes below (turnover, profit ratio and concentration, the net
// value of the pool's busiest ETF, the pool's financing balance), with a
// daily table. Each card keeps its own ETF, tooltip and pager.

var CHIP_FAIL = '行业筹码资金图加载失败：';
var CHIP_HEIGHT = 1000;
var CHIP_PAGE = 25;

// Top and height of the five panes, main pane first; a pane's title sits
// 32 px above it.
var CHIP_PANES = [
  { top: 62, height: 280 }, { top: 378, height: 120 }, { top: 534, height: 120 }, { top: 690, height: 120 },
  { top: 846, height: 120 }
];

function chipRender(chartId, tableId, sel) {
  var chartEl = $(chartId);
  if (!chartEl) return Promise.resolve();
  return drawChip(chartEl, $(tableId), sel || {});
}

// A pool's balances by date; empty when its margin table does not load.
async function chipBalances(pool) {
  var text = await rawTableBody('margin_sector_' + pool + '.csv');
  return text === null ? {} : balanceMap(csvRows(text));
}

// The busiest ETF of the pool's industries with its shares and net values
// by date, or null when the pool has none or anything on the way fails.
async function chipEtf(sel, pool) {
  try {
    var industries = poolEtfIndustries(sel, 'sector_chip', pool);
    if (!industries || !industries.length) return null;
    var rows = etfRowsOf((await etfCloseTable()).rows, industries);
    if (!rows.length) return null;
    var code = etfCode(rows[0]);
    var name = String(rows[0].name === undefined ? '' : rows[0].name).trim() || code;
    var tables = [];
    for (var i = 0; i < industries.length; i++) {
      var text = await rawTableBody('etf_share_' + industries[i] + '.csv');
      if (text !== null) tables.push(csvRows(text));
    }
    var reply = await apiFetch('/api/v1/data/etf_nav?code=' + encodeURIComponent(code));
    return {
      code: code,
      name: name,
      shares: etfSharesOf(code, tables),
      nav: reply && reply.code === 0 ? navByDate(reply.data) : {}
    };
  } catch (e) {
    return null;
  }
}

async function drawChip(chartEl, tableEl, sel) {
  try {
    chartEl.style.height = CHIP_HEIGHT + 'px';
    var pool = String(sel.target_id || sel.target_name || '');
    if (!pool) throw new Error('无行业目标');
    var file = 'chip_sector_' + pool + '.csv';
    var text = await rawTableBody(file);
    if (text === null) throw new Error('筹码数据不存在，请先点击「计算最新报表数据」生成筹码数据');
    var rows = csvRows(text);
    if (rows.length < 2) throw new Error('筹码数据为空（' + file + '）');
    var days = chipDays(rows, zqRangeMonths());
    var balances = await chipBalances(pool);
    var etf = await chipEtf(sel, pool);
    if (!chartEl.isConnected) return;
    drawChipChart(chartEl, { pool: pool, days: days, balances: balances, etf: etf });
    if (tableEl) {
      fillChipTable(tableEl, chartEl.id, days, balances);
      // A range without dated rows leaves no note rather than failing the drawn card.
      showCoverageNote(chartEl, days.length ? coverageText(days[0].date, days[days.length - 1].date, days.length) : null);
    }
  } catch (e) {
    showChartTableFailure(chartEl, tableEl, CHIP_FAIL + errorText(e, '加载数据失败'));
  }
}

function valueOrGap(map, key) {
  var v = map ? map[key] : undefined;
  return isNumber(v) ? v : null;
}

function paneTitle(text, i, color) {
  return { text: text, left: 8, top: CHIP_PANES[i].top - 32, textStyle: { color: color, fontSize: 12, fontWeight: 'normal' } };
}

function paneLegend(title, i, names) {
  return {
    data: names, left: paneLegendLeft(title), top: CHIP_PANES[i].top - 32, itemWidth: 12, itemHeight: 8,
    textStyle: { color: '#c9d1d9', fontSize: 10 }
  };
}

function chipSeries(view) {
  var days = view.days;
  var column = function (key) { return days.map(function (d) { return d[key]; }); };
  var onPane = function (i, s) { s.xAxisIndex = i; s.yAxisIndex = i; return s; };
  // The band is a line at its lower edge with its width stacked on it: only
  // the upper edge shows, dashed, over the filled band.
  var bandLine = { symbol: 'none', showSymbol: false, silent: true, tooltip: { show: false }, stack: 'chip-band' };
  var series = [
    onPane(0, { name: view.pool, type: 'candlestick', data: days.map(function (d) { return [d.open, d.close, d.low, d.high]; }),
      itemStyle: { color: RISE_RED, color0: FALL_GREEN, borderColor: RISE_RED, borderColor0: FALL_GREEN } }),
    onPane(0, Object.assign({ name: '主筹码区间', type: 'line', data: column('lower'), lineStyle: { opacity: 0 },
      itemStyle: { color: '#d29922' } }, bandLine)),
    onPane(0, Object.assign({ name: '主筹码区间上界', type: 'line',
      data: days.map(function (d) { return isNumber(d.lower) && isNumber(d.upper) ? d.upper - d.lower : null; }),
      lineStyle: { color: '#d29922', type: 'dashed', width: 1, opacity: 0.9 }, itemStyle: { color: '#d29922' },
      areaStyle: { color: 'rgba(210,153,34,0.15)' } }, bandLine)),
    onPane(1, { name: '行业成交额', type: 'bar', barMaxWidth: 4, itemStyle: { color: '#39c5cf' },
      data: days.map(function (d) { return isNumber(d.amount) ? d.amount / YI : null; }) }),
    onPane(2, lineSeries('筹码获利比例%', column('profit'), FALL_GREEN, 1.5, false)),
    onPane(2, lineSeries('筹码集中度%', column('conc'), '#a371f7', 1.5, false))
  ];
  if (view.etf) {
    series.push(onPane(3, lineSeries(view.etf.name, days.map(function (d) { return valueOrGap(view.etf.nav, d.key); }),
      '#f0883e', 1.5, false)));
  }
  series.push(onPane(4, lineSeries('行业融资余额', days.map(function (d) { return valueOrGap(view.balances, d.key); }),
    '#58a6ff', 1.5, false)));
  return series;
}

function chipYAxis(i, extra) {
  var axis = { type: 'value', gridIndex: i, scale: true, splitLine: { lineStyle: { color: '#21262d' } },
    axisLine: { lineStyle: { color: '#30363d' } } };
  Object.keys(extra).forEach(function (k) { axis[k] = extra[k]; });
  return axis;
}

function drawChipChart(el, view) {
  var chart = viewChart(el);
  if (!chart) return;
  var dates = view.days.map(function (d) { return d.date; });
  var etfTitle = view.etf ? view.etf.name + ' 净值' : 'ETF净值（暂无对应ETF）';
  var titles = [['行业成交额', '#39c5cf', ['行业成交额']], ['筹码获利比例 / 筹码集中度', FALL_GREEN, ['筹码获利比例%', '筹码集中度%']],
    [etfTitle, '#f0883e', view.etf ? [view.etf.name] : []], ['行业融资余额', '#58a6ff', ['行业融资余额']]];
  var legends = [{ data: ['主筹码区间'], left: 'center', top: 32, itemWidth: 14, itemHeight: 9, textStyle: { color: '#c9d1d9', fontSize: 11 } }];
  titles.forEach(function (t, k) { if (t[2].length) legends.push(paneLegend(t[0], k + 1, t[2])); });
  chart.setOption({
    backgroundColor: 'transparent',
    title: [{ text: '行业筹码资金图 · ' + view.pool, left: 'center', top: 4, textStyle: { color: '#e6edf3', fontSize: 14, fontWeight: 'normal' } }]
      .concat(titles.map(function (t, k) { return paneTitle(t[0], k + 1, t[1]); })),
    legend: legends,
    axisPointer: { link: [{ xAxisIndex: 'all' }] },
    tooltip: {
      trigger: 'axis',
      triggerOn: 'click',
      axisPointer: { type: 'cross' },
      confine: true,
      enterable: true,
      formatter: function (params) {
        var p = Array.isArray(params) ? params[0] : params;
        return p && p.dataIndex >= 0 && p.dataIndex < view.days.length ? chipTooltipHtml(view, p.dataIndex) : '';
      }
    },
    grid: CHIP_PANES.map(function (p) { return { left: '3%', right: 76, top: p.top, height: p.height, containLabel: true }; }),
    xAxis: CHIP_PANES.map(function (p, i) {
      return { type: 'category', gridIndex: i, data: dates, axisLine: { lineStyle: { color: '#30363d' } },
        axisTick: { show: i === 0 }, axisLabel: { show: i === 0, color: '#c9d1d9', fontSize: 11 } };
    }),
    yAxis: [
      chipYAxis(0, { axisLabel: { formatter: function (v) { return formatFixed(v, 0); } } }),
      chipYAxis(1, { axisLabel: { formatter: function (v) { return formatFixed(v, 0); } } }),
      chipYAxis(2, { scale: false, min: 0, max: 100, axisLabel: { formatter: function (v) { return v + '%'; } } }),
      chipYAxis(3, { axisLabel: { formatter: function (v) { return formatFixed(v, 2); } } }),
      chipYAxis(4, { axisLabel: { formatter: function (v) { return formatFixed(v / YI, 0); } } })
    ],
    // Only a zoom the page sets moves the panes: the range layer selects with
    // a drag and zooms with the wheel on every chart it finds.
    dataZoom: [{ type: 'inside', xAxisIndex: [0, 1, 2, 3, 4], start: 0, end: 100, zoomOnMouseWheel: false,
      moveOnMouseMove: false, moveOnMouseWheel: false }],
    series: chipSeries(view)
  }, true);
  bindChipDetails(el);
}

// "更多详情" in a tooltip opens and closes its own details; the tooltip lives
// in the chart's element, so one listener per element serves every render.
function bindChipDetails(el) {
  if (el.__chipDetails) return;
  el.__chipDetails = true;
  el.addEventListener('click', function (ev) {
    var link = ev.target && ev.target.closest ? ev.target.closest('.chip-tip-link') : null;
    if (!link) return;
    ev.preventDefault();
    var details = link.parentNode.querySelector('.chip-tip-details');
    if (details) details.style.display = details.style.display === 'none' ? 'block' : 'none';
  });
}

function fixedOrDash(v, decimals, unit) {
  return isNumber(v) ? formatFixed(v, decimals) + (unit || '') : '-';
}

function deltaText(v, unit) {
  return v === null ? '-' : formatFixed(v, 2) + unit;
}

function chipDetailsHtml(view, i) {
  var day = view.days[i];
  var etf = view.etf;
  var lines = [];
  if (etf && isNumber(etf.nav[day.key])) {
    var shareOf = function (d) { return etf.shares[d.key]; };
    lines.push('ETF当日净申赎（' + escapeHtml(etf.name) + '）：' + deltaText(chipDelta(view.days, i, shareOf, false), ' 亿份'));
    lines.push('ETF当前总份额（' + escapeHtml(etf.name) + '）：' + yiFixed(etf.shares[day.key], ' 亿份'));
  } else {
    lines.push('ETF当日净申赎：-（暂无ETF数据）');
    lines.push('ETF当前总份额：-');
  }
  var balanceOf = function (d) { return view.balances[d.key]; };
  lines.push('行业两融余额：' + yiFixed(balanceOf(day), ' 亿'));
  lines.push('行业两融当日增减额：' + deltaText(chipDelta(view.days, i, balanceOf, true), ' 亿'));
  return lines.join('<br/>');
}

function chipTooltipHtml(view, i) {
  var d = view.days[i];
  var chg = chipChangePct(d);
  return '<div class="chip-tip"><b>' + escapeHtml(d.date) + '</b><br/>' +
    '指数：' + formatFixed(d.close, 2) + '（' + signedText(chg, formatFixed(chg, 2)) + '%）<br/>' +
    '最高：' + formatFixed(d.high, 2) + '　最低：' + formatFixed(d.low, 2) + '<br/>' +
    '成交额：' + chipAmountText(d.amount) + '<br/>' +
    '主筹码区间：' + fixedOrDash(d.lower, 2) + ' ~ ' + fixedOrDash(d.upper, 2) + '<br/>' +
    '筹码获利比例：' + fixedOrDash(d.profit, 2, '%') + '　筹码集中度：' + fixedOrDash(d.conc, 2, '%') +
    '<div class="chip-tip-more"><div class="chip-tip-divider"></div><a class="chip-tip-link">更多详情</a>' +
    '<div class="chip-tip-details" style="display:none">' + chipDetailsHtml(view, i) + '</div></div></div>';
}

function fillChipTable(el, chartId, days, balances) {
  fillPagedTable(el, {
    title: '',
    head: ['日期', '行业指数', '涨跌幅', '成交额', '筹码获利比例', '筹码集中度', '融资余额', '主筹码区间'],
    items: days.slice().reverse(),
    size: CHIP_PAGE,
    unit: '行',
    pager: { text: chartId + '-pg', prev: chartId + '-pv', next: chartId + '-nx' },
    rowHtml: function (d) {
      var chg = chipChangePct(d);
      return '<tr>' + cellHtml(d.date) + cellHtml(formatFixed(d.close, 2)) +
        cellHtml(signedText(chg, formatFixed(chg, 2)) + '%', chg >= 0 ? RISE_RED : FALL_GREEN) +
        cellHtml(yiFixed(d.amount, '亿')) + cellHtml(fixedOrDash(d.profit, 2, '%'), FALL_GREEN) +
        cellHtml(fixedOrDash(d.conc, 2, '%'), '#a371f7') + cellHtml(yiFixed(valueOrGap(balances, d.key), '亿'), '#58a6ff') +
        cellHtml(fixedOrDash(d.lower, 2) + ' ~ ' + fixedOrDash(d.upper, 2)) + '</tr>';
    }
  });
}

registerView('chipRender', chipRender);
