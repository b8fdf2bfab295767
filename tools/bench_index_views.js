// Times what a tendency render computes in the page (rebasing, statistics and
// the wave-band panel of all fifteen indexes, N 20) on synthetic tables of
// the market's length and of twenty years.
//   node tools/bench_index_views.js
'use strict';

const { loadParts } = require('../tests/web/lib/page_parts');
const page = loadParts('factor_library', ['10_time_range.js', '40_wave_band_analyzer.js', '41_index_stats.js']);
for (const n of [1219, 4900]) {
  const rows = [];
  let d = Date.UTC(2006, 0, 2);
  for (let i = 0; i < n; i++, d += 86400000) {
    const r = { tradeDate: new Date(d).toISOString().slice(0, 10) };
    page.TENDENCY_INDEXES.forEach((ix, k) => { r[ix.field] = String(100 + 20 * Math.sin(i / (15 + k)) + (i % 7)); });
    rows.push(r);
  }
  const ix = page.tendencyIndexesFor([]);
  const t0 = process.hrtime.bigint();
  const reps = 10;
  for (let k = 0; k < reps; k++) {
    const reb = page.rebaseTendency(rows, ix, 12);
    page.tendencyStatistics(reb);
    const parts = page.waveBandParticipants(rows, ix);
    page.WaveBandAnalyzer.selectRepresentativeIndex(page.bandsByName(parts));
  }
  const ms = Number(process.hrtime.bigint() - t0) / 1e6 / reps;
  console.log(`${n} rows x 15 indexes: ${ms.toFixed(1)} ms per tendency render's computations`);
}
