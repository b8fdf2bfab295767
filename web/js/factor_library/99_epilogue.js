// Binding the page, the library's handle for the shell, the page globals, and
// the end of the closure that 00_prelude.js opened.

function on(id, event, handler) {
  var el = $(id);
  if (el) el.addEventListener(event, handler);
}

function init() {
  if (storageGet('ovn_token')) {
    loadFactorConfig().catch(function () { /* shown in the library */ });
  }
  on('deck-confirm-btn', 'click', applyFactors);
  on('deck-sidebar-toggle', 'click', toggleSidebar);
  on('deck-btn-factor', 'click', toggleSidebar);
  on('deck-btn-params', 'click', toggleParamsSidebar);
  on('deck-params-sidebar-toggle', 'click', toggleParamsSidebar);
  on('deck-refresh-all', 'click', onRefresh);
  on('deck-top-time-range', 'change', onRangeChange);
  on('save-chart-time-range-btn', 'click', saveParameters);
  var market = $('trading-market-select');
  if (market) market.value = storageGet('ovn_trading_market') || 'cn_a';
  var count = $('sector-display-count-select');
  if (count) count.value = storageGet('ovn_sector_display_count') || 'all';
  var select = $('deck-top-time-range');
  if (select && state.range) select.value = state.range;
  storageRemove('ovn_chart_time_range');
}

window.__factorLib = {
  loadFactorConfig: loadFactorConfig,
  restoreSelection: restoreSelection,
  applyFactors: applyFactors,
  clearAllSelections: clearAllSelections,
  switchChart: switchChart,
  toggleNavGroup: toggleNavGroup,
  toggleSidebar: toggleSidebar,
  toggleFactorLibrary: toggleSidebar,
  init: init,
  // Selection n of the navigation tree, for views that only know a chart id.
  navSelection: function (n) { return state.navSelections[n] || null; },
  // The build number of card n's body; a view that finishes late compares it
  // with the number it started under and drops its result when they differ.
  cardGeneration: function (n) { return state.cardGen[n] || 0; },
  renderCards: renderCards
};

if (!window.__rotHeal) window.__rotHeal = setInterval(healTick, 2500);

// The library's functions that other scripts of the page, and the views of
// later parts run from them, call by name.
[
  ['TIME_RANGE_MONTHS', TIME_RANGE_MONTHS], ['FACTOR_DEFAULT_RANGES', FACTOR_DEFAULT_RANGES],
  ['factorDefaultRange', factorDefaultRange], ['isRangeKey', isRangeKey], ['zqRangeMonths', zqRangeMonths],
  ['zqFilterDates', zqFilterDates], ['cutToRange', cutToRange], ['apiFetch', apiFetch], ['csvRows', csvRows],
  ['findFactor', findFactor], ['notify', notify], ['CLOSING_SENTENCE', CLOSING_SENTENCE],
  ['FACTOR_HEADERS', FACTOR_HEADERS], ['headerBox', headerBox], ['factorHeader', factorHeader],
  ['compositeChartCache', compositeChartCache], ['clearCompositeChartCache', clearCompositeChartCache],
  ['disposeChart', disposeChart], ['disposeAllCharts', disposeAllCharts], ['disposeChartsWithin', disposeChartsWithin],
  ['GENERIC_PALETTE', GENERIC_PALETTE], ['genericChartRender', genericChartRender],
  ['WaveBandAnalyzer', WaveBandAnalyzer], ['renderCompositeChart', renderCompositeChart],
  ['SHARE_881_TO_42', SHARE_881_TO_42], ['etCover', etCover]
].forEach(function (entry) { window[entry[0]] = entry[1]; });
Object.keys(VIEW_RENDERERS).forEach(function (name) { window[name] = VIEW_RENDERERS[name]; });

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', init);
else init();
})();
