// The sector views in a real browser against the real host: the trend views
// on the computed market's pool tables, the fund views on fund-data tables
// this test writes into its own copy of the data root (lib/fund_root.js),
// beside the chip tables the computation wrote. Failure texts come from
// single replies steered in the browser.
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launchBrowser, startHost, openWorkspace } = require('./lib/harness');
const { tick, cutoffOf } = require('./lib/workspace_helpers');
const { waitState, show, shoot, rawTable, tableReply, text } = require('./lib/view_helpers');
const { fundRoot, removeRoot } = require('./lib/fund_root');
const { writeSectorFundTables } = require('./lib/sector_fund_tables');
const { controlLooks, assertDrawnByPage } = require('./lib/control_looks');
const { artifactsDir } = require('./lib/env');
const path = require('node:path');

const TIMEOUT = { timeout: 180000 };
const ownRoot = !!process.env.LV_E2E_DESK && !process.env.LV_E2E_URL;
const realOnly = { ...TIMEOUT, skip: ownRoot ? false : 'needs the real host on a data root of its own' };

const POOLS = ['半导体', '通信'];
// The busiest ETF of 半导体 on the computed market; one split in the panel's
// window and one before it.
const BUSIEST = { code: '562590', name: '半导体设备ETF华夏' };
const SPLITS = [{ date: '20260810', code: BUSIEST.code, ratio: 2 }, { date: '20250105', code: BUSIEST.code, ratio: 3 }];
// 综合类 has a single margin row and is left out; 军工 has no balance before
// its 301st day, so its range window opens with zeros.
const BALANCES = { 综合类: 1, 军工: (dates, b) => b.map((v, i) => (i < 300 ? 0 : v)) };
const MONTHS_1Y = 12;

let root = null;
let browser;
let host;
let market = null;

function open(viewport) {
  return openWorkspace(browser, host.baseUrl, {
    viewport,
    init: (page) => page.addInitScript(() => localStorage.setItem('ovn_declaration_seen', '1'))
  });
}

before(async () => {
  if (!ownRoot) return;
  root = fundRoot([]);
  host = await startHost(undefined, { root });
  browser = await launchBrowser();
  // The pools and ETFs come from the market itself.
  const { context, page } = await open();
  market = await writeSectorFundTables(page, root, { splits: SPLITS, balances: BALANCES });
  await context.close();
});

after(async () => {
  if (browser) await browser.close();
  if (host) await host.stop();
  removeRoot(root);
});

async function generate(page, targets, factors) {
  for (const t of targets) await tick(page, 'sector_analysis', 'target', t);
  for (const f of factors) await tick(page, 'sector_analysis', 'factor', f);
  await page.click('#deck-confirm-btn');
  await page.waitForSelector('#deck-chart-card-0');
}

async function cards(page) {
  return page.evaluate(() => Array.from(document.querySelectorAll('#deck-chart-content > .deck-chart-card'))
    .map((c, n) => ({ n, fid: c.getAttribute('data-fid'), target: c.__fac.target_id })));
}

function option(page, id) {
  return page.evaluate((id) => {
    const opt = window.echarts.getInstanceByDom(document.getElementById(id)).getOption();
    return {
      titles: (opt.title || []).map((t) => t.text),
      legends: (opt.legend || []).map((l) => ({ data: l.data, type: l.type, left: l.left, top: l.top })),
      grids: (opt.grid || []).map((g) => ({ top: g.top, height: g.height })),
      x: opt.xAxis.map((a) => a.data),
      series: opt.series.map((s) => ({ name: s.name, type: s.type, data: s.data, x: s.xAxisIndex || 0,
        marks: s.markLine ? s.markLine.data.map((m) => [m.xAxis, m.label && m.label.formatter]) : [] })),
      // The range layer adds a hidden zoom of its own; the view's are the inside ones.
      dataZoom: (opt.dataZoom || []).filter((z) => z.type === 'inside')
        .map((z) => ({ axes: z.xAxisIndex, wheel: z.zoomOnMouseWheel, drag: z.moveOnMouseMove }))
    };
  }, id);
}

function panelLines(page, id) {
  return page.evaluate((id) => Array.from(document.querySelectorAll(`#${id} .deck-panel-line`)).map((l) => l.textContent), id);
}

const round2 = (x) => Math.round(x * 100) / 100;
// The answer of the raw-table route for a table it does not have, with the
// HTTP status of a good answer, so the browser logs no failed request.
const missing = (file) => ({ status: 200, contentType: 'application/json',
  body: JSON.stringify({ code: 404, message: `文件不存在: ${file}` }) });
