// What the linked-chart panel shows: the charts of a selection, by the view
// it was made on, and the charts of a table row over its 22 trading days.
// Every chart asks for its own tables and draws when they arrive.

var NO_LINKED_CHARTS = '该视图暂无联动图形';
var NO_SELECTION_DATA = '框选区间内无数据';
var SECTOR_CHART_IDS = ['sector_heat', 'sector_elasticity', 'sector_etf_share'];
var SECTOR_OVERLAY_IDS = ['sector_position', 'sector_margin', 'market_sector_share'];
var POOL_COLORS = ['#58a6ff', '#f0883e', '#3fb950', '#a371f7', '#d29922'];

function chartPill(text) {
  snapToast('warn', text, true);
}

// A chart of one table: drawn by `draw(rows)` once the table is in.
function tableChart(run, el, file, draw) {
  if (!el) return null;
  return loadRows(file).then(function (rows) {
    if (drawable(run, el)) draw(rows);
  });
}

function marginChart(run, el, file, win) {
  return tableChart(run, el, file, function (rows) {
    var s = columnSeries(rows, win, '融资余额', HUNDRED_MILLION);
    if (!s.x.length) chartText(run, el, NO_WINDOW_DATA);
    else drawLine(run, el, s, '融资余额', '#3fb950');
  });
}

// The line of an ETF's net values within the window, with its gaps; the
// texts for no ETF, no values and a failed request.
function navChart(run, el, etf, win, texts) {
  if (!el) return null;
  if (!etf || !etf.code) { chartText(run, el, texts.none); return null; }
  return loadNav(etf.code).then(function (nav) {
    var s = columnSeries(navRows(nav), win, 'nav', 0, true);
    if (!s.x.length) chartText(run, el, texts.empty);
    else drawLine(run, el, s, etf.name || etf.code, '#d29922');
  }, function () { chartText(run, el, texts.failed); });
}

function etfShareChart(run, el, etf, win) {
  if (!el) return null;
  if (!etf || !etf.code) { chartText(run, el, NO_ETF); return null; }
  return loadCSV(etfShareFile(etf.industry)).then(function (text) {
    var s = columnSeries(parseCSV(text), win, etf.code, HUNDRED_MILLION, true);
    if (!s.x.length) chartText(run, el, NO_WINDOW_DATA);
    else drawLine(run, el, s, etf.name || etf.code, '#a371f7');
  }, function () { chartText(run, el, '份额数据加载失败'); });
}

// Lines of one column of several tables, drawn once all are in.
function linesChart(run, el, files, names, win, column, opts) {
  if (!el) return null;
  return loadTables(files).then(function (t) {
    var tables = files.map(function (f, i) { return { name: names[i], rows: t[f] }; });
    var o = opts || {};
    drawLines(run, el, alignedLines(tables, win, column, o.divisor, o.rebase), o.colors);
  });
}

function channelChart(run, el, file, win, color) {
  return tableChart(run, el, file, function (rows) { drawChannel(run, el, channelSeries(rows, win), color); });
}

function rebasedChannelChart(run, el, file, win, color) {
  return tableChart(run, el, file, function (rows) { drawRebasedChannel(run, el, rebasedChannelSeries(rows, win), color); });
}

function twoMarketsCharts(run, win, turnoverTitle, marginTitle) {
  var cap = chartBlock(run, turnoverTitle, '#3fb950');
  tableChart(run, cap, CAPITAL_TABLE, function (rows) {
    drawLine(run, cap, columnSeries(rows, win, 'totalTurnover'), '两市成交额', '#3fb950');
  });
  var mg = chartBlock(run, marginTitle, '#e3b341');
  tableChart(run, mg, MARGIN_TABLE, function (rows) {
    drawLine(run, mg, columnSeries(rows, win, '融资余额', HUNDRED_MILLION), '融资余额', '#e3b341');
  });
}

function rangeLabel(win) {
  return win.start + ' ~ ' + win.end;
}

// ---- a selection --------------------------------------------------------------------------

function showChartPanel(context) {
  announceCall('showChartPanel', [context]);
  var ctx = context || {};
  var fid = String(ctx.fid || '');
  var start = String(ctx.start || '');
  var win = { start: start, end: ctx.end ? String(ctx.end) : start };
  if (!start) return chartPill(NO_LINKED_CHARTS);
  if (SECTOR_CHART_IDS.indexOf(fid) >= 0 || fid.indexOf('sector_chip') >= 0) return sectorCharts(ctx.cur, win);
  if (SECTOR_OVERLAY_IDS.indexOf(fid) >= 0) return sectorOverlay(ctx.sectors || [], win);
  if (fid === 'market_sector_concentration') {
    return loadTables([CONCENTRATION_TABLE, SHARE_TABLE]).then(function (t) {
      sectorOverlay(concentrationSectors(t[CONCENTRATION_TABLE], t[SHARE_TABLE], win.start, win.end), win);
    });
  }
  if (fid === 'index_tendency') return indexOverlay(ctx.sectors || [], win);
  if (fid === 'index_heat' || fid === 'index_turnover') return indexCharts(ctx, win);
  if (fid === 'market_capital_flow' || fid === 'market_margin') return marketCharts(LARGE_INDEXES, win, false);
  if (fid === 'market_index_distortion') return marketCharts(distortionCodes(window.__idxDistChecked), win, true);
  return chartPill(NO_LINKED_CHARTS);
}

