// The table views of the index group, the wave-band table and the monthly
// calendar table, with their coverage notes; and the calendar chart of any
// factor drawn as a month calendar.

var DEFAULT_INDEX_CODE = '999999';

function tableCodeOf(sel) {
  return String((sel && sel.target_id) || '') || DEFAULT_INDEX_CODE;
}

// The coverage note at the end of the card's header box, replacing an earlier
// note of the same container; without a text only the earlier one goes.
function showCoverageNote(container, text) {
  if (!container) return;
  var card = container.closest('.deck-chart-card');
  var header = card ? card.querySelector('.factor-header-box') : null;
  if (!header) return;
  var id = container.id + '-cov';
  var old = document.getElementById(id);
  if (old && old.parentNode) old.parentNode.removeChild(old);
  if (!text) return;
  var note = setUnbrokenText(make('div', 'deck-coverage-note'), text);
  note.id = id;
  header.appendChild(note);
}

// ---- wave-band table ---------------------------------------------------------

var MONTH_HEADERS = (function () {
  var out = [];
  for (var m = 1; m <= 12; m++) out.push(m + '月');
  return out;
})();

function waveBandRender(containerId, sel) {
  var container = $(containerId);
  if (!container) return Promise.resolve();
  // Every card writes into a result element of its own id.
  var result = make('div', 'deck-waveband-result');
  result.id = containerId + '-result';
  result.appendChild(make('div', 'deck-table-loading', '波段统计数据加载中...'));
  container.textContent = '';
  container.appendChild(result);
  setViewState(container, VIEW_LOADING);
  return drawWaveBandTable(container, result, sel || {});
}

async function drawWaveBandTable(container, result, sel) {
  var file = 'wave_band_' + tableCodeOf(sel) + '.csv';
  try {
    var parsed = parseCSV(await fetchText('/data/download?file_name=' + encodeURIComponent(file) + '&type=history'));
    if (!parsed || !parsed.rows.length) {
      showViewMessage(result, '暂无数据（文件 ' + file + ' 为空或不存在）', MISSING_GREY);
      setViewState(container, VIEW_EMPTY);
      return;
    }
    var years = waveBandYearRows(parsed.rows, new Date().getFullYear());
    result.innerHTML = waveBandTableHtml(years);
    setViewState(container, VIEW_DONE);
    var column = function (name) {
      for (var i = 0; i < parsed.headers.length; i++) if (parsed.headers[i].trim() === name) return parsed.rows[0][i];
      return '';
    };
    showCoverageNote(container, coverageText(column('coverageStart'), column('coverageEnd'), column('coverageDays')));
  } catch (e) {
    showViewMessage(result, '数据加载失败: ' + errorText(e, '加载失败'), FAILURE_RED);
    setViewState(container, VIEW_FAILED);
  }
}

var BAND_COLUMNS = [
  { key: 'small', title: '小幅度波动区间', sub: '(<10%)', color: '#3fb950' },
  { key: 'medium', title: '中幅度波动区间', sub: '(10-20%)', color: '#d29922' },
  { key: 'large', title: '大幅度波动区间', sub: '(>20%)', color: '#f85149' }
];

