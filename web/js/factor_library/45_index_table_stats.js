// What the wave-band table and the monthly calendar table compute: the year
// rows of the rising bands, the cells of the month table and the coverage
// note. Only computations and texts; 47_index_tables.js draws them.

// The wave-band table counts the years ending with the current one.
var WAVE_BAND_YEARS = 5;

var MONTHLY_CALENDAR_COLUMNS = [
  { key: 'upProb20', label: '上涨概率%(20年)', kind: 'p', horizon: 20 },
  { key: 'avgChange20', label: '平均涨跌幅%(20年)', kind: 'a', horizon: 20 },
  { key: 'upProb10', label: '上涨概率%(10年)', kind: 'p', horizon: 10 },
  { key: 'avgChange10', label: '平均涨跌幅%(10年)', kind: 'a', horizon: 10 },
  { key: 'upProb5', label: '上涨概率%(5年)', kind: 'p', horizon: 5 },
  { key: 'avgChange5', label: '平均涨跌幅%(5年)', kind: 'a', horizon: 5 }
];

// Trading days per year in the coverage note.
var TRADING_DAYS_PER_YEAR = 243;

function zeroMonths() {
  return [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0];
}

function bandClass(gain) {
  if (gain >= 20) return 'large';
  if (gain >= 10) return 'medium';
  return 'small';
}

// Year rows, newest first, of the bands of a wave-band table read by position
// (start date, end date, gain % and duration at 2, 4, 6 and 7). A band counts
// only in the year it starts, and only when that year is shown.
function waveBandYearRows(dataRows, currentYear) {
  var rows = [];
  for (var k = 0; k < WAVE_BAND_YEARS; k++) {
    rows.push({
      year: String(currentYear - k), total: 0, small: 0, medium: 0, large: 0, totalDuration: 0, totalGain: 0,
      largeStartMonths: zeroMonths(), mediumStartMonths: zeroMonths()
    });
  }
  dataRows.forEach(function (fields) {
    var start = String(fields[2] === undefined ? '' : fields[2]).trim();
    if (!start) return;
    var row = null;
    for (var i = 0; i < rows.length; i++) if (rows[i].year === start.slice(0, 4)) row = rows[i];
    if (!row) return;
    var gainText = String(fields[6] === undefined ? '' : fields[6]).trim();
    var durationText = String(fields[7] === undefined ? '' : fields[7]).trim();
    var gain = gainText === '' ? 0 : Number(gainText);
    var duration = durationText === '' ? 0 : parseInt(durationText, 10);
    if (!isFinite(gain)) gain = 0;
    if (!isFinite(duration)) duration = 0;
    var cls = bandClass(gain);
    row.total++;
    row[cls]++;
    row.totalDuration += duration;
    row.totalGain += gain;
    var month = Number(start.slice(5, 7));
    if (cls !== 'small' && month >= 1 && month <= 12) {
      row[cls === 'large' ? 'largeStartMonths' : 'mediumStartMonths'][month - 1]++;
    }
  });
  return rows;
}

function averageText(sum, count, decimals) {
  return count > 0 ? formatCell(sum / count, decimals) : '-';
}

// The shown columns of a monthly calendar table: those of the six it has.
function monthlyCalendarColumns(firstRow) {
  return MONTHLY_CALENDAR_COLUMNS.filter(function (c) {
    return firstRow && Object.prototype.hasOwnProperty.call(firstRow, c.key);
  });
}

// The cells of one month row. A value is yellow when it is above the nearest
// column of its kind to the left (a shorter horizon above a longer one), green
// when not, and plain when there is nothing to compare.
function monthlyCalendarCells(row, columns) {
  var values = columns.map(function (c) { return cellNumber(row[c.key]); });
  return columns.map(function (c, i) {
    var v = values[i];
    var text = isNaN(v) || !isFinite(v) ? '-' : formatCell(v, c.kind === 'p' ? 1 : 2);
    var color = '#c9d1d9';
    for (var j = i - 1; j >= 0; j--) {
      if (columns[j].kind !== c.kind) continue;
      if (isFinite(v) && isFinite(values[j])) color = v > values[j] ? '#d29922' : '#3fb950';
      break;
    }
    return { text: text, color: color };
  });
}

function coversSeveralHorizons(columns) {
  var seen = {};
  columns.forEach(function (c) { seen[c.horizon] = true; });
  return Object.keys(seen).length > 1;
}

// "数据覆盖：…" of a table's first row, or null when the row has no coverage.
// Years are written whole when within 0.06 of a whole number.
function coverageText(start, end, daysText) {
  var s = String(start === undefined || start === null ? '' : start).trim();
  var e = String(end === undefined || end === null ? '' : end).trim();
  var days = parseInt(String(daysText === undefined || daysText === null ? '' : daysText).trim(), 10);
  if (!s || !e || !(days > 0)) return null;
  var years = days / TRADING_DAYS_PER_YEAR;
  var whole = Math.round(years);
  var shown = Math.abs(years - whole) <= 0.06 ? String(whole) : formatFixed(years, 1);
  return '数据覆盖：' + s + ' ~ ' + e + '，约 ' + shown + ' 年 / ' + days + ' 个交易日。';
}
