  // ---- start ---------------------------------------------------------------

  function addComputeButton() {
    var right = document.querySelector('.deck-title-bar .title-right') || document.querySelector('.title-right');
    if (!right || $('pro-download-btn')) return;
    var btn = button('pro-download-btn', 'pro-title-btn', '计算最新报表数据', startCompute);
    right.insertBefore(btn, right.firstChild);
  }

  var GEAR_PATH = 'M19.4 13a7.8 7.8 0 0 0 0-2l2.1-1.6-2-3.5-2.5 1a7.6 7.6 0 0 0-1.7-1L15 3h-4l-.4 2.9a7.6 7.6 0 0 0-1.7 1' +
    'l-2.5-1-2 3.5L6.6 11a7.8 7.8 0 0 0 0 2l-2.1 1.6 2 3.5 2.5-1a7.6 7.6 0 0 0 1.7 1L11 21h4l.4-2.9a7.6 7.6 0 0 0 1.7-1' +
    'l2.5 1 2-3.5zM13 15.5a3.5 3.5 0 1 1 0-7 3.5 3.5 0 0 1 0 7z';

  function addSettingsButton() {
    var anchor = $('deck-btn-factor');
    if (!anchor || $('pro-settings-btn')) return;
    var btn = activityButton('pro-settings-btn', '系统设置', '0 0 26 24', [{ fill: 'currentColor', d: GEAR_PATH }],
      openSettingsPanel);
    anchor.parentNode.insertBefore(btn, anchor.nextSibling);
  }

  function collapseAfterGenerate() {
    var btn = $('deck-confirm-btn');
    if (!btn) return;
    btn.addEventListener('click', function () {
      var keep = $('save-selection-checkbox');
      if (keep && keep.checked) collapseSidebar();
    });
  }

  function step(name, fn) {
    try {
      fn();
    } catch (e) {
      flashLog('start step ' + name + ' failed: ' + (e && e.message));
    }
  }

  function init() {
    flashLog('operations panel starting');
    step('compute button', addComputeButton);
    step('settings button', addSettingsButton);
    step('filter', registerFilter);
    step('sidebar', function () {
      if (hasSavedSelection()) collapseSidebar();
      collapseAfterGenerate();
    });
    step('navigation', registerNavState);
    step('generate guard', installGenerateGuard);
    extraStarts.forEach(function (fn, i) { step('extra ' + i, fn); });
    setTimeout(checkReady, 2500);
  }

  if (hasSavedSelection()) collapseSidebar();

  function initLater() { setTimeout(init, 800); }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', initLater);
  else initLater();
})();
