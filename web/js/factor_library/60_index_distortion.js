// The index distortion view: trend lines of the gap between each index and
// the average stock of its market, with index checkboxes, and a daily table of
// index change against average stock change. The offered and the ticked
// indexes are page globals (__idxDistIdxList, __idxDistChecked) for the
// snapshot panel.

var DISTORTION_TABLE = 'market_index_distortion.csv';
var DISTORTION_TICKED = 3;

// The selection's own data file when it has one, else the view's table.
function selectionFile(sel, fixed) {
  return sel && sel.data_file ? String(sel.data_file) : fixed;
}

function stripBom(text) {
  var s = String(text);
  return s.charCodeAt(0) === 0xfeff ? s.slice(1) : s;
}

function distortionRender(chartId, tableId, sel) {
  var chartEl = $(chartId);
  var tableEl = $(tableId);
  if (!chartEl || !tableEl) return Promise.resolve();
  return drawDistortion(chartEl, tableEl, sel || {});
}

// Fetched on every render, past the raw-table cache, so a finished
// computation shows at once.
async function fetchDistortionText(file) {
  var token = storageGet('ovn_token') || '';
  var resp = await fetch(rawCsvPath(file), {
    headers: { Authorization: 'Bearer ' + token, 'Content-Type': 'application/json' },
    cache: 'no-store'
  });
  if (!resp.ok) throw new Error('HTTP ' + resp.status);
  var body = await resp.json();
  if (!body || body.code !== 0 || !body.data) throw new Error((body && body.message) || '加载指数失真数据失败');
  return String(body.data);
}

// The catalogue's index whitelist, asked of the display settings once when
// the catalogue has none; null when there is none to be had.
async function distortionWhitelist() {
  var cfg = window.__ovnCfg;
  if (cfg && Array.isArray(cfg._idxWhitelist) && cfg._idxWhitelist.length) return cfg._idxWhitelist;
  try {
    var body = await apiFetch('/api/v1/data/display_settings');
    var wl = body && body.code === 0 && body.data ? body.data.index_whitelist : null;
    if (Array.isArray(wl) && wl.length) {
      if (!window.__ovnCfg) window.__ovnCfg = {};
      window.__ovnCfg._idxWhitelist = wl;
      return wl;
    }
  } catch (e) { /* the catalogue's targets serve */ }
  return null;
}

function coreIndexTargets() {
  var cfg = window.__ovnCfg;
  var groups = cfg && Array.isArray(cfg.groups) ? cfg.groups : [];
  for (var i = 0; i < groups.length; i++) {
    if (groups[i].id === 'core_index') return Array.isArray(groups[i].targets) ? groups[i].targets : [];
  }
  return [];
}

async function drawDistortion(chartEl, tableEl, sel) {
  try {
    var table = distortionTable(parseCSV(stripBom(await fetchDistortionText(selectionFile(sel, DISTORTION_TABLE)))));
    if (!table) {
      showTableMessage(tableEl, '暂无数据', MISSING_GREY, VIEW_EMPTY);
      return;
    }
    var list = distortionIndexList(await distortionWhitelist(), coreIndexTargets());
    if (!chartEl.isConnected) return;
    window.__idxDistIdxList = list;
    var oldestFirst = table.rows.slice().reverse();
    var start = distortionRangeStart(oldestFirst.map(function (r) { return r[0]; }), window.currentTimeRange);
    var shown = oldestFirst.slice(start);
    var draw = function (positions) {
      drawDistortionChart(chartEl, table, shown, positions.map(function (i) { return list[i]; }));
    };
    tickBar(chartEl, list.map(function (e) { return e.name; }), DISTORTION_TICKED, draw);
    var first = [];
    for (var i = 0; i < Math.min(DISTORTION_TICKED, list.length); i++) first.push(i);
    draw(first);
    fillDistortionTable(tableEl, table, list);
  } catch (e) {
    showTableMessage(tableEl, '数据加载失败: ' + errorText(e, '加载指数失真数据失败'), FAILURE_RED, VIEW_FAILED);
  }
}

function drawDistortionChart(el, table, rows, entries) {
  window.__idxDistChecked = entries.map(function (e) { return e.code; });
  var chart = viewChart(el, 2);
  if (!chart) return;
  var text = { color: '#c9d1d9', fontSize: 13 };
  chart.setOption({
    backgroundColor: 'transparent',
    title: { text: '指数和个数偏离度数据', left: 'center', top: 8, textStyle: { color: '#c9d1d9', fontSize: 14, fontWeight: 'normal' } },
    tooltip: {
      trigger: 'axis',
      axisPointer: { type: 'cross' },
      backgroundColor: 'rgba(22,27,34,0.95)',
      borderColor: '#30363d',
      textStyle: { color: '#c9d1d9' }
    },
    legend: { data: entries.map(function (e) { return e.name; }), top: 32, textStyle: text, itemWidth: 14, itemHeight: 8 },
    grid: { left: '3%', right: 76, bottom: '8%', top: '22%', containLabel: true },
    xAxis: {
      type: 'category',
      data: rows.map(function (r) { return r[0]; }),
      axisLine: { lineStyle: { color: '#30363d' } },
      axisLabel: {
        color: '#c9d1d9',
        fontSize: 13
      }
    },
    yAxis: {
      type: 'value',
      name: '偏离度',
      nameTextStyle: text,
      axisLabel: text,
      splitLine: { lineStyle: { color: '#21262d' } }
    },
    series: entries.map(function (e) {
      return lineSeries(e.name, rows.map(function (r) { return table.value(r, e.code + '_distortion_abs_trend'); }), e.color, 2, false);
    })
  }, true);
  setTimeout(function () { if (!chart.isDisposed()) chart.resize(); }, 100);
}

function fillDistortionTable(el, table, list) {
  var head = ['日期'];
  list.forEach(function (e) {
    head.push([e.name, '涨跌幅']);
    head.push([e.name, '个股平均涨跌幅']);
  });
  fillPagedTable(el, {
    title: '指数和个股均涨跌幅 明细数据(最近2年)',
    color: '#bc8cff',
    head: head,
    items: table.rows.slice(0, DISTORTION_TABLE_ROWS),
    size: 20,
    unit: '个交易日',
    pager: { text: 'idxdev-pg', prev: 'idxdev-pv', next: 'idxdev-nx' },
    tableClass: 'deck-distortion-table',
    rowHtml: function (r, at) {
      var cells = list.map(function (e) {
        var change = table.value(r, e.code + '_index_change');
        var stocks = change - table.value(r, e.code + '_distortion');
        return cellHtml(percentText(change, 2), '#58a6ff') + cellHtml(percentText(stocks, 2), '#d29922');
      }).join('');
      return '<tr style="background:' + (at % 2 ? '#161b22' : '#0d1117') + '">' + cellHtml(r[0]) + cells + '</tr>';
    }
  });
}

registerView('distortionRender', distortionRender);