const dashed = (d8) => `${d8.slice(0, 4)}-${d8.slice(4, 6)}-${d8.slice(6)}`;

// ---- the checks of each view, each computed from the served tables ---------------

async function checkPosition(page, n, pools) {
  await waitState(page, `deck-table-${n}`, 'done');
  const got = await option(page, `deck-echarts-${n}`);
  assert.deepEqual(got.titles, ['行业叠加对比图']);
  const tables = [];
  for (const p of pools) tables.push(await rawTable(page, `pool_${p}_data1.csv`));
  const newest = tables.map((rows) => rows[rows.length - 1].tradeDate).sort().pop();
  const cutoff = cutoffOf(newest, MONTHS_1Y);
  const lines = tables.map((rows) => {
    const span = rows.filter((r) => r.tradeDate >= cutoff);
    const base = Number(span[0].thisIndex);
    return new Map(span.map((r) => [r.tradeDate, round2(Number(r.thisIndex) / base * 100)]));
  });
  const x = [...new Set(lines.flatMap((l) => [...l.keys()]))].sort();
  assert.deepEqual(got.x[0], x, 'the union of the pools\' dates in the range');
  assert.deepEqual(got.series.map((s) => s.name), pools);
  got.series.forEach((s, i) => assert.deepEqual(s.data, x.map((d) => (lines[i].has(d) ? lines[i].get(d) : null)), s.name));
  const texts = await panelLines(page, `deck-table-${n}`);
  assert.equal(texts[0], `• 统计周期：${cutoff} 至 ${newest}（共${lines[0].size}个交易日）`);
  assert.equal(texts[1], `• 基准日：${cutoff}（各行业统一初始化为100）`);
  assert.deepEqual(texts[2].replace('• 对比行业：', '').split('、').sort(), pools.slice().sort());
  assert.deepEqual(texts.slice(3, 8).map((t) => t.split('：')[0]), ['• 区间涨幅排名（从高到低）', '• 年化波动率对比（从高到低）',
    '• 上涨天数排名（从多到少）', '• 上涨日平均涨幅对比（从高到低）', '• 下跌日平均跌幅对比（从高到低）']);
  const panel = await page.evaluate((n) => {
    const el = document.getElementById(`deck-table-${n}`);
    const select = el.querySelector('.sector-waveband-select');
    return { options: select ? Array.from(select.options).map((o) => o.textContent) : null, text: el.textContent };
  }, n);
  assert.ok(panel.options && panel.options.length > 0, 'pools with bands are offered');
  assert.match(panel.text, /统计数据明细当前行业：/);
  assert.match(panel.text, new RegExp(`当前区间（(${pools.join('|')})）`));
  assert.doesNotMatch(panel.text, /NaN|Infinity|undefined/);
}

async function checkHeat(page, n, pool) {
  await waitState(page, `deck-table-${n}`, 'done');
  const got = await option(page, `deck-echarts-${n}`);
  assert.deepEqual(got.titles, ['成交金额通道图']);
  assert.deepEqual(got.legends.map((l) => l.type), ['plain'], 'the legend does not scroll');
  assert.deepEqual(got.series.map((s) => s.name), ['当前值', '上轨', '上偏离线', '下偏离线', '下轨']);
  const rows = await rawTable(page, `pool_${pool}_data2.csv`);
  const dates = rows.map((r) => r.tradeDate);
  assert.deepEqual(got.x[0], dates.filter((d) => d >= cutoffOf(dates[dates.length - 1], MONTHS_1Y)));
  assert.equal(got.series[0].data[0], 100, 'rebased to the first day of the range');
  const tableText = await text(page, `#deck-table-${n}`);
  for (const t of ['当前成交额区间位置', '历史触轨后成功率（触轨后10日上涨占比）', '资金触轨事件清单（全区域）']) assert.ok(tableText.includes(t), t);
  assert.match(await text(page, `#deck-chart-card-${n} .factor-header-box`), new RegExp(`^成交金额通道图（${pool}）：`));
  assert.doesNotMatch(tableText, /NaN|Infinity|undefined/);
}

