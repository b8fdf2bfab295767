// The workspace state, the view library (catalogue, checkboxes, saved
// selection), the selections and generating the cards.

var state = {
  selections: [],     // of the last generation
  stored: [],         // records as fetched, per card
  loadedSelections: [], // the selections the stored records belong to
  current: 0,
  navSelections: [],
  range: null,
  defaultRange: '1y',
  defaultRangePromise: null,
  loadGen: 0,         // newest batch request; older answers are dropped
  buildGen: 0,        // newest card build; older delayed starts are dropped
  cardGen: {},        // per card: newest body build
  libraryGen: 0,      // newest catalogue load
  spinnerTimer: null
};

function savedSelectionKey() {
  var user = 'default';
  try {
    var u = JSON.parse(storageGet('ovn_user') || 'null');
    if (u && u.username) user = String(u.username);
  } catch (e) { user = 'default'; }
  return 'ovn_saved_selection_' + user;
}

function libraryBoxes(kind) {
  var host = $('deck-factor-library');
  if (!host) return [];
  return Array.prototype.slice.call(host.querySelectorAll('input.' + kind + '-checkbox'));
}

// Boxes are matched by their data attributes, never by a selector built from a name.
function findBox(kind, group, name) {
  var attr = kind === 'factor' ? 'factor' : 'target';
  var boxes = libraryBoxes(kind);
  for (var i = 0; i < boxes.length; i++) {
    if (boxes[i].dataset.group === group && boxes[i].dataset[attr] === name) return boxes[i];
  }
  return null;
}

// ---- library -----------------------------------------------------------

var PENTAGON_GROUPS = ['core_index', 'sector_analysis', 'market_overall'];

function groupIcon(group) {
  if (PENTAGON_GROUPS.indexOf(group.id) >= 0) {
    var ns = 'http://www.w3.org/2000/svg';
    var svg = document.createElementNS(ns, 'svg');
    svg.setAttribute('viewBox', '0 0 64 64');
    svg.setAttribute('width', '22');
    svg.setAttribute('height', '22');
    svg.setAttribute('class', 'deck-factor-group-icon');
    var path = document.createElementNS(ns, 'path');
    path.setAttribute('d', 'M10 20 L40 20 L54 32 L40 44 L10 44 Z');
    path.setAttribute('fill', '#e74c3c');
    svg.appendChild(path);
    return svg;
  }
  return make('span', 'deck-factor-group-icon', group.icon || '📊');
}

function entryRow(kind, group, item, extraClass) {
  var row = make('div', 'deck-factor-item');
  var box = document.createElement('input');
  box.type = 'checkbox';
  box.id = (kind === 'factor' ? 'fct_' : 'tgt_') + group.id + '_' + item.id;
  box.className = kind === 'factor' ? 'factor-checkbox' + (extraClass ? ' ' + extraClass : '') : 'target-checkbox';
  box.dataset.group = group.id;
  box.dataset[kind === 'factor' ? 'factor' : 'target'] = item.id;
  var label = make('label', null, item.name);
  label.htmlFor = box.id;
  if (item.data_ready === false) {
    row.classList.add('disabled');
    box.disabled = true;
    label.appendChild(make('span', 'deck-factor-pending', '（待计算）'));
  }
  row.appendChild(box);
  row.appendChild(label);
  return row;
}

function visibleTargets(group) {
  var targets = Array.isArray(group.targets) ? group.targets : [];
  var wl = null;
  if (group.id === 'core_index' && window.__ovnIdxWl && window.__ovnIdxWl.length) wl = window.__ovnIdxWl;
  if (group.id === 'sector_analysis' && window.__ovnSecWl && window.__ovnSecWl.length) wl = window.__ovnSecWl;
  if (!wl) return targets;
  return targets.filter(function (t) { return wl.indexOf(t.id) >= 0; });
}

