// What the linked panels and the exports compute: the 22-day window of a
// table row, the statistic line of the linked-data blocks, the series and the
// grid of the small linked charts, and the export frame's stamp, wrapping and
// sizes. No page access: node loads this file alone (with page_util.js,
// 10_names.js, 15_range_math.js and 16_panel_stats.js).

var LINK_PALETTE = ['#58a6ff', '#f0883e', '#a371f7', '#3fb950', '#f85149', '#e3b341', '#39c5cf', '#ff7b72',
  '#7ee787', '#d2a8ff'];
var WINDOW_DAYS = 22;
var NO_WINDOW_DATA = '窗口内无数据';

function paletteColor(i) {
  return LINK_PALETTE[((i % LINK_PALETTE.length) + LINK_PALETTE.length) % LINK_PALETTE.length];
}

// A row's date whatever the table calls it: 日期 (fund tables, often as
// YYYYMMDD), else tradeDate or date.
function linkedDay(row) {
  return ymdOfStored(marginStoredDate(row));
}

function tableDates(rows) {
  var seen = {};
  var out = [];
  (rows || []).forEach(function (r) {
    var d = linkedDay(r);
    if (d && !seen[d]) { seen[d] = true; out.push(d); }
  });
  return out.sort();
}

// The 22 trading days of a table that end at `date` (the last date when none
// is given): {start, end}, or null when the table has no date on or before
// it. A date the table lacks (a holiday, a row of another table) counts as
// the table's last date before it, so the window is still the 22 days up to
// that row.
function window22(rows, date) {
  var dates = tableDates(rows);
  if (!dates.length) return null;
  var at = dates.length - 1;
  var d = date == null ? '' : String(date).trim();
  if (d) {
    while (at >= 0 && dates[at] > d) at--;
    if (at < 0) return null;
  }
  return { start: dates[Math.max(0, at - (WINDOW_DAYS - 1))], end: dates[at] };
}

function inWindow(day, win) {
  return !!win && day >= win.start && day <= win.end;
}

function fixedOr(x, decimals) {
  return isNum(x) ? formatFixed(x, decimals) : MISSING;
}

// "<label>　<change>%　起 … 止 … 高 … 低 …" of one column over the window,
// every value divided by `divisor` when given and printed with `decimals`.
function sectorStatLine(label, rows, start, end, column, unit, divisor, decimals) {
  var head = [seg(label, GREY), seg(SEP)];
  var win = start && end ? { start: start, end: end } : null;
  var div = divisor || 1;
  var points = [];
  (rows || []).forEach(function (r) {
    var d = linkedDay(r);
    if (inWindow(d, win)) points.push({ date: d, shown: d, value: numberOf(r[column]) / div });
  });
  if (!points.length) return [head.concat([seg(NO_WINDOW_DATA)])];
  var s = pointStats(points);
  if (!isNum(s.first) || !isNum(s.last)) return [head.concat([seg(MISSING, GREY)])];
  var u = unit || '';
  var k = decimals == null ? 2 : decimals;
  return [head.concat([changeSeg(pctChange(s.first, s.last), '%'), seg(SEP),
    seg('起 ' + fixedOr(s.first, k) + u + ' 止 ' + fixedOr(s.last, k) + u + ' 高 ' + fixedOr(s.high, k) + u +
      ' 低 ' + fixedOr(s.low, k) + u, GREY)])];
}

// The net-value reply of an ETF as rows of a table.
function navRows(nav) {
  var dates = (nav && nav.dates) || [];
  var values = (nav && nav.nav) || [];
  return dates.map(function (d, i) { return { date: ymdOfStored(d), nav: values[i] }; });
}

// ---- chart series -------------------------------------------------------------------------

// A value of a chart: a cell that does not parse is 0, or a gap (null) where
// the chart keeps gaps.
function chartValue(raw, divisor, gaps) {
  var v = numberOf(raw);
  if (!isNum(v)) return gaps ? null : 0;
  return divisor ? v / divisor : v;
}