async function checkElasticity(page, n, pool) {
  await waitState(page, `deck-elasticity-summary-${n}`, 'done');
  const got = await option(page, `deck-echarts-${n}`);
  const values = got.series[0].data.map(Number);
  const recent = values.slice(-22);
  const mean = (xs) => (xs.length ? xs.reduce((a, b) => a + b, 0) / xs.length : 0);
  const ups = recent.filter((v) => v >= 0);
  const downs = recent.filter((v) => v < 0);
  const lines = await panelLines(page, `deck-elasticity-summary-${n}`);
  assert.ok(lines.includes(`近期（近22个交易日）：上涨日振荡值天数 ${ups.length}（均值 ${mean(ups).toFixed(1)}）；下跌日震荡值天数 ` +
    `${downs.length}（均值 ${mean(downs).toFixed(1)}）`), lines.join('\n'));
  assert.ok(lines.some((l) => /^• 区间内大幅偏差次数（绝对值>\d+）：\d+ 次$/.test(l)), lines.join('\n'));
  const card = await page.evaluate((n) => {
    const c = document.getElementById(`deck-chart-card-${n}`);
    return { header: c.querySelector('.factor-header-box').textContent, keys: c.querySelector('.deck-elasticity-keys').textContent };
  }, n);
  assert.match(card.header, new RegExp(`^波动拆分对比图（${pool}）：反映上涨与下跌`));
  assert.equal(card.keys, '上涨日振荡值下跌日震荡值上涨日90%分位下跌日90%分位');
}

async function checkMargin(page, n, pools) {
  await waitState(page, `deck-mg-table-${n}`, 'done');
  const got = await option(page, `deck-mg-${n}`);
  assert.deepEqual(got.titles, ['行业融资对比图（窗口首日=100）']);
  assert.deepEqual(got.series.map((s) => s.name), pools);
  const rows = await rawTable(page, `margin_sector_${pools[0]}.csv`);
  const dates = rows.map((r) => dashed(r['日期']));
  assert.deepEqual(got.x[0], dates.filter((d) => d >= cutoffOf(dates[dates.length - 1], MONTHS_1Y)));
  const start = dates.indexOf(got.x[0][0]);
  const base = Number(rows[start]['融资余额']);
  assert.deepEqual(got.series[0].data, rows.slice(start).map((r) => Number(r['融资余额']) / base * 100));
  const table = await page.evaluate((n) => Array.from(document.querySelectorAll(`#deck-mg-table-${n} tbody tr`))
    .map((tr) => Array.from(tr.cells).map((c) => c.textContent)), n);
  assert.equal(table.length, market.pools.length - 1, 'every pool but the one with a single row');
  assert.ok(!table.some((r) => r[0] === '综合类'));
  const chg = table.map((r) => Number(r[3])).filter((v) => !Number.isNaN(v));
  assert.deepEqual(chg, chg.slice().sort((a, b) => b - a), 'by the range change, descending');
  const zeroStart = table.find((r) => r[0] === '军工');
  assert.equal(zeroStart[3], '-', 'a window opening on a zero balance has no change');
  assert.notEqual(zeroStart[4], '-', 'its volatility comes from the positive days');
  assert.match(zeroStart[5], /^\d+\/\d+$/);
  assert.equal(await text(page, `#deck-mg-${n}-cov`), `数据覆盖：${dates[0]} ~ ${dates[dates.length - 1]}，约 2 年 / 500 个交易日。`);
}

async function checkEtfShare(page, n, pool) {
  await waitState(page, `deck-es-table-${n}`, 'done');
  const got = await option(page, `deck-es-${n}`);
  assert.deepEqual(got.titles, ['成交额TOP5 ETF份额曲线']);
  const industry = pool;
  const close = market.etfRows.filter((r) => r.industry_group === industry);
  const busiest = close.slice().sort((a, b) => Number(b.last_amount) - Number(a.last_amount));
  const top = busiest.slice(0, 5).map((r) => r.code);
  const shares = await rawTable(page, `etf_share_${industry}.csv`);
  const columns = Object.keys(shares[0]).filter((k) => k !== '日期').sort().filter((c) => top.includes(c));
  assert.deepEqual(got.series.map((s) => s.name), columns.map((c) => close.find((r) => r.code === c).name));
  for (const s of got.series) assert.equal(s.data.length, got.x[0].length, s.name);
  const codes = await page.evaluate((n) => Array.from(document.querySelectorAll(`#deck-es-${n}-tbl tbody tr`)).map((tr) => tr.dataset.code), n);
  assert.deepEqual(codes, busiest.map((r) => r.code), 'every ETF of the industry, busiest first');
}

