  // ---- compute dialog ------------------------------------------------------

  var COMPUTE_POLL_MS = 800;
  var RELOAD_AFTER_DONE_MS = 4000;
  // The service's answer to a start while the engine runs a job.
  var ENGINE_BUSY = '计算正在进行中';

  var dl = {
    shown: 0,        // the bar's width in percent
    target: 0,       // where the bar is heading
    startedAt: 0,    // when the progress pane opened
    ticker: null,
    pollGen: 0,      // a newer start retires the polls of an older one
    reloadOnClose: false  // a run with warnings reloads once they were read
  };

  function buildComputeModal() {
    var modal = $('pro-download-modal');
    if (modal) return modal;
    modal = make('div', 'pro-modal-mask');
    modal.id = 'pro-download-modal';
    var card = make('div', 'pro-modal-card pro-dl-card');
    var close = make('button', 'pro-modal-close', '×');
    close.type = 'button';
    close.title = '关闭';
    close.addEventListener('click', function () {
      modal.style.display = 'none';
      if (dl.reloadOnClose) window.location.reload();
    });
    card.appendChild(close);
    card.appendChild(make('div', 'pro-modal-title', '计算最新报表数据'));

    var confirm = make('div', 'pro-dl-confirm');
    confirm.id = 'pro-dl-confirm';
    var hq = make('div', 'pro-dl-hq');
    hq.id = 'pro-dl-hq';
    confirm.appendChild(hq);
    confirm.appendChild(make('div', 'pro-dl-note', '计算耗时1-3分钟，请耐心等待。'));
    var start = make('button', 'pro-btn pro-btn-primary', '开始计算');
    start.type = 'button';
    start.id = 'pro-dl-start';
    start.addEventListener('click', confirmStart);
    confirm.appendChild(start);
    card.appendChild(confirm);

    var progress = make('div', 'pro-dl-progress');
    progress.id = 'pro-dl-progress';
    var status = make('div', 'pro-dl-status');
    status.id = 'pro-dl-status';
    var sub = make('div', 'pro-dl-sub');
    sub.id = 'pro-dl-sub';
    var elapsed = make('div', 'pro-dl-elapsed');
    elapsed.id = 'pro-dl-elapsed';
    var track = make('div', 'pro-dl-track');
    var bar = make('div', 'pro-dl-bar');
    bar.id = 'pro-dl-bar';
    track.appendChild(bar);
    var detail = make('div', 'pro-dl-detail');
    detail.id = 'pro-dl-detail';
    progress.appendChild(status);
    progress.appendChild(sub);
    progress.appendChild(track);
    progress.appendChild(elapsed);
    progress.appendChild(detail);
    card.appendChild(progress);

    modal.appendChild(card);
    document.body.appendChild(modal);
    return modal;
  }

  function setStartEnabled(enabled) {
    var btn = $('pro-dl-start');
    if (!btn) return;
    btn.disabled = !enabled;
    btn.classList.toggle('pro-btn-disabled', !enabled);
  }

  function showNotReady(line) {
    line.textContent = '';
    line.style.color = COLOR_RED;
    line.appendChild(document.createTextNode('行情数据目录异常或为空，请执行：系统设置 → 同步本地行情数据；详情见：帮助中心 → '));
    var link = make('a', 'pro-link', '「使用手册」');
    link.href = '#';
    link.addEventListener('click', function (ev) {
      ev.preventDefault();
      if (typeof window.openHelpTab === 'function') window.openHelpTab('manual');
    });
    line.appendChild(link);
  }

  function startCompute() {
    flashLog('compute dialog opened');
    var modal = buildComputeModal();
    show($('pro-dl-confirm'), true);
    show($('pro-dl-progress'), false);
    var line = $('pro-dl-hq');
    setLine(line, '读取中…');
    setStartEnabled(true);
    modal.style.display = 'flex';

    api('GET', '/compute/hqdata_status').then(function (reply) {
      var d = okData(reply);
      if (!d) return;
      if (d.ready === false) {
        showNotReady(line);
        setStartEnabled(false);
        return;
      }
      setStartEnabled(true);
      api('GET', '/compute/hqdata_local').then(function (r2) {
        var local = okData(r2);
        setLine(line, (local && local.message) || '本地暂无行情数据');
      }, function () {
        setLine(line, '无法读取本地行情状态，可点击「开始计算」直接执行');
      });
    }, function () { /* the pane stays as it is */ });
  }

  function renderBar() {
    var bar = $('pro-dl-bar');
    if (bar) bar.style.width = dl.shown.toFixed(1) + '%';
  }

  function renderElapsed() {
    var secs = Math.floor((Date.now() - dl.startedAt) / 1000);
    setLine($('pro-dl-elapsed'), '已耗时 ' + secs + ' 秒');
  }

  function tick() {
    renderElapsed();
    dl.shown = tickShown(dl.shown, dl.target);
    renderBar();
  }

  // The run is over: the time it took stands still from here on.
  function stopTicker() {
    if (!dl.ticker) return;
    clearInterval(dl.ticker);
    dl.ticker = null;
    renderElapsed();
  }

  function updateModal(p) {
    var view = modalView(p, dl.shown);
    var status = $('pro-dl-status');
    var color = '';
    if (p.phase === 'error') color = COLOR_RED;
    else if (p.phase === 'done') color = view.warned ? COLOR_AMBER : COLOR_GREEN;
    setLine(status, view.status, color);
    setLine($('pro-dl-detail'), view.detail);
    dl.target = view.target;
    if (view.step) setLine($('pro-dl-sub'), view.step);
    if (view.shown !== undefined) {
      dl.shown = view.shown;
      renderBar();
    }
  }

  function confirmStart() {
    flashLog('compute start requested');
    show($('pro-dl-confirm'), false);
    show($('pro-dl-progress'), true);
    setLine($('pro-dl-status'), '正在启动本地计算引擎…');
    setLine($('pro-dl-sub'), '准备中…');
    setLine($('pro-dl-detail'), '正在准备计算环境…');
    dl.shown = 0;
    dl.target = 0;
    dl.startedAt = Date.now();
    dl.reloadOnClose = false;
    renderBar();
    renderElapsed();
    if (dl.ticker) clearInterval(dl.ticker);
    dl.ticker = setInterval(tick, 1000);
    var gen = ++dl.pollGen;

    api('POST', '/compute/start').then(function (reply) {
      if (gen !== dl.pollGen) return;
      if (!reply || reply.code !== 0) {
        stopTicker();
        updateModal({ phase: 'error', message: '计算失败', error: (reply && reply.message) || '启动失败' });
        return;
      }
      var d = reply.data || {};
      if (d.error) {
        stopTicker();
        updateModal({ phase: 'error', message: '计算失败', error: String(d.error) });
        return;
      }
      if (d.started === false) {
        // A start while the engine is busy follows the job that runs; any
        // other refusal (an import under way) started nothing to follow.
        if (d.message !== ENGINE_BUSY) {
          stopTicker();
          updateModal({ phase: 'error', message: '计算失败', error: String(d.message || '计算未启动') });
          return;
        }
        toast(ENGINE_BUSY, 'warning');
      }
      pollComputeStatus(gen, makeJobWatch(d));
    }, function () {
      if (gen !== dl.pollGen) return;
      stopTicker();
      updateModal({ phase: 'error', message: '计算失败', error: '程序服务连接失败，请稍后重试' });
    });
  }

  function pollComputeStatus(gen, watch) {
    var failures = 0;

    function again() { setTimeout(poll, COMPUTE_POLL_MS); }

    function showSyncStep() {
      return api('GET', '/tqimport/status').then(function (reply) {
        var imp = okData(reply);
        if (!imp) return;
        if (imp.running === true) updateModal({ phase: 'verify', message: imp.message || '正在同步本地行情数据…' });
        else if (imp.step === 'done') updateModal({ phase: 'verify', message: '行情同步完成，正在开始计算…' });
      }, function () { /* the next poll asks again */ });
    }

    function poll() {
      if (gen !== dl.pollGen) return;
      api('GET', '/compute/status').then(function (reply) {
        if (gen !== dl.pollGen) return;
        failures = 0;
        if (!reply || reply.code !== 0) {
          flashLog('compute polling stopped: ' + (reply && reply.message));
          return;
        }
        var rec = reply.data || {};
        if (watch(rec) === 'wait') return again();
        if (rec.running === true && rec.step === 'sync') {
          showSyncStep().then(again);
          return;
        }
        var phase = computeToModal(rec);
        var ended = rec.step === 'done' || rec.success === false;
        if (ended) stopTicker();
        updateModal(phase);
        if (ended) {
          flashLog('compute ended: ' + (rec.step || '') + ' ' + (rec.message || ''));
          if (rec.step !== 'done') return;
          if (phase.warned) {
            // The views would read the new tables without a word on what
            // they lack: the warning stays in sight, even over a dialog the
            // user had closed meanwhile, and the reload waits for its close.
            // One opened again since stands at its start pane, in front of
            // the pane the warning went into.
            dl.reloadOnClose = true;
            show($('pro-dl-confirm'), false);
            show($('pro-dl-progress'), true);
            $('pro-download-modal').style.display = 'flex';
          } else {
            setTimeout(function () { window.location.reload(); }, RELOAD_AFTER_DONE_MS);
          }
          return;
        }
        again();
      }, function () {
        if (gen !== dl.pollGen) return;
        failures += 1;
        // Past the 120th failure the error text stays until the service answers.
        if (failures === 120) {
          updateModal({
            phase: 'error', message: '计算失败',
            error: '计算服务持续无响应，计算可能仍在进行，请耐心等待；若长时间无响应，请重启程序后重试'
          });
        } else if (failures < 120 && failures % 5 === 0) {
          updateModal({ phase: 'verify', message: '正在等待计算服务响应…（计算进行中）', detail: '计算仍在进行，请耐心等待' });
        }
        again();
      });
    }

    again();
  }
