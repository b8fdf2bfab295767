// The ETF share view of a pool: the share lines of the five busiest ETFs of
// its ETF industries and a table of those industries' ETFs, whose rows open,
// through a small bar at the pointer, one panel for the page with an ETF's
// split-adjusted net value and shares.

var ES_FAIL = '行业ETF份额表加载失败：';
var ES_NO_INDUSTRY = '该行业暂无对应 ETF（ETF 份额数据按 21 类行业归属统计，当前行业池未映射到任何 ETF 行业类别）。';

function esRender(chartId, tableId, sel) {
  var chartEl = $(chartId);
  if (!chartEl) return Promise.resolve();
  return drawEtfShare(chartEl, $(tableId), sel || {});
}

// The ETF close rows; a table that does not load has none.
async function etfCloseTable() {
  var text = await rawTableBody(ETF_TABLE);
  return text === null ? { rows: [], header: [] } : { rows: csvRows(text), header: csvHeader(text) };
}

// The industries of the pool in the factor's ETF share map, or null when
// the factor has no map.
function poolEtfIndustries(sel, fallbackId, pool) {
  var factor = findFactor(sel.factor_id || fallbackId);
  if (!factor || !factor.etf_share_map) return null;
  var list = ownEntry(factor.etf_share_map, pool);
  return Array.isArray(list) ? list.map(String) : [];
}

function syncingOr(text) {
  return fundSyncRunning() ? 'ETF 数据同步中，请稍后再打开此视图' : text;
}

async function drawEtfShare(chartEl, tableEl, sel) {
  try {
    var industries = poolEtfIndustries(sel, 'sector_etf_share', String(sel.target_id || ''));
    if (!industries) throw new Error('无配置');
    if (!industries.length) {
      showViewMessage(chartEl, ES_NO_INDUSTRY, MISSING_GREY);
      if (tableEl) fillTable(tableEl, '', VIEW_EMPTY);
      return;
    }
    var top = etfTopFive((await etfCloseTable()).rows, industries);
    if (!top.codes.length) throw new Error(syncingOr('暂无数据：请先通过「同步本地行情数据」同步 ETF 行情数据后再试'));
    var texts = [];
    for (var i = 0; i < industries.length; i++) {
      var text = await rawTableBody('etf_share_' + industries[i] + '.csv');
      if (text !== null && csvRows(text).length >= 2) texts.push(text);
    }
    if (!texts.length) throw new Error(syncingOr('暂无数据：请先通过「同步本地行情数据」同步 ETF 份额数据后再试'));
    var data = etfShareData(texts);
    var rangeDates = zqFilterDates(data.dates, zqRangeMonths());
    if (!chartEl.isConnected) return;
    drawEtfShareChart(chartEl, rangeDates, etfShareLines(data, top, rangeDates));
    if (tableEl) {
      var shown = await fillEtfShareTable(chartEl, tableEl, industries, { shareMap: data.shares, xData: rangeDates });
      if (!shown) return;
    }
    showCoverageNote(chartEl, coverageText(rangeDates[0], rangeDates[rangeDates.length - 1], rangeDates.length));
  } catch (e) {
    showChartTableFailure(chartEl, tableEl, ES_FAIL + errorText(e, '加载数据失败'));
  }
}

var etfShareTooltip = axisTooltipFormatter(function (v) { return formatFixed(v / YI, 2) + ' 亿份'; }, '：');

