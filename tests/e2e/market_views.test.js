// The market views in a real browser against the real host on the computed
// synthetic market: capital flow, concentration, share, distortion, deviation,
// rotation and the ETF close table with the served tables (the margin view,
// which needs a margin table, is in market_margin.test.js). Cases that need
// other tables steer single replies in the browser.
'use strict';

const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { openWorkspace, usesFake } = require('./lib/harness');
const { hostSuite } = require('./lib/suite');
const { tick, cutoffOf, clickGenerate } = require('./lib/workspace_helpers');
const { waitState, waitChart, chartOf, text, show, shoot, rawTable, tableReply, weekdaysBack } = require('./lib/view_helpers');

const TIMEOUT = { timeout: 120000 };
const realOnly = { ...TIMEOUT, skip: usesFake ? 'needs the market tables of the real host' : false };

const MARKET_VIEWS = ['market_sector_deviation', 'market_rotation_rhythm', 'market_sector_share', 'market_sector_concentration',
  'market_etf_close', 'market_index_distortion', 'market_capital_flow'];

const suite = hostSuite();

function open(options = {}) {
  return openWorkspace(suite.browser, suite.host.baseUrl, {
    init: async (page) => {
      await page.addInitScript(() => localStorage.setItem('ovn_declaration_seen', '1'));
      if (options.init) await options.init(page);
    }
  });
}

async function generate(page, factors) {
  for (const f of factors) await tick(page, 'market_overall', 'factor', f);
  await clickGenerate(page);
  await page.waitForSelector('#deck-chart-card-0');
}

async function cards(page) {
  return page.evaluate(() => Array.from(document.querySelectorAll('#deck-chart-content > .deck-chart-card'))
    .map((c, n) => ({ n, fid: c.getAttribute('data-fid') })));
}

function pagerOf(textContent) {
  const m = /^第(\d+)\/(\d+)页 \(共(\d+)(\D+)\)$/.exec(textContent || '');
  assert.ok(m, `pager text: ${textContent}`);
  return { page: Number(m[1]), pages: Number(m[2]), count: Number(m[3]), unit: m[4] };
}

// Independently of the page: the capital-flow cutoff copies the day part.
function flowCutoff(last, months) {
  const k = Number(last.slice(5, 7)) - months - 1;
  const year = Number(last.slice(0, 4)) + Math.floor(k / 12);
  const month = ((k % 12) + 12) % 12 + 1;
  return `${year}-${String(month).padStart(2, '0')}-${last.slice(8)}`;
}

// ---- the checks of each view on the served tables -------------------------------

async function checkCapitalFlow(page, n) {
  await waitState(page, `deck-capitalflow-table-${n}`, 'done');
  const rows = await rawTable(page, 'market_capital_flow.csv');
  const dates = rows.map((r) => r.tradeDate);
  const chart = await chartOf(page, `deck-capitalflow-chart-${n}`);
  const cutoff = flowCutoff(dates[dates.length - 1], 12);
  const range = rows.filter((r) => r.tradeDate >= cutoff);
  assert.deepEqual(chart.x, range.map((r) => r.tradeDate), 'one year of days');
  assert.deepEqual(chart.series.map((s) => s.name), ['两市总成交额', '20日均线', '50%分位', '90%分位']);
  assert.deepEqual(chart.series[0].data, range.map((r) => Number(r.totalTurnover)));
  assert.deepEqual(chart.series[1].data, range.map((r) => Number(r.turnoverMA20)));
  for (const s of chart.series) assert.equal(s.data.length, chart.x.length, s.name);
  assert.equal(chart.dataZoom[0].type, 'inside');
  const table = await page.evaluate((n) => {
    const el = document.getElementById(`deck-capitalflow-table-${n}`);
    const first = el.querySelector('.deck-event-table tbody tr');
    return {
      title: el.querySelector('.deck-panel-name').textContent,
      head: Array.from(el.querySelectorAll('thead th')).map((t) => t.textContent),
      pager: el.querySelector('.deck-pager-text').textContent,
      rows: el.querySelectorAll('.deck-event-table tbody tr').length,
      zone: first.cells[0].textContent,
      status: first.cells[first.cells.length - 1].textContent,
      statuses: Array.from(el.querySelectorAll('.deck-event-table tbody tr')).slice(1).map((r) => r.cells[r.cells.length - 1].textContent)
    };
  }, n);
  assert.equal(table.title, '资金触轨事件清单（50%分位/90%分位/20日线）');
  assert.deepEqual(table.head, ['触轨区域', '触轨日期', '5日资金变化', '10日涨跌', '上涨天数(10日)', '上涨均幅(10日)',
    '下跌天数(10日)', '下跌均幅(10日)', '5日涨跌', '20日涨跌', '状态']);
  const pager = pagerOf(table.pager);
  assert.equal(pager.unit, '行');
  assert.equal(pager.pages, Math.ceil(pager.count / 25));
  assert.equal(table.rows, 25);
  assert.match(table.zone, /^(触90%分位|触50%分位|20日线上方|20日线下方) 本次$/);
  assert.equal(table.status, '进行中');
  assert.ok(table.statuses.every((s) => s === '已完成'));
}

