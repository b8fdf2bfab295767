// Fund-data tables for the sector fund views, made by code in the shapes the
// fund-data synchronisation stores them: eight-digit dates, balances in yuan,
// shares in units, split ratios with four decimals. The balances and shares
// follow smooth waves so the lines differ from pool to pool.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { weekdaysBack } = require('./view_helpers');
const { containerName } = require('./fund_root');

const LAST_DAY = '2026-12-18';
const DAYS = 500;

function marginText(dates, balances) {
  const lines = ['日期,融资余额,融资买入额,融资偿还额'];
  dates.forEach((d, i) => {
    const b = balances[i];
    lines.push(`${d},${b},${Math.round(b * 0.05)},${Math.round(b * 0.049)}`);
  });
  return lines.join('\n') + '\n';
}

function poolBalances(dates, p) {
  return dates.map((_, i) => Math.round(2e10 * (1 + p / 10) * (1 + 0.08 * Math.sin(i / 17 + p)) + i * 1e7));
}

// pools: the pool names; etfRows: the ETF close rows ({industry_group, code});
// splits: [{date (eight digits), code, ratio}]; balances: pool name → a
// function (dates, default balances) giving the rows' balances, or a number
// of rows to keep from the end. Answers [file name, text] pairs.
function sectorFundTables({ pools, etfRows, splits = [], balances = {} }) {
  const dates = weekdaysBack(LAST_DAY, DAYS, (d) => d.replace(/-/g, ''));
  const tables = [['margin_market.csv', marginText(dates, dates.map((_, i) => 1.5e12 + i * 1e8))]];
  pools.forEach((pool, p) => {
    let ownDates = dates;
    let own = poolBalances(dates, p);
    const shape = balances[pool];
    if (typeof shape === 'number') {
      ownDates = dates.slice(-shape);
      own = own.slice(-shape);
    } else if (typeof shape === 'function') {
      own = shape(dates, own);
    }
    tables.push([`margin_sector_${pool}.csv`, marginText(ownDates, own)]);
  });
  const byIndustry = new Map();
  for (const r of etfRows) {
    if (!r.industry_group) continue;
    if (!byIndustry.has(r.industry_group)) byIndustry.set(r.industry_group, []);
    byIndustry.get(r.industry_group).push(r.code);
  }
  for (const [industry, codes] of byIndustry) {
    const sorted = codes.slice().sort();
    const lines = ['日期,' + sorted.join(',')];
    dates.forEach((d, i) => {
      lines.push([d, ...sorted.map((c, k) => Math.round((5e8 + 1e8 * k) * (1 + 0.05 * Math.sin(i / 11 + k)) + i * 1e5))].join(','));
    });
    tables.push([`etf_share_${industry}.csv`, lines.join('\n') + '\n']);
  }
  tables.push(['etf_split_events.csv', ['日期,基金代码,拆分比例']
    .concat(splits.map((s) => `${s.date},${s.code},${s.ratio.toFixed(4)}`)).join('\n') + '\n']);
  return tables;
}

// Writes the tables for the pools and ETFs the host serves into the fund-data
// folder of root (a lib/fund_root.js root), read through page, a workspace
// page of that host. Write them before any other page asks for a table, so
// no page holds an answer from before. options: those of sectorFundTables
// but pools and etfRows. Answers {pools, etfRows}.
async function writeSectorFundTables(page, root, options = {}) {
  const market = await page.evaluate(async () => {
    const pools = window.__ovnCfg.groups.find((g) => g.id === 'sector_analysis').targets.map((t) => t.id);
    const reply = await window.apiFetch('/api/v1/data/raw_csv?file=market_etf_close.csv');
    return { pools, etfRows: window.csvRows(reply.data) };
  });
  const fund = path.join(root, 'hqdata', 'funddata');
  for (const [name, body] of sectorFundTables({ ...options, pools: market.pools, etfRows: market.etfRows })) {
    // The service reads a table's container before its plain text: the
    // market's own container, linked into root, goes (the link only).
    fs.rmSync(path.join(fund, containerName(name)), { force: true });
    fs.writeFileSync(path.join(fund, name), body);
  }
  return market;
}

module.exports = { sectorFundTables, writeSectorFundTables, SHARE_DATES: () => weekdaysBack(LAST_DAY, DAYS) };
