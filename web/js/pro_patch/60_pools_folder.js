  // ---- pool refresh --------------------------------------------------------

  var POOL_POLL_MS = 1000;
  var POOL_POLL_LIMIT = 2400;

  function poolReport(text, color) { setLine($('pro-pools-report'), text, color); }

  function endPoolRefresh() {
    ops.poolBusy = false;
    show($('pro-pools-busy'), false);
    updateJobButtons();
  }

  function refreshPoolsAction() {
    flashLog('pool refresh requested');
    ops.poolBusy = true;
    updateJobButtons();
    show($('pro-pools-busy'), true);
    poolReport('');

    api('GET', '/compute/hqdata_status').then(function (reply) {
      var hq = okData(reply);
      if (!hq || hq.ready !== true) {
        poolReport('行情数据未就绪，请先点击「同步本地行情数据」导入行情', COLOR_RED);
        return endPoolRefresh();
      }
      return api('POST', '/compute/refresh_pools').then(function (r) {
        var d = (r && r.data) || {};
        if (!r || r.code !== 0 || d.error) {
          poolReport('刷新失败：' + (d.error || (r && r.message) || '未知错误'), COLOR_RED);
          return endPoolRefresh();
        }
        if (d.started === false) {
          poolReport(String(d.message || ''), COLOR_AMBER);
          return endPoolRefresh();
        }
        return pollPoolsDone(makeJobWatch(d));
      });
    }).catch(function () {
      poolReport('程序服务连接失败，请稍后重试', COLOR_RED);
      endPoolRefresh();
    });
  }

  function pollPoolsDone(watch) {
    var answered = 0;

    // However the refresh ended, the pool state line shows what it left.
    function ended() {
      loadPoolState();
      return endPoolRefresh();
    }

    function poll() {
      api('GET', '/compute/status').then(function (reply) {
        answered += 1;
        if (!reply || reply.code !== 0) {
          poolReport('刷新失败：' + ((reply && reply.message) || '未知错误'), COLOR_RED);
          return ended();
        }
        var rec = reply.data || {};
        if (watch(rec) === 'own') {
          if (rec.step === 'done' && rec.success === true) {
            flashLog('pool refresh done');
            poolReport(rec.message || '行业池刷新完成', COLOR_GREEN);
            // Fresh pools: the first pools are ticked again, as for an empty list.
            loadSectorList([]);
            return ended();
          }
          if (rec.success === false) {
            poolReport('刷新失败：' + (rec.message || '未知错误'), COLOR_RED);
            return ended();
          }
        }
        if (answered > POOL_POLL_LIMIT) {
          poolReport('刷新状态查询超时，请稍后在设置面板查看行业池状态。', COLOR_AMBER);
          return ended();
        }
        return setTimeout(poll, POOL_POLL_MS);
      }, function () {
        setTimeout(poll, POOL_POLL_MS);
      });
    }

    setTimeout(poll, POOL_POLL_MS);
  }

  // ---- hand-chosen TDX data folder ----------------------------------------

  function buildVipdocSection() {
    var box = section('手工指定行情目录(兜底机制，平时不用)');
    var state = make('div', 'pro-ds-state');
    state.id = 'pro-vipdoc-state';
    box.appendChild(state);
    var row = make('div', 'pro-ds-row');
    row.appendChild(button('pro-vipdoc-pick', 'pro-btn', '指定行情目录', toggleVipdocRow));
    var clear = make('a', 'pro-link', '清除指定');
    clear.id = 'pro-vipdoc-clear';
    clear.href = '#';
    clear.style.display = 'none';
    clear.addEventListener('click', function (ev) {
      ev.preventDefault();
      clearVipdoc();
    });
    row.appendChild(clear);
    box.appendChild(row);
    var input = make('div', 'pro-ds-row pro-vipdoc-row');
    input.id = 'pro-vipdoc-row';
    input.style.display = 'none';
    var field = make('input', 'pro-ds-path');
    field.type = 'text';
    field.id = 'pro-vipdoc-input';
    field.placeholder = '粘贴通达信安装目录或 vipdoc 目录路径（例如 C:\\new_tdx64）';
    input.appendChild(field);
    input.appendChild(button('pro-vipdoc-save', 'pro-btn pro-btn-primary', '检测并保存', saveVipdoc));
    input.appendChild(button('pro-vipdoc-cancel', 'pro-btn', '取消', function () { show(input, false); }));
    box.appendChild(input);
    var msg = make('div', 'pro-ds-report');
    msg.id = 'pro-vipdoc-msg';
    box.appendChild(msg);
    return box;
  }

  function loadVipdocState() {
    var line = $('pro-vipdoc-state');
    var clear = $('pro-vipdoc-clear');
    api('GET', '/tqimport/vipdoc_status').then(function (reply) {
      var d = okData(reply);
      if (!d) {
        setLine(line, '行情目录状态读取失败', COLOR_RED);
        return;
      }
      var parts = [d.auto_found ? '自动检测：' + (d.auto_dir || '') : '未自动检测到通达信数据目录'];
      if (d.manual_dir) parts.push('已指定兜底目录：' + d.manual_dir + (d.manual_valid ? '' : '（无效）'));
      setLine(line, parts.join('；'), COLOR_GREY);
      show(clear, !!d.manual_dir);
    }, function () {
      setLine(line, '行情目录状态读取失败', COLOR_RED);
    });
  }

  function toggleVipdocRow() {
    var row = $('pro-vipdoc-row');
    var opening = row.style.display === 'none';
    show(row, opening);
    if (!opening) return;
    var field = $('pro-vipdoc-input');
    field.value = '';
    field.focus();
    setLine($('pro-vipdoc-state'), '请输入通达信目录路径（安装根目录或 vipdoc 目录均可），点击「检测并保存」验证', COLOR_GREY);
  }

  // The folder section is the last of the panel and its message line the
  // last of the section, below the fold of the panel's body on most
  // windows: the answer to a click is brought into view, or the click would
  // seem to do nothing.
  function folderMessage(text, color) {
    var msg = $('pro-vipdoc-msg');
    setLine(msg, text, color);
    if (msg && text && typeof msg.scrollIntoView === 'function') msg.scrollIntoView({ block: 'nearest' });
  }

  function saveVipdoc() {
    var path = $('pro-vipdoc-input').value.trim();
    if (!path) {
      folderMessage('请输入目录路径', COLOR_RED);
      return;
    }
    var btn = $('pro-vipdoc-save');
    btn.disabled = true;
    api('POST', '/tqimport/vipdoc_set?dir=' + encodeURIComponent(path)).then(function (reply) {
      btn.disabled = false;
      var d = okData(reply) || {};
      if (d.valid && d.saved) {
        show($('pro-vipdoc-row'), false);
        folderMessage('行情目录设置成功：' + path, COLOR_GREEN);
        loadVipdocState();
      } else if (d.valid) {
        folderMessage('保存失败：' + (d.error || '未知错误'), COLOR_RED);
      } else {
        folderMessage(d.error || '您指定的目录无行情数据', COLOR_RED);
      }
    }, function () {
      btn.disabled = false;
      folderMessage('保存失败：服务未响应', COLOR_RED);
    });
  }

  function clearVipdoc() {
    api('POST', '/tqimport/vipdoc_clear').then(function () {
      folderMessage('');
      loadVipdocState();
    }, function () {
      folderMessage('清除失败：服务未响应', COLOR_RED);
    });
  }
