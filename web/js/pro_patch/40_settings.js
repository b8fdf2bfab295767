  // ---- system settings panel -----------------------------------------------

  var TIME_RANGES = [
    ['3m', '最近 3 个月'], ['6m', '最近 6 个月'], ['1y', '最近 1 年'],
    ['2y', '最近 2 年'], ['3y', '最近 3 年'], ['all', '全部']
  ];

  var ops = {
    poolBusy: false,
    localDate: '',         // YYYYMMDD of the last import that ended here
    fundFull: false,       // a first full fund download is pending
    fundExpected: false,   // an import said fund work follows
    fundSeen: false,       // the fund run was seen running this round
    fundGrace: 0,          // polls spent waiting for an expected run to show up
    fundPolling: false,
    fundFails: 0,
    bgTimer: null
  };

  function section(title) {
    var box = make('div', 'pro-ds-section');
    box.appendChild(make('div', 'pro-ds-section-title', title));
    return box;
  }

  function jobSection(card, spec) {
    var box = section(spec.title);
    var state = make('div', 'pro-ds-state', spec.state);
    state.id = spec.stateId;
    box.appendChild(state);
    var row = make('div', 'pro-ds-row');
    row.appendChild(button(spec.buttonId, 'pro-btn pro-btn-primary', spec.button, spec.onClick));
    var busy = make('span', 'pro-ds-busy', spec.busy);
    busy.id = spec.busyId;
    busy.style.display = 'none';
    row.appendChild(busy);
    box.appendChild(row);
    var report = make('div', 'pro-ds-report');
    report.id = spec.reportId;
    box.appendChild(report);
    card.appendChild(box);
  }

  function pickSection(card, spec) {
    var box = section(spec.title);
    var tools = make('div', 'pro-ds-row');
    var search = make('input', 'pro-ds-search');
    search.type = 'text';
    search.id = spec.searchId;
    search.placeholder = spec.placeholder;
    search.addEventListener('input', function () { filterPickList(spec.listId, search.value); });
    tools.appendChild(search);
    var count = make('span', 'pro-ds-count', '已选 0');
    count.id = spec.countId;
    tools.appendChild(count);
    box.appendChild(tools);
    var list = make('div', 'pro-ds-list');
    list.id = spec.listId;
    list.addEventListener('change', updateCounts);
    box.appendChild(list);
    var capRow = make('div', 'pro-ds-row');
    var label = make('label', 'pro-ds-cap-label', spec.capLabel);
    label.htmlFor = spec.capId;
    capRow.appendChild(label);
    var cap = make('input', 'pro-ds-cap');
    cap.type = 'number';
    cap.id = spec.capId;
    cap.min = '1';
    cap.max = String(spec.cap);
    cap.value = String(spec.cap);
    capRow.appendChild(cap);
    box.appendChild(capRow);
    card.appendChild(box);
  }

  function closeSettingsPanel() {
    var modal = $('pro-settings-modal');
    if (modal) modal.style.display = 'none';
  }

  function buildSettingsPanel() {
    var modal = $('pro-settings-modal');
    if (modal) return modal;
    modal = make('div', 'pro-settings-modal');
    modal.id = 'pro-settings-modal';
    modal.addEventListener('click', function (ev) { if (ev.target === modal) closeSettingsPanel(); });
    var card = make('div', 'pro-ds-card');
    card.id = 'pro-ds-card';
    var head = make('div', 'pro-ds-head');
    head.appendChild(make('span', 'pro-ds-title', '系统设置'));
    head.appendChild(button(null, 'pro-modal-close', '×', closeSettingsPanel));
    card.appendChild(head);
    var body = make('div', 'pro-ds-body');
    card.appendChild(body);

    jobSection(body, {
      title: '同步本地行情数据（每日执行）', state: '行情状态：检测中…', stateId: 'pro-ds-hq-state',
      button: '同步本地行情数据(约2-3分钟)', buttonId: 'pro-tdx-init-btn', onClick: tdxInitAction,
      busy: '同步中，请稍候…', busyId: 'pro-tdx-busy', reportId: 'pro-tdx-report'
    });
    jobSection(body, {
      title: '行业池和样本股（每季执行）', state: '行业池状态：读取中…', stateId: 'pro-ds-pool-state',
      button: '刷新行业池和样本股（约2分钟）', buttonId: 'pro-refresh-pools-btn', onClick: refreshPoolsAction,
      busy: '刷新中，请稍候…', busyId: 'pro-pools-busy', reportId: 'pro-pools-report'
    });
    pickSection(body, {
      title: '选择行业(最大勾选' + SECTOR_CAP + '个行业)', placeholder: '搜索行业名称…', searchId: 'pro-ds-sector-search',
      countId: 'pro-ds-sector-count', listId: 'pro-ds-sector-list', capId: 'pro-ds-sector-max', cap: SECTOR_CAP,
      capLabel: '视图库最大行业数量（1 - ' + SECTOR_CAP + '）：'
    });
    pickSection(body, {
      title: '选择指数(最大勾选' + INDEX_CAP + '个指数)', placeholder: '搜索指数名称…', searchId: 'pro-ds-index-search',
      countId: 'pro-ds-index-count', listId: 'pro-ds-index-list', capId: 'pro-ds-index-max', cap: INDEX_CAP,
      capLabel: '视图库最大指数数量（1 - ' + INDEX_CAP + '）：'
    });

    var range = section('视图默认显示时间范围');
    var select = make('select', 'pro-ds-select');
    select.id = 'pro-ds-time-range';
    TIME_RANGES.forEach(function (r) {
      var opt = make('option', null, r[1]);
      opt.value = r[0];
      select.appendChild(opt);
    });
    range.appendChild(select);
    body.appendChild(range);

    body.appendChild(buildVipdocSection());

    var foot = make('div', 'pro-ds-foot');
    foot.appendChild(button('pro-ds-cancel', 'pro-btn', '取消', closeSettingsPanel));
    foot.appendChild(button('pro-ds-save', 'pro-btn pro-btn-primary', '保存并刷新', saveSettingsPanel));
    card.appendChild(foot);

    modal.appendChild(card);
    document.body.appendChild(modal);
    return modal;
  }

  function openSettingsPanel() {
    flashLog('settings panel opened');
    var modal = buildSettingsPanel();
    modal.style.display = 'block';
    // Restart the slide-in on every opening.
    var card = $('pro-ds-card');
    card.classList.remove('pro-ds-in');
    void card.offsetWidth;
    card.classList.add('pro-ds-in');

    loadPoolState();
    loadQuoteState();
    loadVipdocState();
    updateJobButtons();
    pollFundBgStatus();

    var sectorCap = $('pro-ds-sector-max');
    var indexCap = $('pro-ds-index-max');
    var select = $('pro-ds-time-range');
    api('GET', '/data/display_settings').then(function (reply) {
      var s = okData(reply) || {};
      sectorCap.value = String(storedCap(s.max_sector, SECTOR_CAP));
      indexCap.value = String(storedCap(s.max_index, INDEX_CAP));
      select.value = s.default_time_range || DEFAULT_TIME_RANGE;
      if (!select.value) select.value = DEFAULT_TIME_RANGE;
      loadSectorList(textList(s.sector_whitelist));
      loadIndexList(textList(s.index_whitelist));
    }, function () {
      sectorCap.value = String(SECTOR_CAP);
      indexCap.value = String(INDEX_CAP);
      select.value = DEFAULT_TIME_RANGE;
      loadSectorList([]);
      loadIndexList([]);
    });
  }

  function loadQuoteState() {
    var line = $('pro-ds-hq-state');
    api('GET', '/compute/hqdata_fresh').then(function (reply) {
      var d = okData(reply) || {};
      setLine(line, d.message || '行情状态：未知', d.ready === true ? COLOR_GREY : COLOR_RED);
    }, function () {
      setLine(line, '行情状态读取失败，请稍后重试', COLOR_RED);
    });
  }

  function loadPoolState() {
    var line = $('pro-ds-pool-state');
    api('GET', '/compute/pools_status').then(function (reply) {
      var d = okData(reply) || {};
      if (d.built) setLine(line, '行业池状态：上次刷新 ' + (d.updated_at || '') + '；', COLOR_GREY);
      else setLine(line, '行业池状态：未构建（首次使用请先点击下方按钮刷新行业池和样本股）', COLOR_AMBER);
    }, function () {
      setLine(line, '行业池状态读取失败，请稍后重试', COLOR_RED);
    });
  }

  function fillPickList(listId, entries, emptyText) {
    var list = $(listId);
    if (!list) return;
    list.textContent = '';
    if (!entries.length) {
      list.appendChild(make('div', 'pro-ds-empty', emptyText));
    } else {
      entries.forEach(function (e, i) {
        var row = make('label', 'pro-ds-item');
        var box = make('input');
        box.type = 'checkbox';
        box.value = e.value;
        box.checked = e.checked;
        box.id = listId + '-' + i;
        row.dataset.name = e.label;
        row.appendChild(box);
        row.appendChild(make('span', 'pro-ds-item-name', e.label));
        list.appendChild(row);
      });
    }
    var search = list.parentNode ? list.parentNode.querySelector('.pro-ds-search') : null;
    if (search) filterPickList(listId, search.value);
    updateCounts();
  }

  function failPickList(listId, text) {
    var list = $(listId);
    if (!list) return;
    list.textContent = '';
    list.appendChild(make('div', 'pro-ds-empty pro-ds-fail', text));
    updateCounts();
  }

  function loadSectorList(whitelist) {
    api('GET', '/data/sector_pools').then(function (reply) {
      var d = okData(reply);
      if (!d) return failPickList('pro-ds-sector-list', '行业列表加载失败');
      var names = (Array.isArray(d.pools) ? d.pools : []).map(function (p) { return String((p && p.name) || ''); })
        .filter(function (n) { return n; });
      var ticked = sectorWhitelistOr(whitelist, names, DEFAULT_SECTOR_COUNT);
      fillPickList('pro-ds-sector-list', names.map(function (n) {
        return { value: n, label: n, checked: ticked.indexOf(n) >= 0 };
      }), '暂无行业数据（请先点击「刷新行业池和样本股」生成行业清单）');
    }, function () {
      failPickList('pro-ds-sector-list', '行业列表加载失败');
    });
  }

  function loadIndexList(whitelist) {
    api('GET', '/data/index_targets').then(function (reply) {
      var d = okData(reply);
      if (!d) return failPickList('pro-ds-index-list', '指数列表加载失败');
      var targets = (Array.isArray(d.targets) ? d.targets : []).filter(function (t) { return t && t.id; });
      var ids = targets.map(function (t) { return String(t.id); });
      var ticked = indexWhitelistOr(whitelist, ids, DEFAULT_INDEX_CODES);
      fillPickList('pro-ds-index-list', targets.map(function (t) {
        return { value: String(t.id), label: String(t.name || t.id), checked: ticked.indexOf(String(t.id)) >= 0 };
      }), '暂无指数数据（请先点击「同步本地行情数据」生成指数清单）');
    }, function () {
      failPickList('pro-ds-index-list', '指数列表加载失败');
    });
  }

  function filterPickList(listId, text) {
    var needle = String(text || '').trim();
    var list = $(listId);
    if (!list) return;
    Array.prototype.forEach.call(list.querySelectorAll('.pro-ds-item'), function (row) {
      show(row, !needle || String(row.dataset.name).indexOf(needle) >= 0);
    });
  }

  function tickedValues(listId) {
    return Array.prototype.map.call(document.querySelectorAll('#' + listId + ' input[type="checkbox"]:checked'),
      function (b) { return b.value; });
  }

  function updateCounts() {
    setLine($('pro-ds-sector-count'), '已选 ' + tickedValues('pro-ds-sector-list').length);
    setLine($('pro-ds-index-count'), '已选 ' + tickedValues('pro-ds-index-list').length);
  }

  function saveSettingsPanel() {
    var sectors = tickedValues('pro-ds-sector-list');
    var indexes = tickedValues('pro-ds-index-list');
    var maxSector = clampCap($('pro-ds-sector-max').value, SECTOR_CAP);
    var maxIndex = clampCap($('pro-ds-index-max').value, INDEX_CAP);
    if (sectors.length > maxSector) {
      window.alert('行业最多选择 ' + maxSector + ' 个，当前已选 ' + sectors.length + ' 个，请先取消勾选部分行业');
      return;
    }
    if (indexes.length > maxIndex) {
      window.alert('指数最多选择 ' + maxIndex + ' 个，当前已选 ' + indexes.length + ' 个，请先取消勾选部分指数');
      return;
    }
    // Only what this panel edits: the hand-chosen data folder stays with the
    // service, which changes it through its own checked route.
    var settings = {
      sector_whitelist: sectors,
      index_whitelist: indexes,
      max_sector: maxSector,
      max_index: maxIndex,
      default_time_range: $('pro-ds-time-range').value || DEFAULT_TIME_RANGE
    };
    flashLog('settings saved: ' + sectors.length + ' sectors, ' + indexes.length + ' indexes');
    api('POST', '/data/display_settings/save?s=' + encodeURIComponent(JSON.stringify(settings))).then(function (reply) {
      if (reply && reply.code === 0) {
        window.location.reload();
        return;
      }
      window.alert('保存失败：' + ((reply && reply.message) || '未知错误'));
    }, function () {
      window.alert('保存失败：无法连接本地服务');
    });
  }

  function updateJobButtons() {
    var sync = $('pro-tdx-init-btn');
    var pools = $('pro-refresh-pools-btn');
    if (sync) sync.disabled = !!(window.ZQ_SYNC_RUNNING || window.ZQ_FUND_BG || ops.poolBusy);
    if (pools) pools.disabled = !!(window.ZQ_SYNC_RUNNING || ops.poolBusy);
    // A refused click leaves the busy mark up while the other task runs; it
    // goes once nothing holds the sync back any more.
    if (sync && !sync.disabled) show($('pro-tdx-busy'), false);
  }