function renderLibrary(cfg) {
  var host = $('deck-factor-library');
  if (!host) return;
  host.textContent = '';
  (cfg.groups || []).forEach(function (group) {
    var block = make('div', 'deck-factor-group');
    var title = make('div', 'deck-factor-group-title');
    title.appendChild(groupIcon(group));
    title.appendChild(make('span', 'deck-factor-group-name', group.name));
    block.appendChild(title);
    var factors = Array.isArray(group.factors) ? group.factors : [];
    var targets = Array.isArray(group.targets) ? group.targets : [];
    if (group.layout === 'two_col' && targets.length) {
      var cols = make('div', 'deck-factor-two-col');
      var tcol = make('div', 'deck-factor-col target-col');
      tcol.appendChild(make('div', 'deck-factor-col-title', group.id === 'core_index' ? '选择指数' : '选择行业'));
      visibleTargets(group).forEach(function (t) { tcol.appendChild(entryRow('target', group, t)); });
      var fcol = make('div', 'deck-factor-col factor-col');
      fcol.appendChild(make('div', 'deck-factor-col-title', '选择视图'));
      factors.forEach(function (f) { fcol.appendChild(entryRow('factor', group, f)); });
      cols.appendChild(tcol);
      cols.appendChild(fcol);
      block.appendChild(cols);
    } else {
      var single = make('div', 'deck-factor-single-col');
      factors.forEach(function (f) { single.appendChild(entryRow('factor', group, f, 'single-factor')); });
      block.appendChild(single);
    }
    host.appendChild(block);
    host.appendChild(make('div', 'deck-factor-divider'));
  });
  host.appendChild(make('div', 'deck-factor-divider'));
}

function showLibraryError(text) {
  var host = $('deck-factor-library');
  if (!host) return;
  host.textContent = '';
  var line = make('div', 'deck-factor-error', '加载失败：' + text);
  line.style.color = '#f85149';
  host.appendChild(line);
}

function settle(promise) {
  return promise.then(function (body) { return { body: body }; }, function (err) { return { error: err }; });
}

function poolRank(p) {
  var r = Number(p && p.rank);
  return r ? r : 999;
}

async function loadFactorConfig() {
  var gen = ++state.libraryGen;
  var replies = await Promise.all([
    settle(apiFetch('/api/v1/data/factor_display_config')),
    settle(apiFetch('/api/v1/data/sector_pools')),
    settle(apiFetch('/api/v1/data/display_settings'))
  ]);
  var cfgReply = replies[0];
  var cfgBody = cfgReply.body;
  if (cfgReply.error || !cfgBody || cfgBody.code !== 0 || !cfgBody.data) {
    var text = (cfgReply.error && cfgReply.error.message) || (cfgBody && cfgBody.message) || '加载失败';
    if (gen === state.libraryGen) showLibraryError(text);
    throw new Error(text);
  }
  var cfg = cfgBody.data;
  if (!Array.isArray(cfg.groups)) cfg.groups = [];
  // A newer load is already under way: it renders, this one only answers.
  if (gen !== state.libraryGen) return cfg;

  var idxWl = [];
  var secWl = [];
  var settings = replies[2].body;
  if (settings && settings.code === 0 && settings.data) {
    var s = settings.data;
    if (Array.isArray(s.index_whitelist) && s.index_whitelist.length) cfg._idxWhitelist = s.index_whitelist;
    if (Array.isArray(s.index_whitelist)) idxWl = s.index_whitelist.map(String);
    if (Array.isArray(s.sector_whitelist)) secWl = s.sector_whitelist.map(String);
  }
  window.__ovnIdxWl = idxWl;
  window.__ovnSecWl = secWl;

  var pools = replies[1].body;
  if (pools && pools.code === 0 && pools.data && Array.isArray(pools.data.pools)) {
    var list = pools.data.pools.map(function (p, i) { return { p: p, i: i }; });
    list.sort(function (a, b) { return poolRank(a.p) - poolRank(b.p) || a.i - b.i; });
    cfg.groups.forEach(function (g) {
      if (g.id !== 'sector_analysis') return;
      g.targets = list.map(function (e) {
        return { id: e.p.name, name: e.p.name, code: e.p.code, type: e.p.type, rank: e.p.rank };
      });
    });
  }

  window.__ovnCfg = cfg;
  renderLibrary(cfg);
  if (restoreSelection()) setTimeout(applyFactors, 200);
  return cfg;
}

