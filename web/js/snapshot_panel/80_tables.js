// Table rows and calendar days: a click opens the single-day snapshot, a right
// click on the tables that have one opens the row menu.

var DATE_TEXT = /^\d{4}-\d{2}-\d{2}$/;
var HOVER_DATE_VIEWS = ['market_sector_deviation', 'market_rotation_rhythm'];

function cellText(cell) {
  return cell ? String(cell.textContent || '').trim() : '';
}

// A row's date: its first cell, else the cell of the nearest earlier row that
// spans down over this row (a date cell shared by several rows).
function rowDate(tr) {
  var first = tr.cells && tr.cells[0];
  var text = cellText(first);
  if (DATE_TEXT.test(text)) return text;
  var table = tr.closest('table');
  if (!table) return null;
  var rows = table.rows;
  var at = -1;
  for (var i = 0; i < rows.length; i++) if (rows[i] === tr) { at = i; break; }
  for (var j = at - 1; j >= 0; j--) {
    var cells = rows[j].cells;
    for (var k = 0; k < cells.length; k++) {
      if (cells[k].rowSpan > 1) {
        if (j + cells[k].rowSpan <= at) return null;
        var spanned = cellText(cells[k]);
        return DATE_TEXT.test(spanned) ? spanned : null;
      }
    }
  }
  return null;
}

function markRow(el, tr) {
  Array.prototype.forEach.call(el.querySelectorAll('tr.snap-tbl-sel'), function (r) {
    if (r !== tr) r.classList.remove('snap-tbl-sel');
  });
  tr.classList.add('snap-tbl-sel');
}

function opensDayPanel(fid) {
  return HOVER_DATE_VIEWS.indexOf(fid) < 0 && fid.indexOf('sector_share') < 0;
}

function hasRowMenu(fid) {
  return HOVER_DATE_VIEWS.indexOf(fid) >= 0 || fid === 'market_sector_concentration' ||
    fid.indexOf('sector_share') >= 0 || fid.indexOf('sector_margin') === 0;
}

// The date a share or margin table states for its latest rows.
function latestTradeDate(el) {
  var m = /最新交易日[（(]\s*(\d{4}-\d{2}-\d{2})\s*[）)]/.exec(el.textContent || '');
  return m ? m[1] : null;
}

function rowOf(el, ev) {
  var tr = ev.target && ev.target.closest ? ev.target.closest('tr') : null;
  return tr && el.contains(tr) ? tr : null;
}

function injectTable(el) {
  if (!el || el.hasAttribute('data-snap')) return;
  el.setAttribute('data-snap', '1');
  var fid = fidOf(el);
  if (HOVER_DATE_VIEWS.indexOf(fid) >= 0) el.classList.add('snap-hover-date');
  el.addEventListener('click', guarded(function (ev) {
    var tr = rowOf(el, ev);
    var date = tr ? rowDate(tr) : null;
    if (!date) return;
    markRow(el, tr);
    if (opensDayPanel(fid)) showPanel(date, date, fid);
  }));
  if (!hasRowMenu(fid)) return;
  el.addEventListener('contextmenu', guarded(function (ev) {
    var tr = rowOf(el, ev);
    if (!tr) return;
    ev.preventDefault();
    markRow(el, tr);
    var shareTable = fid.indexOf('sector_share') >= 0;
    var date = rowDate(tr), sector = null;
    // Share and margin tables name the sector in a cell and state their date once.
    if (shareTable || fid.indexOf('sector_margin') === 0) {
      sector = cellText(tr.cells[shareTable ? 1 : 0]);
      date = latestTradeDate(el);
      if (!sector) return;
    }
    if (!date) return;
    showRowBar(ev.clientX, ev.clientY, date, fid, sector);
  }));
}

function injectCalendar(el) {
  if (!el || el.hasAttribute('data-snap')) return;
  el.setAttribute('data-snap', '1');
  el.addEventListener('click', guarded(function (ev) {
    var cell = ev.target && ev.target.closest ? ev.target.closest('.cal-day-cell') : null;
    if (!cell || !el.contains(cell) || cell.classList.contains('cal-day-empty')) return;
    var date = cell.getAttribute('data-date');
    if (date) showPanel(date, date, fidOf(el));
  }));
}