// A heading may wrap in a narrow table, but only between its parts: before
// an opening bracket ("上涨天数" over "(10日)") and before a count of days
// that follows a word ("历史最高" over "20日上榜数"); the style sheet keeps every
// other run of it whole. The text stays the heading's own.
function headText(title) {
  return escapeHtml(title).replace(/([^\s(（])(?=[(（])|([\u4e00-\u9fff])(?=\d+日)/g, '$1$2<wbr>');
}

function headCell(title, sub, color) {
  return '<th' + (color ? ' style="color:' + color + '"' : '') + '>' + headText(title) +
    (sub ? '<div class="deck-th-sub">' + escapeHtml(sub) + '</div>' : '') + '</th>';
}

// Twelve month columns of one width: left to the table, "10月" to "12月"
// came out wider than the one-digit months.
var MONTH_COLUMNS = '<colgroup><col style="width:10%">' + MONTH_HEADERS.map(function () {
  return '<col style="width:7.5%">';
}).join('') + '</colgroup>';

function monthTableHtml(years, key) {
  var head = headCell('年份') + MONTH_HEADERS.map(function (h) { return headCell(h); }).join('');
  var body = years.map(function (y) {
    return '<tr><td>' + escapeHtml(y.year) + '</td>' + y[key].map(function (count) {
      return count > 0
        ? '<td style="font-weight:bold;color:#f85149;background:rgba(248,81,73,0.25)">' + count + '</td>'
        : '<td style="color:#484f58">-</td>';
    }).join('') + '</tr>';
  }).join('');
  return '<table class="deck-data-table deck-month-table">' + MONTH_COLUMNS + '<thead><tr>' + head + '</tr></thead><tbody>' +
    body + '</tbody></table>';
}

function sectionRuleHtml(text, color) {
  return '<div class="deck-section-rule"><span class="deck-section-bar" style="background:' + color + '"></span>' +
    '<span class="deck-section-text">' + escapeHtml(text) + '</span></div>';
}

function waveBandTableHtml(years) {
  var head = headCell('年份', '', '#58a6ff') + headCell('总次数') +
    BAND_COLUMNS.map(function (c) { return headCell(c.title, c.sub, c.color); }).join('') +
    headCell('平均持续', '(交易日)') + headCell('平均涨幅', '(%)');
  var body = years.map(function (y) {
    return '<tr><td style="color:#58a6ff">' + escapeHtml(y.year) + '</td><td>' + y.total + '</td>' +
      BAND_COLUMNS.map(function (c) { return '<td style="color:' + c.color + '">' + y[c.key] + '</td>'; }).join('') +
      '<td>' + escapeHtml(averageText(y.totalDuration, y.total, 1)) + '</td>' +
      '<td>' + escapeHtml(averageText(y.totalGain, y.total, 2)) + '</td></tr>';
  }).join('');
  return '<table class="deck-data-table deck-year-table"><thead><tr>' + head + '</tr></thead><tbody>' + body + '</tbody></table>' +
    sectionRuleHtml('月份分布统计', '#a371f7') +
    panelBox('大幅度波动区间起始月份分布（>20%）', '#f85149', monthTableHtml(years, 'largeStartMonths')) +
    sectionRuleHtml('中幅度波动区间月份分布', '#d29922') +
    panelBox('中幅度波动区间起始月份分布（10-20%）', '#d29922', monthTableHtml(years, 'mediumStartMonths'));
}

// ---- monthly calendar table ------------------------------------------------------

function mcRender(containerId, sel) {
  var container = $(containerId);
  if (!container) return Promise.resolve();
  return drawMonthlyCalendar(container, sel || {});
}

async function drawMonthlyCalendar(container, sel) {
  try {
    var fac = findFactor(sel.factor_id);
    if (!fac || !fac.target_data_files) {
      showTableMessage(container, '无配置', MISSING_GREY, VIEW_EMPTY);
      return;
    }
    var file = fac.target_data_files[tableCodeOf(sel)];
    if (!file) {
      showTableMessage(container, '无数据文件', MISSING_GREY, VIEW_EMPTY);
      return;
    }
    var rows = csvRows(await fetchRawTable(file, '加载数据失败'));
    if (!rows.length) {
      showTableMessage(container, '暂无数据', MISSING_GREY, VIEW_EMPTY);
      return;
    }
    var columns = monthlyCalendarColumns(rows[0]);
    var head = headCell('月份') + columns.map(function (c) { return headCell(c.label); }).join('');
    var body = rows.map(function (r) {
      return '<tr><td>' + escapeHtml(r.month + '月') + '</td>' + monthlyCalendarCells(r, columns).map(function (cell) {
        return '<td style="color:' + cell.color + '">' + escapeHtml(cell.text) + '</td>';
      }).join('') + '</tr>';
    }).join('');
    var title = '<div class="deck-mc-title">' + escapeHtml((fac.name || sel.factor_name || '') + ' · 历史表现月份表') +
      (coversSeveralHorizons(columns)
        ? '<span class="deck-mc-legend">（黄色=近期高于更长期，绿色=近期低于更长期）</span>' : '') + '</div>';
    fillTable(container, title + '<table class="deck-data-table deck-mc-table"><thead><tr>' + head +
      '</tr></thead><tbody>' + body + '</tbody></table>');
    showCoverageNote(container, coverageText(rows[0].coverageStart, rows[0].coverageEnd, rows[0].coverageDays));
  } catch (e) {
    showTableMessage(container, '历史表现月份表数据加载失败：' + errorText(e, '加载数据失败'), FAILURE_RED, VIEW_FAILED);
  }
}

// ---- calendar chart ----------------------------------------------------------

var CALENDAR_MONTHS = 20;

function calendarFileOf(sel, record) {
  if (record && record.data_file) return String(record.data_file);
  if (sel && sel.data_file) return String(sel.data_file);
  var fac = sel ? findFactor(sel.factor_id) : null;
  if (!fac) return '';
  var own = fac.target_data_files && sel.target_id ? fac.target_data_files[sel.target_id] : '';
  return String(own || fac.data_file || '');
}

function calendarRender(boxId, sel, record) {
  var box = $(boxId);
  var calendar = window.CalendarChart;
  if (!calendar || !box) return Promise.resolve();
  var selection = sel || {};
  var file = calendarFileOf(selection, record);
  if (!file) {
    showViewMessage(box, '未找到日历数据文件', FAILURE_RED);
    return Promise.resolve();
  }
  showViewMessage(box, '日历加载中...', MISSING_GREY);
  var options = { months: CALENDAR_MONTHS, showLegend: true };
  var headers = { Authorization: 'Bearer ' + (storageGet('ovn_token') || '') };
  var url = '/api/v1/data/download?file_name=' + encodeURIComponent(file) + '&type=history';
  return fetch(url, { headers: headers }).then(function (resp) {
    if (!resp.ok) throw new Error('HTTP ' + resp.status);
    return resp.text();
  }).then(function (text) {
    calendar.renderCalendar(box, text, options);
    var header = factorHeader(selection.factor_id, selection.target_name);
    if (!header) return;
    var holder = make('div', 'deck-card-header');
    holder.innerHTML = header;
    var gap = make('div');
    gap.style.height = '4px';
    box.insertBefore(gap, box.firstChild);
    box.insertBefore(holder, gap);
  }).catch(function () {
    calendar.renderEmptyCalendar(box, options);
  });
}

registerView('waveBandRender', waveBandRender);
registerView('mcRender', mcRender);
registerView('calendarRender', calendarRender);
