// The two chart views of the index group: the tendency card (index lines
// rebased to the range's first day, the statistics panel and the wave-band
// panel) and the heat card (the turnover channel of one index with its zones,
// touch events and hit rates).
//
// Each render takes hold of its card's elements when it starts and writes
// only to those: when the card is rebuilt meanwhile, the late result lands in
// the detached old elements and the new card shows its own render.

var MERGED_INDEX_TABLE = 'index_rhythm_compare.csv';
var FAILURE_RED = '#f85149';
var MISSING_GREY = '#8b949e';

function rawCsvPath(file) {
  return '/api/v1/data/raw_csv?file=' + encodeURIComponent(file);
}

// The text of a raw table, or a failure with the reply's message.
async function fetchRawTable(file, fallbackMessage) {
  var body = await apiFetch(rawCsvPath(file));
  if (!body || body.code !== 0 || !body.data) {
    throw new Error((body && body.message) || fallbackMessage);
  }
  return String(body.data);
}

function errorText(err, fallback) {
  return (err && err.message) || fallback;
}

// Title, tooltip, legend and grid that both chart views share.
function indexChartFrame(title, names) {
  return {
    backgroundColor: 'transparent',
    title: { text: title, left: 'center', top: 5, textStyle: { color: '#c9d1d9', fontSize: 14, fontWeight: 'normal' } },
    tooltip: {
      trigger: 'axis',
      backgroundColor: 'rgba(30,30,30,0.9)',
      borderColor: '#3c3c3c',
      textStyle: { color: '#ccc' }
    },
    legend: { type: 'scroll', data: names, top: 28, textStyle: { color: '#858585', fontSize: 11 } },
    grid: { left: '3%', right: 76, bottom: '3%', top: '22%', containLabel: true }
  };
}

// ---- tendency ----------------------------------------------------------------

function tendencyRender(chartId, tableId, sel) {
  var chartEl = $(chartId);
  var tableEl = $(tableId);
  if (!chartEl || !tableEl) return Promise.resolve();
  return drawTendency(chartEl, tableEl, sel || {});
}

async function drawTendency(chartEl, tableEl, sel) {
  var rows;
  var rebased;
  try {
    rows = csvRows(await fetchRawTable(MERGED_INDEX_TABLE, '加载指数数据失败'));
    if (!rows.length) return;
    var months = rangeMonthsOf(window.currentTimeRange || '1y', 12);
    rebased = rebaseTendency(rows, tendencyIndexesFor(sel.target_ids), months);
    if (!rebased) {
      showViewMessage(chartEl, '数据不足', MISSING_GREY);
      return;
    }
    drawTendencyChart(chartEl, rebased);
  } catch (e) {
    showViewMessage(chartEl, '加载失败: ' + errorText(e, '加载指数数据失败'), FAILURE_RED);
    return;
  }
  // The panels scan the whole history of every line; the chart shows first.
  setTimeout(function () {
    try {
      fillTable(tableEl, tendencyStatisticsHtml(rebased, tendencyStatistics(rebased)));
      var panel = make('div', 'deck-waveband-panel');
      panel.id = tableEl.id + '-waveband';
      tableEl.appendChild(panel);
      showWaveBandPanel(panel, waveBandParticipants(rows, tendencyIndexesFor(sel.target_ids)), null);
    } catch (e) {
      showTableMessage(tableEl, '加载失败: ' + errorText(e, '统计失败'), FAILURE_RED, VIEW_FAILED);
    }
  }, 30);
}

function drawTendencyChart(el, rebased) {
  var chart = viewChart(el.id);
  if (!chart) return;
  var option = indexChartFrame('指数叠加对比图', rebased.series.map(function (s) { return s.name; }));
  option.xAxis = {
    type: 'category',
    data: rebased.dates,
    axisLine: { lineStyle: { color: '#3c3c3c' } },
    axisLabel: { color: '#858585', fontSize: 10 }
  };
  option.yAxis = {
    type: 'value',
    scale: true,
    axisLine: { show: true, lineStyle: { color: '#3c3c3c' } },
    axisLabel: { color: '#858585', fontSize: 10 },
    splitLine: { lineStyle: { color: '#2a2d2e' } }
  };
  option.series = rebased.series.map(function (s) {
    return {
      name: s.name,
      type: 'line',
      data: s.values,
      showSymbol: false,
      symbol: 'none',
      lineStyle: { color: s.color, width: 1.5 },
      itemStyle: { color: s.color }
    };
  });
  chart.setOption(option, true);
}

