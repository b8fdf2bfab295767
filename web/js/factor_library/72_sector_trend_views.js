// The three trend views of the sector group: the position card (the ticked
// pools' indexes rebased to the range's first day, the statistics panel and
// the wave-band panel), the heat card of one pool (the index heat card on
// the pool's tables) and the elasticity card (the service's swing chart
// with a summary of the recent swings).
//
// As in the index views, a render takes hold of its card's elements when it
// starts; a card rebuilt meanwhile keeps its own render.

// The position view names pools where the tendency panel names indexes, and
// heads its panel with a title of its own.
var POOL_PANEL_WORDS = {
  title: '统计数据明细', pick: '当前行业：', hint: '（自动选择波动居中的行业，可手动切换）',
  selectClass: 'deck-waveband-select sector-waveband-select', selectSuffix: '', footer: false
};
var SECTOR_FAIL_PREFIX = '渲染失败: ';

// ---- position ------------------------------------------------------------------

function positionRender(chartId, tableId, sel) {
  var chartEl = $(chartId);
  if (!chartEl) return Promise.resolve();
  return drawPosition(chartEl, $(tableId), sel || {});
}

function rawTableBody(file) {
  return apiFetch(rawCsvPath(file)).then(function (body) {
    return body && body.code === 0 && body.data ? String(body.data) : null;
  }, function () { return null; });
}

// A pool's rows, from its own file or, when that one does not answer, its
// alias's; null when neither gives a table.
async function loadPoolRows(files, name) {
  var file = poolFile(files, name);
  if (!file) return null;
  var text = await rawTableBody(file);
  if (text === null) {
    var other = poolFallbackFile(files, name, file);
    text = other ? await rawTableBody(other) : null;
  }
  var rows = text === null ? [] : csvRows(text);
  return rows.length ? { name: name, rows: rows } : null;
}

// The table keeps its loading text when the chart says why nothing is
// drawn; its state says the render is over.
function positionMessage(chartEl, tableEl, text, color, viewState) {
  showViewMessage(chartEl, text, color);
  setViewState(tableEl, viewState);
}

async function drawPosition(chartEl, tableEl, sel) {
  try {
    var factor = findFactor(sel.factor_id || 'sector_position');
    var files = (factor && factor.target_data_files) || {};
    var pools = positionPools(sel.target_ids, files);
    if (!pools.length) {
      positionMessage(chartEl, tableEl, '请先勾选要对比的行业', MISSING_GREY, VIEW_EMPTY);
      return;
    }
    var months = rangeMonthsOf(window.currentTimeRange || '1y', 12);
    var tables = await Promise.all(pools.map(function (name) { return loadPoolRows(files, name); }));
    var result = positionLines(tables.filter(function (t) { return t; }), months);
    if (!result) {
      positionMessage(chartEl, tableEl, '没有数据', MISSING_GREY, VIEW_EMPTY);
      return;
    }
    if (!chartEl.isConnected) return;
    drawPositionChart(chartEl, result.lines);
    if (tableEl) fillPositionPanel(tableEl, result);
  } catch (e) {
    positionMessage(chartEl, tableEl, SECTOR_FAIL_PREFIX + errorText(e, '未知错误'), FAILURE_RED, VIEW_FAILED);
  }
}

function drawPositionChart(el, lines) {
  var chart = viewChart(el);
  if (!chart) return;
  var axis = unionAxis(lines);
  var option = indexChartFrame('行业叠加对比图', lines.map(function (l) { return l.name; }));
  setChannelAxes(option, axis.dates);
  // A pool's points sit at its own dates; where another pool has a day it
  // lacks, its line goes on to its next point.
  option.series = lines.map(function (l, i) {
    return lineSeries(l.name, axis.series[i], l.color, 1.5, false, { connectNulls: true });
  });
  chart.setOption(option, true);
}

