// Calendar helpers of the node tests of the page code.
'use strict';

// Weekdays from `first` (YYYY-MM-DD) on, as many as asked.
function weekdays(first, count) {
  const out = [];
  const [y, m, d] = first.split('-').map(Number);
  for (let t = Date.UTC(y, m - 1, d); out.length < count; t += 86400000) {
    const day = new Date(t);
    if (day.getUTCDay() !== 0 && day.getUTCDay() !== 6) out.push(day.toISOString().slice(0, 10));
  }
  return out;
}

module.exports = { weekdays };