function bulletLine(label, valueHtml) {
  return '<div class="deck-panel-line">• <b>' + escapeHtml(label) + '：</b>' + valueHtml + '</div>';
}

function rankingHtml(pairs, color) {
  return pairs.map(function (p) {
    return escapeHtml(p[0]) + '(<b style="color:' + color + '">' + escapeHtml(p[1]) + '</b>)';
  }).join('、');
}

function tendencyStatisticsHtml(rebased, stats) {
  var t = tendencyPanelTexts(rebased, stats);
  var basics = bulletLine('统计周期', escapeHtml(t.period)) +
    bulletLine('基准日', escapeHtml(t.baseDay)) +
    bulletLine('对比指数', escapeHtml(t.names));
  var features = bulletLine('区间最高涨幅排名（从高到低）', rankingHtml(t.maxRanking, '#f85149')) +
    bulletLine('区间涨幅排名（从高到低）', rankingHtml(t.changeRanking, '#f85149')) +
    (t.style ? bulletLine('风格对比', escapeHtml(t.style)) : '') +
    bulletLine('年化波动率对比（从高到低）', rankingHtml(t.volatilityRanking, '#d29922'));
  return '<div class="deck-index-panel">' + panelBox('基本信息', '#58a6ff', basics) +
    panelBox('特征数据', '#f0883e', features) + '</div>';
}

// ---- tendency wave-band panel ---------------------------------------------------

function bandTableHtml(bands, amplitudeColor, emptyText) {
  if (!bands.length) return '<div class="deck-view-message" style="color:' + MISSING_GREY + '">' + emptyText + '</div>';
  var head = ['开始日期', '结束日期', '幅度', '天数', '速度'].map(function (h) { return '<th>' + h + '</th>'; }).join('');
  var body = bands.map(function (b) {
    return '<tr><td>' + escapeHtml(b.startDate) + '</td><td>' + escapeHtml(b.endDate) + '</td>' +
      '<td style="color:' + amplitudeColor + '">' + escapeHtml(percentText(b.amplitude, 2)) + '</td>' +
      '<td>' + escapeHtml(b.days + '天') + '</td><td>' + escapeHtml(speedText(b.speed)) + '</td></tr>';
  }).join('');
  return '<table class="deck-data-table"><thead><tr>' + head + '</tr></thead><tbody>' + body + '</tbody></table>';
}

function currentBandHtml(name, band) {
  var cells = statCell('区间日期', escapeHtml(band.startDate + ' → ' + band.endDate)) +
    statCell('幅度', escapeHtml(percentText(band.amplitude, 2)), '#f85149') +
    statCell('最高涨幅', escapeHtml(maxAmplitudeText(band)), '#f85149') +
    statCell('持续天数', escapeHtml(band.days + '天')) +
    statCell('速度', escapeHtml(speedText(band.speed)));
  return panelBox('当前区间（' + name + '）', '#a371f7', '<div class="deck-stat-cells">' + cells + '</div>');
}

// What the tendency panel calls its pick; the sector position view names
// pools instead and has a heading of its own.
var INDEX_PANEL_WORDS = {
  title: '', pick: '当前指数：', hint: '（自动选择波动居中的指数，可手动切换）', selectClass: 'deck-waveband-select',
  selectSuffix: '-index-select', footer: true
};