function positionStatisticsHtml(texts) {
  var basics = bulletLine('统计周期', escapeHtml(texts.period)) +
    bulletLine('基准日', escapeHtml(texts.baseDay)) +
    bulletLine('对比行业', escapeHtml(texts.names));
  var r = texts.rankings;
  var features = r
    ? bulletLine('区间涨幅排名（从高到低）', rankingHtml(r.change, '#f85149')) +
      bulletLine('年化波动率对比（从高到低）', rankingHtml(r.volatility, '#d29922')) +
      bulletLine('上涨天数排名（从多到少）', rankingHtml(r.upDays, '#d29922')) +
      bulletLine('上涨日平均涨幅对比（从高到低）', rankingHtml(r.avgUp, '#f85149')) +
      bulletLine('下跌日平均跌幅对比（从高到低）', rankingHtml(r.avgDown, '#3fb950'))
    : '';
  return '<div class="deck-index-panel">' + panelBox('基本信息', '#58a6ff', basics) +
    panelBox('特征数据', '#f0883e', features) + '</div>';
}

function fillPositionPanel(tableEl, result) {
  var stats = positionStatistics(result.lines);
  fillTable(tableEl, positionStatisticsHtml(positionPanelTexts(result, stats)));
  var panel = make('div', 'deck-waveband-panel');
  panel.id = tableEl.id + '-waveband';
  tableEl.appendChild(panel);
  showWaveBandPanel(panel, positionBandParticipants(result.lines), null, POOL_PANEL_WORDS);
}

// ---- heat ------------------------------------------------------------------------

function sectorHeatRender(chartId, tableId, sel) {
  var chartEl = $(chartId);
  var tableEl = $(tableId);
  if (!chartEl || !tableEl) return Promise.resolve();
  var selection = sel || {};
  var factor = findFactor(selection.factor_id || 'sector_heat');
  var file = poolFile(factor && factor.target_data_files, String(selection.target_id || ''));
  if (!file) {
    showTableMessage(tableEl, SECTOR_FAIL_PREFIX + '加载数据失败', FAILURE_RED, VIEW_FAILED);
    return Promise.resolve();
  }
  return drawHeat(chartEl, tableEl, {
    file: file,
    months: rangeMonthsOf(window.currentTimeRange || '2y', 24),
    closes: function () { return poolCloses(file.replace(/_data2\.csv$/, '_data1.csv')); },
    failPrefix: SECTOR_FAIL_PREFIX,
    strict: true,
    minChartRows: HEAT_MIN_DAYS,
    plainLegend: true
  });
}

// The pool's index by date from its first table; empty when it does not load.
async function poolCloses(file) {
  try {
    return closesFrom(csvRows(await fetchRawTable(file, '')), 'thisIndex');
  } catch (e) {
    return {};
  }
}

// ---- elasticity ---------------------------------------------------------------------

var ELASTICITY_KEYS = [
  ['上涨日振荡值', '#f85149'], ['下跌日震荡值', '#58a6ff'], ['上涨日90%分位', '#d29922'], ['下跌日90%分位', '#a371f7']
];
var RISE_RED = '#f85149';
var FALL_GREEN = '#3fb950';
var COUNT_YELLOW = '#d29922';

function elasticityHeader(sel) {
  return ['波动拆分对比图（' + escapeHtml(sel.target_name || sel.target_id || '') + '）',
    '反映上涨与下跌的幅度变化及交替情况，可用于分析短期节奏规律。' + CLOSING_SENTENCE + '<br>' +
    '🔴 <b>红色</b>：上涨日　|　🔵 <b>蓝色</b>：下跌日　|　🟰 <b>接近0</b>：收敛平衡　|　' +
    '<b>柱子变长</b>：从平衡走向激烈；<b>柱子变短</b>：从激烈走向平衡'];
}

