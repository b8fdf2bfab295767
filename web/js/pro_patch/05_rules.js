  // ---- rules: pure functions of records and texts (no page access) --------

  // A poll that keeps seeing exactly the record the engine held before the
  // start gives up waiting after this many polls: the new job then ended with
  // a record identical to the old one (the same failure within one second).
  var STALE_POLL_LIMIT = 10;

  // Tells the records of the job a start asked for from the record the engine
  // still held from an earlier job. The start route answers before the job's
  // task has published anything, so the first polls can still read the last
  // run's finished record, and a pool refresh or a computation would then
  // report that run's outcome as its own.
  //   reply: the start route's data ({started, message, status}); `status`
  //   is the record as it stood when the route answered.
  // The returned function classifies each polled record: 'own' for a record
  // of the job being followed, 'wait' while it is still the earlier one.
  function makeJobWatch(reply) {
    var snap = reply && reply.status && typeof reply.status === 'object' ? reply.status : null;
    var snapText = snap && snap.running !== true ? JSON.stringify(snap) : '';
    var seen = false;
    var waits = 0;
    return function (record) {
      if (seen || !snapText || (record && record.running === true)) {
        seen = true;
        return 'own';
      }
      if (JSON.stringify(record) !== snapText) {
        seen = true;
        return 'own';
      }
      waits += 1;
      if (waits > STALE_POLL_LIMIT) seen = true;
      return seen ? 'own' : 'wait';
    };
  }

  var VERIFY_STEPS = ['sync', 'precheck', 'pools', 'mapping'];
  // The dialog's step line once the job has ended well.
  var DONE_STEP_TEXT = '已完成';
  var DOWNLOAD_STEPS = ['index', 'sector', 'market', 'chip', 'post'];

  // A warning as the dialog lists it: blanks at either end gone. The engine
  // words the system's causes itself, so the page keeps its text.
  function warningText(text) {
    return String(text === undefined || text === null ? '' : text).trim();
  }

  // The warnings of a done record as the dialog lists them: each once, in the
  // record's order.
  function warningLines(list) {
    var out = [];
    if (!Array.isArray(list)) return out;
    for (var i = 0; i < list.length; i++) {
      var line = warningText(list[i]);
      if (line && out.indexOf(line) < 0) out.push(line);
    }
    return out;
  }

  // The compute status record as a phase of the dialog. A run that passed
  // over some of its data says so (`warned`): the dialog then waits for the
  // user instead of reloading over the warning.
  function computeToModal(rec) {
    rec = rec || {};
    if (rec.running !== true && rec.step === 'done') {
      var message = rec.message || '计算完成';
      var warned = warningLines(rec.warnings);
      var done = { phase: 'done', message: message, detail: rec.latest_date ? '最新交易日 ' + rec.latest_date : '' };
      if (warned.length) {
        done.message = '计算完成，但有数据警告：' + warned.join('；');
        done.warned = true;
      }
      return done;
    }
    if (rec.running !== true && rec.success === false) {
      var failure = rec.message || '计算失败';
      return { phase: 'error', message: failure, error: failure };
    }
    if (rec.running === true) {
      var step = String(rec.step || '');
      var phase = DOWNLOAD_STEPS.indexOf(step) >= 0 ? 'download' : 'verify';
      var percent = Number(rec.percent);
      return { phase: phase, message: rec.message || '正在计算…', current: isFinite(percent) ? percent : 0, total: 100 };
    }
    return { phase: 'idle', message: rec.message || '' };
  }

  // Status text, detail text and target percentage of a phase record; the
  // error and idle phases keep the bar where it is. The done phase also fills
  // the bar at once (`shown`) and ends the step line (`step`): the page
  // reloads a few seconds later, before the bar could creep there.
  function modalView(p, shown) {
    p = p || {};
    switch (p.phase) {
      case 'verify':
        return { status: p.message || '正在处理…', detail: p.detail || '', target: 0 };
      case 'download': {
        var total = Number(p.total);
        var target = total > 0 ? Math.round(Number(p.current) / total * 100) : 0;
        return { status: p.message || '正在处理…', detail: p.detail || '', target: isFinite(target) ? target : 0 };
      }
      case 'done':
        return { status: p.message || '', detail: p.detail || '', target: 100, shown: 100, step: DONE_STEP_TEXT,
          warned: p.warned === true };
      case 'error':
        return { status: p.message || '计算失败', detail: p.error || p.message || '未知错误', target: shown };
      default:
        return { status: p.message || '', detail: p.message || '', target: shown };
    }
  }

  // One second of the bar: it closes on the target, and while the target is
  // behind it keeps creeping up to 95 so a long step never looks frozen.
  function tickShown(shown, target) {
    if (shown < target) return Math.min(target, shown + Math.max(0.5, (target - shown) * 0.15));
    if (shown < 95) return Math.min(95, shown + 0.4);
    return shown;
  }

  // The views a fund-data failure leaves incomplete, as one sentence.
  function impactNote(text) {
    var t = String(text || '');
    var views = [];
    if (t.indexOf('两融') >= 0 || t.indexOf('融资') >= 0) views.push('「融资统计」', '「行业融资对比图」');
    if (t.indexOf('ETF') >= 0 || t.indexOf('etf') >= 0) views.push('「行业ETF份额表」', '「行业ETF净值数据表」');
    if (!views.length) return '影响范围：仅资金类视图的数据可能不完整，其余视图数据与操作均不受影响。';
    return '影响范围：仅' + views.join('、') + '；其余视图数据与操作均不受影响，可正常使用。';
  }

  // The first failure of an import report that concerns the fund data.
  function fundFailureOf(report) {
    var failed = report && Array.isArray(report.failed) ? report.failed : [];
    for (var i = 0; i < failed.length; i++) {
      var entry = String(failed[i]);
      if (entry.indexOf('资金') >= 0 || entry.indexOf('两融') >= 0) return entry;
    }
    return '';
  }

  // A cap typed by the user: not a number gives the cap itself.
  function clampCap(value, cap) {
    var n = parseInt(value, 10);
    if (!isFinite(n)) return cap;
    return Math.max(1, Math.min(cap, n));
  }

  // A stored cap shown in the panel: within 1..cap, else the cap.
  function storedCap(value, cap) {
    var n = Number(value);
    return Number.isInteger(n) && n >= 1 && n <= cap ? n : cap;
  }

  // "YYYYMMDD" as "YYYY-MM-DD"; any other text as it is.
  function displayDate8(text) {
    var s = String(text || '');
    return /^\d{8}$/.test(s) ? s.slice(0, 4) + '-' + s.slice(4, 6) + '-' + s.slice(6, 8) : s;
  }

  function textList(value) {
    return Array.isArray(value) ? value.map(String) : [];
  }

  // The sectors a stored whitelist lets through; an empty one means the first
  // `count` of those offered, in their order.
  function sectorWhitelistOr(stored, offered, count) {
    var wl = textList(stored);
    return wl.length ? wl : offered.slice(0, count);
  }

  // The indexes a stored whitelist lets through; an empty one means the
  // default codes among those offered, in the default order.
  function indexWhitelistOr(stored, offered, defaults) {
    var wl = textList(stored);
    return wl.length ? wl : defaults.filter(function (c) { return offered.indexOf(c) >= 0; });
  }

  // Whether a saved library selection holds at least one entry.
  function selectionCounts(rawText) {
    try {
      var saved = JSON.parse(rawText || 'null');
      if (!saved || typeof saved !== 'object') return false;
      var f = Array.isArray(saved.factors) ? saved.factors.length : 0;
      var t = Array.isArray(saved.targets) ? saved.targets.length : 0;
      return f + t > 0;
    } catch (e) {
      return false;
    }
  }