// The panel for one participant; the select switches it to another. `name`
// null picks the representative index. `words` (INDEX_PANEL_WORDS unless
// given) names the pick and says whether a heading and a footer go with it.
function showWaveBandPanel(el, participants, name, words) {
  var w = words || INDEX_PANEL_WORDS;
  if (!participants.length) {
    showViewMessage(el, '统计数据明细不足', MISSING_GREY);
    return;
  }
  var chosen = name || WaveBandAnalyzer.selectRepresentativeIndex(bandsByName(participants));
  var picked = participants.filter(function (p) { return p.name === chosen; })[0] || participants[0];
  var idAttr = w.selectSuffix ? ' id="' + escapeHtml(el.id + w.selectSuffix) + '"' : '';
  var options = participants.map(function (p) {
    return '<option value="' + escapeHtml(p.name) + '"' + (p === picked ? ' selected' : '') + '>' +
      escapeHtml(p.name) + '</option>';
  }).join('');
  var data = waveBandPanelData(picked);
  var body = data
    ? currentBandHtml(picked.name, data.current) +
      panelBox('上涨区间', '#f85149', bandTableHtml(data.ups, '#f85149', '暂无上涨区间数据')) +
      panelBox('下跌区间', '#3fb950', bandTableHtml(data.downs, '#3fb950', '暂无下跌区间数据'))
    : '<div class="deck-view-message" style="color:' + MISSING_GREY + '">该指数无统计数据</div>';
  el.innerHTML = '<div class="deck-panel-divider"></div>' +
    (w.title ? '<div class="deck-waveband-heading">' + escapeHtml(w.title) + '</div>' : '') +
    '<div class="deck-waveband-pick"><b>' + escapeHtml(w.pick) + '</b><select' + idAttr + ' class="' + w.selectClass + '">' +
    options + '</select><span class="deck-waveband-hint">' + escapeHtml(w.hint) + '</span></div>' +
    body + (w.footer ? '<div class="deck-panel-footer">历史不会简单重复，以上统计仅供参考，不构成投资建议</div>' : '');
  var select = el.querySelector('select');
  select.addEventListener('change', function () { showWaveBandPanel(el, participants, select.value, w); });
}

// ---- index heat --------------------------------------------------------------

// The heat view is started through here. The snapshot store the name suggests
// is not kept: the workspace empties it at every rebuild and range change and
// re-renders heat cards on show, so a card always shows its own render.
function renderCompositeChart(key, chartId, tableId, factorId, targetId, renderer) {
  return typeof renderer === 'function' ? renderer() : undefined;
}

function indexHeatRender(chartId, tableId, sel, factorId) {
  var chartEl = $(chartId);
  var tableEl = $(tableId);
  if (!chartEl || !tableEl) return Promise.resolve();
  var selection = sel || {};
  var code = String(selection.target_id || '');
  var key = window.currentTimeRange || (factorId ? factorDefaultRange(factorId) : null);
  return drawHeat(chartEl, tableEl, {
    file: 'turnover_rhythm_' + code + '.csv',
    months: rangeMonthsOf(key, 24),
    closes: function () { return heatIndexCloses(code); }
  });
}

// Closes of the index by date; empty when the merged table is not there.
async function heatIndexCloses(code) {
  try {
    return indexClosesFrom(csvRows(await fetchRawTable(MERGED_INDEX_TABLE, '')), code);
  } catch (e) {
    return {};
  }
}

// The heat card of an index and of a pool. `heat` gives the turnover table
// (`file`), the range's months, the closes by date (`closes`, a promise that
// never fails) and what the pool's card does otherwise: `failPrefix` of its
// failure line ("加载失败: " unless given), `strict` when a table without
// data rows is a failure rather than a grey note, `minChartRows` the range
// must hold (none unless given) and `plainLegend`.
async function drawHeat(chartEl, tableEl, heat) {
  var prefix = heat.failPrefix || '加载失败: ';
  try {
    var rows = csvRows(await fetchRawTable(heat.file, '加载数据失败'));
    if (!rows.length) {
      if (heat.strict) throw new Error('数据不足');
      showTableMessage(tableEl, '数据不足', MISSING_GREY, VIEW_EMPTY);
      return;
    }
    var series = heatChartSeries(rows, heat.months);
    if (series.dates.length < (heat.minChartRows || 0)) throw new Error('时间范围内数据不足');
    drawHeatChart(chartEl, series, heat.plainLegend);
    var days = heatDays(rows);
    if (days.length < HEAT_MIN_DAYS) {
      showTableMessage(tableEl, '数据不足', MISSING_GREY, VIEW_EMPTY);
      return;
    }
    var closes = await heat.closes();
    var runs = heatZoneRuns(days);
    var events = heatEvents(days, runs, closes);
    var current = series.columns[0].length ? series.columns[0][series.columns[0].length - 1] : null;
    fillHeatTable(tableEl, runs[runs.length - 1], current, heatHitRates(events), events);
  } catch (e) {
    showTableMessage(tableEl, prefix + errorText(e, '加载数据失败'), FAILURE_RED, VIEW_FAILED);
  }
}

