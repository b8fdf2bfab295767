// Times what the market views compute in the page on synthetic tables of the
// computed market's length and of twenty years: the capital-flow days with
// their rolling percentiles and zone events, the concentration rows, and the
// deviation table's rows, range and days.
//   node tools/bench_market_views.js
'use strict';

const { loadParts } = require('../tests/web/lib/page_parts');
const page = loadParts('factor_library', ['10_time_range.js', '40_wave_band_analyzer.js', '41_index_stats.js',
  '45_index_table_stats.js', '50_market_flow_stats.js', '51_market_table_stats.js']);

function days(n) {
  const out = [];
  for (let d = Date.UTC(2006, 0, 2); out.length < n; d += 86400000) {
    const wd = new Date(d).getUTCDay();
    if (wd !== 0 && wd !== 6) out.push(new Date(d).toISOString().slice(0, 10));
  }
  return out;
}

function time(label, reps, fn) {
  const t0 = process.hrtime.bigint();
  for (let k = 0; k < reps; k++) fn();
  const ms = Number(process.hrtime.bigint() - t0) / 1e6 / reps;
  console.log(`${label}: ${ms.toFixed(2)} ms`);
}

for (const n of [1219, 4900]) {
  const dates = days(n);
  const flow = ['tradeDate,totalTurnover,turnoverMA5,turnoverMA20']
    .concat(dates.map((d, i) => `${d},${(8000 + 3000 * Math.sin(i / 17) + (i % 13) * 40).toFixed(2)},0,${(8000 + 2000 * Math.sin(i / 23)).toFixed(2)}`))
    .join('\n');
  time(`${n} days: capital flow (percentiles, range, events)`, 20, () => {
    const all = page.capitalFlowDays(flow);
    page.capitalFlowRange(all, 12);
    page.capitalFlowEvents(all);
  });
  const conc = dates.map((d, i) => ({ tradeDate: d, totalTurnover: '8000', cr5: String(20 + 5 * Math.sin(i / 9)), cr10: '40', top5_names: 'a|b' }));
  time(`${n} days: concentration rows`, 20, () => page.concentrationRows(conc));
  const dev = ['tradeDate,rank,sector_name,deviation_pct,trend'];
  dates.forEach((d, i) => { for (let r = 1; r <= 5; r++) dev.push(`${d},${r},行业${(i * 7 + r) % 42},${(i % 50) / 3},增大`); });
  const devText = dev.join('\n');
  time(`${n} days: deviation table, range and days`, 20, () => {
    const t = page.deviationTable(devText);
    page.deviationDays(t, page.tableRangeDates(t.dates, 'all', null), '行业3');
  });
}