function rowsInWindow(rows, win) {
  return (rows || []).filter(function (r) { return inWindow(linkedDay(r), win); });
}

// One column over the window: {x, y}.
function columnSeries(rows, win, column, divisor, gaps) {
  var list = rowsInWindow(rows, win);
  return {
    x: list.map(linkedDay),
    y: list.map(function (r) { return chartValue(r[column], divisor, gaps); })
  };
}

// Each value over the first times 100; 0 throughout when the first is 0.
function rebaseValues(values) {
  var first = values.length ? values[0] : 0;
  return values.map(function (v) { return first ? v / first * 100 : 0; });
}

// One column of several tables on the dates of the first table that has
// rows in the window, each optionally rebased to 100 at its own first day
// there; a date a later table lacks is a gap. tables: [{name, rows}], each
// with a column of its own when it gives one.
// {x, series: [{name, data}]}.
function alignedLines(tables, win, column, divisor, rebase) {
  var x = null;
  var series = [];
  (tables || []).forEach(function (t) {
    var s = columnSeries(t.rows, win, t.column || column, divisor);
    if (!s.x.length) return;
    if (!x) x = s.x;
    var ys = rebase ? rebaseValues(s.y) : s.y;
    var at = {};
    s.x.forEach(function (d, i) { at[d] = ys[i]; });
    series.push({ name: t.name, data: x.map(function (d) {
      return Object.prototype.hasOwnProperty.call(at, d) ? at[d] : null;
    }) });
  });
  return { x: x || [], series: series };
}

function rebasedLines(tables, win, column) {
  return alignedLines(tables, win, column, 0, true);
}

var CHANNEL_COLUMNS = [
  { name: '上轨', column: 'endSLRUPPrice' },
  { name: '上偏离线', column: 'endUPDifMeanPrice' },
  { name: '下偏离线', column: 'endDownDifMeanPrice' },
  { name: '下轨', column: 'endSLRDOWNPrice' }
];

// The turnover channel of a pool or index table over the window: the
// current value and its four lines, as the table holds them.
function channelSeries(rows, win) {
  var list = rowsInWindow(rows, win);
  var col = function (c) { return list.map(function (r) { return chartValue(r[c], 0, false); }); };
  return {
    x: list.map(linkedDay),
    cur: col('curIndex'),
    lines: CHANNEL_COLUMNS.map(function (c) { return { name: c.name, data: col(c.column) }; })
  };
}

// The channel scaled so that the window's first current value is 100, in
// whole numbers; rows without a current value are left out and missing
// line values stay gaps.
function rebasedChannelSeries(rows, win) {
  var list = rowsInWindow(rows, win).filter(function (r) { return isNum(numberOf(r.curIndex)); });
  var base = list.length ? numberOf(list[0].curIndex) : 0;
  var scale = function (raw) {
    var v = numberOf(raw);
    if (!isNum(v)) return null;
    return base ? roundTo(v / base * 100, 0) : 0;
  };
  return {
    x: list.map(linkedDay),
    cur: list.map(function (r) { return scale(r.curIndex); }),
    lines: CHANNEL_COLUMNS.map(function (c) {
      return { name: c.name, data: list.map(function (r) { return scale(r[c.column]); }) };
    })
  };
}

// ---- small chart grid ----------------------------------------------------------------------

// The room between a legend's box and the plot: the gap a one-line legend
// at the top leaves above a grid 24 px down.
var SMALL_LEGEND_GAP = 5;

