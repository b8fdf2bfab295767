  // ---- quote sync, background re-sync and fund-data polling ----------------

  var SYNC_POLL_MS = 1000;
  var SYNC_POLL_LIMIT = 600;
  var BG_SYNC_DELAY_MS = 10 * 60 * 1000;
  var FUND_POLL_MS = 3000;
  var FUND_GRACE_POLLS = 4;
  var FUND_FAIL_LIMIT = 20;
  var RESYNC_NOTE = '，10 分钟后将自动后台补同步';

  function syncReport(text, color) { setLine($('pro-tdx-report'), text, color); }

  function syncBusy(shown) { show($('pro-tdx-busy'), shown); }

  function syncSuccessLine() {
    var text = '同步成功！';
    if (ops.localDate) text += '本地行情最新交易日：' + displayDate8(ops.localDate);
    syncReport(text, COLOR_GREEN);
  }

  var FUND_HINT_FULL = '两融和ETF首次下载数据量较大，已转后台续传，约10-20分钟，融资和ETF相关视图会数据不完整。其他视图可正常使用。';
  var FUND_HINT = '两融 / ETF 数据正在后台下载，下载完成前融资与 ETF 相关视图数据不完整，其他视图可正常使用。';

  function fundRunningHint() {
    syncReport(ops.fundFull ? FUND_HINT_FULL : FUND_HINT, COLOR_AMBER);
  }

  // A failure hint in the result line, with the views it leaves incomplete;
  // the modal follows only for a round the page was waiting on, once.
  function fundFailure(text, modalAllowed) {
    var note = impactNote(text);
    syncReport(text + ' ' + note, COLOR_AMBER);
    if (modalAllowed && !window.ZQ_FUND_TOAST_SHOWN) showFundModal(false, text + '\n' + note);
  }

  function showFundModal(success, text) {
    window.ZQ_FUND_TOAST_SHOWN = true;
    var mask = $('pro-fund-done-mask');
    if (!mask) {
      mask = make('div', 'pro-modal-mask pro-fund-mask');
      mask.id = 'pro-fund-done-mask';
      var card = make('div', 'pro-modal-card pro-fund-card');
      card.appendChild(make('div', 'pro-fund-mark'));
      card.appendChild(make('div', 'pro-modal-title pro-fund-title'));
      card.appendChild(make('div', 'pro-fund-body'));
      card.appendChild(button(null, 'pro-btn pro-fund-ok', '知道了', function () { mask.style.display = 'none'; }));
      mask.appendChild(card);
      document.body.appendChild(mask);
    }
    mask.classList.toggle('pro-fund-failed', !success);
    mask.querySelector('.pro-fund-mark').textContent = success ? '✓' : '✕';
    mask.querySelector('.pro-fund-title').textContent = success ? '数据下载完成' : '同步失败';
    mask.querySelector('.pro-fund-body').textContent = text;
    mask.style.display = 'flex';
  }

  function endSyncUi() {
    window.ZQ_SYNC_RUNNING = false;
    updateJobButtons();
    syncBusy(false);
  }

  // What a sync that ended done leaves, whether started here or by the
  // background re-sync: the local date, the fund work it handed over, and
  // the result line, which replaces a failure shown for an earlier attempt.
  function takeSyncDone(rec) {
    var report = rec.report && typeof rec.report === 'object' ? rec.report : {};
    ops.localDate = report.local_date ? String(report.local_date) : ops.localDate;
    if (report.fund_bg_pending === true) {
      window.ZQ_FUND_BG = true;
      ops.fundFull = report.fund_bg_full === true;
      if (ops.fundFull) window.ZQ_FUND_EXPECT_TOAST = true;
      ops.fundExpected = true;
      ops.fundSeen = false;
      ops.fundGrace = 0;
    } else {
      ops.fundFull = false;
      ops.fundExpected = false;
      window.ZQ_FUND_BG = false;
      window.ZQ_FUND_EXPECT_TOAST = false;
    }
    updateJobButtons();
    var failure = fundFailureOf(report);
    if (failure) fundFailure('⚠ 后台抓取未完成：' + failure, ops.fundFull || ops.fundSeen);
    else if (ops.fundExpected) fundRunningHint();
    else syncSuccessLine();
  }

  function tdxInitAction() {
    var btn = $('pro-tdx-init-btn');
    if (window.ZQ_SYNC_RUNNING || window.ZQ_FUND_BG || ops.poolBusy) {
      if (btn) btn.disabled = true;
      syncBusy(true);
      syncReport('任务进行中，请稍候…（当前仍有未完成的同步/刷新任务）', COLOR_AMBER);
      return;
    }
    flashLog('quote sync requested');
    cancelBgSync();
    if (btn) btn.disabled = true;
    var pools = $('pro-refresh-pools-btn');
    if (pools) pools.disabled = true;
    syncBusy(true);
    syncReport('');

    var retryLater = function (text) {
      updateJobButtons();
      syncBusy(false);
      syncReport(text + RESYNC_NOTE, COLOR_RED);
      scheduleBgSync();
    };
    api('POST', '/tqimport/start').then(function (reply) {
      if (!reply || reply.code !== 0) return retryLater((reply && reply.message) || '同步失败');
      var d = reply.data || {};
      if (d.error) return retryLater(String(d.error));
      if (!d.started) return retryLater(String(d.message || d.error || '同步未启动'));
      window.ZQ_SYNC_RUNNING = true;
      updateJobButtons();
      pollTdxImportDone(makeJobWatch(d));
    }, function () {
      retryLater('程序服务连接失败');
    });
  }

  function pollTdxImportDone(watch) {
    var polls = 0;

    function giveUp(failedRequest) {
      endSyncUi();
      loadPoolState();
      if (failedRequest) syncReport('同步进度查询失败，已转后台 10 分钟后自动补同步。', COLOR_RED);
      else syncReport('同步超时（10 分钟），已转后台 10 分钟后自动补同步，您可先使用本地已有数据。', COLOR_AMBER);
      scheduleBgSync();
    }

    function done(rec) {
      endSyncUi();
      takeSyncDone(rec);
      pollFundBgStatus();
      loadQuoteState();
      // An import builds the pools when they are missing.
      loadPoolState();
    }

    function poll() {
      polls += 1;
      api('GET', '/tqimport/status').then(function (reply) {
        // A status the service will not give is as good as none: the sync
        // must not stay marked as running on this page.
        if (!reply || reply.code !== 0) return giveUp(true);
        var rec = reply.data || {};
        var kind = watch(rec);
        if (kind === 'own' && rec.running === true) {
          var pct = Number(rec.percent);
          syncReport((rec.message || '正在同步…') + '（' + (isFinite(pct) ? pct : 0) + '%）', COLOR_AMBER);
        } else if (kind === 'own' && rec.step === 'done') {
          flashLog('quote sync done: ' + (rec.message || ''));
          return done(rec);
        } else if (kind === 'own' && String(rec.step || '').indexOf('failed') >= 0) {
          flashLog('quote sync failed: ' + (rec.message || ''));
          endSyncUi();
          pollFundBgStatus();
          loadPoolState();
          syncReport('同步失败：' + (rec.message || '未知错误') + RESYNC_NOTE, COLOR_RED);
          scheduleBgSync();
          return undefined;
        }
        if (polls >= SYNC_POLL_LIMIT) return giveUp(false);
        setTimeout(poll, SYNC_POLL_MS);
        return undefined;
      }, function () {
        if (polls >= SYNC_POLL_LIMIT) return giveUp(true);
        setTimeout(poll, SYNC_POLL_MS);
        return undefined;
      });
    }

    setTimeout(poll, SYNC_POLL_MS);
  }

  function cancelBgSync() {
    if (ops.bgTimer) clearTimeout(ops.bgTimer);
    ops.bgTimer = null;
  }

  function scheduleBgSync() {
    cancelBgSync();
    ops.bgTimer = setTimeout(bgSyncOnce, BG_SYNC_DELAY_MS);
    flashLog('background re-sync scheduled');
  }

  function bgSyncOnce() {
    ops.bgTimer = null;
    flashLog('background re-sync starting');
    api('POST', '/tqimport/start').then(function (reply) {
      var d = okData(reply);
      if (!d || d.error || d.started !== true) return;
      window.ZQ_SYNC_RUNNING = true;
      updateJobButtons();
      var watch = makeJobWatch(d);
      var polls = 0;
      var end = function (rec) {
        window.ZQ_SYNC_RUNNING = false;
        updateJobButtons();
        loadPoolState();
        if (!rec) return;
        if (rec.step === 'done') takeSyncDone(rec);
        pollFundBgStatus();
        if (rec.step === 'done') loadQuoteState();
      };
      var poll = function () {
        polls += 1;
        api('GET', '/tqimport/status').then(function (r) {
          if (!r || r.code !== 0) return end(null);
          var rec = r.data || {};
          if (watch(rec) !== 'own' || rec.running === true) return setTimeout(poll, SYNC_POLL_MS);
          return end(rec);
        }, function () {
          if (polls > SYNC_POLL_LIMIT) return end(null);
          return setTimeout(poll, SYNC_POLL_MS);
        });
      };
      setTimeout(poll, SYNC_POLL_MS);
    }, function () { /* tried once; the user can still sync by hand */ });
  }

  function pollFundBgStatus() {
    if (ops.fundPolling) return;
    ops.fundPolling = true;
    ops.fundFails = 0;

    function endRound(d) {
      ops.fundPolling = false;
      window.ZQ_FUND_BG = false;
      var expected = ops.fundExpected;
      var seen = ops.fundSeen;
      ops.fundExpected = false;
      ops.fundSeen = false;
      ops.fundGrace = 0;
      if (d.last_success === false && d.last_error && (expected || seen || !ops.localDate)) {
        fundFailure('⚠ ' + d.last_error, ops.fundFull || seen);
      } else if (ops.localDate || seen) {
        syncSuccessLine();
      } else {
        // Only the hint of this round goes: a sync failure shown in the same
        // line must stay readable.
        var slot = $('pro-tdx-report');
        var current = slot ? slot.textContent : '';
        if (current === FUND_HINT || current === FUND_HINT_FULL) syncReport('');
      }
      if (d.last_success === true && d.last_full === true && window.ZQ_FUND_EXPECT_TOAST && !window.ZQ_FUND_TOAST_SHOWN) {
        showFundModal(true, '两融和 ETF 数据下载完成，需要点击「计算最新报表数据」生成最新两融图表');
      }
      ops.fundFull = false;
      updateJobButtons();
      flashLog('fund round ended: ' + (d.last_success ? 'ok' : (d.last_error || 'idle')));
    }

    function poll() {
      api('GET', '/funddata/status').then(function (reply) {
        var d = okData(reply);
        if (!d) return failed();
        ops.fundFails = 0;
        if (d.running === true) {
          if (!window.ZQ_FUND_BG) {
            window.ZQ_FUND_TOAST_SHOWN = false;
            window.ZQ_FUND_EXPECT_TOAST = false;
          }
          ops.fundSeen = true;
          window.ZQ_FUND_BG = true;
          updateJobButtons();
          fundRunningHint();
          return setTimeout(poll, FUND_POLL_MS);
        }
        // The import hands over before the synchronisation shows as running.
        if (ops.fundExpected && !ops.fundSeen && !d.last_error && ops.fundGrace < FUND_GRACE_POLLS) {
          ops.fundGrace += 1;
          window.ZQ_FUND_BG = true;
          updateJobButtons();
          fundRunningHint();
          return setTimeout(poll, FUND_POLL_MS);
        }
        return endRound(d);
      }, failed);
    }

    function failed() {
      ops.fundFails += 1;
      if (ops.fundFails > FUND_FAIL_LIMIT) {
        ops.fundPolling = false;
        window.ZQ_FUND_BG = false;
        ops.fundExpected = false;
        syncReport('⚠ 无法获取两融 / ETF 后台状态，请稍后重新同步确认', COLOR_AMBER);
        updateJobButtons();
        return undefined;
      }
      return setTimeout(poll, FUND_POLL_MS);
    }

    poll();
  }