async function checkChip(page, n, pool) {
  await waitState(page, `deck-cp-table-${n}`, 'done');
  const got = await option(page, `deck-cp-${n}`);
  assert.equal(got.grids.length, 5, 'five panes');
  assert.deepEqual(got.grids.map((g) => g.top), [62, 378, 534, 690, 846]);
  assert.equal(got.x.length, 5);
  for (const axis of got.x) assert.deepEqual(axis, got.x[0], 'the panes share the days');
  const rows = await rawTable(page, `chip_sector_${pool}.csv`);
  const dates = rows.map((r) => dashed(r['日期']));
  assert.deepEqual(got.x[0], dates.filter((d) => d >= cutoffOf(dates[dates.length - 1], MONTHS_1Y)));
  const etf = market.etfRows.filter((r) => r.industry_group === pool).sort((a, b) => Number(b.last_amount) - Number(a.last_amount))[0];
  assert.deepEqual(got.series.map((s) => [s.name, s.x]), [[pool, 0], ['主筹码区间', 0], ['主筹码区间上界', 0], ['行业成交额', 1],
    ['筹码获利比例%', 2], ['筹码集中度%', 2], [etf.name, 3], ['行业融资余额', 4]]);
  for (const s of got.series) assert.equal(s.data.length, got.x[0].length, s.name);
  assert.deepEqual(got.titles, [`行业筹码资金图 · ${pool}`, '行业成交额', '筹码获利比例 / 筹码集中度', `${etf.name} 净值`, '行业融资余额']);
  assert.deepEqual(got.dataZoom, [{ axes: [0, 1, 2, 3, 4], wheel: false, drag: false }]);
  const first = rows.find((r) => dashed(r['日期']) === got.x[0][0]);
  const profit = got.series.find((s) => s.name === '筹码获利比例%').data[0];
  assert.ok(Math.abs(profit - Number(first['获利比例']) * 100) < 1e-9, 'the profit ratio in percent');
  const days = got.x[0].length;
  assert.equal(await text(page, `#deck-cp-${n}-pg`), `第1/${Math.ceil(days / 25)}页 (共${days}行)`);
  assert.equal(await page.evaluate((n) => document.getElementById(`deck-cp-${n}`).style.height, n), '1000px');
}

// ---- tests ------------------------------------------------------------------------