function restoreSelection() {
  try {
    var raw = storageGet(savedSelectionKey());
    if (!raw) return false;
    var saved = JSON.parse(raw);
    if (!saved || (!saved.factors && !saved.targets)) return false;
    var ticked = 0;
    // A view without data stays unticked: it would only draw an empty card.
    (Array.isArray(saved.factors) ? saved.factors : []).forEach(function (e) {
      var box = e && findBox('factor', String(e.group), String(e.factor));
      if (box && !box.disabled) { box.checked = true; ticked++; }
    });
    (Array.isArray(saved.targets) ? saved.targets : []).forEach(function (e) {
      var box = e && findBox('target', String(e.group), String(e.target));
      if (box && !box.disabled) { box.checked = true; ticked++; }
    });
    if (!ticked) return false;
    var keep = $('save-selection-checkbox');
    if (keep) keep.checked = true;
    return true;
  } catch (e) {
    return false;
  }
}

// ---- selections ----------------------------------------------------------

function tickedSet(kind) {
  var attr = kind === 'factor' ? 'factor' : 'target';
  var set = {};
  libraryBoxes(kind).forEach(function (box) {
    if (box.checked) set[box.dataset.group + '\u0000' + box.dataset[attr]] = true;
  });
  return set;
}

function collectSelections() {
  var cfg = window.__ovnCfg;
  if (!cfg || !Array.isArray(cfg.groups)) return [];
  var tickedFactors = tickedSet('factor');
  var tickedTargets = tickedSet('target');
  var out = [];
  cfg.groups.forEach(function (g) {
    var T = visibleTargets(g).filter(function (t) { return tickedTargets[g.id + '\u0000' + t.id]; });
    var F = (g.factors || []).filter(function (f) { return tickedFactors[g.id + '\u0000' + f.id]; });
    var base = function (f) {
      return { factor_id: f.id, factor_name: f.name, group_name: g.name, group_id: g.id };
    };
    if (g.layout === 'single' || !T.length) {
      F.forEach(function (f) {
        var s = base(f);
        s.target_id = '';
        s.target_name = '';
        s.display_mode = f.display_mode || 'independent';
        s.target_ids = [];
        out.push(s);
      });
      return;
    }
    F.forEach(function (f) {
      if (f.display_mode === 'overlay') {
        var s = base(f);
        s.target_id = '__overlay__';
        s.target_name = T.length + (g.id === 'core_index' ? '指数' : '行业') + '叠加图';
        s.display_mode = 'overlay';
        s.target_ids = T.map(function (t) { return t.id; });
        s.target_names = T.map(function (t) { return t.name; });
        out.push(s);
        return;
      }
      T.forEach(function (t) {
        var s = base(f);
        s.target_id = t.id;
        s.target_name = t.name;
        s.display_mode = 'independent';
        s.target_ids = [t.id];
        out.push(s);
      });
    });
  });
  return out;
}

function saveSelection() {
  var factors = libraryBoxes('factor').filter(function (b) { return b.checked; })
    .map(function (b) { return { group: b.dataset.group, factor: b.dataset.factor }; });
  var targets = libraryBoxes('target').filter(function (b) { return b.checked; })
    .map(function (b) { return { group: b.dataset.group, target: b.dataset.target }; });
  storageSet(savedSelectionKey(), JSON.stringify({ factors: factors, targets: targets, saved_at: new Date().toISOString() }));
}

// ---- spinner and error overlay ------------------------------------------