function sectorCharts(cur, win) {
  var name = cur ? String(cur).trim() : '';
  if (!name) return chartPill(NO_LINKED_CHARTS);
  var p = poolNameOfSec(name);
  var run = chartRun('联动图形', NO_SELECTION_DATA);
  var trend = chartBlock(run, name + ' · 行业指数走势', '#58a6ff');
  tableChart(run, trend, poolFile(p, 1), function (rows) {
    drawLine(run, trend, columnSeries(rows, win, 'thisIndex'), name, '#58a6ff');
  });
  channelChart(run, chartBlock(run, name + ' · 成交金额通道（当前值）', '#f0883e'), poolFile(p, 2), win, '#f0883e');
  marginChart(run, chartBlock(run, name + ' · 融资余额', '#3fb950'), sectorMarginFile(p), win);
  var nav = chartBlock(run, 'ETF净值曲线（成交额TOP1）', '#d29922');
  var bars = chartBlock(run, name + ' · 波动拆分', '#a371f7');
  tableChart(run, bars, poolFile(p, 1), function (rows) {
    drawBars(run, bars, columnSeries(rows, win, 'qxxs'), '波动拆分', '#f85149', '#58a6ff');
  });
  return topEtfOfPool(p).then(function (etf) {
    return navChart(run, nav, etf, win, { none: NO_ETF, empty: NO_WINDOW_DATA, failed: '净值数据加载失败' });
  });
}

function sectorOverlay(sectors, win) {
  var list = unique((sectors || []).map(function (s) { return String(s).trim(); }).filter(Boolean));
  if (!list.length) return chartPill(NO_LINKED_CHARTS);
  var run = chartRun('联动图形', NO_SELECTION_DATA);
  linesChart(run, chartBlock(run, '行业叠加对比图（' + rangeLabel(win) + '）', '#58a6ff'),
    list.map(function (s) { return poolFile(poolNameOfSec(s), 1); }), list, win, 'thisIndex', { rebase: true });
  list.forEach(function (s) {
    channelChart(run, chartBlock(run, s + ' · 成交金额通道', '#f0883e'), poolFile(poolNameOfSec(s), 2), win, '#f0883e');
  });
  return null;
}

function indexLines(run, el, codes, win) {
  return tableChart(run, el, INDEX_TABLE, function (rows) {
    drawLines(run, el, rebasedLines(codes.map(function (c) {
      return { name: idxName(c), rows: rows, column: 't_' + c + '_cp' };
    }), win));
  });
}

function indexOverlay(codes, win) {
  var list = unique((codes || []).map(String).filter(Boolean));
  if (!list.length) return chartPill(NO_LINKED_CHARTS);
  var run = chartRun('联动图形', NO_SELECTION_DATA);
  indexLines(run, chartBlock(run, '指数叠加对比图（' + rangeLabel(win) + '）', '#58a6ff'), list, win);
  list.forEach(function (c) {
    rebasedChannelChart(run, chartBlock(run, idxName(c) + ' · 成交金额通道', '#f0883e'), turnoverFile(c), win, '#f0883e');
  });
  twoMarketsCharts(run, win, '两市成交额', '全市场融资余额');
  return null;
}

function indexCharts(ctx, win) {
  var named = ctx.container ? cardTarget(ctx.container) : '';
  var code = named ? nameToCode(named) : null;
  var name = code ? named : '';
  if (!code && nonEmptyList(ctx.sectors)) {
    code = String(ctx.sectors[0]);
    name = idxName(code);
  }
  if (!code) return chartPill(NO_LINKED_CHARTS);
  var run = chartRun('联动图形', NO_SELECTION_DATA);
  var trend = chartBlock(run, name + ' · 指数走势', '#58a6ff');
  tableChart(run, trend, INDEX_TABLE, function (rows) {
    drawLine(run, trend, columnSeries(rows, win, 't_' + code + '_cp'), name, '#58a6ff');
  });
  channelChart(run, chartBlock(run, name + ' · 成交金额通道（当前值）', '#f0883e'), turnoverFile(code), win, '#f0883e');
  twoMarketsCharts(run, win, '两市成交额', '全市场融资余额');
  return null;
}

function marketCharts(codes, win, distortion) {
  if (!codes.length) return chartPill(NO_LINKED_CHARTS);
  var run = chartRun('联动图形', NO_SELECTION_DATA);
  indexLines(run, chartBlock(run, (distortion ? '勾选指数走势叠加图（' : '4大指数走势叠加图（') + rangeLabel(win) + '）',
    '#58a6ff'), codes, win);
  codes.forEach(function (c, i) {
    rebasedChannelChart(run, chartBlock(run, idxName(c) + ' · 成交金额通道', paletteColor(i)), turnoverFile(c), win,
      paletteColor(i));
  });
  twoMarketsCharts(run, win, '两市总交易额', '两市融资总余额');
  return null;
}