var HEAT_SERIES = [
  { name: '当前值', color: '#58a6ff', dashed: false },
  { name: '上轨', color: '#f85149', dashed: true },
  { name: '上偏离线', color: '#d29922', dashed: true },
  { name: '下偏离线', color: '#39c5cf', dashed: true },
  { name: '下轨', color: '#3fb950', dashed: true }
];

// The axes of the heat chart, which the sector position chart shares: the
// dates with the page's date-axis labels (chart defaults), a y axis scaled
// to the data.
function setChannelAxes(option, dates) {
  option.xAxis = {
    type: 'category',
    data: dates,
    axisLine: { lineStyle: { color: '#444' } },
    axisLabel: {
      color: '#888',
      fontSize: 10
    }
  };
  option.yAxis = {
    type: 'value',
    scale: true,
    axisLine: { show: true, lineStyle: { color: '#444' } },
    axisLabel: { color: '#888' },
    splitLine: { lineStyle: { color: '#222' } }
  };
}

function drawHeatChart(el, series, plainLegend) {
  var chart = viewChart(el.id);
  if (!chart) return;
  var option = indexChartFrame('成交金额通道图', HEAT_SERIES.map(function (s) { return s.name; }));
  if (plainLegend) option.legend.type = 'plain';
  setChannelAxes(option, series.dates);
  option.series = HEAT_SERIES.map(function (s, i) {
    return {
      name: s.name,
      type: 'line',
      data: series.columns[i],
      showSymbol: false,
      symbol: 'none',
      lineStyle: { color: s.color, width: s.dashed ? 1 : 2, type: s.dashed ? 'dashed' : 'solid' },
      itemStyle: { color: s.color }
    };
  });
  chart.setOption(option, true);
}

// An event list: the heat view's, with the price-turnover divergence, and the
// capital-flow view's without it; `zoneInfo` gives a zone's label and colour.
var HEAT_EVENT_LIST = { zoneInfo: heatZoneInfo, divergence: true };

function eventHeaders(list) {
  return ['触轨区域', '触轨日期', '5日资金变化'].concat(list.divergence ? ['价格资金背离'] : [],
    ['10日涨跌', '上涨天数(10日)', '上涨均幅(10日)', '下跌天数(10日)', '下跌均幅(10日)', '5日涨跌', '20日涨跌', '状态']);
}

function eventTableHtml(list) {
  var head = eventHeaders(list).map(function (h) { return headCell(h); }).join('');
  return '<div class="deck-table-scroll"><table class="deck-data-table deck-event-table"><thead><tr>' + head +
    '</tr></thead><tbody></tbody></table></div>';
}

// The markup bindPager works on; `ids` optionally names the text and the two
// buttons ({text, prev, next}) for tables whose pager has fixed ids.
function pagerHtml(ids) {
  var idOf = function (key) { return ids && ids[key] ? ' id="' + escapeHtml(ids[key]) + '"' : ''; };
  return '<span class="deck-pager"><span class="deck-pager-text"' + idOf('text') + '></span>' +
    '<button type="button" class="deck-pager-btn"' + idOf('prev') + ' data-step="-1">上一页</button>' +
    '<button type="button" class="deck-pager-btn"' + idOf('next') + ' data-step="1">下一页</button></span>';
}

function percentCellHtml(x, bold) {
  var p = eventPercent(x);
  return '<td style="color:' + p.color + (bold ? ';font-weight:bold' : '') + '">' + escapeHtml(p.text) + '</td>';
}

function dayCountHtml(count) {
  var text = count === null || count === undefined ? '—' : count + '天';
  return '<td style="color:#c9d1d9">' + escapeHtml(text) + '</td>';
}

