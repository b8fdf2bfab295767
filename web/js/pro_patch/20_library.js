  // ---- readiness check -----------------------------------------------------

  function buildTipModal(lines) {
    var old = $('pro-tip-modal');
    if (old && old.parentNode) old.parentNode.removeChild(old);
    var modal = make('div', 'pro-modal-mask');
    modal.id = 'pro-tip-modal';
    modal.style.display = 'flex';
    var card = make('div', 'pro-modal-card pro-tip-card');
    var close = make('button', 'pro-modal-close', '×');
    close.type = 'button';
    close.title = '关闭';
    close.addEventListener('click', function () {
      if (modal.parentNode) modal.parentNode.removeChild(modal);
    });
    card.appendChild(close);
    card.appendChild(make('div', 'pro-modal-title pro-tip-title', '报表数据不完整'));
    lines.forEach(function (text) { card.appendChild(make('p', 'pro-tip-line', text)); });
    modal.appendChild(card);
    document.body.appendChild(modal);
  }

  function showReportIssueTip(report) {
    var lines = ['检测到报表数据不完整，请重新计算最新报表数据：'];
    if (report.exists && !report.pools_built) {
      lines.push('行业池尚未构建（当前 ' + report.file_count + ' 个密文文件）。');
      // The pool refresh lives in the settings panel behind the gear button.
      lines.push('请到左侧「系统设置」点击「刷新行业池和样本股」，再点击主标题栏「计算最新报表数据」重新生成。');
    } else {
      lines.push('当前密文文件数异常（指数 ' + report.index_count + ' / 行业 ' + report.sector_count +
        ' / 全市场 ' + report.market_count + '）。');
      lines.push('请点击主标题栏「计算最新报表数据」重新生成全部报表数据。');
    }
    buildTipModal(lines);
  }

  function checkReady() {
    Promise.all([api('GET', '/compute/hqdata_status'), api('GET', '/compute/report_status')]).then(function (replies) {
      var report = okData(replies[1]);
      if (!report) return;
      if (report.exists && report.pools_built) return;
      flashLog('report not complete: exists=' + report.exists + ' pools=' + report.pools_built);
      // A first start with nothing computed yet: the workspace's own hint says
      // what to do, so the library steps aside instead of a warning.
      if (!report.exists) {
        setTimeout(collapseSidebar, 600);
        return;
      }
      showReportIssueTip(report);
    }, function () { /* nothing to say at start-up */ });
  }

  // ---- generate guard ------------------------------------------------------

  function tickedIn(kind, group) {
    var boxes = document.querySelectorAll('#deck-factor-library input.' + kind + '-checkbox');
    return Array.prototype.filter.call(boxes, function (b) {
      return b.checked && (group === undefined || b.dataset.group === group);
    });
  }

  function generateProblem() {
    if (!tickedIn('factor').length) return '请至少选择一个视图';
    if (tickedIn('factor', 'sector_analysis').length && !tickedIn('target', 'sector_analysis').length) return '请至少勾选一个行业';
    if (tickedIn('factor', 'core_index').length && !tickedIn('target', 'core_index').length) return '请至少勾选一个指数';
    return '';
  }

  // Caught on the way down, so the library's own handler never sees a click
  // that could only build empty cards. A click that goes through takes the
  // guard's last warning away: it answered a selection that is no more, and
  // would lie over the new cards until its time ran out.
  function installGenerateGuard() {
    var warned = null;
    document.addEventListener('click', function (ev) {
      var btn = ev.target && ev.target.closest ? ev.target.closest('#deck-confirm-btn') : null;
      if (!btn) return;
      var problem = generateProblem();
      if (warned && warned.parentNode) warned.parentNode.removeChild(warned);
      warned = null;
      if (!problem) return;
      ev.preventDefault();
      ev.stopImmediatePropagation();
      ev.stopPropagation();
      warned = toast(problem, 'warning');
    }, true);
  }

  // ---- sidebar and navigation state ---------------------------------------

  function hasSavedSelection() {
    var user = 'default';
    try {
      var u = JSON.parse(localStorage.getItem('ovn_user') || 'null');
      if (u && u.username) user = String(u.username);
      return selectionCounts(localStorage.getItem('ovn_saved_selection_' + user));
    } catch (e) {
      return false;
    }
  }

  function collapseSidebar() {
    var side = $('deck-sidebar');
    if (side) side.style.display = 'none';
    var btn = $('deck-btn-factor');
    if (btn) btn.classList.remove('active');
  }

  var NAV_STATE_KEY = 'ovn_chart_nav_state';

  function navCategories() {
    var list = $('deck-chart-nav-list');
    if (!list) return [];
    return Array.prototype.map.call(list.querySelectorAll('.deck-chart-nav-category'), function (cat) {
      var header = cat.querySelector('.category-header');
      var name = header ? header.querySelector('.category-name') : null;
      return { header: header, name: name ? name.textContent : '' };
    }).filter(function (c) { return c.header && c.name; });
  }

  function saveNavState() {
    var map = {};
    navCategories().forEach(function (c) { map[c.name] = c.header.classList.contains('collapsed'); });
    try { localStorage.setItem(NAV_STATE_KEY, JSON.stringify(map)); } catch (e) { /* storage unavailable */ }
  }

  // Only closes what was saved closed: a category the user opened since stays open.
  function restoreNavState() {
    var map;
    try { map = JSON.parse(localStorage.getItem(NAV_STATE_KEY) || 'null'); } catch (e) { map = null; }
    if (!map || typeof map !== 'object') return;
    navCategories().forEach(function (c) {
      if (map[c.name] !== true) return;
      c.header.classList.add('collapsed');
      var key = c.header.id.indexOf('nav-cat-') === 0 ? c.header.id.slice('nav-cat-'.length) : '';
      var body = key ? $('nav-cat-content-' + key) : null;
      if (body) body.classList.add('collapsed');
    });
  }

  function registerNavState() {
    var list = $('deck-chart-nav-list');
    if (!list) return;
    list.addEventListener('click', function (ev) {
      var header = ev.target && ev.target.closest ? ev.target.closest('.category-header') : null;
      if (!header || !list.contains(header)) return;
      setTimeout(saveNavState, 0);
    });
    restoreNavState();
    new MutationObserver(restoreNavState).observe(list, { childList: true, subtree: true });
    setTimeout(restoreNavState, 3000);
  }

  // ---- whitelist filter ----------------------------------------------------

  var filter = { loaded: false, off: false, settings: null, sectors: null, indexes: null };

  function libraryTargets(group) {
    var boxes = document.querySelectorAll('#deck-factor-library input.target-checkbox');
    return Array.prototype.filter.call(boxes, function (b) { return b.dataset.group === group; });
  }

  function dropTargets(boxes, keep) {
    boxes.forEach(function (b) {
      if (keep.indexOf(b.dataset.target) >= 0) return;
      var row = b.closest('.deck-factor-item');
      if (row && row.parentNode) row.parentNode.removeChild(row);
    });
  }

  function idsOf(boxes) { return boxes.map(function (b) { return b.dataset.target; }); }

  function tryFilter() {
    if (!filter.loaded || filter.off) return;
    var sectors = libraryTargets('sector_analysis');
    var indexes = libraryTargets('core_index');
    // The defaults for an empty list are taken from the library the first
    // time it offers that group, and kept in memory: once filtered, the
    // library no longer shows what they came from.
    if (sectors.length) {
      if (!filter.sectors) {
        filter.sectors = sectorWhitelistOr(filter.settings.sector_whitelist, idsOf(sectors), DEFAULT_SECTOR_COUNT);
      }
      dropTargets(sectors, filter.sectors);
    }
    if (indexes.length) {
      if (!filter.indexes) {
        filter.indexes = indexWhitelistOr(filter.settings.index_whitelist, idsOf(indexes), DEFAULT_INDEX_CODES);
      }
      dropTargets(indexes, filter.indexes);
    }
  }

  // The library says once whether its lists are final, so whoever reads them
  // (the browser tests do) need not guess when the settings have arrived.
  function markFilter(state) {
    var lib = $('deck-factor-library');
    if (lib) lib.setAttribute('data-whitelist-filter', state);
  }

  function registerFilter() {
    api('GET', '/data/display_settings').then(function (reply) {
      var s = okData(reply) || {};
      filter.settings = {
        sector_whitelist: Array.isArray(s.sector_whitelist) ? s.sector_whitelist : [],
        index_whitelist: Array.isArray(s.index_whitelist) ? s.index_whitelist : [],
        max_sector: Number(s.max_sector) > 0 ? Number(s.max_sector) : SECTOR_CAP,
        max_index: Number(s.max_index) > 0 ? Number(s.max_index) : INDEX_CAP,
        default_time_range: s.default_time_range || DEFAULT_TIME_RANGE
      };
      filter.loaded = true;
      tryFilter();
      markFilter('on');
    }, function () {
      filter.off = true;
      markFilter('off');
    });
    var lib = $('deck-factor-library');
    if (lib) new MutationObserver(tryFilter).observe(lib, { childList: true, subtree: true });
  }