async function checkConcentration(page, n) {
  await waitState(page, `deck-cc-table-${n}`, 'done');
  const rows = await rawTable(page, 'market_sector_concentration.csv');
  const dates = rows.map((r) => r.tradeDate);
  const last = dates[dates.length - 1];
  const range = rows.filter((r) => r.tradeDate >= cutoffOf(last, 12));
  const chart = await chartOf(page, `deck-cc-${n}`);
  assert.equal(chart.title, '行业资金集中度（Top5行业成交额 + 前5行业占比）');
  assert.deepEqual(chart.series.map((s) => [s.name, s.type]),
    [['Top5行业成交额(亿)', 'bar'], ['前5行业占比%', 'line'], ['50%分位', 'line'], ['90%分位', 'line']]);
  assert.deepEqual(chart.x, range.map((r) => r.tradeDate));
  assert.deepEqual(chart.series[0].data, range.map((r) => Math.round(Number(r.totalTurnover) * Number(r.cr5) / 100 * 100) / 100));
  assert.deepEqual(chart.series[1].data, range.map((r) => Number(r.cr5)));
  const note = await text(page, `#deck-cc-${n}-tip`);
  assert.equal(note, `当前资金集中度Top5行业（最新交易日 ${last}）：${rows[rows.length - 1].top5_names.split('|').join('、')}`);
  const twoYears = rows.filter((r) => r.tradeDate >= `${Number(last.slice(0, 4)) - 2}${last.slice(4)}`).length;
  const pager = pagerOf(await text(page, `#deck-cc-${n}-cc-pg`));
  assert.deepEqual(pager, { page: 1, pages: Math.ceil(twoYears / 20), count: twoYears, unit: '个交易日' });
  const firstRow = await page.evaluate((n) => Array.from(document.querySelector(`#deck-cc-table-${n} tbody tr`).cells).map((c) => c.textContent), n);
  assert.equal(firstRow[0], last, 'newest first');
  assert.equal(firstRow[2], Number(rows[rows.length - 1].cr5).toFixed(2));
  assert.equal(await page.evaluate((n) => document.querySelectorAll(`#deck-cc-table-${n} tbody tr`).length, n), 20);
  assert.equal(await page.evaluate((n) => document.getElementById(`deck-cc-${n}-cc-pv`).disabled, n), true);
}

async function checkShare(page, n) {
  await waitState(page, `deck-sh-table-${n}`, 'done');
  const rows = await rawTable(page, 'market_sector_share.csv');
  const chart = await chartOf(page, `deck-sh-${n}`);
  const boxes = await page.evaluate((n) => Array.from(document.querySelectorAll(`#deck-sh-${n}-chk input`))
    .map((b) => ({ label: b.parentNode.textContent, checked: b.checked })), n);
  assert.equal(boxes.length, 10);
  assert.deepEqual(boxes.map((b) => b.checked), [true, true, true, true, true, false, false, false, false, false]);
  assert.equal(chart.title, '行业成交占比数据图');
  assert.deepEqual(chart.series.map((s) => s.name), boxes.slice(0, 5).map((b) => b.label));
  assert.deepEqual(chart.series.map((s) => s.color), ['#58a6ff', '#f0883e', '#3fb950', '#f85149', '#a371f7']);
  const sectors = Object.keys(rows[0]).filter((k) => k !== 'tradeDate');
  const pager = pagerOf(await text(page, `#deck-sh-${n}-pg-info`));
  assert.deepEqual(pager, { page: 1, pages: Math.ceil(sectors.length / 25), count: sectors.length, unit: '个行业' });
  const bar = await text(page, `#deck-sh-${n}-tblbar .deck-panel-name`);
  assert.equal(bar, `最新交易日（${rows[rows.length - 1].tradeDate}）行业成交额占比（勾选上方行业可切换曲线）`);
}