// One page of an event table, newest first; the newest event is marked.
function eventRowsHtml(list, newestFirst, page) {
  return newestFirst.slice((page - 1) * HEAT_EVENT_PAGE, page * HEAT_EVENT_PAGE).map(function (ev) {
    var zone = list.zoneInfo(ev.zone);
    var newest = ev === newestFirst[0];
    return '<tr' + (newest ? ' class="deck-event-newest" style="background:rgba(88,166,255,0.05)"' : '') + '>' +
      '<td style="font-weight:bold;color:' + zone.color + '">' + escapeHtml(zone.label) +
      (newest ? '<span style="color:#58a6ff"> 本次</span>' : '') + '</td>' +
      '<td>' + escapeHtml(ev.date) + '</td>' +
      percentCellHtml(ev.slope, true) +
      (list.divergence
        ? '<td style="font-weight:bold;color:' + (ev.div === '流入减速' ? '#d29922' : MISSING_GREY) + '">' + escapeHtml(ev.div) + '</td>'
        : '') +
      percentCellHtml(ev.r10) + dayCountHtml(ev.du) + percentCellHtml(ev.duavg) + dayCountHtml(ev.dd) +
      percentCellHtml(ev.ddavg) + percentCellHtml(ev.r5) + percentCellHtml(ev.r20) +
      '<td style="font-weight:bold;color:' + (ev.res === '进行中' ? '#58a6ff' : MISSING_GREY) + '">' + escapeHtml(ev.res) + '</td></tr>';
  }).join('');
}

function fillHeatTable(el, lastRun, currentValue, rates, events) {
  var zone = heatZoneInfo(lastRun.zone);
  var position = '<div class="deck-stat-cells">' +
    statCell('当前区域', escapeHtml(zone.label), zone.color) +
    statCell('持续天数', escapeHtml(lastRun.days + '天')) +
    statCell('当前值', escapeHtml(currentValue === null || currentValue === undefined ? '—' : String(currentValue))) +
    '</div><div class="deck-panel-line">开始日期：' + escapeHtml(lastRun.startDate) + ' → 至今</div>';
  var rateCells = HEAT_ZONES.map(function (z) {
    var cell = hitRateCell(rates[z.key]);
    var value = cell.count
      ? '<span style="color:' + cell.color + '">' + escapeHtml(cell.text) + '</span><div class="deck-stat-caption">' +
        escapeHtml(cell.count) + '</div>'
      : '<span style="color:' + cell.color + '">' + escapeHtml(cell.text) + '</span>';
    return statCell(z.label, value);
  }).join('');
  fillTable(el, '<div class="deck-index-panel">' +
    panelBox('当前成交额区间位置', '#58a6ff', position) +
    panelBox('历史触轨后成功率（触轨后10日上涨占比）', '#f0883e', '<div class="deck-stat-cells">' + rateCells + '</div>') +
    panelBox('资金触轨事件清单（全区域）', '#a371f7', eventTableHtml(HEAT_EVENT_LIST), pagerHtml()) +
    '</div>');
  bindEventPager(el, HEAT_EVENT_LIST, events.slice().reverse());
}

// Each event list pages only itself and starts at page 1 on every render.
function bindEventPager(el, list, newestFirst) {
  var body = el.querySelector('.deck-event-table tbody');
  bindPager(el.querySelector('.deck-pager'), newestFirst.length, HEAT_EVENT_PAGE, function (page) {
    body.innerHTML = eventRowsHtml(list, newestFirst, page);
    return pagerText(page, newestFirst.length, HEAT_EVENT_PAGE);
  });
}

// A pager of "上一页" and "下一页" buttons (data-step -1 and 1) around a text
// element (class deck-pager-text) inside `box`: show(page) draws page `page`
// (from 1) and answers the pager's text. It starts at `startPage` (1 when not
// given, kept within the pages). Buttons that cannot move are dimmed and do
// nothing.
function bindPager(box, rows, size, show, startPage) {
  var pages = pageCount(rows, size);
  var page = Math.min(Math.max(1, Math.floor(startPage) || 1), pages);
  var text = box.querySelector('.deck-pager-text');
  var buttons = box.querySelectorAll('.deck-pager-btn');
  function draw() {
    text.textContent = show(page);
    Array.prototype.forEach.call(buttons, function (b) {
      var target = page + Number(b.getAttribute('data-step'));
      var usable = target >= 1 && target <= pages;
      b.disabled = !usable;
      b.style.opacity = usable ? '' : '0.35';
    });
  }
  Array.prototype.forEach.call(buttons, function (b) {
    b.addEventListener('click', function () {
      var target = page + Number(b.getAttribute('data-step'));
      if (target < 1 || target > pages) return;
      page = target;
      draw();
    });
  });
  draw();
}

registerView('tendencyRender', tendencyRender);
registerView('indexHeatRender', indexHeatRender);