describe('sector views on the real host', () => {
  test('every sector view draws for two pools from the served tables, without a page error', realOnly, async () => {
    const { context, page, errors } = await open();
    try {
      await generate(page, POOLS, ['sector_position', 'sector_heat', 'sector_margin', 'sector_etf_share', 'sector_chip',
        'sector_elasticity']);
      const list = await cards(page);
      assert.deepEqual(list.map((c) => c.fid).sort(), ['sector_chip', 'sector_chip', 'sector_elasticity', 'sector_elasticity',
        'sector_etf_share', 'sector_etf_share', 'sector_heat', 'sector_heat', 'sector_margin', 'sector_position']);
      const checks = {
        sector_position: (n) => checkPosition(page, n, POOLS),
        sector_heat: (n, t) => checkHeat(page, n, t),
        sector_margin: (n) => checkMargin(page, n, POOLS),
        sector_etf_share: (n, t) => checkEtfShare(page, n, t),
        sector_chip: (n, t) => checkChip(page, n, t),
        sector_elasticity: (n, t) => checkElasticity(page, n, t)
      };
      for (const c of list) {
        await show(page, c.n);
        await checks[c.fid](c.n, c.target);
        await shoot(page, c.n, `sector-${c.fid}-${c.target === '__overlay__' ? 'overlay' : c.target}`);
      }
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('a pool without a file of its own reads its alias\'s; the alias is the second try when its file does not answer', realOnly, async () => {
    const { context, page, errors } = await open();
    try {
      await page.route(/raw_csv\?file=pool_missing_data1\.csv/, (route) => route.fulfill(missing('pool_missing_data1.csv')));
      // An older catalogue: 通信 under its alias only, 电力设备 with a file
      // that is not there beside its alias's.
      await page.evaluate(() => {
        const files = window.findFactor('sector_position').target_data_files;
        files['通信设备'] = files['通信'];
        delete files['通信'];
        files['电气设备'] = files['电力设备'];
        files['电力设备'] = 'pool_missing_data1.csv';
      });
      const pools = market.pools.filter((p) => p === '通信' || p === '电力设备');
      await generate(page, pools, ['sector_position']);
      await checkPosition(page, 0, pools);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('the range "3m" draws three months and leaves too few points for a wave band', realOnly, async () => {
    const { context, page, errors } = await open();
    try {
      await generate(page, POOLS, ['sector_position']);
      await waitState(page, 'deck-table-0', 'done');
      await page.selectOption('#deck-top-time-range', '3m');
      await page.waitForFunction(() => window.currentTimeRange === '3m');
      await waitState(page, 'deck-table-0', 'done');
      const got = await option(page, 'deck-echarts-0');
      const rows = await rawTable(page, `pool_${POOLS[0]}_data1.csv`);
      const last = rows[rows.length - 1].tradeDate;
      assert.equal(got.x[0][0], rows.find((r) => r.tradeDate >= cutoffOf(last, 3)).tradeDate);
      assert.equal(await text(page, '#deck-table-0-waveband'), '统计数据明细不足');
      assert.match(await text(page, '#deck-table-0'), /• 统计周期：/);
      await shoot(page, 0, 'sector-sector_position-3m');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('the heat card fails with its own texts: too few days in the range, no data rows, a refused table', realOnly, async () => {
    const { context, page, errors } = await open();
    try {
      // Forty weeks of rows, then nine days in the range's month.
      const old = Array.from({ length: 40 }, (_, i) => new Date(Date.UTC(2026, 0, 5 + 7 * i)).toISOString().slice(0, 10));
      const recent = ['2026-12-08', '2026-12-09', '2026-12-10', '2026-12-11', '2026-12-14', '2026-12-15', '2026-12-16',
        '2026-12-17', '2026-12-18'];
      const heat = ['tradeDate,curIndex,endSLRUPPrice,endUPDifMeanPrice,endDownDifMeanPrice,endSLRDOWNPrice']
        .concat(old.concat(recent).map((d) => `${d},10,12,11,9,8`)).join('\n') + '\n';
      const cases = [
        { pool: POOLS[0], reply: tableReply(heat), text: '渲染失败: 时间范围内数据不足' },
        { pool: POOLS[1], reply: tableReply('tradeDate,curIndex\n'), text: '渲染失败: 数据不足' },
        { pool: '军工', reply: missing('pool_军工_data2.csv'), text: '渲染失败: 文件不存在: pool_军工_data2.csv' }
      ];
      for (const c of cases) {
        await page.route(new RegExp(`raw_csv\\?file=${encodeURIComponent(`pool_${c.pool}_data2.csv`)}`), (route) => route.fulfill(c.reply));
      }
      await generate(page, cases.map((c) => c.pool), ['sector_heat']);
      await page.selectOption('#deck-top-time-range', '1m');
      const list = await cards(page);
      for (const c of cases) {
        const n = list.find((x) => x.target === c.pool).n;
        await show(page, n);
        await waitState(page, `deck-table-${n}`, 'failed');
        assert.equal(await text(page, `#deck-table-${n}`), c.text, c.pool);
        assert.equal(await page.evaluate((n) => !!window.echarts.getInstanceByDom(document.getElementById(`deck-echarts-${n}`)), n),
          false, `${c.pool}: no chart`);
      }
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('the margin view says when every balance is 0, when there is no table and while the fund data syncs', realOnly, async () => {
    const zero = ['日期,融资余额,融资买入额,融资偿还额', '20261217,0,0,0', '20261218,0,0,0'].join('\n') + '\n';
    const cases = [
      { name: 'all zero', reply: () => tableReply(zero), text: '行业两融数据全为 0（历史产物无效），请执行：系统设置→「同步本地行情数据」重新抓取两融数据；' },
      { name: 'none', reply: (file) => missing(file), text: '暂无行业融资数据，请执行：系统设置→「同步本地行情数据」，同步两融数据；' }
    ];
    for (const c of cases) {
      const { context, page, errors } = await open();
      try {
        await page.route(/raw_csv\?file=margin_sector_/, (route) => {
          const file = decodeURIComponent(new URL(route.request().url()).searchParams.get('file'));
          return route.fulfill(c.reply(file));
        });
        await generate(page, POOLS, ['sector_margin']);
        await page.waitForFunction(() => /行业融资统计加载失败/.test(document.getElementById('deck-mg-0').textContent));
        assert.equal(await text(page, '#deck-mg-0'), `行业融资统计加载失败：${c.text}`, c.name);
        // The card ends in its failure alone; the heal runs a failed table again.
        assert.deepEqual(await page.evaluate(() => {
          const t = document.getElementById('deck-mg-table-0');
          return { state: t.getAttribute('data-view-state'), text: t.textContent };
        }), { state: 'failed', text: '' }, `${c.name}: the table ends failed, without a loading text`);
        if (c.name === 'none') {
          const syncing = await page.evaluate(async () => {
            window.ZQ_FUND_BG = true;
            await window.mgSectorRender('deck-mg-0', 'deck-mg-table-0', { factor_id: 'sector_margin', target_ids: [] });
            return document.getElementById('deck-mg-0').textContent;
          });
          assert.equal(syncing, '行业融资统计加载失败：两融数据同步中，请稍后再打开此视图；');
        }
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    }
  });

  test('an ETF share card without share tables ends in its failure alone, without a loading text', realOnly, async () => {
    const { context, page, errors } = await open();
    try {
      await page.route(/raw_csv\?file=etf_share_/, (route) => {
        const file = decodeURIComponent(new URL(route.request().url()).searchParams.get('file'));
        return route.fulfill(missing(file));
      });
      await generate(page, ['半导体'], ['sector_etf_share']);
      await waitState(page, 'deck-es-table-0', 'failed');
      assert.equal(await text(page, '#deck-es-0'), '行业ETF份额表加载失败：暂无数据：请先通过「同步本地行情数据」同步 ETF 份额数据后再试');
      assert.equal(await text(page, '#deck-es-table-0'), '');
      assert.equal(await page.evaluate(() => /加载中/.test(document.getElementById('deck-chart-card-0').textContent)), false,
        'no loading text is left on the card');
      await shoot(page, 0, 'sector-etf-share-failed');
      assert.deepEqual(errors.filter((e) => !/status of 404 .*etf_share_/.test(e)), []);
    } finally {
      await context.close();
    }
  });

  test('check boxes, radios, number boxes and the custom range\'s date boxes are the page\'s; a picked date reads YYYY-MM-DD', realOnly, async () => {
    for (const viewport of [{ width: 1600, height: 1000 }, { width: 1280, height: 720 }]) {
      const size = `${viewport.width}x${viewport.height}`;
      const { context, page, errors } = await open(viewport);
      const shot = (sel, name) => page.locator(sel).screenshot({ path: path.join(artifactsDir(), `controls-${name}-${size}.png`) });
      try {
        assertDrawnByPage(await controlLooks(page), ['checkbox'], `${size} library`);
        await generate(page, ['半导体'], ['sector_margin']);
        await waitState(page, 'deck-mg-table-0', 'done');
        await page.evaluate(() => document.getElementById('deck-mg-0-sortctl').scrollIntoView({ block: 'center' }));
        assertDrawnByPage(await controlLooks(page), ['checkbox', 'radio'], `${size} sort bar`);
        await shot('#deck-mg-0-sortctl', 'sortbar');

        await page.selectOption('#deck-top-time-range', 'custom');
        assertDrawnByPage((await controlLooks(page)).filter((l) => l.type === 'text'), ['text'], `${size} custom range`);
        await page.fill('#zq-custom-start', '2024-03-01');
        await page.click('#zq-custom-end-pick');
        await page.waitForSelector('#zq-date-panel');
        await page.click('#zq-date-panel .zq-date-step[data-shift="-1"]');
        const title = await text(page, '#zq-date-panel .zq-date-title');
        const day = await page.getAttribute('#zq-date-panel .zq-date-day', 'data-date');
        assert.match(day, /^\d{4}-\d{2}-01$/);
        assert.equal(title, `${Number(day.slice(0, 4))}年${Number(day.slice(5, 7))}月`);
        await page.locator('.zq-custom-range').screenshot({ path: path.join(artifactsDir(), `controls-custom-${size}.png`) });
        await page.screenshot({ path: path.join(artifactsDir(), `controls-picker-${size}.png`) });
        await page.click(`#zq-date-panel .zq-date-day[data-date="${day}"]`);
        assert.deepEqual(await page.evaluate(() => ({ end: document.getElementById('zq-custom-end').value,
          panel: !!document.getElementById('zq-date-panel'), range: window.customRange })),
        { end: day, panel: false, range: { start: '2024-03-01', end: day } });

        await page.click('#pro-settings-btn');
        await page.waitForFunction(() => {
          const card = document.querySelector('#pro-settings-modal .pro-ds-card');
          return !!card && getComputedStyle(card).opacity === '1' && !!document.querySelector('#pro-settings-modal .pro-ds-cap');
        });
        assertDrawnByPage((await controlLooks(page)).filter((l) => l.type === 'number'), ['number'], `${size} settings`);
        await page.evaluate(() => document.querySelector('#pro-settings-modal .pro-ds-cap').scrollIntoView({ block: 'center' }));
        await shot('#pro-settings-modal .pro-ds-card', 'settings');
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    }
  });

  test('the margin table sorts by the ticked key in either direction, one key ticked at a time', realOnly, async () => {
    const { context, page, errors } = await open();
    try {
      await generate(page, POOLS, ['sector_margin']);
      await waitState(page, 'deck-mg-table-0', 'done');
      const column = (k) => page.evaluate((k) => Array.from(document.querySelectorAll('#deck-mg-table-0 tbody tr'))
        .map((tr) => tr.cells[k].textContent), k);
      const ticked = () => page.evaluate(() => Array.from(document.querySelectorAll('#deck-mg-0-sortctl input[type="checkbox"]'))
        .filter((b) => b.checked).map((b) => b.id));
      await page.click('#deck-mg-0-cb-vol');
      assert.deepEqual(await ticked(), ['deck-mg-0-cb-vol']);
      const vols = (await column(4)).map(Number);
      assert.deepEqual(vols, vols.slice().sort((a, b) => b - a), 'volatility descending');
      await page.click('#deck-mg-0-cb-vol');
      assert.deepEqual(await ticked(), ['deck-mg-0-cb-vol'], 'unticking the ticked key keeps it');
      await page.check('#deck-mg-0-sortctl input[value="asc"]');
      const up = (await column(4)).map(Number);
      assert.deepEqual(up, up.slice().sort((a, b) => a - b), 'volatility ascending');
      await page.click('#deck-mg-0-cb-bal');
      const balances = (await column(1)).map(Number);
      assert.deepEqual(balances, balances.slice().sort((a, b) => a - b), 'balance ascending');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('the net-value panel of an ETF row marks the split in its window, follows the shares and closes on Escape', realOnly, async () => {
    const { context, page, errors } = await open();
    try {
      await generate(page, [POOLS[0]], ['sector_etf_share']);
      await waitState(page, 'deck-es-table-0', 'done');
      const row = `#deck-es-0-tbl tbody tr[data-code="${BUSIEST.code}"] td:nth-child(3)`;
      await page.click(row, { button: 'right' });
      assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('etf-row-bar')).display), 'block');
      await page.mouse.down({ button: 'left' });
      await page.mouse.up({ button: 'left' });
      await page.mouse.click(5, 5);
      assert.equal(await page.evaluate(() => document.getElementById('etf-row-bar').style.display), 'none', 'a press outside hides the bar');
      await page.click(row, { button: 'right' });
      await page.click('#etf-row-bar-btn');
      await page.waitForFunction(() => {
        const el = document.getElementById('etf-nav-chart-share');
        return el && window.echarts.getInstanceByDom(el);
      });
      assert.equal(await text(page, '#etf-nav-title'), `${BUSIEST.name}（${BUSIEST.code}）`);
      assert.equal(await text(page, '#etf-nav-foot'), '数据覆盖默认近 1 年；净值已按份额拆分还原口径处理；以上为历史统计参考，不构成任何预测或投资建议。');
      const reply = await page.evaluate(async (code) => (await window.apiFetch(`/api/v1/data/etf_nav?code=${code}`)).data, BUSIEST.code);
      const nav = await option(page, 'etf-nav-chart-nav');
      const share = await option(page, 'etf-nav-chart-share');
      const dates = reply.dates.slice(-243);
      assert.deepEqual(nav.x[0], dates);
      assert.deepEqual(nav.series[0].data, reply.nav.slice(-243));
      assert.deepEqual(nav.titles, ['净值（元，拆分还原）']);
      assert.deepEqual(share.titles, ['份额（亿份，拆分还原口径）']);
      const mark = [[dashed(SPLITS[0].date), '拆分 1:2.00']];
      assert.deepEqual(nav.series[0].marks, mark, 'the split in the window, not the older one');
      assert.deepEqual(share.series[0].marks, mark);
      const shares = new Map((await rawTable(page, `etf_share_${POOLS[0]}.csv`)).map((r) => [dashed(r['日期']), Number(r[BUSIEST.code]) / 1e8]));
      assert.deepEqual(share.series[0].data, dates.map((d) => (shares.has(d) ? shares.get(d) : null)));
      await shoot(page, 0, 'sector-etf-nav-panel');
      await page.keyboard.press('Escape');
      const closed = await page.evaluate(() => ({
        shown: document.getElementById('etf-nav-panel').style.display,
        charts: ['etf-nav-chart-nav', 'etf-nav-chart-share'].map((id) => !!window.echarts.getInstanceByDom(document.getElementById(id)))
      }));
      assert.deepEqual(closed, { shown: 'none', charts: [false, false] });
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('two chip cards keep their own pager and tooltip; a pool without ETF industries has an empty ETF pane', realOnly, async () => {
    const { context, page, errors } = await open();
    try {
      const pools = market.pools.filter((p) => p === POOLS[0] || p === POOLS[1] || p === '交通运输');
      await generate(page, pools, ['sector_chip']);
      const list = await cards(page);
      const nOf = (pool) => list.find((c) => c.target === pool).n;
      // The range layer keeps a chart's tooltip off until the chart is
      // double-clicked; the chip tooltip then opens at the pointer.
      const details = async (n) => {
        // The pager clicked before may have scrolled the chart out of view,
        // where a double click at its place would miss it.
        const box = await page.evaluate((n) => {
          const el = document.getElementById(`deck-cp-${n}`);
          el.scrollIntoView({ block: 'start' });
          const r = el.getBoundingClientRect();
          return { x: r.left + r.width / 2, y: r.top + 200 };
        }, n);
        await page.mouse.dblclick(box.x, box.y);
        await page.evaluate((n) => {
          window.echarts.getInstanceByDom(document.getElementById(`deck-cp-${n}`)).dispatchAction({ type: 'showTip', x: 600, y: 200 });
        }, n);
        await page.waitForSelector(`#deck-cp-${n} .chip-tip-link`);
        // Clicked in the page: a pointer on its way to the link would move
        // the tooltip, which follows the pointer over the chart.
        return page.evaluate((n) => {
          document.querySelector(`#deck-cp-${n} .chip-tip-link`).click();
          const el = document.querySelector(`#deck-cp-${n} .chip-tip-details`);
          return { shown: el.style.display, text: el.innerHTML.split('<br>') };
        }, n);
      };
      const a = nOf(POOLS[0]);
      const b = nOf(POOLS[1]);
      await show(page, a);
      await waitState(page, `deck-cp-table-${a}`, 'done');
      await page.click(`#deck-cp-${a}-nx`);
      assert.match(await text(page, `#deck-cp-${a}-pg`), /^第2\//);
      const own = await details(a);
      assert.equal(own.shown, 'block');
      assert.match(own.text[0], new RegExp(`^ETF当日净申赎（${BUSIEST.name}）：(-|-?\\d+\\.\\d\\d 亿份)$`));
      assert.match(own.text[2], /^行业两融余额：\d+\.\d\d 亿$/);
      await show(page, b);
      await waitState(page, `deck-cp-table-${b}`, 'done');
      assert.match(await text(page, `#deck-cp-${b}-pg`), /^第1\//, 'the other card pages itself');
      const other = await details(b);
      const busiest = market.etfRows.filter((r) => r.industry_group === POOLS[1]).sort((x, y) => Number(y.last_amount) - Number(x.last_amount))[0];
      assert.match(other.text[0], new RegExp(`^ETF当日净申赎（${busiest.name}）：`));
      await show(page, a);
      assert.match(await text(page, `#deck-cp-${a}-pg`), /^第2\//, 'the first card kept its page');

      const c = nOf('交通运输');
      await show(page, c);
      await waitState(page, `deck-cp-table-${c}`, 'done');
      const got = await option(page, `deck-cp-${c}`);
      assert.equal(got.titles[3], 'ETF净值（暂无对应ETF）');
      assert.equal(got.series.filter((s) => s.x === 3).length, 0, 'nothing in the ETF pane');
      const none = await details(c);
      assert.deepEqual(none.text.slice(0, 2), ['ETF当日净申赎：-（暂无ETF数据）', 'ETF当前总份额：-']);
      await shoot(page, c, 'sector-sector_chip-no-etf');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('names from the tables go into the ETF table as text, and an ETF without industry shows "-"', realOnly, async () => {
    const { context, page, errors } = await open();
    try {
      const name = '<img src=x onerror="window.__etfNameRan=1">';
      const close = ['industry_group,code,name,last_amount,2026-12-18',
        `半导体,${BUSIEST.code},${BUSIEST.name},21.37,1.5200`, `,000001,${name},0.5,1.0000`].join('\n') + '\n';
      await page.route(/raw_csv\?file=market_etf_close\.csv/, (route) => route.fulfill(tableReply(close)));
      await page.route(/raw_csv\?file=etf_share_\.csv/, (route) => route.fulfill(missing('etf_share_.csv')));
      await page.evaluate(() => { window.findFactor('sector_etf_share').etf_share_map['半导体'] = ['半导体', '']; });
      await generate(page, [POOLS[0]], ['sector_etf_share']);
      await waitState(page, 'deck-es-table-0', 'done');
      const rows = await page.evaluate(() => Array.from(document.querySelectorAll('#deck-es-0-tbl tbody tr'))
        .map((tr) => ({ code: tr.dataset.code, name: tr.dataset.name, cells: Array.from(tr.cells).map((c) => c.textContent) })));
      assert.deepEqual(rows.map((r) => r.code), [BUSIEST.code, '000001']);
      assert.deepEqual(rows[1].cells.slice(0, 3), ['-', '000001', name]);
      assert.equal(rows[1].name, name);
      assert.equal(await page.evaluate(() => document.querySelectorAll('#deck-es-0-tbl img').length), 0);
      assert.equal(await page.evaluate(() => window.__etfNameRan), undefined);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});
