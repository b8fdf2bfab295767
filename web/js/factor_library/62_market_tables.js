// The two day tables of the market group: the sector deviation table (per
// day, the five sectors whose turnover deviates most from the centre of its
// own channel, with a sector filter) and the rotation rhythm table (the
// leading sectors per day with how often they led over 10 and 20 days), with
// their coverage note `etCover` and the guard against overlapping runs.

var DEVIATION_TABLE = 'market_sector_deviation.csv';
var ROTATION_TABLE = 'market_rotation_rhythm.csv';
var DAY_TABLE_PAGE = 25;
var ROTATION_TIMEOUT_MS = 30000;

// The coverage note of a day table in its card's header: the dates shown.
function etCover(containerId, count, first, last) {
  coverNote($(containerId), count, first, last);
}

function coverNote(container, count, first, last) {
  showCoverageNote(container, count && first && last ? coverageText(first, last, count) : null);
}

// Overlapping starts of one table (card build, show, heal): a start while a
// run is under way only marks the container, and the running call starts
// exactly one more run when it ends, so two runs never draw at once.
async function guardedRun(container, run) {
  if (container.getAttribute('data-pending') === '1') {
    container.setAttribute('data-recheck', '1');
    return;
  }
  container.setAttribute('data-pending', '1');
  try {
    await run();
  } finally {
    container.removeAttribute('data-pending');
  }
  if (container.getAttribute('data-recheck') === '1') {
    container.removeAttribute('data-recheck');
    await guardedRun(container, run);
  }
}

// A pager put into `holder` afresh, so a redraw with other counts never
// stacks handlers on the same buttons.
function mountPager(holder, rows, size, show, startPage, ids) {
  holder.innerHTML = pagerHtml(ids);
  bindPager(holder.querySelector('.deck-pager'), rows, size, show, startPage);
}

// ---- sector deviation ----------------------------------------------------------

function deviationState() {
  if (!window.__sdState) window.__sdState = { page: 0, pageSize: DAY_TABLE_PAGE, sf: '' };
  return window.__sdState;
}

function deviationRender(containerId, sel) {
  var el = $(containerId);
  if (!el) return Promise.resolve();
  return guardedRun(el, function () { return drawDeviation(el, sel || {}); });
}

async function drawDeviation(el, sel) {
  try {
    var table = deviationTable(await fetchRawTable(selectionFile(sel, DEVIATION_TABLE), '加载数据失败'));
    if (!table) {
      showTableMessage(el, '暂无数据', MISSING_GREY, VIEW_EMPTY);
      return;
    }
    var range = tableRangeDates(table.dates, window.currentTimeRange, window.customRange);
    var st = deviationState();
    // A filter left from a table that no longer has the sector would show
    // an empty table under "全部行业".
    if (st.sf && table.sectors.indexOf(st.sf) < 0) st.sf = '';
    var id = el.id;
    var options = '<option value="">全部行业</option>' + table.sectors.map(function (s) {
      return '<option value="' + escapeHtml(s) + '"' + (s === st.sf ? ' selected' : '') + '>' + escapeHtml(s) + '</option>';
    }).join('');
    fillTable(el, '<div class="deck-table-bar"><span class="deck-table-filter">按行业 <select id="' + escapeHtml(id + '-s') +
      '" class="deck-waveband-select">' + options + '</select></span><span class="deck-pager-holder"></span></div>' +
      '<div id="' + escapeHtml(id + '-bd') + '" class="deck-table-scroll"></div>');
    var select = el.querySelector('select');
    var draw = function () { drawDeviationBody(el, table, range); };
    select.addEventListener('change', function () {
      st.sf = select.value;
      st.page = 0;
      draw();
    });
    draw();
    coverNote(el, range.length, range[range.length - 1], range[0]);
  } catch (e) {
    showTableMessage(el, '行业成交偏离度数据加载失败：' + errorText(e, '加载数据失败'), FAILURE_RED, VIEW_FAILED);
  }
}

