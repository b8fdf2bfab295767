  // ---- rules of the update flow and the custom range (no page access) -----

  var UPDATE_NOTE_FALLBACK = '本次更新修复与优化详情，请以官网发布说明为准。';
  var CUSTOM_START_AFTER_END = '开始日期不能晚于结束日期';
  var APPLY_FAILED = '重启安装失败，请稍后重试';
  var DATE_TEXT = /^\d{4}-\d{2}-\d{2}/;
  // Category labels that read as dates or months; a chart of names (sectors,
  // indexes) has nothing a date range could zoom to.
  var DATED_LABEL = /^\d{4}-\d{2}/;

  // What the page does with the data of an update check:
  //   {kind: 'none'} | {kind: 'alert', text} | {kind: 'modal'} | {kind: 'banner'}.
  // `ignored` is the version the user chose to ignore; only the automatic
  // check honours it.
  function updateCheckAction(data, manual, ignored) {
    if (!data || typeof data !== 'object' || data.has_update !== true) {
      if (!manual) return { kind: 'none' };
      var error = data && data.check_error ? String(data.check_error) : '';
      return { kind: 'alert', text: error ? '检查更新失败：' + error : '当前已是最新版本。' };
    }
    if (!manual && ignored && String(data.version) === String(ignored)) return { kind: 'none' };
    return { kind: data.force === true ? 'modal' : 'banner' };
  }

  // The release notes as the lines the update modal shows.
  function releaseNoteLines(note) {
    var lines = String(note === null || note === undefined ? '' : note).split('\n')
      .map(function (l) { return l.trim(); })
      .filter(function (l) { return l.length > 0; });
    if (!lines.length) return [UPDATE_NOTE_FALLBACK];
    return lines.map(function (l) { return '· ' + l; });
  }

  // The download's percentage as the toast shows it.
  function clampPercent(value) {
    var n = Number(value);
    if (!isFinite(n)) return 0;
    return Math.max(0, Math.min(100, Math.floor(n)));
  }

  // The done modal's line under its title.
  function updateDoneLine(version, total) {
    var bytes = Number(total);
    var size = bytes > 0 ? formatFixed(bytes / 1048576, 1) + ' MB · ' : '';
    return 'v' + String(version === undefined || version === null ? '' : version) + ' · ' + size +
      '校验通过；重启后生效，不影响当前数据。';
  }

  // The text the done modal shows for an apply reply that did not succeed.
  function applyFailureText(reply) {
    return (reply && reply.message) ? String(reply.message) : APPLY_FAILED;
  }

  // The two date inputs as a decision: nothing until both are given, a
  // refusal for a start after the end, else the range to apply.
  function customRangeChoice(start, end) {
    if (!start || !end) return { kind: 'wait' };
    if (String(start) > String(end)) return { kind: 'refuse', text: CUSTOM_START_AFTER_END };
    return { kind: 'apply', range: { start: String(start), end: String(end) } };
  }

  function labelText(label) {
    if (label !== null && typeof label === 'object') return String(label.value);
    return String(label);
  }

  // Whether a category axis is one of dates a range can zoom.
  function datedLabels(labels) {
    return Array.isArray(labels) && labels.length > 0 && DATED_LABEL.test(labelText(labels[0]));
  }

  // The zoom window of a date category axis for a range: from the first
  // label not before the start to the last label not after the end (each
  // label by its first ten characters); when the labels do not bracket the
  // range in order, the two dates themselves.
  function customZoomWindow(labels, start, end) {
    var first = -1;
    var last = -1;
    for (var i = 0; i < labels.length; i++) {
      var day = labelText(labels[i]).slice(0, 10);
      if (first < 0 && day >= start) first = i;
      if (day <= end) last = i;
    }
    if (first >= 0 && last >= 0 && first <= last) {
      return { startValue: labelText(labels[first]), endValue: labelText(labels[last]) };
    }
    return { startValue: start, endValue: end };
  }

  // Whether a table row whose first cell holds `cellText` is shown in the
  // range: null for a row that does not begin with a date (left alone). The
  // date alone is compared, so a cell such as "2024-06-28 周五" on the last
  // day of the range is still shown.
  function dateRowVisible(cellText, start, end) {
    var t = String(cellText === null || cellText === undefined ? '' : cellText).trim();
    if (!DATE_TEXT.test(t)) return null;
    var day = t.slice(0, 10);
    return day >= start && day <= end;
  }

  // The date a custom-range box holds: its text when that is a real date
  // written YYYY-MM-DD (blanks around it dropped), else '' as a date input
  // holds while its date is unfinished or impossible.
  function typedDate(text) {
    var date = parseYmd(text);
    return date ? formatYmd(date) : '';
  }

  // The month the date picker shows, `shift` months after the one of `date`
  // (a YYYY-MM-DD text; today's month when it is not a date): its title, the
  // empty cells before its first day in a week that starts on Monday, and
  // its days.
  function pickerMonth(date, shift, today) {
    var at = parseYmd(date) || parseYmd(today) || { y: 2000, m: 1, d: 1 };
    var total = at.y * 12 + (at.m - 1) + (shift || 0);
    var y = Math.floor(total / 12);
    var m = total - y * 12 + 1;
    var first = new Date(Date.UTC(y, m - 1, 1)).getUTCDay();
    var count = new Date(Date.UTC(y, m, 0)).getUTCDate();
    var days = [];
    for (var d = 1; d <= count; d++) days.push(formatYmd({ y: y, m: m, d: d }));
    return { title: y + '年' + m + '月', lead: (first + 6) % 7, days: days, year: y, month: m };
  }