async function checkDistortion(page, n) {
  await waitState(page, `deck-indexdistortion-table-${n}`, 'done');
  const got = await page.evaluate((n) => ({
    list: window.__idxDistIdxList,
    checked: window.__idxDistChecked,
    boxes: Array.from(document.querySelectorAll(`#deck-indexdistortion-chart-${n}-chk input`)).map((b) => b.checked),
    targets: window.__ovnCfg.groups.find((g) => g.id === 'core_index').targets.map((t) => t.id),
    head: document.querySelectorAll(`#deck-indexdistortion-table-${n} thead th`).length,
    rows: document.querySelectorAll(`#deck-indexdistortion-table-${n} tbody tr`).length,
    pager: document.getElementById('idxdev-pg').textContent
  }), n);
  assert.deepEqual(got.list.map((e) => e.code), got.targets, 'without a whitelist the catalogue\'s indexes');
  assert.deepEqual(got.checked, got.targets.slice(0, 3));
  assert.deepEqual(got.boxes.filter(Boolean).length, 3);
  const chart = await chartOf(page, `deck-indexdistortion-chart-${n}`);
  assert.equal(chart.title, '指数和个数偏离度数据');
  assert.deepEqual(chart.series.map((s) => s.name), got.list.slice(0, 3).map((e) => e.name));
  const rows = await rawTable(page, 'market_index_distortion.csv');
  const code = got.checked[0];
  const cutoff = cutoffOf(rows[rows.length - 1].tradeDate, 12);
  const range = rows.filter((r) => r.tradeDate >= cutoff);
  assert.deepEqual(chart.x, range.map((r) => r.tradeDate));
  assert.deepEqual(chart.series[0].data, range.map((r) => Number(r[`${code}_distortion_abs_trend`])));
  assert.equal(got.head, 1 + 2 * got.list.length);
  assert.equal(got.rows, 20);
  assert.equal(got.pager, `第1/24页 (共${Math.min(480, rows.length)}个交易日)`);
  const first = await page.evaluate((n) => Array.from(document.querySelector(`#deck-indexdistortion-table-${n} tbody tr`).cells)
    .slice(0, 3).map((c) => c.textContent), n);
  const newest = rows[rows.length - 1];
  const signed = (x) => (x >= 0 ? '+' : '') + x.toFixed(2) + '%';
  assert.deepEqual(first, [newest.tradeDate, signed(Number(newest[`${code}_index_change`])),
    signed(Number(newest[`${code}_index_change`]) - Number(newest[`${code}_distortion`]))]);
}

async function checkDeviation(page, n) {
  const id = `deck-sd-${n}`;
  await waitState(page, id, 'done');
  const got = await page.evaluate((id) => ({
    options: Array.from(document.getElementById(`${id}-s`).options).map((o) => o.textContent),
    head: Array.from(document.querySelectorAll(`#${id}-bd thead th`)).map((t) => t.textContent),
    rows: document.querySelectorAll(`#${id}-bd tbody tr`).length,
    pager: document.getElementById(`${id}-pg`).textContent,
    cover: (document.getElementById(`${id}-cov`) || {}).textContent
  }), id);
  assert.equal(got.options[0], '全部行业');
  assert.deepEqual(got.options.slice(1), [...got.options.slice(1)].sort());
  assert.deepEqual(got.head, ['日期', '行业1(偏离度)', '行业2(偏离度)', '行业3(偏离度)', '行业4(偏离度)', '行业5(偏离度)']);
  const pager = pagerOf(got.pager);
  assert.equal(pager.unit, '个交易日');
  assert.ok(pager.count > 0 && pager.count <= 250);
  assert.equal(got.rows, Math.min(25, pager.count));
  assert.match(got.cover, new RegExp(`^数据覆盖：\\d{4}-\\d{2}-\\d{2} ~ \\d{4}-\\d{2}-\\d{2}，约 [\\d.]+ 年 / ${pager.count} 个交易日。$`));
}

async function checkRotation(page, n) {
  const id = `deck-table-${n}`;
  await waitState(page, id, 'done');
  const got = await page.evaluate((id) => ({
    title: document.querySelector(`#${id} .deck-panel-name`).textContent,
    head: Array.from(document.querySelectorAll(`#${id}-bd thead th`)).map((t) => t.textContent),
    pager: document.getElementById(`${id}-pg`).textContent,
    firstDate: document.querySelector(`#${id}-bd tbody td[rowspan]`).textContent,
    cover: (document.getElementById(`${id}-cov`) || {}).textContent
  }), id);
  assert.equal(got.title, '行业上榜频率(10/20日周期)');
  assert.deepEqual(got.head, ['日期', '行业名称', '10日上榜数', '20日上榜数', '历史最高10日上榜数', '历史最高20日上榜数', '10日涨幅', '5日涨幅']);
  const rows = await rawTable(page, 'market_rotation_rhythm.csv');
  const dates = [...new Set(rows.map((r) => r.tradeDate))].sort();
  const last = dates[dates.length - 1];
  const shown = Math.min(250, dates.filter((d) => d >= cutoffOf(last, 12)).length);
  assert.equal(got.pager, `第1/${Math.ceil(shown / 25)}页`);
  assert.equal(got.firstDate, last);
  assert.ok(got.cover.endsWith(`/ ${shown} 个交易日。`), got.cover);
}

