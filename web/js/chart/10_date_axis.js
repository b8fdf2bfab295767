// Which labels of a date axis are shown. Pure: the chart defaults below feed
// it the window the axis shows and the room its labels take.
//
// The rule counts from the labels in sight, not from the whole axis: a chart
// zoomed to a few weeks of a five-year axis would otherwise keep the step of
// five years and show one date or none. The newest day in sight is always
// labelled, then every step-th day counted back from it, and the first day in
// sight; a label that would sit on top of the first gives way to it.

var DATE_LABEL_RE = /^\d{4}-\d{2}-\d{2}$/;
var DATE_AXIS_MIN_LABELS = 4;

// Indexes lo..hi (inclusive) are in sight; two labels closer than `spacing`
// indexes overlap (0 when the room is unknown). Returns the shown indexes,
// ascending: max(1, ceil(m / 8)) apart for m days in sight, wider where the
// labels need it, and at least four when four days are in sight and fit.
function dateAxisLabelIndexes(lo, hi, spacing) {
  lo = Math.floor(lo);
  hi = Math.floor(hi);
  var m = hi - lo + 1;
  if (!(m > 0)) return [];
  var room = spacing > 0 && Number.isFinite(spacing) ? spacing : 0;
  var step = Math.max(1, Math.ceil(m / 8), Math.ceil(room - 1e-9));
  var shown = [];
  for (var i = hi; i >= lo; i -= step) shown.push(i);
  var earliest = shown[shown.length - 1];
  if (earliest !== lo) {
    if (earliest - lo < room) shown.pop();
    shown.push(lo);
  }
  if (shown.length < Math.min(DATE_AXIS_MIN_LABELS, m)) shown = evenDateLabels(lo, hi, room);
  return shown.reverse();
}

// The fallback of a window too narrow for the regular step: as many labels as
// fit, up to four, spread evenly from the last day back to the first.
// Returned from the last back, as the caller keeps them before reversing.
function evenDateLabels(lo, hi, room) {
  var m = hi - lo + 1;
  var fit = room > 0 ? Math.floor((m - 1) / Math.ceil(room - 1e-9)) + 1 : m;
  var k = Math.max(Math.min(2, m), Math.min(DATE_AXIS_MIN_LABELS, m, fit));
  if (k < 2) return [hi];
  var out = [];
  for (var j = 0; j < k; j++) out.push(hi - Math.round(j * (m - 1) / (k - 1)));
  return out;
}

// The least distance, in indexes, between two labels that do not overlap:
// a label's width and one character of gap, against the pixels an index
// takes on an axis of `pixels` px with m categories (a boundary gap gives
// every category a band of its own; without one the ends sit on the edges).
function dateLabelSpacing(pixels, m, labelWidth, gap, boundaryGap) {
  if (!(pixels > 0) || !(m > 0) || !(labelWidth > 0)) return 0;
  var bands = boundaryGap === false ? Math.max(1, m - 1) : m;
  return (labelWidth + (gap > 0 ? gap : 0)) / (pixels / bands);
}
