// Month calendars of day states: one card per month, newest first, each day
// coloured by the state a calendar table gives it.
(function (global) {
  'use strict';

  var colorCSS = { red: '#e74c3c', blue: '#3498db', green: '#27ae60', yellow: '#3498db' };
  var colorLabels = { red: '波动首次出现', blue: '波动延续中', green: '延续中断', yellow: '波动延续中' };
  var LEGEND = ['red', 'blue', 'green'];
  var WEEK_DAYS = ['一', '二', '三', '四', '五', '六', '日'];
  var PLAIN_DAY = { background: '#21262d', color: '#6e7681' };

  function pad2(n) {
    return (n < 10 ? '0' : '') + n;
  }

  function ymd(y, m, d) {
    return y + '-' + pad2(m) + '-' + pad2(d);
  }

  function daysInMonth(y, m) {
    return new Date(y, m, 0).getDate();
  }

  // "2026/3/5", "2026-03-05" and the like; any other text the browser reads
  // as a date, taken in local time. Null for a date that is not real.
  function dateKey(text) {
    var m = /^(\d{4})[/-](\d{1,2})[/-](\d{1,2})$/.exec(text);
    if (m) {
      var y = +m[1], mo = +m[2], d = +m[3];
      if (mo < 1 || mo > 12 || d < 1 || d > daysInMonth(y, mo)) return null;
      return ymd(y, mo, d);
    }
    var t = new Date(text);
    if (isNaN(t.getTime())) return null;
    return ymd(t.getFullYear(), t.getMonth() + 1, t.getDate());
  }

  // Date (YYYY-MM-DD) to state of a calendar table; the header line is
  // skipped and a later line for the same date wins.
  function parseCalendarData(text) {
    var states = {};
    var lines = String(text === null || text === undefined ? '' : text).split(/\r?\n/)
      .filter(function (l) { return l.trim() !== ''; });
    lines.slice(1).forEach(function (line) {
      var fields = line.split(',');
      if (fields.length < 2) return;
      var key = dateKey(fields[0].trim());
      if (!key) return;
      states[key] = fields[1].trim().toLowerCase();
    });
    return states;
  }

  var el = global.makeElement;

  function resolve(target) {
    return typeof target === 'string' ? document.getElementById(target) : target;
  }

  // The card of the month of `date`; weeks start on Monday.
  function buildMonthCalendar(date, states) {
    var y = date.getFullYear();
    var m = date.getMonth() + 1;
    var known = states || {};
    var card = el('div', 'cal-month-card');
    card.appendChild(el('div', 'cal-month-title', y + '年' + m + '月'));
    var week = el('div', 'cal-week-row');
    WEEK_DAYS.forEach(function (d) { week.appendChild(el('div', 'cal-week-cell', d)); });
    card.appendChild(week);
    var grid = el('div', 'cal-days-grid');
    var lead = (new Date(y, m - 1, 1).getDay() + 6) % 7;
    for (var i = 0; i < lead; i++) grid.appendChild(el('div', 'cal-day-cell cal-day-empty'));
    var last = daysInMonth(y, m);
    for (var d = 1; d <= last; d++) {
      var key = ymd(y, m, d);
      var cell = el('div', 'cal-day-cell', String(d));
      cell.setAttribute('data-date', key);
      var st = known[key];
      if (Object.prototype.hasOwnProperty.call(colorCSS, st)) {
        cell.style.background = colorCSS[st];
        cell.style.color = '#ffffff';
        cell.title = key + ' : ' + colorLabels[st];
      } else {
        cell.style.background = PLAIN_DAY.background;
        cell.style.color = PLAIN_DAY.color;
      }
      grid.appendChild(cell);
    }
    card.appendChild(grid);
    return card;
  }

  function legend(empty) {
    var box = el('div', 'cal-legend');
    LEGEND.forEach(function (st) {
      var item = el('span', 'cal-legend-item');
      var square = el('span', 'cal-legend-square');
      square.style.background = colorCSS[st];
      item.appendChild(square);
      item.appendChild(document.createTextNode(colorLabels[st]));
      box.appendChild(item);
    });
    if (empty) {
      var none = el('span', 'cal-legend-empty', '（暂无数据）');
      none.style.color = '#8b949e';
      box.appendChild(none);
    }
    return box;
  }

  function draw(target, states, options, empty) {
    var host = resolve(target);
    if (!host) return;
    var opts = options || {};
    var months = Number(opts.months) > 0 ? Math.floor(Number(opts.months)) : 20;
    var showLegend = opts.showLegend !== false;
    host.textContent = '';
    if (showLegend) host.appendChild(legend(empty));
    var wrap = el('div', 'calendar-wrap');
    // The months of the computer's clock, not of the data: the calendar shows
    // where the recent days stand.
    var now = new Date();
    for (var k = 0; k < months; k++) {
      wrap.appendChild(buildMonthCalendar(new Date(now.getFullYear(), now.getMonth() - k, 1), states));
    }
    host.appendChild(wrap);
  }

  function renderCalendar(target, text, options) {
    draw(target, parseCalendarData(text), options, false);
  }

  function renderEmptyCalendar(target, options) {
    draw(target, {}, options, true);
  }

  global.CalendarChart = {
    colorCSS: colorCSS,
    colorLabels: colorLabels,
    parseCalendarData: parseCalendarData,
    buildMonthCalendar: buildMonthCalendar,
    renderCalendar: renderCalendar,
    renderEmptyCalendar: renderEmptyCalendar
  };
})(window);
