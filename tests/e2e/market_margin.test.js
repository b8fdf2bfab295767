// The market margin view in a real browser with a margin table this test
// writes itself, since the computed market has no fund data: on the real host
// into its own copy of the data root (the computed market linked in), on the
// fake service into the fake's tables. The table is shaped as the fund-data
// synchronisation stores it: eight-digit dates, amounts in yuan.
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launchBrowser, startHost, openWorkspace } = require('./lib/harness');
const { tick, cutoffOf } = require('./lib/workspace_helpers');
const { waitState, chartOf, text, shoot, tableReply, weekdaysBack } = require('./lib/view_helpers');
const { fundRoot, removeRoot } = require('./lib/fund_root');

const TIMEOUT = { timeout: 120000 };
const realHost = !!process.env.LV_E2E_DESK && !process.env.LV_E2E_URL;

// 500 weekdays up to the computed market's last day.
function marginTable() {
  const dates = weekdaysBack('2026-12-18', 500, (d) => d.replace(/-/g, ''));
  const lines = ['日期,融资余额,融资买入额,融资偿还额'];
  dates.forEach((d, i) => {
    const balance = 1.5e12 + 2e10 * Math.sin(i / 20) + i * 1e8;
    lines.push(`${d},${balance.toFixed(0)},${(9e10 + i * 1e7).toFixed(0)},${(8.9e10 + i * 1e7).toFixed(0)}`);
  });
  return { dates, text: lines.join('\n') + '\n' };
}

const table = marginTable();
let root = null;
let browser;
let host;

before(async () => {
  if (realHost) root = fundRoot([['margin_market.csv', table.text]]);
  host = await startHost(undefined, { root });
  if (host.fake) host.fake.tables.set('margin_market.csv', table.text);
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (host) await host.stop();
  removeRoot(root);
});

async function openMargin() {
  const opened = await openWorkspace(browser, host.baseUrl, {
    init: (page) => page.addInitScript(() => localStorage.setItem('ovn_declaration_seen', '1'))
  });
  await tick(opened.page, 'market_overall', 'factor', 'market_margin');
  await opened.page.click('#deck-confirm-btn');
  await waitState(opened.page, 'deck-mg-table-0', 'done');
  return opened;
}

describe('market margin', () => {
  test('draws the balance with its percentiles in the range, the two-year table and the coverage', TIMEOUT, async () => {
    const { context, page, errors } = await openMargin();
    try {
      const dates = table.dates.map((d) => `${d.slice(0, 4)}-${d.slice(4, 6)}-${d.slice(6)}`);
      const range = dates.filter((d) => d >= cutoffOf(dates[dates.length - 1], 12));
      const chart = await chartOf(page, 'deck-mg-0');
      assert.deepEqual(chart.x, range, 'dates written with dashes, one year of them');
      assert.deepEqual(chart.series.map((s) => [s.name, s.color]), [['融资余额', '#f0883e'], ['50%分位', '#58a6ff'], ['90%分位', '#a371f7']]);
      for (const s of chart.series) assert.equal(s.data.length, range.length, s.name);
      const rows = table.text.trim().split('\n').slice(1).map((l) => l.split(','));
      const balances = rows.slice(rows.length - range.length).map((r) => Number(r[1]));
      assert.deepEqual(chart.series[0].data, balances);
      // The window of the last day: the range's last 250 balances.
      const last = balances.slice(-250).sort((a, b) => a - b);
      assert.equal(chart.series[1].data[range.length - 1], last[Math.round(0.5 * (last.length - 1))]);
      assert.equal(chart.series[2].data[range.length - 1], last[Math.round(0.9 * (last.length - 1))]);
      const axis = await page.evaluate(() => window.echarts.getInstanceByDom(document.getElementById('deck-mg-0')).getOption().yAxis[0]);
      assert.equal(axis.name, '亿元');
      // It starts at 0.9 of the smallest balance, put down to a round
      // number: bounds and labels are all whole steps of 1, 2 or 5 × 10^k 亿.
      const lower = 0.9 * Math.min(...balances);
      const top = Math.max(...chart.series.flatMap((s) => s.data.filter((v) => Number.isFinite(v))));
      assert.ok(axis.min <= lower && lower - axis.min < axis.interval, `the axis starts at ${axis.min}, at or just below ${lower}`);
      assert.match(String(axis.interval / 1e8), /^[125]0*$/, `a round step: ${axis.interval}`);
      assert.equal(axis.min % axis.interval, 0, `${axis.min} is a whole step`);
      assert.equal(axis.max % axis.interval, 0, `${axis.max} is a whole step`);
      assert.ok(axis.max >= top && axis.max - top < axis.interval, `the top ${axis.max} is just over ${top}`);

      const twoYears = dates.filter((d) => d >= `2024${dates[dates.length - 1].slice(4)}`).length;
      assert.equal(await text(page, '#deck-mg-0-pg'), `第1/${Math.ceil(twoYears / 20)}页 (共${twoYears}个交易日)`);
      const first = await page.evaluate(() => Array.from(document.querySelector('#deck-mg-table-0 tbody tr').cells).map((c) => c.textContent));
      const newest = rows[rows.length - 1];
      assert.deepEqual(first, [dates[dates.length - 1], ...newest.slice(1).map((v) => (Number(v) / 1e8).toFixed(0))]);
      assert.equal(await page.evaluate(() => document.querySelectorAll('#deck-mg-table-0 tbody tr').length), 20);
      assert.equal(await text(page, '#deck-mg-0-cov'), `数据覆盖：${dates[0]} ~ ${dates[dates.length - 1]}，约 2 年 / 500 个交易日。`);
      await shoot(page, 0, 'market-market_margin');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('an empty margin table says whether the fund data is being synchronised', TIMEOUT, async () => {
    const { context, page, errors } = await openMargin();
    try {
      // Raw tables are cached by name: the catalogue is pointed at another one.
      await page.route(/raw_csv\?file=margin_market_empty\.csv/, (route) => route.fulfill(tableReply('日期,融资余额,融资买入额,融资偿还额\n')));
      const emptyText = (syncing) => page.evaluate(async (syncing) => {
        window.ZQ_FUND_BG = syncing;
        window.findFactor('market_margin').data_file = 'margin_market_empty.csv';
        await window.mgRender('deck-mg-0', 'deck-mg-table-0', { factor_id: 'market_margin' });
        return document.getElementById('deck-mg-0').textContent;
      }, syncing);
      assert.equal(await emptyText(true), '融资统计加载失败：两融数据同步中，请稍后再打开此视图');
      assert.equal(await emptyText(false), '融资统计加载失败：暂无数据：请先通过「同步本地行情数据」同步资金维度数据后再试');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});