// What the grid of a small chart must change once its first layout is known,
// or null when all fits. `grid` is the asked {left, right, top} (labels
// inside); `laid` is {width, gridLeft, labels: [{at, width}], legendBottom}:
// the chart's width, the plot's left edge, each shown x label's centre and
// width, and the bottom of the legend's box (null without a legend).
//
// The chart keeps its labels inside only across the axis: an x label sits
// centred on its day, and the first and the last day are always labelled, so
// half a date sticks out past either end of a narrow chart. An end that does
// gets room for half its label from the chart's edge, which holds whatever
// the width of a day. That room narrows the plot and every day with it, so
// the other end's label moves outwards, by at most half the room taken: the
// other end may need its room too. A legend too wide for one line wraps
// downwards, onto the plot unless the plot moves down below it.
function smallGridFit(grid, laid) {
  var fit = {};
  var labels = (laid && laid.labels) || [];
  if (labels.length) {
    var first = labels[0], last = labels[0];
    labels.forEach(function (l) {
      if (l.at - l.width / 2 < first.at - first.width / 2) first = l;
      if (l.at + l.width / 2 > last.at + last.width / 2) last = l;
    });
    // How far each end's label sticks out of the chart (below 0: room to spare).
    var outLeft = first.width / 2 - first.at;
    var outRight = last.at + last.width / 2 - laid.width;
    var addLeft = 0, addRight = 0;
    for (var round = 0; round < 2; round++) {
      if (!addLeft && outLeft + addRight / 2 > 0) addLeft = Math.max(0, Math.ceil(first.width / 2) - Math.floor(laid.gridLeft));
      if (!addRight && outRight + addLeft / 2 > 0) addRight = Math.max(0, Math.ceil(last.width / 2) - grid.right);
    }
    if (addLeft) fit.left = grid.left + addLeft;
    if (addRight) fit.right = grid.right + addRight;
  }
  var top = laid && isNum(laid.legendBottom) ? Math.round(laid.legendBottom) + SMALL_LEGEND_GAP : 0;
  if (top > grid.top) fit.top = top;
  return Object.keys(fit).length ? fit : null;
}

// ---- export frame --------------------------------------------------------------------------

var EXPORT_MARGIN = 44;
var EXPORT_HEADER = 40;
var EXPORT_LINE = 22;
var EXPORT_FOOTER_EXTRA = 42;
var EXPORT_DISCLAIMER = '本工具展示数据均基于公开历史行情数据、由自研算法统计生成，无任何建议、判断和预测。' +
  '本工具所有界面窗口无任何股票代码、股票名称和价格，不存在任何推荐。' +
  '以上数据仅供研究学习使用，不构成任何投资建议；本工具不保证数据的正确性、准确性、真实性与及时性。';

// The local time as YYYYMMDD_HHMMSS.
function exportStamp(date) {
  var d = date || new Date();
  return String(d.getFullYear()) + pad2(d.getMonth() + 1) + pad2(d.getDate()) + '_' +
    pad2(d.getHours()) + pad2(d.getMinutes()) + pad2(d.getSeconds());
}

// Lines of the text no wider than maxWidth, by measure(text): a character
// that would overflow a line that already holds something starts the next.
function wrapText(text, maxWidth, measure) {
  var lines = [];
  var line = '';
  Array.from(String(text == null ? '' : text)).forEach(function (ch) {
    if (line && measure(line + ch) > maxWidth) {
      lines.push(line);
      line = ch;
    } else {
      line += ch;
    }
  });
  if (line) lines.push(line);
  return lines;
}

function exportFooterHeight(lineCount) {
  return lineCount * EXPORT_LINE + EXPORT_FOOTER_EXTRA;
}

// The frame of an image w × h with `lines` disclaimer lines: canvas size,
// where the image goes, the watermark anchors, the footer rule and the
// baselines of the disclaimer.
function exportLayout(w, h, lineCount) {
  var footer = exportFooterHeight(lineCount);
  var height = EXPORT_HEADER + h + footer;
  var g = height - footer + 20;
  var baselines = [];
  for (var i = 0; i < lineCount; i++) baselines.push(g + i * EXPORT_LINE);
  return {
    width: w, height: height, footer: footer,
    image: { x: 0, y: EXPORT_HEADER },
    stamp: { x: w - EXPORT_MARGIN, y: 24 },
    marks: [[0.18 * w, EXPORT_HEADER + 0.30 * h], [0.62 * w, EXPORT_HEADER + 0.52 * h], [0.34 * w, EXPORT_HEADER + 0.78 * h]],
    rule: { x1: EXPORT_MARGIN, x2: w - EXPORT_MARGIN, y: g - 12 },
    baselines: baselines
  };
}
