// The navigation tree of the cards, clearing, the two sidebars and the heal
// timer.

// ---- navigation ----------------------------------------------------------

function buildNavigation(selections) {
  state.navSelections = selections.slice();
  var list = $('deck-chart-nav-list');
  if (!list) return;
  list.textContent = '';
  var categories = [];
  selections.forEach(function (sel, index) {
    var catName = sel.group_name || '其他';
    var cat = null;
    for (var i = 0; i < categories.length; i++) if (categories[i].name === catName) cat = categories[i];
    if (!cat) {
      cat = { name: catName, factors: [] };
      categories.push(cat);
    }
    var facName = sel.factor_name || '未知因子';
    var fac = null;
    for (var j = 0; j < cat.factors.length; j++) if (cat.factors[j].name === facName) fac = cat.factors[j];
    if (!fac) {
      fac = { name: facName, items: [] };
      cat.factors.push(fac);
    }
    fac.items.push(index);
  });

  categories.forEach(function (cat, c) {
    var group = make('div', 'deck-chart-nav-group deck-chart-nav-category');
    var header = make('div', 'deck-chart-nav-group-header category-header');
    header.id = 'nav-cat-' + c;
    header.appendChild(make('span', 'group-arrow', '>'));
    header.appendChild(make('span', 'group-name category-name', cat.name));
    var content = make('div', 'deck-chart-nav-group-content');
    content.id = 'nav-cat-content-' + c;
    header.addEventListener('click', function () { toggleNavGroup(header.id, content.id); });
    cat.factors.forEach(function (fac, f) {
      var fgroup = make('div', 'deck-chart-nav-group deck-chart-nav-factor');
      var fheader = make('div', 'deck-chart-nav-group-header factor-header');
      fheader.id = 'nav-cat-' + c + '-factor-' + f;
      fheader.appendChild(make('span', 'group-arrow', '>'));
      fheader.appendChild(make('span', 'group-name factor-name', fac.name));
      var fcontent = make('div', 'deck-chart-nav-group-content');
      fcontent.id = 'nav-cat-content-' + c + '-factor-content-' + f;
      fheader.addEventListener('click', function () { toggleNavGroup(fheader.id, fcontent.id); });
      fac.items.forEach(function (index) {
        var sel = selections[index];
        var item = make('div', 'deck-chart-nav-item' + (index === state.current ? ' active' : ''));
        item.dataset.index = String(index);
        item.appendChild(make('span', 'item-arrow', '>'));
        item.appendChild(make('span', 'name', sel.target_name || sel.factor_name || ''));
        item.addEventListener('click', function () { switchChart(index); });
        fcontent.appendChild(item);
      });
      fgroup.appendChild(fheader);
      fgroup.appendChild(fcontent);
      content.appendChild(fgroup);
    });
    group.appendChild(header);
    group.appendChild(content);
    list.appendChild(group);
  });
}

function toggleNavGroup(headerId, contentId) {
  var h = $(headerId);
  var c = $(contentId);
  if (h) h.classList.toggle('collapsed');
  if (c) c.classList.toggle('collapsed');
}

function markNavigation(index) {
  var list = $('deck-chart-nav-list');
  if (!list) return;
  Array.prototype.forEach.call(list.querySelectorAll('.deck-chart-nav-item'), function (item) {
    item.classList.toggle('active', Number(item.dataset.index) === index);
  });
}


// ---- clearing ------------------------------------------------------------

function closeConfirm() {
  var overlay = $('confirm-dialog-overlay');
  if (overlay && overlay.parentNode) overlay.parentNode.removeChild(overlay);
}

function clearEverything() {
  libraryBoxes('factor').concat(libraryBoxes('target')).forEach(function (b) { b.checked = false; });
  state.loadGen++;
  state.buildGen++;
  state.selections = [];
  state.stored = [];
  state.loadedSelections = [];
  state.navSelections = [];
  state.current = 0;
  hideSpinner();
  var list = $('deck-chart-nav-list');
  if (list) list.textContent = '';
  disposeAllCharts();
  var content = $('deck-chart-content');
  if (content) disposeChartsWithin(content);
  window.__cardSig = '';
  var empty = $('deck-empty-state');
  if (empty) empty.style.display = 'flex';
  var view = $('deck-result-view');
  if (view) view.classList.remove('visible');
  storageRemove(savedSelectionKey());
}