async function checkEtf(page, n) {
  const id = `deck-etf-${n}`;
  await waitState(page, id, 'done');
  const rows = await rawTable(page, 'market_etf_close.csv');
  const got = await page.evaluate((id) => ({
    head: Array.from(document.querySelectorAll(`#${id} thead th`)).map((t) => t.textContent),
    pager: document.querySelector(`#${id} .deck-pager-text`).textContent,
    codes: Array.from(document.querySelectorAll(`#${id} tbody tr`)).map((r) => r.cells[1].textContent),
    placeholder: document.querySelector(`#${id} .deck-etf-filter`).placeholder
  }), id);
  const dates = Object.keys(rows[0]).filter((k) => /^\d{4}-\d{2}-\d{2}$/.test(k)).sort().reverse();
  assert.deepEqual(got.head, ['行业类别', '代码', '名称', '成交额(亿)', ...dates.map((d) => `${d} 收盘`)]);
  assert.equal(got.pager, `第1/${Math.ceil(rows.length / 25)}页 (共${rows.length}只)`);
  assert.deepEqual(got.codes, rows.slice(0, 25).map((r) => r.code), 'the file order without a sort box');
  assert.equal(got.placeholder, '输入行业/名称/代码关键词（如：半导体）');
}

const CHECKS = {
  market_capital_flow: checkCapitalFlow,
  market_sector_concentration: checkConcentration,
  market_sector_share: checkShare,
  market_index_distortion: checkDistortion,
  market_sector_deviation: checkDeviation,
  market_rotation_rhythm: checkRotation,
  market_etf_close: checkEtf
};

