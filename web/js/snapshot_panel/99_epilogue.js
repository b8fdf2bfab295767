// The scan that finds what the views have drawn, the start, and the end of
// the closure that 00_prelude.js opened.

var SCAN_MS = 900;
var scanTimer = null;

var LAYER_STYLE = 'tr.snap-tbl-sel td{background:#1f6feb33 !important;}' +
  '.snap-hover-date table tbody td:first-child:hover{background:#388bfd2b !important;cursor:default;}';

function byPrefix(prefix) {
  return Array.prototype.filter.call(document.querySelectorAll('[id^="' + prefix + '"]'), function (el) {
    return cardNumber(el.id, prefix) >= 0;
  });
}

function scan() {
  CHART_PREFIXES.forEach(function (p) {
    byPrefix(p.prefix).forEach(function (el) {
      if (p.fid && fidOf(el).indexOf(p.fid) < 0) return;
      guarded(injectChart)(el);
    });
  });
  guarded(registerPanelTips)();
  TABLE_PREFIXES.forEach(function (prefix) { byPrefix(prefix).forEach(guarded(injectTable)); });
  byPrefix(CALENDAR_PREFIX).forEach(guarded(injectCalendar));
}

function boot() {
  if (scanTimer) return;
  var style = document.createElement('style');
  style.id = 'snap-layer-style';
  style.textContent = LAYER_STYLE;
  (document.head || document.documentElement).appendChild(style);
  document.addEventListener('click', guarded(onOutsideClick), true);
  document.addEventListener('click', guarded(onTipOutsideClick), true);
  document.addEventListener('keydown', guarded(onTipKey), true);
  guarded(scan)();
  scanTimer = setInterval(guarded(scan), SCAN_MS);
}

window.__snapShutdown = function () {
  if (scanTimer) clearInterval(scanTimer);
  scanTimer = null;
};

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', boot);
else boot();
})();