function drawEtfShareChart(el, dates, lines) {
  var chart = viewChart(el);
  if (!chart) return;
  chart.setOption({
    backgroundColor: 'transparent',
    title: { text: '成交额TOP5 ETF份额曲线', left: 'center', top: 4, textStyle: { color: '#e6edf3', fontSize: 14, fontWeight: 'normal' } },
    tooltip: { trigger: 'axis', formatter: etfShareTooltip },
    legend: { type: 'scroll', data: lines.map(function (l) { return l.name; }), top: 38, textStyle: { color: '#c9d1d9', fontSize: 12 } },
    grid: { left: 70, right: 76, top: 78, bottom: 30 },
    xAxis: { type: 'category', data: dates, axisLabel: { color: '#c9d1d9', fontSize: 12 } },
    yAxis: {
      type: 'value',
      name: '亿份',
      axisLabel: { formatter: function (v) { return formatFixed(v / YI, 0); } },
      splitLine: { lineStyle: { color: '#21262d' } }
    },
    series: lines.map(function (l) { return lineSeries(l.name, l.data, l.color, 1.5, false); })
  }, true);
}

function etfShareRowHtml(r, dates) {
  var code = etfCode(r);
  var name = String(r.name === undefined ? '' : r.name).trim();
  return '<tr data-code="' + escapeHtml(code) + '" data-name="' + escapeHtml(name) + '">' +
    cellHtml(etfIndustry(r), MISSING_GREY) +
    '<td class="deck-etf-code" style="color:#58a6ff;font-family:monospace">' + escapeHtml(code) + '</td>' +
    cellHtml(name) + cellHtml(etfNumberText(r.last_amount, 2)) +
    dates.map(function (d) { return cellHtml(etfNumberText(r[d], 4)); }).join('') + '</tr>';
}

// The ETFs of the pool's industries under a turnover sort; false when the
// close table has no rows, which the table element then says.
async function fillEtfShareTable(chartEl, tableEl, industries, context) {
  var table = await etfCloseTable();
  if (!table.rows.length) {
    showTableMessage(tableEl, fundSyncRunning() ? 'ETF 数据同步中，请稍后再打开此视图。'
      : '暂无 ETF 行情数据：请先通过「同步本地行情数据」同步 ETF 日线后再试。', MISSING_GREY, VIEW_EMPTY);
    return false;
  }
  var dates = table.header.filter(function (h) { return ETF_DATE.test(h); });
  var rows = etfRowsOf(table.rows, industries);
  var dir = escapeHtml('es-dir-' + chartEl.id);
  var head = ['行业类别', '代码', '名称', '成交额(亿)'].concat(dates.map(function (d) { return d + ' 收盘'; }));
  fillTable(tableEl, '<div class="deck-table-bar"><span class="deck-etf-label">排序</span><span>成交额</span>' +
    '<span class="deck-etf-sep">|</span>' +
    '<label><input type="radio" name="' + dir + '" value="asc">升序</label>' +
    '<label><input type="radio" name="' + dir + '" value="desc" checked>降序</label></div>' +
    '<div id="' + escapeHtml(chartEl.id + '-tbl') + '" class="deck-table-scroll"></div>');
  var holder = tableEl.querySelector('.deck-table-scroll');
  var desc = tableEl.querySelector('input[value="desc"]');
  var build = function () {
    holder.innerHTML = '<table class="deck-data-table deck-etf-table"><thead><tr>' +
      head.map(function (h) { return headCell(h); }).join('') + '</tr></thead><tbody>' +
      etfTableRows(rows, desc.checked).map(function (r) { return etfShareRowHtml(r, dates); }).join('') + '</tbody></table>';
  };
  Array.prototype.forEach.call(tableEl.querySelectorAll('input[type="radio"]'), function (radio) {
    radio.addEventListener('change', build);
  });
  holder.addEventListener('contextmenu', function (ev) {
    var tr = ev.target && ev.target.closest ? ev.target.closest('tr[data-code]') : null;
    var code = tr ? tr.getAttribute('data-code') : '';
    if (!code) return;
    ev.preventDefault();
    showEtfRowBar(ev.clientX, ev.clientY, code, tr.getAttribute('data-name') || '', context);
  });
  build();
  return true;
}

// ---- row bar and net-value panel -------------------------------------------------

var NAV_FOOT = '数据覆盖默认近 1 年；净值已按份额拆分还原口径处理；以上为历史统计参考，不构成任何预测或投资建议。';