function spinner() {
  var view = $('deck-result-view');
  var el = $('chart-loading-spinner');
  if (!el && view) {
    el = make('div', 'chart-loading-spinner');
    el.id = 'chart-loading-spinner';
    el.appendChild(make('div', 'chart-loading-ring'));
    el.appendChild(make('div', 'chart-loading-text', '图表加载中...'));
    el.style.display = 'none';
    view.appendChild(el);
  }
  return el;
}

function armSpinner() {
  var el = spinner();
  if (state.spinnerTimer) clearTimeout(state.spinnerTimer);
  state.spinnerTimer = setTimeout(function () {
    state.spinnerTimer = null;
    if (el) el.style.display = 'flex';
  }, 1000);
}

function hideSpinner() {
  if (state.spinnerTimer) clearTimeout(state.spinnerTimer);
  state.spinnerTimer = null;
  var el = $('chart-loading-spinner');
  if (el) el.style.display = 'none';
}

function showLoadError() {
  var view = $('deck-result-view');
  if (!view) return;
  var el = $('chart-load-error');
  if (!el) {
    el = make('div', 'chart-load-error', '图表数据加载失败');
    el.id = 'chart-load-error';
    view.appendChild(el);
  }
  el.style.display = 'flex';
}

function removeLoadError() {
  var el = $('chart-load-error');
  if (el && el.parentNode) el.parentNode.removeChild(el);
}

// ---- generating ----------------------------------------------------------

function fetchDefaultRange() {
  if (!state.defaultRangePromise) {
    state.defaultRangePromise = fetch('/api/v1/data/default_chart_time_range', { cache: 'no-store' })
      .then(function (resp) { return resp.json(); })
      .then(function (body) {
        if (body && body.code === 0 && body.data && body.data.default_time_range) {
          state.defaultRange = String(body.data.default_time_range);
        }
        return state.defaultRange;
      }, function () { return state.defaultRange; });
  }
  return state.defaultRangePromise;
}

function pickRange(selections) {
  return fetchDefaultRange().then(function (def) {
    if (isRangeKey(def)) return def;
    var own = selections.length ? factorDefaultRange(selections[0].factor_id) : null;
    if (isRangeKey(own)) return own;
    return '2y';
  });
}

function setRange(key) {
  state.range = key;
  window.currentTimeRange = key;
  storageRemove('ovn_chart_time_range');
  var select = $('deck-top-time-range');
  if (select) select.value = key;
}

function applyFactors() {
  var selections = collectSelections();
  if (!selections.length) {
    notify('请至少选择一个因子', 'warning');
    return;
  }
  var keep = $('save-selection-checkbox');
  if (keep && keep.checked) {
    try { saveSelection(); } catch (e) { /* storage errors are not the user's concern */ }
  }
  state.selections = selections;
  var empty = $('deck-empty-state');
  if (empty) empty.style.display = 'none';
  var view = $('deck-result-view');
  if (view) view.classList.add('visible');
  armSpinner();
  buildNavigation(selections);

  var gen = ++state.loadGen;
  if (!state.range) {
    pickRange(selections).then(function (key) {
      if (gen !== state.loadGen) return;
      if (!state.range) setRange(key);
      loadCharts(gen, selections);
    });
  } else {
    loadCharts(gen, selections);
  }
}

async function loadCharts(gen, selections) {
  var records = null;
  try {
    records = await ChartDataService.loadFactorCharts(selections);
  } catch (e) {
    records = null;
  }
  if (gen !== state.loadGen) return;
  hideSpinner();
  if (!Array.isArray(records) || !records.length) {
    showLoadError();
    return;
  }
  if (state.current >= selections.length) state.current = 0;
  state.stored = records.map(deepCopy);
  state.loadedSelections = selections;
  var key = state.range;
  renderCards(state.stored.map(function (r) { return cutToRange(r, key); }), selections);
  removeLoadError();
}