// The block around the card's chart: its title and the key of the colours,
// since the chart itself shows neither.
function elasticityFrame(chartEl) {
  var block = make('div', 'deck-elasticity-block');
  block.style.height = '320px';
  block.appendChild(make('div', 'deck-elasticity-title', '波动拆分对比图'));
  var keys = make('div', 'deck-elasticity-keys');
  ELASTICITY_KEYS.forEach(function (k) {
    var item = make('span', 'deck-elasticity-key');
    var square = make('span', 'deck-elasticity-square');
    square.style.background = k[1];
    item.appendChild(square);
    item.appendChild(make('span', null, k[0]));
    keys.appendChild(item);
  });
  block.appendChild(keys);
  block.appendChild(chartEl);
  return block;
}

function colored(text, color, bold) {
  return (bold ? '<b' : '<span') + ' style="color:' + color + '">' + escapeHtml(text) + (bold ? '</b>' : '</span>');
}

function elasticityWindowLine(label, w) {
  return '<div class="deck-panel-line">' + escapeHtml(label) + '：上涨日振荡值天数 ' + colored(String(w.up), RISE_RED) +
    '（均值 ' + colored(formatFixed(w.upMean, 1), RISE_RED) + '）；下跌日震荡值天数 ' + colored(String(w.down), FALL_GREEN) +
    '（均值 ' + colored(formatFixed(w.downMean, 1), FALL_GREEN) + '）</div>';
}

function elasticitySummaryHtml(s) {
  var html = '';
  if (s.strong) {
    html += '<div class="deck-panel-line">最近的激烈点：' + escapeHtml(s.strong.date) + ' ' + elasticityKind(s.strong.value) +
      '（强度 ' + colored(formatFixed(Math.abs(s.strong.value), 1), RISE_RED, true) + '），距今已 ' + s.strong.ago +
      ' 个交易日；当前值：' + elasticityKind(s.last) + '（' +
      colored(formatFixed(s.last, 1), s.last > 0 ? RISE_RED : FALL_GREEN, true) + '）</div>';
  }
  html += elasticityWindowLine('近期（近22个交易日）', s.recent) + elasticityWindowLine('前期（前22-44交易日）', s.earlier);
  var details = s.latestEpisodes.length ? s.latestEpisodes.map(function (e) {
    return escapeHtml(e.date) + '(强度' + colored(formatFixed(e.strength, 0), COUNT_YELLOW, true) + ', 持续' +
      colored(String(e.days), COUNT_YELLOW, true) + '天)';
  }).join('、') : '无';
  var section = '<div class="deck-panel-line">• 区间内大幅偏差次数（绝对值&gt;' + escapeHtml(formatFixed(s.high, 0)) + '）：' +
    colored(String(s.episodeCount), COUNT_YELLOW, true) + ' 次</div>' +
    '<div class="deck-panel-line">• 最近3次大幅偏差详情：' + details + '</div>';
  return '<div class="deck-elasticity-summary">' + html + '<div class="deck-panel-divider"></div>' +
    panelBox('最近3次激烈到平衡的最快间隔天数统计', RISE_RED, section) + '</div>';
}

// The summary of the record the card has just drawn. Below 30 values (a
// short range such as 1m) it says the details are too few, and a failure
// says so too: the box must not go on saying it is still computing.
function elasticitySummaryRender(boxId, record) {
  var box = $(boxId);
  if (!box) return;
  try {
    var input = elasticityInput(record);
    var summary = elasticitySummary(input.labels, input.values);
    if (!summary) {
      showTableMessage(box, '统计数据明细不足', '#8b949e', VIEW_EMPTY);
      return;
    }
    fillTable(box, elasticitySummaryHtml(summary));
  } catch (e) {
    showTableMessage(box, '渲染失败: ' + ((e && e.message) || String(e)), '#f85149', VIEW_FAILED);
  }
}

registerView('positionRender', positionRender);
registerView('sectorHeatRender', sectorHeatRender);
registerView('elasticitySummaryRender', elasticitySummaryRender);
