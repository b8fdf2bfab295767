// The view library in the left sidebar and the chart workspace on the right:
// catalogue checkboxes, selections, one card per selection with navigation,
// the time-range choice, the shared functions every view uses, and the views.
//
// The build joins the numbered files of this folder, in name order, into the
// one served script js/factor_library.js. This file opens the closure that
// holds them all and 99_epilogue.js closes it and hands the page its globals,
// so a part sees every other part's functions without putting them on window.
// Parts that only compute (no DOM, no requests) are loaded by node on their
// own in the tests, so they must stay free of page access at load time.
/* global echarts, ChartDataService, showToast, expiredLogin, escapeHtml, headersToRecord,
   parseYmd, formatYmd, addMonthsYmd, roundTo, formatFixed, fetchText, parseCSV, makeElement */
(function () {
'use strict';

// Page globals other scripts read and write. The custom date range of the page
// extras sets currentTimeRange on its own, so the views always read it from
// window rather than keep a copy.
window.currentTimeRange = null;   // null until the first generation
window.__ovnCfg = null;           // the catalogue as served, with the pools as sector targets
window.__ovnIdxWl = [];
window.__ovnSecWl = [];
window.__cardSig = '';
window.__cardSigAt = 0;
window.__rbAt = 0;
window.__rotTry = {};             // heal tries per table container id
if (window.__rotHeal === undefined) window.__rotHeal = null;
// The custom date range of the page extras; the day tables honour it while
// the range is "all".
if (window.customRange === undefined) window.customRange = null;
// The distortion view's offered and ticked indexes, for the snapshot panel.
if (window.__idxDistIdxList === undefined) window.__idxDistIdxList = [];
if (window.__idxDistChecked === undefined) window.__idxDistChecked = [];

function $(id) { return document.getElementById(id); }

var make = makeElement;

function deepCopy(value) {
  return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
}

function storageGet(key) {
  try { return localStorage.getItem(key); } catch (e) { return null; }
}

function storageSet(key, value) {
  try { localStorage.setItem(key, value); } catch (e) { /* ignore */ }
}

function storageRemove(key) {
  try { localStorage.removeItem(key); } catch (e) { /* ignore */ }
}
