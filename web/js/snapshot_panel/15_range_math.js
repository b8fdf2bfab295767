// The arithmetic of selection, zoom, annotation places and the coverage line.
// No page access: node loads this file alone (with page_util.js for the dates).

var WHEEL_FACTOR = 1.12;
var MIN_ZOOM_WIDTH = 2;

function clampTo(x, lo, hi) {
  return Math.min(hi, Math.max(lo, x));
}

// The zoom window after one wheel turn, in percent of the whole axis. The
// point under the mouse (anchor, 0 at the left edge and 1 at the right) stays
// where it is, so wheel-up at the right edge keeps the window's end at 100.
// A turn without vertical movement changes nothing (null).
function wheelWindow(start, end, deltaY, anchor) {
  if (!deltaY) return null;
  var s = Number(start), e = Number(end);
  if (!isFinite(s)) s = 0;
  if (!isFinite(e)) e = 100;
  var width = e - s;
  if (!(width > 0) || width > 100) { s = 0; width = 100; }
  var next = clampTo(deltaY < 0 ? width / WHEEL_FACTOR : width * WHEEL_FACTOR, MIN_ZOOM_WIDTH, 100);
  var at = clampTo(isFinite(anchor) ? anchor : 0, 0, 1);
  var ns = s + width * at - next * at;
  var ne = ns + next;
  if (ne > 100) { ns -= ne - 100; ne = 100; }
  if (ns < 0) { ne -= ns; ns = 0; }
  return { start: ns, end: Math.min(100, ne) };
}

// The zoom window of indexes a..b of len values: the whole of both ends.
function selectionWindow(a, b, len) {
  return { start: Math.max(0, a / len * 100), end: Math.min(100, (b + 1) / len * 100) };
}

// The fractional index under pixel px on a category axis: the chart library
// rounds a converted pixel to the nearest index (r), which would shrink a box
// whose end lies just past the middle of a step, so the step is measured from
// the pixels of r and a neighbour.
function categoryPosition(px, r, pixelOf, last) {
  if (!(last >= 1)) return r;
  var next = r < last ? r + 1 : r - 1;
  var pr = pixelOf(r);
  var step = (pixelOf(next) - pr) / (next - r);
  if (!isFinite(step) || step === 0 || !isFinite(pr)) return r;
  return r + (px - pr) / step;
}

// Positions within a millionth of an index count as that index, so a box
// edge that converts to 20.9999999 still ends at 21.
var INDEX_EPSILON = 1e-6;

// Indexes a..b covered by two converted positions: the start rounds down and
// the end up, within 0..last.
function snapNumeric(x1, x2, last) {
  var lo = Math.min(x1, x2), hi = Math.max(x1, x2);
  return { a: Math.max(0, Math.floor(lo + INDEX_EPSILON)), b: Math.min(last, Math.ceil(hi - INDEX_EPSILON)) };
}

// Indexes a..b of ascending dates covered by the dates lo..hi: a is the first
// date on or after lo (the last index when none is), b the last on or before
// hi (0 when none is).
function snapDates(dates, lo, hi) {
  var a = dates.length - 1, b = 0;
  for (var i = 0; i < dates.length; i++) {
    if (dates[i] >= lo) { a = i; break; }
  }
  for (var j = dates.length - 1; j >= 0; j--) {
    if (dates[j] <= hi) { b = j; break; }
  }
  return { a: a, b: b };
}

function pad2(n) {
  return (n < 10 ? '0' : '') + n;
}

// An x value as "YYYY-MM-DD": numbers are times in milliseconds read in local
// time (as a time axis draws them); texts keep their leading date in any of
// the usual spellings; anything else is its text.
function toYmd(value) {
  if (typeof value === 'number' && isFinite(value)) {
    var d = new Date(value);
    return d.getFullYear() + '-' + pad2(d.getMonth() + 1) + '-' + pad2(d.getDate());
  }
  if (value instanceof Date && isFinite(value.getTime())) return toYmd(value.getTime());
  var s = String(value == null ? '' : value).trim();
  var m = /^(\d{4})[-/.]?(\d{2})[-/.]?(\d{2})(?!\d)/.exec(s);
  return m ? m[1] + '-' + m[2] + '-' + m[3] : s;
}

// Local midnight of a "YYYY-MM-DD" date in milliseconds, or NaN.
function ymdTime(text) {
  var d = parseYmd(text);
  return d ? new Date(d.y, d.m - 1, d.d).getTime() : NaN;
}

// The index at which an annotation dated `date` stands on a category axis of
// ascending dates: its own date, else the first later one; a date past the
// last label stands at the last label. -1 for an empty axis.
function annotIndex(dates, date) {
  if (!dates.length) return -1;
  var exact = dates.indexOf(date);
  if (exact >= 0) return exact;
  for (var i = 0; i < dates.length; i++) if (dates[i] >= date) return i;
  return dates.length - 1;
}

function rangeText(dA, dB) {
  return dB && dB !== dA ? dA + ' ~ ' + dB : String(dA || '');
}

var DAY_MS = 86400000;

// The coverage line of a table's rows, or null when its first or last row has
// no readable date or the dates run backwards.
function coverageText(rows) {
  if (!Array.isArray(rows) || !rows.length) return null;
  var dateOf = function (row) { return String((row && (row.tradeDate || row.date)) || '').trim(); };
  var first = dateOf(rows[0]), last = dateOf(rows[rows.length - 1]);
  var a = parseYmd(first), b = parseYmd(last);
  if (!a || !b) return null;
  var ms = Date.UTC(b.y, b.m - 1, b.d) - Date.UTC(a.y, a.m - 1, a.d);
  if (ms < 0) return null;
  var days = Math.round(ms / DAY_MS);
  var years = Math.max(1, Math.round(days / 365));
  return '数据覆盖：' + first + ' ~ ' + last + '，约 ' + years + ' 年 / ' + rows.length + ' 个交易日。';
}

// The stored annotation list: a missing value is an empty list; a value that
// is not a JSON list is unreadable (bad), so that a save can keep it aside.
function parseAnnotList(raw) {
  if (raw === null || raw === undefined || raw === '') return { list: [], bad: false };
  try {
    var value = JSON.parse(raw);
    if (Array.isArray(value)) return { list: value, bad: false };
  } catch (e) { /* unreadable */ }
  return { list: [], bad: true };
}

function newAnnotId(now, random) {
  var rnd = random || Math.random;
  var tail = '';
  while (tail.length < 6) tail += Math.floor(rnd() * 36).toString(36);
  return 'ann_' + Number(now).toString(36) + '_' + tail;
}

// Intersection of two rectangles given as {x1, y1, x2, y2} (any corner order)
// and {x, y, width, height}; null when they do not overlap.
function intersectBox(box, rect) {
  var x1 = Math.max(Math.min(box.x1, box.x2), rect.x);
  var x2 = Math.min(Math.max(box.x1, box.x2), rect.x + rect.width);
  var y1 = Math.max(Math.min(box.y1, box.y2), rect.y);
  var y2 = Math.min(Math.max(box.y1, box.y2), rect.y + rect.height);
  if (!(x2 > x1) || !(y2 > y1)) return null;
  return { x1: x1, y1: y1, x2: x2, y2: y2 };
}
