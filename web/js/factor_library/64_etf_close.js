// The ETF close table: the latest closes of the industry ETFs with a keyword
// filter, sorting by industry or turnover, and a right click that hands a
// row with the newest date to the snapshot layer.

var ETF_TABLE = 'market_etf_close.csv';
var ETF_PAGE = 25;
var ETF_NO_MATCH = '未匹配到相关 ETF：请输入行业、ETF 名称或代码关键词（如：半导体、芯片、512480）。';

// Every render numbers its suggestion list and its radio group, so that two
// renders never share them.
var etfRenderCount = 0;

function erRender(containerId, sel) {
  var el = $(containerId);
  if (!el) return Promise.resolve();
  etfRenderCount += 1;
  return drawEtfClose(el, sel || {}, etfRenderCount);
}

async function drawEtfClose(el, sel, k) {
  var body;
  try {
    body = await apiFetch(rawCsvPath(selectionFile(sel, ETF_TABLE)));
  } catch (e) {
    showTableMessage(el, '行业ETF净值数据表数据加载失败：' + errorText(e, '加载失败'), FAILURE_RED, VIEW_FAILED);
    return;
  }
  var text = body && body.data ? String(body.data) : '';
  var rows = csvRows(text);
  if (!rows.length) {
    showTableMessage(el, fundSyncRunning() ? 'ETF 数据同步中，请稍后再打开此视图。'
      : '暂无数据：请先通过「同步本地行情数据」同步 ETF 日线后再试。', MISSING_GREY, VIEW_EMPTY);
    return;
  }
  showEtfTable(el, rows, etfDateColumns(csvHeader(text)), k);
}

function etfToolbarHtml(industries, k) {
  var list = 'etf-ind-list-' + k;
  var dir = 'etf-dir-' + k;
  return '<div class="deck-etf-toolbar">' +
    '<span class="deck-etf-label">行业筛选</span>' +
    '<input type="text" class="deck-etf-filter" list="' + list + '" placeholder="输入行业/名称/代码关键词（如：半导体）">' +
    '<datalist id="' + list + '">' + industries.map(function (s) { return '<option value="' + escapeHtml(s) + '">'; }).join('') +
    '</datalist>' +
    '<span class="deck-etf-label">排序</span>' +
    '<label><input type="checkbox" class="deck-etf-by-industry">行业</label>' +
    '<label><input type="checkbox" class="deck-etf-by-amount">成交额</label>' +
    '<span class="deck-etf-sep">|</span>' +
    '<label><input type="radio" name="' + dir + '" value="asc" checked>升序</label>' +
    '<label><input type="radio" name="' + dir + '" value="desc">降序</label>' +
    '<span class="deck-pager-holder"></span></div>';
}

function etfRowHtml(r, dates) {
  return '<tr>' + cellHtml(etfIndustry(r), MISSING_GREY) +
    '<td class="deck-etf-code" style="color:#58a6ff;font-family:monospace">' + escapeHtml(r.code || '') + '</td>' +
    cellHtml(r.name || '') + cellHtml(etfNumberText(r.last_amount, 2)) +
    dates.map(function (d) { return cellHtml(etfNumberText(r[d], 4)); }).join('') + '</tr>';
}

function showEtfTable(el, rows, dates, k) {
  var head = ['行业类别', '代码', '名称', '成交额(亿)'].concat(dates.map(function (d) { return d + ' 收盘'; }));
  fillTable(el, etfToolbarHtml(etfIndustries(rows), k) +
    '<div class="deck-table-scroll"><table class="deck-data-table deck-etf-table"><thead><tr>' +
    head.map(function (h) { return headCell(h); }).join('') + '</tr></thead><tbody></tbody></table></div>');
  var input = el.querySelector('.deck-etf-filter');
  var byIndustry = el.querySelector('.deck-etf-by-industry');
  var byAmount = el.querySelector('.deck-etf-by-amount');
  var desc = el.querySelector('input[value="desc"]');
  var tbody = el.querySelector('tbody');
  var holder = el.querySelector('.deck-pager-holder');
  var build = function () {
    var shown = etfRows(rows, input.value, byIndustry.checked, byAmount.checked, desc.checked);
    mountPager(holder, shown.length, ETF_PAGE, function (page) {
      tbody.innerHTML = shown.length
        ? shown.slice((page - 1) * ETF_PAGE, page * ETF_PAGE).map(function (r) { return etfRowHtml(r, dates); }).join('')
        : '<tr><td colspan="' + head.length + '" style="color:#8b949e">' + escapeHtml(ETF_NO_MATCH) + '</td></tr>';
      return pagerLabel(page, shown.length, ETF_PAGE, '只');
    });
  };
  input.addEventListener('input', build);
  Array.prototype.forEach.call(el.querySelectorAll('.deck-etf-toolbar input[type="checkbox"], .deck-etf-toolbar input[type="radio"]'),
    function (box) { box.addEventListener('change', build); });
  tbody.addEventListener('contextmenu', function (ev) {
    var tr = ev.target && ev.target.closest ? ev.target.closest('tr') : null;
    if (!tr || tr.cells.length < 3 || typeof window.__snapEtfCloseRow !== 'function') return;
    ev.preventDefault();
    var cell = function (i) { return tr.cells[i].textContent.replace(/\s+/g, ' ').trim(); };
    window.__snapEtfCloseRow(ev.clientX, ev.clientY, dates[0] || '', cell(0), cell(1), cell(2));
  });
  build();
}

registerView('erRender', erRender);