function clearAllSelections() {
  closeConfirm();
  var overlay = make('div', 'factor-modal-overlay');
  overlay.id = 'confirm-dialog-overlay';
  var box = make('div', 'factor-modal');
  box.style.width = '400px';
  box.appendChild(make('div', 'factor-modal-title', '清空勾选'));
  box.appendChild(make('div', 'factor-modal-body', '确定要清空所有勾选吗？'));
  var buttons = make('div', 'factor-modal-buttons');
  var cancel = make('button', 'factor-modal-btn', '取消');
  cancel.type = 'button';
  cancel.id = 'confirm-dialog-cancel';
  var ok = make('button', 'factor-modal-btn primary', '确定');
  ok.type = 'button';
  ok.id = 'confirm-dialog-ok';
  buttons.appendChild(cancel);
  buttons.appendChild(ok);
  box.appendChild(buttons);
  overlay.appendChild(box);
  cancel.addEventListener('click', closeConfirm);
  overlay.addEventListener('click', function (ev) { if (ev.target === overlay) closeConfirm(); });
  ok.addEventListener('click', function () {
    closeConfirm();
    clearEverything();
  });
  document.body.appendChild(overlay);
}

// ---- sidebars and parameters ----------------------------------------------

function isShown(el) {
  return el && el.style.display !== 'none' && !el.classList.contains('hidden');
}

function showPanel(el, show) {
  if (!el) return;
  el.classList.remove('hidden');
  el.style.display = show ? 'flex' : 'none';
}

function toggleSidebar() {
  var lib = $('deck-sidebar');
  var params = $('deck-params-sidebar');
  var libBtn = $('deck-btn-factor');
  var paramsBtn = $('deck-btn-params');
  if (!lib) return;
  if (!isShown(lib)) {
    showPanel(lib, true);
    if (libBtn) libBtn.classList.add('active');
    showPanel(params, false);
    if (paramsBtn) paramsBtn.classList.remove('active');
  } else {
    showPanel(lib, false);
    if (libBtn) libBtn.classList.remove('active');
  }
}

function toggleParamsSidebar() {
  var lib = $('deck-sidebar');
  var params = $('deck-params-sidebar');
  var libBtn = $('deck-btn-factor');
  var paramsBtn = $('deck-btn-params');
  if (!params) return;
  if (!isShown(params)) {
    showPanel(params, true);
    if (paramsBtn) paramsBtn.classList.add('active');
    showPanel(lib, false);
    if (libBtn) libBtn.classList.remove('active');
  } else {
    showPanel(params, false);
    if (paramsBtn) paramsBtn.classList.remove('active');
  }
}

function saveParameters() {
  var market = $('trading-market-select');
  var count = $('sector-display-count-select');
  if (market) storageSet('ovn_trading_market', market.value);
  if (count) storageSet('ovn_sector_display_count', count.value);
  loadFactorConfig().catch(function () { /* the library shows its own failure */ });
  var status = $('time-range-save-status');
  if (status) {
    status.textContent = '✓ 保存成功';
    status.style.color = '#3fb950';
    setTimeout(function () { status.textContent = ''; }, 3000);
  }
  storageRemove('ovn_chart_time_range');
}

// ---- heal ------------------------------------------------------------------

// Tables whose view is still loading or failed are tried again, at most six
// times each and two per tick, while their card is on show. A table that once
// finished gets its count back, so a later failure is tried again.
function healTick() {
  try {
    var content = $('deck-chart-content');
    if (!content) return;
    var tries = window.__rotTry;
    var reruns = 0;
    tableContainers(content).forEach(function (el) {
      if (reruns >= 2) return;
      var held = viewStateOf(el);
      if (held !== VIEW_LOADING && held !== VIEW_FAILED) {
        tries[el.id] = 0;
        return;
      }
      var card = el.closest('.deck-chart-card');
      if (!card || card.style.display === 'none') return;
      var sel = card.__fac;
      if (!sel || !sel.factor_id) return;
      if ((tries[el.id] || 0) >= 6) return;
      var row = card.__row;
      var n = Number(card.id.slice('deck-chart-card-'.length));
      if (!row || !row.heal || el.id !== row.table + n || !rendererOf(row)) return;
      tries[el.id] = (tries[el.id] || 0) + 1;
      reruns++;
      try {
        runRow(row, n, sel, storedCut(n, window.currentTimeRange || '6m'));
      } catch (e) { /* tried again on a later tick */ }
    });
  } catch (e) { /* the heal never breaks the page */ }
}
