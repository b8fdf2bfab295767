// The sector margin view: the financing balances of the pools, each window
// normalised to 100 on its first day, and a table of every loaded pool's
// figures under a sort bar. The market margin view hands sector margin
// cards on to it.

var SECTOR_MARGIN_FAIL = '行业融资统计加载失败：';

function mgSectorRender(chartId, tableId, sel) {
  var chartEl = $(chartId);
  if (!chartEl) return Promise.resolve();
  return drawSectorMargin(chartEl, $(tableId), sel || {});
}

function tickedTargets(sel) {
  return (Array.isArray(sel.target_ids) ? sel.target_ids : []).map(String).filter(function (t) { return t !== ''; });
}

// The margin tables of the pools, one request after the other; a pool
// whose table does not load or has fewer than two rows is left out.
async function loadMarginPools(pools) {
  var out = [];
  for (var i = 0; i < pools.length; i++) {
    var text = await rawTableBody('margin_sector_' + pools[i] + '.csv');
    var rows = text === null ? [] : csvRows(text);
    if (rows.length >= 2) out.push({ name: pools[i], series: marginSeries(rows) });
  }
  return out;
}

async function drawSectorMargin(chartEl, tableEl, sel) {
  try {
    var pools = sectorPoolNames(window.__ovnCfg);
    if (!pools.length) throw new Error('行业池清单不可用，请先通过「刷新行业池和样本股」生成行业池');
    var ticked = tickedTargets(sel);
    var loaded = await loadMarginPools(pools);
    if (!loaded.length) {
      throw new Error(fundSyncRunning() ? '两融数据同步中，请稍后再打开此视图；'
        : '暂无行业融资数据，请执行：系统设置→「同步本地行情数据」，同步两融数据；');
    }
    if (!anyNonZeroBalance(loaded)) {
      throw new Error('行业两融数据全为 0（历史产物无效），请执行：系统设置→「同步本地行情数据」重新抓取两融数据；');
    }
    if (!chartEl.isConnected) return;
    var months = zqRangeMonths();
    var byName = {};
    loaded.forEach(function (p) { byName[p.name] = p; });
    var drawn = (ticked.length ? ticked : pools).filter(function (name) { return byName[name]; })
      .map(function (name) { return byName[name]; });
    drawSectorMarginChart(chartEl, marginChart(drawn, months));
    showCoverageNote(chartEl, marginPoolsCoverage(loaded));
    if (tableEl) {
      var figures = loaded.map(function (p) { return marginFigures(p, months); });
      showMarginFigures(chartEl, tableEl, figures, latestMarginDate(loaded));
    }
  } catch (e) {
    showChartTableFailure(chartEl, tableEl, SECTOR_MARGIN_FAIL + errorText(e, '加载数据失败'));
  }
}

var sectorMarginTooltip = axisTooltipFormatter(function (v) { return formatFixed(v, 2); }, ': ', true);

function drawSectorMarginChart(el, chart) {
  var instance = viewChart(el);
  if (!instance) return;
  var option = indexChartFrame('行业融资对比图（窗口首日=100）', chart.lines.map(function (l) { return l.name; }));
  option.tooltip.formatter = sectorMarginTooltip;
  option.legend.textStyle = { color: '#858585' };
  option.grid = { left: 55, right: 76, top: 62, bottom: 30 };
  option.xAxis = {
    type: 'category',
    data: chart.dates,
    axisLine: { lineStyle: { color: '#3c3c3c' } },
    axisLabel: { color: '#858585' }
  };
  option.yAxis = {
    type: 'value',
    name: '归一化',
    axisLabel: { color: '#858585' },
    splitLine: { lineStyle: { color: '#2a2d2e' } }
  };
  option.series = chart.lines.map(function (l) {
    return lineSeries(l.name, l.data, l.color, 2, false, { showSymbol: true, symbol: 'circle', symbolSize: 4 });
  });
  instance.setOption(option, true);
}

// The sort bar right before the table, made once per chart element so that
// its choice outlives a render of the same card body. Exactly one key is
// ticked at any time; every change redraws the table through `__rebuild`,
// which the latest render sets.
function marginSortBar(chartEl, tableEl) {
  var id = chartEl.id + '-sortctl';
  var bar = document.getElementById(id);
  if (bar && bar.parentNode === tableEl.parentNode) return bar;
  if (bar && bar.parentNode) bar.parentNode.removeChild(bar);
  bar = make('div', 'deck-table-bar deck-margin-sortbar');
  bar.id = id;
  var dir = escapeHtml(chartEl.id + '-dir');
  bar.innerHTML = '<span class="deck-etf-label">排序</span>' + MARGIN_SORT_KEYS.map(function (k) {
    return '<label><input type="checkbox" id="' + escapeHtml(chartEl.id + '-cb-' + k.key) + '" data-field="' + k.field + '"' +
      (k.key === 'chg' ? ' checked' : '') + '>' + escapeHtml(k.label) + '</label>';
  }).join('') + '<span class="deck-etf-sep">|</span>' +
    '<label><input type="radio" name="' + dir + '" value="asc">升序</label>' +
    '<label><input type="radio" name="' + dir + '" value="desc" checked>降序</label>';
  bar.addEventListener('change', function (ev) {
    var box = ev.target;
    if (box && box.type === 'checkbox') {
      if (!box.checked) {
        box.checked = true;
      } else {
        Array.prototype.forEach.call(bar.querySelectorAll('input[type="checkbox"]'), function (other) {
          if (other !== box) other.checked = false;
        });
      }
    }
    if (typeof bar.__rebuild === 'function') bar.__rebuild();
  });
  tableEl.parentNode.insertBefore(bar, tableEl);
  return bar;
}

function signedOneDecimal(v) {
  if (v === null) return cellHtml('-', FALL_GREEN);
  return cellHtml(signedText(v, formatFixed(v, 1)), v >= 0 ? RISE_RED : FALL_GREEN);
}

function marginFigureRow(f) {
  return '<tr data-name="' + escapeHtml(f.name) + '">' + cellHtml(f.name) +
    cellHtml(f.last === null ? '-' : formatFixed(f.last / YI, 1)) +
    signedOneDecimal(f.m1) + signedOneDecimal(f.chg) +
    cellHtml(f.vol === null ? '-' : formatFixed(f.vol, 1)) +
    cellHtml(f.up + '/' + f.days) + '</tr>';
}

function showMarginFigures(chartEl, tableEl, figures, latest) {
  var bar = marginSortBar(chartEl, tableEl);
  var title = '全部行业池样本股融资余额特征（最新交易日（' + latest +
    '）；近1月涨跌=最近1个月交易日窗口；数据为交易所每日公开披露，仅供参考）';
  var head = ['行业', '融资余额(亿)', '近1月涨跌%', '区间涨跌%', '年化波动%', '上涨天数'];
  bar.__rebuild = function () {
    var ticked = bar.querySelector('input[type="checkbox"]:checked');
    var desc = bar.querySelector('input[value="desc"]');
    var rows = sortMarginFigures(figures, ticked ? ticked.getAttribute('data-field') : 'chg', !desc || desc.checked);
    fillTable(tableEl, panelBox(title, '#f0883e', '<div class="deck-table-scroll"><table class="deck-data-table deck-margin-table">' +
      '<thead><tr>' + head.map(function (h) { return headCell(h); }).join('') + '</tr></thead><tbody>' +
      rows.map(marginFigureRow).join('') + '</tbody></table></div>'));
  };
  bar.__rebuild();
}

registerView('mgSectorRender', mgSectorRender);