// The one bar and the one panel of the page; `request` numbers the panel's
// openings, so a late reply for an ETF no longer shown is dropped.
var etfNav = { bar: null, panel: null, charts: [], drag: null, request: 0, keysBound: false };

function bindEtfNavKeys() {
  if (etfNav.keysBound) return;
  etfNav.keysBound = true;
  document.addEventListener('keydown', function (ev) {
    if (ev.key !== 'Escape') return;
    hideEtfRowBar();
    closeEtfNavPanel();
  });
  document.addEventListener('mousedown', function (ev) {
    if (etfNav.bar && etfNav.bar.style.display !== 'none' && !etfNav.bar.contains(ev.target)) hideEtfRowBar();
  }, true);
  document.addEventListener('mousemove', function (ev) {
    var drag = etfNav.drag;
    if (!drag || !etfNav.panel) return;
    etfNav.panel.style.left = Math.max(0, ev.clientX - drag.dx) + 'px';
    etfNav.panel.style.top = Math.max(0, ev.clientY - drag.dy) + 'px';
  });
  document.addEventListener('mouseup', function () { etfNav.drag = null; });
}

function hideEtfRowBar() {
  if (etfNav.bar) etfNav.bar.style.display = 'none';
}

function etfRowBar() {
  bindEtfNavKeys();
  if (etfNav.bar && etfNav.bar.isConnected) return etfNav.bar;
  var bar = make('div', 'etf-row-bar');
  bar.id = 'etf-row-bar';
  var button = make('button', 'etf-row-bar-btn', '份额+净值曲线');
  button.id = 'etf-row-bar-btn';
  button.type = 'button';
  button.addEventListener('click', function () {
    hideEtfRowBar();
    var target = bar.__target;
    if (target) openEtfNavPanel(target.code, target.name, target.context);
  });
  bar.appendChild(button);
  document.body.appendChild(bar);
  etfNav.bar = bar;
  return bar;
}

function showEtfRowBar(x, y, code, name, context) {
  var bar = etfRowBar();
  bar.__target = { code: String(code), name: String(name || ''), context: context || {} };
  bar.style.left = Math.max(4, Math.min(Number(x) || 0, (window.innerWidth || 0) - 150)) + 'px';
  bar.style.top = ((Number(y) || 0) + 4) + 'px';
  bar.style.display = 'block';
}

function etfNavPanel() {
  bindEtfNavKeys();
  if (etfNav.panel && etfNav.panel.isConnected) return etfNav.panel;
  var panel = make('div', 'etf-nav-panel');
  panel.id = 'etf-nav-panel';
  var head = make('div', 'etf-nav-head');
  head.id = 'etf-nav-head';
  var title = make('span', 'etf-nav-title');
  title.id = 'etf-nav-title';
  var close = make('span', 'etf-nav-close', '✕');
  close.id = 'etf-nav-close';
  close.title = '关闭';
  close.addEventListener('click', closeEtfNavPanel);
  head.appendChild(title);
  head.appendChild(close);
  head.addEventListener('mousedown', function (ev) {
    if (ev.target === close) return;
    var box = panel.getBoundingClientRect();
    etfNav.drag = { dx: ev.clientX - box.left, dy: ev.clientY - box.top };
    ev.preventDefault();
  });
  panel.appendChild(head);
  ['etf-nav-chart-nav', 'etf-nav-chart-share'].forEach(function (id) {
    var area = make('div', 'etf-nav-chart');
    area.id = id;
    panel.appendChild(area);
  });
  var foot = make('div', 'etf-nav-foot');
  foot.id = 'etf-nav-foot';
  panel.appendChild(foot);
  document.body.appendChild(panel);
  etfNav.panel = panel;
  return panel;
}

function disposeEtfNavCharts() {
  etfNav.charts.forEach(function (c) { if (c && !c.isDisposed()) c.dispose(); });
  etfNav.charts = [];
}

function closeEtfNavPanel() {
  etfNav.request++;
  etfNav.drag = null;
  disposeEtfNavCharts();
  if (etfNav.panel) etfNav.panel.style.display = 'none';
}