// ---- a table row ----------------------------------------------------------------------------

// The day's listed sectors of the deviation or rotation table, over their
// pools' 22 trading days.
function showRowDevChartPanel(date, fid) {
  var d = String(date || '');
  var rotation = fid === 'market_rotation_rhythm';
  var file = rotation ? ROTATION_TABLE : DEVIATION_TABLE;
  return ensurePoolNames().then(function () { return loadRows(file); }).then(function (rows) {
    if (!rows.length) return chartPill(NO_LINKED_CHARTS);
    var names = rowsOfDay(rows, d).map(function (r) { return String(r.sector_name || r.sectorName || '').trim(); })
      .filter(Boolean);
    var sectors = unique(rotation ? names.map(poolNameOf).filter(Boolean) : names);
    if (!sectors.length) return chartPill('当日无上榜行业');
    var win = window22(rows, d);
    var run = chartRun('联动图形 · ' + d + (rotation ? ' 上榜行业' : ' 偏离榜行业'), NO_WINDOW_DATA);
    var start = win ? win.start : d;
    linesChart(run, chartBlock(run, '行业叠加对比图（' + start + ' ~ ' + d + '，22 个交易日）', '#58a6ff'),
      sectors.map(function (s) { return poolFile(s, 1); }), sectors, win, 'thisIndex', { rebase: true });
    sectors.forEach(function (s) {
      channelChart(run, chartBlock(run, s + ' · 成交金额通道', '#f0883e'), poolFile(s, 2), win, '#f0883e');
    });
    return null;
  }).catch(function () { chartPill(NO_LINKED_CHARTS); });
}

function showMarginChartPanel(date, sector) {
  var name = String(sector || '').trim();
  return loadSectorRow(name).then(function (got) {
    var p = got.p, t = got.t, etf = got.etf;
    var win = window22(t[poolFile(p, 2)], date);
    if (!win) return chartPill('该行业无通道数据');
    var run = chartRun('联动图形 · ' + date + ' ' + name, NO_WINDOW_DATA);
    var trend = chartBlock(run, name + ' · 行业走势', '#58a6ff');
    drawLine(run, trend, columnSeries(t[poolFile(p, 1)], win, 'thisIndex'), name, '#58a6ff');
    drawChannel(run, chartBlock(run, name + ' · 成交金额通道', '#f0883e'), channelSeries(t[poolFile(p, 2)], win), '#f0883e');
    var mg = chartBlock(run, name + ' · 融资余额', '#3fb950');
    var ms = columnSeries(t[sectorMarginFile(p)], win, '融资余额', HUNDRED_MILLION);
    if (ms.x.length) drawLine(run, mg, ms, '融资余额', '#3fb950');
    else chartText(run, mg, NO_WINDOW_DATA);
    etfShareChart(run, chartBlock(run, 'ETF份额曲线（TOP1）', '#a371f7'), etf, win);
    return navChart(run, chartBlock(run, 'ETF净值曲线（TOP1）', '#d29922'), etf, win,
      { none: NO_ETF, empty: NO_WINDOW_DATA, failed: '净值数据加载失败' });
  }).catch(function () { chartPill(NO_LINKED_CHARTS); });
}

function showEtfCloseChartPanel(date, industry, etfCode, etfName) {
  var name = String(industry || '').trim();
  return ensurePoolNames().then(ensureEtfShareMap).then(function (map) {
    var pools = poolsOfIndustry(map, name);
    if (!pools.length) return chartPill('该行业类别无对应行业池数据');
    var files = [];
    pools.forEach(function (p) { files.push(poolFile(p, 1), poolFile(p, 2), sectorMarginFile(p)); });
    return loadTables(files).then(function (t) {
      var win = window22(t[poolFile(pools[0], 2)], date);
      if (!win) return chartPill('该行业无通道数据');
      var run = chartRun('联动图形（近22个交易日）· ' + name, NO_WINDOW_DATA);
      var of = function (n) { return pools.map(function (p) { return { name: p, rows: t[n === 0 ? sectorMarginFile(p) : poolFile(p, n)] }; }); };
      drawLines(run, chartBlock(run, name + ' · 行业指数走势', '#58a6ff'), alignedLines(of(1), win, 'thisIndex', 0, true), POOL_COLORS);
      drawLines(run, chartBlock(run, name + ' · 成交金额数据', '#f0883e'), alignedLines(of(2), win, 'curIndex'), POOL_COLORS);
      drawLines(run, chartBlock(run, name + ' · 融资余额数据', '#3fb950'),
        alignedLines(of(0), win, '融资余额', HUNDRED_MILLION), POOL_COLORS);
      var code = String(etfCode || '').trim();
      var title = (etfName ? String(etfName).trim() : name + ' ETF') + ' · ETF净值';
      var texts = { none: '无该ETF数据', empty: '无该ETF数据', failed: '无该ETF数据' };
      return navChart(run, chartBlock(run, title, '#d29922'), code ? { code: code, name: etfName || code } : null, win, texts);
    });
  }).catch(function () { chartPill(NO_LINKED_CHARTS); });
}
