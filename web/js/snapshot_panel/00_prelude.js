// The range-review layer over the chart cards: it draws no view of its own but
// finds the charts, tables and calendars the views have drawn and adds the
// review tools to them (drag selection with its bar, zoom, the crosshair
// tooltip, annotations, the coverage line, row and day clicks), and the
// snapshot panel of statistics that a selection or a day opens.
//
// The build joins the numbered files of this folder, in name order, into the
// one served script js/snapshot_panel.js, the last script of the page. This
// file opens the closure that holds them all and 99_epilogue.js closes it.
// Parts that only compute (10_names.js, 15_range_math.js, 16_panel_stats.js)
// are loaded by node on their own in the tests, so they must stay free of
// page access.
/* global echarts, apiRequest, csvRows, parseYmd, formatYmd, formatFixed */
(function () {
'use strict';

// The layer's boxes sit on the body and set their own font: the page's face
// first (style.css says why), then the list they had before it.
var PANEL_FONT = '"Noto Sans CJK SC",-apple-system,"Segoe UI","Microsoft YaHei",sans-serif';

function make(tag, css, text) {
  var el = document.createElement(tag);
  if (css) el.style.cssText = css;
  if (text !== undefined && text !== null) el.textContent = text;
  return el;
}

// Every handler of the layer runs through this: an error in one step (an
// option merge, a conversion, a drawing) must leave the page working.
function guarded(fn) {
  return function () {
    try {
      return fn.apply(this, arguments);
    } catch (e) {
      return undefined;
    }
  };
}

function removeEl(el) {
  if (el && el.parentNode) el.parentNode.removeChild(el);
}

// Absolutely placed children need a positioned parent.
function ensurePositioned(el) {
  if (el && window.getComputedStyle(el).position === 'static') el.style.position = 'relative';
}

// The parent's own child of the class, made (and the parent positioned for
// it) when missing: the layer's boxes and flag layers sit over a view's
// elements without the view knowing of them.
function overlayChild(parent, className, css) {
  for (var c = parent.firstElementChild; c; c = c.nextElementSibling) {
    if (c.classList.contains(className)) return c;
  }
  ensurePositioned(parent);
  var el = make('div', css);
  el.className = className;
  parent.appendChild(el);
  return el;
}
