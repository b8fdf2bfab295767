// Small helpers every page script shares: safe text into markup, the two
// rounding rules of the program, and calendar dates as plain numbers.
//
// Dates stay year, month and day numbers on purpose: `new Date('YYYY-MM-DD')`
// reads the text as UTC midnight while the getters answer in local time, so
// in a time zone west of Greenwich every date would move back a day.
(function (global) {
  'use strict';

  var HTML_ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

  // Text from tables, pools and the catalogue goes into markup only through here.
  function escapeHtml(value) {
    if (value === null || value === undefined) return '';
    return String(value).replace(/[&<>"']/g, function (ch) { return HTML_ESCAPES[ch]; });
  }

  // A value a computation rounds to k decimals: half away from zero, computed
  // as "multiply by 10^k, round, divide" so it matches the service bit for bit.
  // Math.round alone would send -2.5 to -2.
  function roundTo(x, k) {
    var p = Math.pow(10, k);
    var y = x * p;
    var r = y < 0 ? -Math.round(-y) : Math.round(y);
    return r / p;
  }

  // A value printed with k decimals, correctly rounded from the stored double
  // with exact halves going to the even neighbour, as C's "%.kf" prints it.
  // toFixed sends exact halves up (0.125 -> "0.13"); this gives "0.12".
  function formatFixed(x, k) {
    x = Number(x);
    if (Number.isNaN(x)) return 'NaN';
    if (!Number.isFinite(x)) return x > 0 ? '+Inf' : '-Inf';
    k = Math.max(0, Math.min(100, Math.floor(k) || 0));
    var negative = x < 0 || Object.is(x, -0);
    // The double is exactly mant * 2^exp; scale by 10^k in integers and round once.
    var view = new DataView(new ArrayBuffer(8));
    view.setFloat64(0, Math.abs(x));
    var hi = view.getUint32(0);
    var lo = view.getUint32(4);
    var expBits = (hi >>> 20) & 0x7ff;
    var mant = (BigInt(hi & 0xfffff) << 32n) | BigInt(lo);
    var exp;
    if (expBits === 0) {
      exp = -1074;
    } else {
      mant |= 1n << 52n;
      exp = expBits - 1075;
    }
    var scaled = mant * (10n ** BigInt(k));
    var q;
    if (exp >= 0) {
      q = scaled << BigInt(exp);
    } else {
      var shift = BigInt(-exp);
      q = scaled >> shift;
      var twiceRest = (scaled - (q << shift)) << 1n;
      var whole = 1n << shift;
      if (twiceRest > whole || (twiceRest === whole && (q & 1n) === 1n)) q += 1n;
    }
    var digits = q.toString();
    if (k > 0) {
      while (digits.length < k + 1) digits = '0' + digits;
      digits = digits.slice(0, digits.length - k) + '.' + digits.slice(digits.length - k);
    }
    return (negative ? '-' : '') + digits;
  }

  // A value printed for a table cell: as formatFixed, but one that rounds to
  // zero has no sign, since "-0.00" reads as a fall that is not there.
  function formatCell(x, k) {
    var text = formatFixed(x, k);
    return /^-0(\.0+)?$/.test(text) ? text.slice(1) : text;
  }

  function isLeapYear(y) { return (y % 4 === 0 && y % 100 !== 0) || y % 400 === 0; }

  function daysInMonth(y, m) {
    return [31, isLeapYear(y) ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31][m - 1];
  }

  // "YYYY-MM-DD" -> {y, m, d}, or null when the text is not such a real date.
  function parseYmd(text) {
    var m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(text == null ? '' : text).trim());
    if (!m) return null;
    var y = +m[1], mo = +m[2], d = +m[3];
    if (mo < 1 || mo > 12 || d < 1 || d > daysInMonth(y, mo)) return null;
    return { y: y, m: mo, d: d };
  }

  function pad(n, width) {
    var s = String(n);
    while (s.length < width) s = '0' + s;
    return s;
  }

  function formatYmd(date) {
    return pad(date.y, 4) + '-' + pad(date.m, 2) + '-' + pad(date.d, 2);
  }

  // Month steps keep the day of the month; a day the target month lacks rolls
  // into the next month (03-31 minus one month is 03-02 or 03-03), as the
  // service's own month arithmetic does.
  function addMonthsYmd(date, months) {
    var total = date.y * 12 + (date.m - 1) + months;
    var y = Math.floor(total / 12);
    var m = total - y * 12 + 1;
    var d = date.d;
    var dim = daysInMonth(y, m);
    while (d > dim) {
      d -= dim;
      m += 1;
      if (m > 12) { m = 1; y += 1; }
      dim = daysInMonth(y, m);
    }
    return { y: y, m: m, d: d };
  }

  // A date, and a number with the word after its blank ("约 5 年", "1218 个交易日"),
  // read as one: a line that wraps there leaves a number without its unit.
  var UNBROKEN_RE = /\d{4}-\d{2}-\d{2}|(?:约 )?\d[\d.]* [\u4e00-\u9fff]+/g;

  // The text in runs, in order, each {text, whole}: whole runs must not wrap
  // inside. Joined, the runs give the text back.
  function unbrokenRuns(text) {
    var s = text === null || text === undefined ? '' : String(text);
    var runs = [];
    var at = 0;
    s.replace(UNBROKEN_RE, function (match, offset) {
      if (offset > at) runs.push({ text: s.slice(at, offset), whole: false });
      runs.push({ text: match, whole: true });
      at = offset + match.length;
      return match;
    });
    if (at < s.length) runs.push({ text: s.slice(at), whole: false });
    return runs;
  }

  // Appends runs of text to el, each {text, whole}: a whole run goes in a span
  // that does not wrap, the others as plain text, where a line may wrap. Every
  // helper that keeps pieces of a text on one line writes through here, so they
  // all leave the same nodes.
  function appendRuns(el, runs) {
    runs.forEach(function (run) {
      if (!run.whole) {
        el.appendChild(document.createTextNode(run.text));
        return;
      }
      var span = document.createElement('span');
      span.style.whiteSpace = 'nowrap';
      span.textContent = run.text;
      el.appendChild(span);
    });
    return el;
  }

  // Fills el with the text (its textContent becomes exactly the text), each
  // whole run in a span that does not wrap.
  function setUnbrokenText(el, text) {
    el.textContent = '';
    return appendRuns(el, unbrokenRuns(text));
  }

  // An element with a class and a text; the text goes in as text, never markup.
  function makeElement(tag, className, text) {
    var el = document.createElement(tag);
    if (className) el.className = className;
    if (text !== undefined && text !== null) el.textContent = text;
    return el;
  }

  // Request headers given as a Headers object, a list of pairs or a record, as a record.
  function headersToRecord(src) {
    var out = {};
    if (!src) return out;
    if (typeof Headers !== 'undefined' && src instanceof Headers) {
      src.forEach(function (value, name) { out[name] = value; });
    } else if (Array.isArray(src)) {
      src.forEach(function (pair) { out[pair[0]] = pair[1]; });
    } else {
      Object.keys(src).forEach(function (name) { out[name] = src[name]; });
    }
    return out;
  }

  global.escapeHtml = escapeHtml;
  global.headersToRecord = headersToRecord;
  global.makeElement = makeElement;
  global.unbrokenRuns = unbrokenRuns;
  global.appendRuns = appendRuns;
  global.setUnbrokenText = setUnbrokenText;
  global.roundTo = roundTo;
  global.formatFixed = formatFixed;
  global.formatCell = formatCell;
  global.parseYmd = parseYmd;
  global.formatYmd = formatYmd;
  global.addMonthsYmd = addMonthsYmd;
})(window);