function drawDeviationBody(el, table, range) {
  var st = deviationState();
  var days = deviationDays(table, range, st.sf);
  var body = el.querySelector('#' + CSS.escape(el.id + '-bd'));
  var head = ['日期', '行业1(偏离度)', '行业2(偏离度)', '行业3(偏离度)', '行业4(偏离度)', '行业5(偏离度)']
    .map(function (h) { return headCell(h); }).join('');
  var ids = { text: el.id + '-pg', prev: el.id + '-pv', next: el.id + '-nx' };
  mountPager(el.querySelector('.deck-pager-holder'), days.length, DAY_TABLE_PAGE, function (page) {
    st.page = page - 1;
    if (!days.length) {
      showViewMessage(body, '无匹配数据', MISSING_GREY);
    } else {
      var rows = days.slice((page - 1) * DAY_TABLE_PAGE, page * DAY_TABLE_PAGE).map(function (d) {
        var cells = [1, 2, 3, 4, 5].map(function (rank) {
          var c = deviationCell(d.ranks[rank]);
          return cellHtml(c.text, c.color);
        }).join('');
        return '<tr>' + cellHtml(d.date) + cells + '</tr>';
      }).join('');
      body.innerHTML = '<table class="deck-data-table deck-sd-table"><thead><tr>' + head + '</tr></thead><tbody>' +
        rows + '</tbody></table>';
    }
    return pagerLabel(page, days.length, DAY_TABLE_PAGE, '个交易日');
  }, st.page + 1, ids);
}

// ---- rotation rhythm ------------------------------------------------------------

function rotationState(id) {
  if (!window.__rotState) window.__rotState = {};
  if (!window.__rotState[id]) window.__rotState[id] = { page: 0, pageSize: DAY_TABLE_PAGE };
  return window.__rotState[id];
}

function rotationRender(containerId, sel) {
  var el = $(containerId);
  if (!el) return Promise.resolve();
  return guardedRun(el, function () { return drawRotation(el, sel || {}); });
}

function withTimeout(promise, ms, message) {
  var timer = null;
  var late = new Promise(function (resolve, reject) {
    timer = setTimeout(function () { reject(new Error(message)); }, ms);
  });
  return Promise.race([promise, late]).finally(function () { clearTimeout(timer); });
}

async function drawRotation(el, sel) {
  try {
    var text = await withTimeout(fetchRawTable(selectionFile(sel, ROTATION_TABLE), '加载行业轮动数据失败'),
      ROTATION_TIMEOUT_MS, '加载超时');
    var rows = csvRows(text);
    var range = rows.length ? tableRangeDates(rotationDates(rows).reverse(), window.currentTimeRange, window.customRange) : [];
    if (!range.length) {
      showTableMessage(el, '暂无数据', MISSING_GREY, VIEW_EMPTY);
      return;
    }
    var days = rotationDays(rows, range);
    var st = rotationState(el.id);
    var id = el.id;
    fillTable(el, panelBox('行业上榜频率(10/20日周期)', '#3fb950',
      '<div id="' + escapeHtml(id + '-bd') + '" class="deck-table-scroll"></div>', '<span class="deck-pager-holder"></span>'));
    var body = el.querySelector('#' + CSS.escape(id + '-bd'));
    var head = ['日期', '行业名称', '10日上榜数', '20日上榜数', '历史最高10日上榜数', '历史最高20日上榜数', '10日涨幅', '5日涨幅']
      .map(function (h) { return headCell(h); }).join('');
    mountPager(el.querySelector('.deck-pager-holder'), days.length, DAY_TABLE_PAGE, function (page) {
      st.page = page - 1;
      body.innerHTML = '<table class="deck-data-table deck-rotation-table"><thead><tr>' + head + '</tr></thead><tbody>' +
        days.slice((page - 1) * DAY_TABLE_PAGE, page * DAY_TABLE_PAGE).map(rotationRowsHtml).join('') + '</tbody></table>';
      return '第' + page + '/' + pageCount(days.length, DAY_TABLE_PAGE) + '页';
    }, st.page + 1, { text: id + '-pg', prev: id + '-pv', next: id + '-nx' });
    coverNote(el, range.length, range[range.length - 1], range[0]);
  } catch (e) {
    showTableMessage(el, '加载失败: ' + errorText(e, '加载行业轮动数据失败'), FAILURE_RED, VIEW_FAILED);
  }
}

function rotationRowsHtml(day) {
  return day.rows.map(function (r, i) {
    var date = i === 0
      ? '<td rowspan="' + day.rows.length + '" style="color:#8b949e">' + escapeHtml(day.date) + '</td>' : '';
    return '<tr>' + date + cellHtml(r.sectorName || '') + cellHtml(countText(r.a10)) + cellHtml(countText(r.a20)) +
      cellHtml(countText(r.max_a10), MISSING_GREY) + cellHtml(countText(r.max_a20), MISSING_GREY) +
      cellHtml(countText(r.b10) + '%') + cellHtml(countText(r.b5) + '%') + '</tr>';
  }).join('');
}

registerView('deviationRender', deviationRender);
registerView('rotationRender', rotationRender);