describe('market views on the computed market', () => {
  test('every market view draws its card from the served tables, with its texts and no page error', realOnly, async () => {
    const { context, page, errors } = await open();
    try {
      await generate(page, MARKET_VIEWS);
      const list = await cards(page);
      assert.deepEqual(list.map((c) => c.fid).sort(), [...MARKET_VIEWS].sort());
      assert.equal(await page.evaluate(() => window.currentTimeRange), '1y');
      const globals = await page.evaluate(() => ({
        map: Object.keys(window.SHARE_881_TO_42).length,
        pools: new Set(Object.values(window.SHARE_881_TO_42)).size,
        etCover: typeof window.etCover,
        customRange: window.customRange
      }));
      assert.deepEqual(globals, { map: 128, pools: 42, etCover: 'function', customRange: null });
      for (const card of list) {
        await show(page, card.n);
        await CHECKS[card.fid](page, card.n);
        await shoot(page, card.n, `market-${card.fid}`);
      }
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('share: a re-tick redraws the ticked lines and keeps what the range layer added to the chart', realOnly, async () => {
    const { context, page, errors } = await open();
    try {
      await generate(page, ['market_sector_share']);
      await waitState(page, 'deck-sh-table-0', 'done');
      await waitChart(page, 'deck-sh-0');
      // What the range-review layer merges into every chart it finds.
      await page.evaluate(() => window.echarts.getInstanceByDom(document.getElementById('deck-sh-0')).setOption({
        dataZoom: [{ id: 'snap-zoom', type: 'slider', xAxisIndex: 0, show: false }],
        toolbox: { feature: { myExport: { show: true, title: '导出', icon: 'path://M0 0L1 1', onclick: () => {} } } }
      }));
      await page.click('#deck-sh-0-chk label:nth-child(2) input');
      let chart = await chartOf(page, 'deck-sh-0');
      const labels = await page.evaluate(() => Array.from(document.querySelectorAll('#deck-sh-0-chk label')).map((l) => l.textContent));
      assert.deepEqual(chart.series.map((s) => s.name), [labels[0], labels[2], labels[3], labels[4]], 'four lines after an untick');
      assert.deepEqual(chart.legend, chart.series.map((s) => s.name));
      assert.deepEqual(chart.series.map((s) => s.color), ['#58a6ff', '#f0883e', '#3fb950', '#f85149'], 'colours by drawn position');
      assert.deepEqual(chart.dataZoom.map((z) => z.id), ['snap-zoom'], 'the range layer\'s zoom survives');
      assert.deepEqual(chart.toolbox, ['myExport'], 'and its export button');
      await page.click('#deck-sh-0-chk label:nth-child(10) input');
      chart = await chartOf(page, 'deck-sh-0');
      assert.deepEqual(chart.series.map((s) => s.name), [labels[0], labels[2], labels[3], labels[4], labels[9]], 'in column order');

      // A right click on a table row hands the latest date and the sector on.
      await page.evaluate(() => { window.__snapShareRow = (...args) => { window.__shareRowArgs = args; }; });
      const row = await page.$('#deck-sh-table-0 tbody tr:nth-child(3)');
      await row.click({ button: 'right' });
      const args = await page.evaluate(() => window.__shareRowArgs);
      const rows = await rawTable(page, 'market_sector_share.csv');
      assert.deepEqual(args.slice(2), [rows[rows.length - 1].tradeDate, 'market_sector_share', labels[2]]);
      assert.equal(typeof args[0], 'number');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('ETF close: the filter, the sort boxes and the right click that passes the newest date', realOnly, async () => {
    const { context, page, errors } = await open();
    try {
      await generate(page, ['market_etf_close']);
      await waitState(page, 'deck-etf-0', 'done');
      const rows = await rawTable(page, 'market_etf_close.csv');
      const shown = () => page.evaluate(() => Array.from(document.querySelectorAll('#deck-etf-0 tbody tr'))
        .map((r) => Array.from(r.cells).map((c) => c.textContent)));
      await page.click('#deck-etf-0 .deck-pager-btn[data-step="1"]');
      assert.match(await text(page, '#deck-etf-0 .deck-pager-text'), /^第2\//);

      await page.fill('#deck-etf-0 .deck-etf-filter', '512480');
      let got = await shown();
      const match = rows.filter((r) => `${r.industry_group} ${r.code} ${r.name}`.toLowerCase().includes('512480'));
      assert.ok(match.length > 0);
      assert.deepEqual(got.map((r) => r[1]), match.map((r) => r.code));
      assert.equal(await text(page, '#deck-etf-0 .deck-pager-text'), `第1/1页 (共${match.length}只)`, 'back to page 1');

      await page.fill('#deck-etf-0 .deck-etf-filter', '');
      await page.check('#deck-etf-0 .deck-etf-by-amount');
      await page.check('#deck-etf-0 input[value="desc"]');
      got = await shown();
      const byAmount = [...rows].sort((a, b) => Number(b.last_amount) - Number(a.last_amount)).slice(0, 25);
      assert.deepEqual(got.map((r) => r[1]), byAmount.map((r) => r.code), 'turnover descending');
      assert.equal(got[0][3], Number(byAmount[0].last_amount).toFixed(2));

      await page.fill('#deck-etf-0 .deck-etf-filter', '没有这样的ETF');
      assert.equal(await text(page, '#deck-etf-0 tbody'), '未匹配到相关 ETF：请输入行业、ETF 名称或代码关键词（如：半导体、芯片、512480）。');

      await page.fill('#deck-etf-0 .deck-etf-filter', '');
      await page.evaluate(() => { window.__snapEtfCloseRow = (...args) => { window.__etfRowArgs = args; }; });
      const row = await page.$('#deck-etf-0 tbody tr');
      await row.click({ button: 'right' });
      const args = await page.evaluate(() => window.__etfRowArgs);
      const newest = Object.keys(rows[0]).filter((k) => /^\d{4}-\d{2}-\d{2}$/.test(k)).sort().pop();
      assert.deepEqual(args.slice(2), [newest, got[0][0], byAmount[0].code, byAmount[0].name]);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('deviation: a sector filter keeps its days; rotation and deviation follow a custom range', realOnly, async () => {
    const { context, page, errors } = await open();
    try {
      await generate(page, ['market_sector_deviation', 'market_rotation_rhythm']);
      const list = await cards(page);
      const dev = list.find((c) => c.fid === 'market_sector_deviation').n;
      const rot = list.find((c) => c.fid === 'market_rotation_rhythm').n;
      await show(page, dev);
      await waitState(page, `deck-sd-${dev}`, 'done');
      const sector = await page.evaluate((n) => document.getElementById(`deck-sd-${n}-s`).options[3].value, dev);
      await page.selectOption(`#deck-sd-${dev}-s`, sector);
      const rowsText = await page.evaluate((n) => Array.from(document.querySelectorAll(`#deck-sd-${n}-bd tbody tr`))
        .map((r) => r.textContent), dev);
      assert.ok(rowsText.length > 0 && rowsText.every((t) => t.includes(`${sector}(`)), 'every day has the sector');
      assert.equal(await page.evaluate(() => window.__sdState.sf), sector);

      // Starts that come while a run is under way add exactly one more run.
      const guard = await page.evaluate(async (n) => {
        const el = document.getElementById(`deck-sd-${n}`);
        let fills = 0;
        const seen = new MutationObserver((list) => {
          for (const m of list) for (const node of m.addedNodes) if (node.classList && node.classList.contains('deck-table-bar')) fills++;
        });
        seen.observe(el, { childList: true });
        const sel = document.getElementById(`deck-chart-card-${n}`).__fac;
        const runs = [window.deviationRender(el.id, sel), window.deviationRender(el.id, sel), window.deviationRender(el.id, sel)];
        const marked = el.getAttribute('data-recheck');
        await Promise.all(runs);
        seen.disconnect();
        return { fills, marked, pending: el.getAttribute('data-pending'), recheck: el.getAttribute('data-recheck'),
          bars: el.querySelectorAll('.deck-table-bar').length };
      }, dev);
      assert.deepEqual(guard, { fills: 2, marked: '1', pending: null, recheck: null, bars: 1 });

      // The page extras set a custom range and the range "all"; the tables run again.
      const custom = { start: '2026-01-01', end: '2026-03-31' };
      const got = await page.evaluate(async ({ custom, dev, rot }) => {
        window.customRange = custom;
        window.currentTimeRange = 'all';
        window.__sdState.sf = '';
        const card = (n) => document.getElementById(`deck-chart-card-${n}`).__fac;
        await Promise.all([window.deviationRender(`deck-sd-${dev}`, card(dev)), window.rotationRender(`deck-table-${rot}`, card(rot))]);
        const dates = (sel) => Array.from(document.querySelectorAll(sel)).map((td) => td.textContent);
        return {
          dev: dates(`#deck-sd-${dev}-bd tbody tr td:first-child`),
          rot: dates(`#deck-table-${rot}-bd tbody td[rowspan]`),
          devPager: document.getElementById(`deck-sd-${dev}-pg`).textContent,
          cover: document.getElementById(`deck-table-${rot}-cov`).textContent
        };
      }, { custom, dev, rot });
      const within = (d) => d >= custom.start && d <= custom.end;
      assert.ok(got.dev.length > 0 && got.dev.every(within), got.dev.join());
      assert.ok(got.rot.length > 0 && got.rot.every(within), got.rot.join());
      const served = await rawTable(page, 'market_sector_deviation.csv');
      const quarter = new Set(served.map((r) => r.tradeDate).filter(within)).size;
      assert.deepEqual(pagerOf(got.devPager), { page: 1, pages: Math.ceil(quarter / 25), count: quarter, unit: '个交易日' });
      assert.equal(got.dev[0], [...new Set(served.map((r) => r.tradeDate).filter(within))].sort().pop(), 'newest first');
      assert.match(got.cover, /^数据覆盖：2026-01-\d\d ~ 2026-03-\d\d，约 0\.\d 年 \/ \d+ 个交易日。$/);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('capital flow keeps its own drag and wheel zoom only where the range layer is absent', realOnly, async () => {
    const { context, page, errors } = await open();
    try {
      await generate(page, ['market_capital_flow']);
      await waitState(page, 'deck-capitalflow-table-0', 'done');
      // The range layer announces itself with its shutdown function.
      const zoomWith = (layer) => page.evaluate(async (layer) => {
        const own = window.__snapShutdown;
        if (layer) window.__snapShutdown = own || (() => {});
        else delete window.__snapShutdown;
        await window.capitalFlowRender('deck-capitalflow-chart-0', 'deck-capitalflow-table-0', {});
        if (own) window.__snapShutdown = own;
        const opt = window.echarts.getInstanceByDom(document.getElementById('deck-capitalflow-chart-0')).getOption();
        return opt.dataZoom.filter((z) => z.type === 'inside').map((z) => [z.zoomOnMouseWheel, z.moveOnMouseMove, z.start, z.end]);
      }, layer);
      assert.deepEqual(await zoomWith(false), [[true, true, 0, 100]]);
      assert.deepEqual(await zoomWith(true), [[false, false, 0, 100]]);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});

describe('market views with steered replies', () => {
  test('share with 30 sectors: ten boxes, two pages "第1/2页 (共30个行业)"; one sector column fails', realOnly, async () => {
    const { context, page, errors } = await open();
    try {
      const sectors = Array.from({ length: 30 }, (_, i) => `行业${String(i + 1).padStart(2, '0')}`);
      const dates = weekdaysBack('2026-12-18', 40);
      const lines = [['tradeDate', ...sectors].join(',')]
        .concat(dates.map((d, k) => [d, ...sectors.map((_, i) => (i === 2 && k === 5 ? '' : (30 - i + k / 100).toFixed(3)))].join(',')));
      await page.route(/raw_csv\?file=market_sector_share\.csv/, (route) => route.fulfill(tableReply(lines.join('\n'))));
      await page.route(/raw_csv\?file=market_sector_share_single\.csv/, (route) => route.fulfill(tableReply('tradeDate,行业01\n2026-12-18,1.0\n')));
      await generate(page, ['market_sector_share']);
      await waitState(page, 'deck-sh-table-0', 'done');
      assert.equal(await page.evaluate(() => document.querySelectorAll('#deck-sh-0-chk input').length), 10);
      assert.equal(await text(page, '#deck-sh-0-pg-info'), '第1/2页 (共30个行业)');
      const chart = await chartOf(page, 'deck-sh-0');
      assert.equal(chart.series[2].data[5], null, 'an empty share is a gap');
      await page.click('#deck-sh-0-nx');
      assert.equal(await text(page, '#deck-sh-0-pg-info'), '第2/2页 (共30个行业)');
      const last = await page.evaluate(() => Array.from(document.querySelectorAll('#deck-sh-table-0 tbody tr'))
        .map((r) => [r.getAttribute('data-name'), r.cells[0].textContent, r.cells[2].textContent]));
      assert.deepEqual(last, sectors.slice(25).map((s, i) => [s, String(26 + i), (30 - 25 - i + 39 / 100).toFixed(2)]));
      assert.equal(await page.evaluate(() => document.getElementById('deck-sh-0-nx').disabled), true);

      // Raw tables are cached by name: the catalogue is pointed at another one.
      await page.evaluate(() => {
        window.findFactor('market_sector_share').data_file = 'market_sector_share_single.csv';
        return window.shRender('deck-sh-0', 'deck-sh-table-0', { factor_id: 'market_sector_share' });
      });
      assert.equal(await text(page, '#deck-sh-0'), '行业成交占比数据加载失败：行业列数异常: 1');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('names from the tables go into the page as text', realOnly, async () => {
    const hostile = '<b>粗体</b><img src=x onerror="window.__hit=1">';
    const { context, page, errors } = await open();
    try {
      const dates = weekdaysBack('2026-12-18', 30);
      await page.route(/raw_csv\?file=market_sector_share\.csv/, (route) => route.fulfill(tableReply(
        [`tradeDate,${hostile.replace(/,/g, '')},半导体`].concat(dates.map((d) => `${d},1.5,0.5`)).join('\n'))));
      await page.route(/raw_csv\?file=market_sector_concentration\.csv/, (route) => route.fulfill(tableReply(
        ['tradeDate,totalTurnover,cr5,cr10,top5_names'].concat(dates.map((d) => `${d},1000,10,20,${hostile}|半导体`)).join('\n'))));
      await page.route(/raw_csv\?file=market_sector_deviation\.csv/, (route) => route.fulfill(tableReply(
        ['tradeDate,rank,sector_name,deviation_pct,trend'].concat(dates.map((d) => `${d},1,${hostile},5,增大`)).join('\n'))));
      await page.route(/raw_csv\?file=market_rotation_rhythm\.csv/, (route) => route.fulfill(tableReply(
        ['tradeDate,sectorName,a10,a20,max_a10,max_a20,b10,b5'].concat(dates.map((d) => `${d},${hostile},1,2,3,4,5,6`)).join('\n'))));
      await page.route(/raw_csv\?file=market_etf_close\.csv/, (route) => route.fulfill(tableReply(
        `industry_group,code,name,last_amount,2026-12-18\n${hostile},512480,${hostile},1,1\n`)));
      await generate(page, ['market_sector_share', 'market_sector_concentration', 'market_sector_deviation',
        'market_rotation_rhythm', 'market_etf_close']);
      const list = await cards(page);
      const seen = [];
      for (const card of list) {
        await show(page, card.n);
        await page.waitForFunction((n) => {
          const box = document.querySelector(`#deck-chart-card-${n} [data-view-state]`);
          return box && box.getAttribute('data-view-state') === 'done';
        }, card.n, { timeout: 20000 });
        seen.push(await page.evaluate((n) => {
          const el = document.getElementById(`deck-chart-card-${n}`);
          const bold = Array.from(el.querySelectorAll('b')).filter((b) => b.textContent === '粗体').length;
          return { text: el.textContent, marks: bold + el.querySelectorAll('img').length };
        }, card.n));
      }
      for (const [i, s] of seen.entries()) {
        assert.ok(s.text.includes(hostile), `${list[i].fid} shows the name as text`);
        assert.equal(s.marks, 0, `${list[i].fid} made no element of it`);
      }
      assert.equal(await page.evaluate(() => window.__hit), undefined);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('distortion offers all fifteen indexes when the whitelist names none of them or the catalogue has none', realOnly, async () => {
    const cases = [
      { name: 'a whitelist of unknown codes', settings: { index_whitelist: ['123456'] }, dropTargets: false },
      { name: 'no whitelist and no index targets', settings: { index_whitelist: [] }, dropTargets: true }
    ];
    for (const c of cases) {
      const { context, page, errors } = await open({
        init: async (p) => {
          await p.route(/\/api\/v1\/data\/display_settings/, (route) => route.fulfill({
            status: 200, contentType: 'application/json',
            body: JSON.stringify({ code: 0, message: 'success', data: { sector_whitelist: [], max_sector: 31, max_index: 8, ...c.settings } })
          }));
          if (c.dropTargets) {
            await p.route(/\/api\/v1\/data\/factor_display_config/, async (route) => {
              const reply = await route.fetch();
              const body = await reply.json();
              for (const g of body.data.groups) if (g.id === 'core_index') g.targets = [];
              await route.fulfill({ response: reply, body: JSON.stringify(body) });
            });
          }
        }
      });
      try {
        await generate(page, ['market_index_distortion']);
        await waitState(page, 'deck-indexdistortion-table-0', 'done');
        const got = await page.evaluate(() => ({
          list: window.__idxDistIdxList.map((e) => e.name),
          checked: window.__idxDistChecked,
          boxes: Array.from(document.querySelectorAll('#deck-indexdistortion-chart-0-chk input')).map((b) => b.checked)
        }));
        assert.equal(got.list.length, 15, c.name);
        assert.deepEqual(got.list.slice(0, 3), ['上证指数', '深证成指', '创业板指'], c.name);
        assert.deepEqual(got.checked, ['999999', '399001', '399006'], c.name);
        assert.deepEqual(got.boxes.filter(Boolean).length, 3, c.name);
        await page.click('#deck-indexdistortion-chart-0-chk label:nth-child(5) input');
        assert.deepEqual(await page.evaluate(() => window.__idxDistChecked), ['999999', '399001', '399006', '000300'], c.name);
        assert.equal((await chartOf(page, 'deck-indexdistortion-chart-0')).series.length, 4, c.name);
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    }
  });

  test('a failed capital-flow table is tried again by the heal timer; a failed concentration table keeps its table loading', realOnly, async () => {
    const { context, page, errors } = await open();
    let failures = 0;
    try {
      await page.route(/raw_csv\?file=market_capital_flow\.csv/, (route) => {
        if (failures >= 1) return route.continue();
        failures += 1;
        return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ code: 500, message: '服务繁忙' }) });
      });
      await page.route(/raw_csv\?file=market_sector_concentration\.csv/, (route) => route.fulfill({
        status: 200, contentType: 'application/json', body: JSON.stringify({ code: 404, message: '文件不存在: market_sector_concentration.csv' })
      }));
      await generate(page, ['market_capital_flow']);
      await waitState(page, 'deck-capitalflow-table-0', 'failed');
      assert.equal(await text(page, '#deck-capitalflow-table-0'), '加载失败: 服务繁忙');
      await waitState(page, 'deck-capitalflow-table-0', 'done', 10000);
      assert.equal(failures, 1);

      await tick(page, 'market_overall', 'factor', 'market_capital_flow', false);
      await generate(page, ['market_sector_concentration']);
      await page.waitForFunction(() => /加载失败/.test(document.getElementById('deck-cc-0').textContent));
      assert.equal(await text(page, '#deck-cc-0'), '行业资金集中度数据加载失败：文件不存在: market_sector_concentration.csv');
      assert.equal(await text(page, '#deck-cc-table-0'), '行业资金集中度数据加载中...');
      assert.equal(await page.getAttribute('#deck-cc-table-0', 'data-view-state'), 'loading');
      assert.deepEqual(errors.filter((e) => !/status of 404/.test(e)), []);
    } finally {
      await context.close();
    }
  });
});