async function openEtfNavPanel(code, name, context) {
  var panel = etfNavPanel();
  var request = ++etfNav.request;
  var foot = $('etf-nav-foot');
  disposeEtfNavCharts();
  $('etf-nav-title').textContent = String(name || '') + '（' + String(code) + '）';
  foot.textContent = NAV_FOOT;
  panel.style.display = 'block';
  var body;
  try {
    body = await apiFetch('/api/v1/data/etf_nav?code=' + encodeURIComponent(String(code)));
  } catch (e) {
    if (request === etfNav.request) foot.textContent = '净值数据加载失败：' + errorText(e, '网络错误') + '。';
    return;
  }
  if (request !== etfNav.request) return;
  if (!body || body.code !== 0 || !body.data) {
    foot.textContent = '净值数据不可用：请先同步 ETF 行情数据后再试。';
    return;
  }
  try {
    var shareMap = context && context.shareMap ? context.shareMap[String(code)] : null;
    drawEtfNavCharts(navWindow(body.data, shareMap));
  } catch (e) {
    foot.textContent = '净值/份额渲染失败：' + errorText(e, '未知错误') + '。可尝试重新同步 ETF 行情数据后再试。';
  }
}

function splitMarks(splits) {
  return {
    symbol: 'none',
    silent: true,
    lineStyle: { color: '#f0883e', width: 1, type: 'dashed' },
    label: { position: 'insideEndTop', color: '#f0883e', fontSize: 10 },
    data: splits.map(function (s) { return { xAxis: s.date, label: { formatter: s.label } }; })
  };
}

function navChart(el, w, spec) {
  var chart = echarts.init(el, 'dark', { devicePixelRatio: Math.max(window.devicePixelRatio || 1, 1) });
  chart.setOption({
    backgroundColor: 'transparent',
    title: { text: spec.title, left: 'center', top: 2, textStyle: { color: '#c9d1d9', fontSize: 12, fontWeight: 'normal' } },
    tooltip: {
      trigger: 'axis',
      formatter: function (params) {
        var p = Array.isArray(params) ? params[0] : params;
        if (!p) return '';
        var v = p.value;
        return '<b>' + escapeHtml(p.axisValue) + '</b><br/>' + (p.marker || '') + spec.label + '：' +
          escapeHtml(typeof v === 'number' && isFinite(v) ? formatFixed(v, spec.tipDecimals) + spec.unit : '-');
      }
    },
    grid: { left: 52, right: 76, top: 30, bottom: 8, containLabel: true },
    // The panel is narrow: labels that would overlap their neighbours go.
    xAxis: { type: 'category', data: w.dates, axisLabel: { color: '#8b949e', fontSize: 10, hideOverlap: true },
      axisLine: { lineStyle: { color: '#30363d' } } },
    yAxis: {
      type: 'value',
      scale: spec.scale,
      axisLabel: { formatter: function (v) { return formatFixed(v, spec.axisDecimals); } },
      splitLine: { lineStyle: { color: '#21262d' } }
    },
    series: [lineSeries(spec.label, spec.data, spec.color, 1.5, false, { markLine: splitMarks(w.splits) })]
  }, true);
  return chart;
}

function drawEtfNavCharts(w) {
  var nav = navChart($('etf-nav-chart-nav'), w, {
    title: '净值（元，拆分还原）', label: '净值', unit: ' 元', tipDecimals: 3, axisDecimals: 2, scale: true,
    color: '#58a6ff', data: w.nav
  });
  var share = navChart($('etf-nav-chart-share'), w, {
    title: '份额（亿份，拆分还原口径）', label: '份额', unit: ' 亿份', tipDecimals: 2, axisDecimals: 0, scale: false,
    color: '#3fb950', data: w.shares
  });
  etfNav.charts = [nav, share];
  echarts.connect([nav, share]);
}

registerView('esRender', esRender);
