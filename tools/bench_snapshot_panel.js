// Times what the snapshot panel computes once its tables are in memory, on
// synthetic tables of the computed market's size (1219 days, a share table
// with a column per research industry, five rotation rows a day): splitting
// the tables into rows, then every block of the index, market, sector and
// table modes over a one-year range and over the whole table.
//   node tools/bench_snapshot_panel.js
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { WEB_ROOT } = require('../tests/e2e/lib/web_sources');

// Loaded into this context, not a vm context of their own: every global
// lookup in a vm context goes through an interceptor, which would time the
// context instead of the code.
globalThis.window = globalThis;
for (const f of ['page_util.js', 'snapshot_panel/10_names.js', 'snapshot_panel/16_panel_stats.js',
  'factor_library/12_requests.js']) {
  vm.runInThisContext(fs.readFileSync(path.join(WEB_ROOT, 'js', f), 'utf8'), { filename: f });
}
const P = globalThis;
const L = globalThis;

const DAYS = [];
for (let d = Date.UTC(2021, 11, 20); DAYS.length < 1219; d += 86400000) {
  const day = new Date(d);
  if (day.getUTCDay() % 6 !== 0) DAYS.push(day.toISOString().slice(0, 10));
}
const wave = (i, k) => (100 + 20 * Math.sin(i / (9 + k)) + (i % 7)).toFixed(2);
const table = (head, cell, perDay = 1) => [head.join(',')].concat(DAYS.flatMap((d, i) =>
  Array.from({ length: perDay }, (_, j) => [d].concat(head.slice(1).map((h, k) => cell(i, k, j))).join(',')))).join('\n');

const codes = P.allIndexCodes();
const sectors = Array.from({ length: 128 }, (_, k) => `行业${k}`);
const texts = {
  index: table(['tradeDate', ...codes.map((c) => `t_${c}_cp`)], wave),
  turnover: table(['tradeDate', 'curIndex'], wave),
  capital: table(['tradeDate', 'totalTurnover'], (i) => (5000 + (i % 97) * 10).toFixed(2)),
  share: table(['tradeDate', ...sectors], (i, k) => ((i + k) % 50 / 10).toFixed(3)),
  rotation: table(['tradeDate', 'sectorName', 'a10', 'a20', 'max_a20'], (i, k, j) => (k === 0 ? `行业${(i + j) % 128}` : String((i + j + k) % 6)), 5),
  deviation: table(['tradeDate', 'rank', 'sector_name', 'deviation_pct'], (i, k, j) => (k === 0 ? String(j + 1) : k === 1 ? `行业${j}` : '12.5'), 5)
};

function time(label, reps, fn) {
  fn();
  const t0 = process.hrtime.bigint();
  for (let k = 0; k < reps; k++) fn();
  const ms = Number(process.hrtime.bigint() - t0) / 1e6 / reps;
  console.log(`${label}: ${ms.toFixed(2)} ms`);
}

let rows;
time(`splitting the tables (${Object.keys(texts).length} kinds, share table ${(texts.share.length / 1024).toFixed(0)} KiB)`, 10, () => {
  rows = Object.fromEntries(Object.entries(texts).map(([k, t]) => [k, L.csvRows(t)]));
});
const of = () => rows.turnover;
for (const [name, a] of [['one year', DAYS[DAYS.length - 245]], ['whole table', DAYS[0]]]) {
  const b = DAYS.at(-1);
  time(`index mode, 15 indexes, ${name}`, 20, () => {
    P.perIndex(rows.index, a, b, codes);
    P.perTurnover(of, a, b, codes);
    P.capitalLine(rows.capital, a, b);
    P.rotAbove3(rows.rotation, a, b);
  });
  time(`sector mode, 5 sectors, ${name}`, 20, () => {
    const five = P.concentrationSectors([], rows.share, a, b).slice(0, 5);
    P.perSectorOverlay(of, a, b, five);
    P.perSectorTurnover(of, a, b, five);
    P.rotAbove3Multi(rows.rotation, a, b, five);
  });
}
time('table mode, one day', 50, () => {
  const d = DAYS.at(-1);
  P.devDaySelf(rows.deviation, d);
  P.devLinkRot(rows.deviation, rows.rotation, d, () => null);
  P.idxDay(rows.index, d, ['999999', '399001', '000300', '399006']);
  P.capDay(rows.capital, d);
  P.listShareDay(d, sectors.slice(0, 5), null, rows.capital, of);
});
