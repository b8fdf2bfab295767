  // ---- update banner, download toast, update and done modals ---------------

  var IGNORE_UPDATE_KEY = 'zq_ignore_update_ver';
  // Shown once per window: the check repeats it until the program restarts.
  var APPLY_ERROR_SHOWN_KEY = 'ovn_apply_error_shown';
  var DOWNLOAD_POLL_MS = 1000;
  var DOWNLOAD_RETRY_MS = 2000;

  var upd = {
    record: null,     // data of the last check that offered an update
    busy: false,      // a download start is on its way
    pollGen: 0,       // a newer download retires the polls of an older one
    folded: false     // the user put the progress toast away
  };

  function storedIgnoredVersion() {
    try { return localStorage.getItem(IGNORE_UPDATE_KEY) || ''; } catch (e) { return ''; }
  }

  function removeById(id) {
    var el = $(id);
    if (el && el.parentNode) el.parentNode.removeChild(el);
  }

  // A modal on the page: the mask (of class `maskClass` beside the shared
  // one) holding the card with its close cross and title, in place of any
  // earlier one of the id. With `backdrop`, a click on the mask itself closes
  // it. The caller fills the card.
  function openModal(id, maskClass, cardClass, title, backdrop) {
    removeById(id);
    var close = function () { removeById(id); };
    var mask = make('div', 'pro-modal-mask ' + maskClass);
    mask.id = id;
    if (backdrop) mask.addEventListener('click', function (ev) { if (ev.target === mask) close(); });
    var card = make('div', 'pro-modal-card ' + cardClass);
    var cross = button(null, 'pro-modal-close', '×', close);
    cross.title = '关闭';
    card.appendChild(cross);
    card.appendChild(make('div', 'pro-modal-title', title));
    mask.appendChild(card);
    document.body.appendChild(mask);
    return { card: card, close: close };
  }

  // ---- check ----

  function checkUpdate(manual) {
    api('GET', '/update/check').then(function (reply) {
      var data = reply && reply.code === 0 ? reply.data : null;
      if (!manual && data && data.apply_error) showApplyError(String(data.apply_error));
      var action = updateCheckAction(data, manual, storedIgnoredVersion());
      flashLog('update check: ' + action.kind);
      if (action.kind === 'alert') {
        window.alert(action.text);
        return;
      }
      if (action.kind === 'none') return;
      upd.record = data;
      if (action.kind === 'modal') showUpdateModal();
      else showUpdateBanner();
    }, function () {
      // Only a check the user asked for is answered when the service is gone.
      if (manual) window.alert('检查更新失败：本地服务未响应');
    });
  }

  function showApplyError(text) {
    try {
      if (sessionStorage.getItem(APPLY_ERROR_SHOWN_KEY) === '1') return;
      sessionStorage.setItem(APPLY_ERROR_SHOWN_KEY, '1');
    } catch (e) { /* shown each time then */ }
    if (typeof window.showToast === 'function') window.showToast(text, 'warning', 8000);
  }

  // ---- banner ----

  function buildUpdateBanner() {
    var banner = $('pro-update-banner');
    if (banner) return banner;
    banner = make('div', 'pro-update-banner');
    banner.id = 'pro-update-banner';
    banner.style.display = 'none';
    banner.appendChild(make('span', 'pro-update-dot'));
    var body = make('div', 'pro-update-banner-body');
    var title = make('div', 'pro-update-banner-title');
    title.id = 'pro-update-banner-title';
    body.appendChild(title);
    body.appendChild(make('div', 'pro-update-banner-line', '点击查看更新说明并升级'));
    banner.appendChild(body);
    var close = button(null, 'pro-update-x', '×', function (ev) {
      ev.stopPropagation();
      hideUpdateBanner();
    });
    close.title = '关闭';
    banner.appendChild(close);
    banner.addEventListener('click', function () { if (upd.record) showUpdateModal(); });
    document.body.appendChild(banner);
    return banner;
  }

  function showUpdateBanner() {
    var banner = buildUpdateBanner();
    setLine($('pro-update-banner-title'), '发现新版本 v' + upd.record.version);
    banner.style.display = 'flex';
  }

  function hideUpdateBanner() {
    show($('pro-update-banner'), false);
  }

  // ---- update modal ----

  function showUpdateModal() {
    var rec = upd.record;
    if (!rec) return;
    var modal = openModal('pro-update-modal', 'pro-update-mask', 'pro-update-card', '发现新版本 v' + rec.version, true);
    hideUpdateBanner();
    var card = modal.card, close = modal.close;
    var notes = make('div', 'pro-update-notes');
    releaseNoteLines(rec.note).forEach(function (line) { notes.appendChild(make('div', 'pro-update-note', line)); });
    card.appendChild(notes);
    if (rec.force === true) card.appendChild(make('div', 'pro-update-force', '该版本为必要更新，请及时升级。'));
    var row = make('div', 'pro-update-actions');
    row.appendChild(button('pro-update-now', 'pro-btn pro-btn-primary', '立即更新', startUpdateDownload));
    if (rec.force !== true) {
      row.appendChild(button('pro-update-later', 'pro-btn', '稍后提醒', function () {
        close();
        hideUpdateBanner();
      }));
      row.appendChild(button('pro-update-ignore', 'pro-btn', '忽略此版本', function () {
        try { localStorage.setItem(IGNORE_UPDATE_KEY, String(rec.version)); } catch (e) { /* not remembered */ }
        close();
        hideUpdateBanner();
      }));
    }
    card.appendChild(row);
  }

  // ---- download ----

  function startUpdateDownload() {
    if (upd.busy) return;
    upd.busy = true;
    var rec = upd.record;
    api('GET', '/update/download/status').then(function (reply) {
      var st = okData(reply);
      if (st && st.state === 'downloaded' && rec && String(st.version) === String(rec.version)) {
        // The package is already staged: nothing to fetch again.
        upd.busy = false;
        removeById('pro-update-modal');
        hideUpdateBanner();
        showUpdateDoneModal(st);
        return;
      }
      postDownloadStart();
    }, postDownloadStart);
  }

  function postDownloadStart() {
    api('POST', '/update/download/start').then(function (reply) {
      upd.busy = false;
      removeById('pro-update-modal');
      hideUpdateBanner();
      // Any other code: the service knows of nothing newer.
      if (!reply || reply.code !== 0) return;
      upd.folded = false;
      renderUpdateToast({ percent: 0 });
      pollBgDownload(++upd.pollGen);
    }, function () {
      upd.busy = false;
      removeById('pro-update-modal');
      hideUpdateBanner();
    });
  }

  function pollBgDownload(gen) {
    if (gen !== upd.pollGen) return;
    api('GET', '/update/download/status').then(function (reply) {
      if (gen !== upd.pollGen) return;
      var st = okData(reply);
      if (!st) {
        setTimeout(function () { pollBgDownload(gen); }, DOWNLOAD_RETRY_MS);
        return;
      }
      if (st.state === 'downloaded') {
        hideUpdateToast();
        showUpdateDoneModal(st);
        return;
      }
      if (st.state === 'failed') {
        renderUpdateToast({ failed: true, err: st.err || '网络异常' });
        return;
      }
      renderUpdateToast({ percent: st.percent });
      setTimeout(function () { pollBgDownload(gen); }, DOWNLOAD_POLL_MS);
    }, function () {
      if (gen !== upd.pollGen) return;
      setTimeout(function () { pollBgDownload(gen); }, DOWNLOAD_RETRY_MS);
    });
  }

  // ---- toast ----

  // view: {percent} while downloading, {failed, err} after a failure.
  function renderUpdateToast(view) {
    var t = $('pro-update-toast');
    if (!t) {
      t = make('div', 'pro-update-toast');
      t.id = 'pro-update-toast';
      document.body.appendChild(t);
    }
    t.textContent = '';
    t.classList.toggle('pro-update-toast-failed', !!view.failed);
    var fold = button(null, 'pro-update-x', '×', function () {
      upd.folded = true;
      hideUpdateToast();
    });
    fold.title = view.failed ? '关闭' : '收起';
    t.appendChild(fold);
    if (view.failed) {
      t.appendChild(make('div', 'pro-update-toast-title pro-update-toast-bad', '版本升级失败'));
      var err = make('div', 'pro-update-toast-err', view.err || '网络异常');
      err.id = 'pro-update-toast-err';
      t.appendChild(err);
      var retry = make('a', 'pro-link pro-update-retry', '点击重试');
      retry.id = 'pro-update-retry';
      retry.href = '#';
      retry.addEventListener('click', function (ev) {
        ev.preventDefault();
        hideUpdateToast();
        startUpdateDownload();
      });
      t.appendChild(retry);
      // A failure is told even when the progress was put away.
      t.style.display = 'block';
      return;
    }
    t.appendChild(make('div', 'pro-update-toast-title', '版本升级中...'));
    var figure = make('div', 'pro-update-toast-figure');
    var digits = make('span', 'pro-update-percent', String(clampPercent(view.percent)));
    digits.id = 'pro-update-percent';
    figure.appendChild(digits);
    figure.appendChild(make('span', 'pro-update-percent-sign', '%'));
    t.appendChild(figure);
    t.style.display = upd.folded ? 'none' : 'block';
  }

  function hideUpdateToast() {
    show($('pro-update-toast'), false);
  }

  // ---- done modal and apply ----

  // st: the download status that reported the package as downloaded.
  function showUpdateDoneModal(st) {
    var rec = upd.record || { version: st.version, force: false };
    var modal = openModal('pro-update-done-modal', 'pro-update-mask', 'pro-update-card', '升级包已下载完成', false);
    var card = modal.card, close = modal.close;
    card.appendChild(make('div', 'pro-update-done-line', updateDoneLine(rec.version, st.total)));
    var status = make('div', 'pro-update-done-status');
    status.id = 'pro-update-done-status';
    var row = make('div', 'pro-update-actions');
    var now = button('pro-update-restart', 'pro-btn pro-btn-primary', '立即重启安装', function () {
      now.disabled = true;
      now.classList.add('pro-btn-disabled');
      setLine(status, '正在重启安装…');
      applyUpdate(function (text) {
        now.disabled = false;
        now.classList.remove('pro-btn-disabled');
        setLine(status, text, COLOR_RED);
      });
    });
    row.appendChild(now);
    if (rec.force !== true) row.appendChild(button('pro-update-next-start', 'pro-btn', '下次启动生效', close));
    card.appendChild(row);
    card.appendChild(status);
  }

  // onFail(text) runs when the service refused or did not answer.
  function applyUpdate(onFail) {
    var fail = typeof onFail === 'function' ? onFail : function (text) { toast(text, 'error'); };
    api('POST', '/update/apply').then(function (reply) {
      if (reply && reply.code === 0) {
        // The program closes itself half a second later and the new version starts.
        flashLog('update apply accepted');
        hideUpdateToast();
        return;
      }
      fail(applyFailureText(reply));
    }, function () {
      fail('重启安装失败：本地服务未响应');
    });
  }

  extraStarts.push(function () {
    buildUpdateBanner();
    checkUpdate(false);
  });
