// A first start on the real program: on a data root that holds nothing but a
// stock list, the user names the day-file folder, imports, refreshes the
// pools, chooses what the library shows, computes and sees charts, all from
// the page. Runs only against the real headless host (LV_E2E_DESK); the data
// root and its synthetic market are made here, so the shared market of the
// other tests stays untouched.
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { launchBrowser, startHost, openPage, artifactsDir } = require('./lib/harness');
const { tick, clickGenerate, waitForChart } = require('./lib/workspace_helpers');

const desk = process.env.LV_E2E_DESK;
const opts = { timeout: 240000, skip: desk ? false : 'needs the real headless host (LV_E2E_DESK)' };

let dir;
let market;
let host;
let browser;

function mkmarketPath() {
  return process.env.LV_E2E_MKMARKET || path.join(path.dirname(desk), 'tools', 'mkmarket');
}

before(async () => {
  if (!desk) return;
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lanvue-first-start-'));
  market = path.join(dir, 'market');
  execFileSync(mkmarketPath(), ['--out', market, '--stocks', '300', '--years', '6'], { stdio: 'ignore' });
  const root = path.join(dir, 'root');
  fs.mkdirSync(path.join(root, 'hqdata', 'stock'), { recursive: true });
  fs.copyFileSync(path.join(market, 'stocklist.csv'), path.join(root, 'hqdata', 'stock', 'stocklist.csv'));
  host = await startHost(undefined, { root });
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (host) await host.stop();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

function shot(page, name) {
  return page.screenshot({ path: path.join(artifactsDir(), `first-start-${name}.png`) });
}

async function text(page, selector) {
  return ((await page.textContent(selector)) || '').trim();
}

async function waitText(page, selector, want, timeout = 30000) {
  const pattern = want instanceof RegExp ? want.source : null;
  await page.waitForFunction(({ selector, want, pattern }) => {
    const el = document.querySelector(selector);
    if (!el) return false;
    const t = el.textContent.trim();
    return pattern === null ? t === want : new RegExp(pattern).test(t);
  }, { selector, want: pattern === null ? want : '', pattern }, { timeout });
}

function routeData(page, route) {
  return page.evaluate(async (route) => (await (await fetch('/api/v1' + route)).json()).data, route);
}

// The library boxes of a group, as their ids and whether they can be ticked.
function libraryTargets(page, group) {
  return page.evaluate((group) => Array.from(document.querySelectorAll('#deck-factor-library input.target-checkbox'))
    .filter((b) => b.dataset.group === group).map((b) => ({ id: b.dataset.target, disabled: b.disabled })), group);
}

async function setTicks(page, listId, values) {
  await page.evaluate(({ listId, values }) => {
    document.querySelectorAll(`#${listId} input[type="checkbox"]`).forEach((b) => {
      b.checked = values.includes(b.value);
      b.dispatchEvent(new Event('change', { bubbles: true }));
    });
  }, { listId, values });
}

describe('first start from the page alone', () => {
  test('set the folder, import, refresh the pools, save the lists, compute and see charts', opts, async () => {
    const { context, page, errors } = await openPage(browser);
    const failed = [];
    page.on('requestfailed', (r) => failed.push(r.url()));
    try {
      await page.addInitScript(() => localStorage.setItem('ovn_declaration_seen', '1'));
      await page.goto(host.baseUrl + '/');
      await page.waitForSelector('#pro-download-btn');
      assert.equal(await text(page, '.title-right > :first-child'), '计算最新报表数据');

      // Nothing imported yet: the compute dialog says where to go and will not start.
      await page.click('#pro-download-btn');
      await waitText(page, '#pro-dl-hq', /^行情数据目录异常或为空，请执行：系统设置 → 同步本地行情数据/);
      assert.equal(await page.isDisabled('#pro-dl-start'), true);
      assert.equal(await page.$eval('#pro-dl-hq', (el) => getComputedStyle(el).color), 'rgb(248, 81, 73)');
      await shot(page, '1-compute-empty');
      await page.click('#pro-download-modal .pro-modal-close');

      // The settings panel on the empty root.
      await page.click('#pro-settings-btn');
      await waitText(page, '#pro-ds-hq-state', '本地行情数据目录为空，请先点击「同步本地行情数据」');
      await waitText(page, '#pro-ds-pool-state', '行业池状态：未构建（首次使用请先点击下方按钮刷新行业池和样本股）');
      await waitText(page, '#pro-vipdoc-state', '未自动检测到通达信数据目录');

      // Name the day-file folder by hand.
      const vipdoc = path.join(market, 'vipdoc');
      await page.click('#pro-vipdoc-pick');
      await page.fill('#pro-vipdoc-input', `  ${vipdoc}  `);
      await page.click('#pro-vipdoc-save');
      await waitText(page, '#pro-vipdoc-msg', `行情目录设置成功：${vipdoc}`);
      await waitText(page, '#pro-vipdoc-state', `未自动检测到通达信数据目录；已指定兜底目录：${vipdoc}`);
      assert.equal(await page.isVisible('#pro-vipdoc-row'), false);
      assert.equal(await page.isVisible('#pro-vipdoc-clear'), true);

      // Import from it and follow the import to its end. The harness starts
      // the program with its fund-data synchronisation switched off, so the
      // running hint gives way to the success line once the grace polls are
      // spent.
      await page.click('#pro-tdx-init-btn');
      await page.waitForFunction(() => window.ZQ_SYNC_RUNNING === true || /^同步成功|两融/.test(document.getElementById('pro-tdx-report').textContent));
      const local = await routeData(page, '/compute/hqdata_local');
      assert.match(local.local_date, /^\d{8}$/);
      const localIso = `${local.local_date.slice(0, 4)}-${local.local_date.slice(4, 6)}-${local.local_date.slice(6)}`;
      await waitText(page, '#pro-tdx-report', `同步成功！本地行情最新交易日：${localIso}`, 60000);
      assert.equal(await page.evaluate(() => [window.ZQ_SYNC_RUNNING, window.ZQ_FUND_BG]).then((v) => v.join()), 'false,false');
      await waitText(page, '#pro-ds-hq-state', `本地行情数据截止日期（${localIso}）`);
      assert.equal(await page.isDisabled('#pro-tdx-init-btn'), false);

      // Refresh the pools: the first 15 pools come back ticked.
      await page.click('#pro-refresh-pools-btn');
      await waitText(page, '#pro-pools-report', /^行业池刷新完成（刷新时间 \d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}）$/, 60000);
      await waitText(page, '#pro-ds-pool-state', /^行业池状态：上次刷新 \d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}；$/);
      assert.equal(await page.isDisabled('#pro-refresh-pools-btn'), false);
      const pools = (await routeData(page, '/data/sector_pools')).pools.map((p) => p.name);
      assert.ok(pools.length > 15, `${pools.length} pools`);
      const tickedSectors = await page.$$eval('#pro-ds-sector-list input:checked', (bs) => bs.map((b) => b.value));
      assert.deepEqual(tickedSectors, pools.slice(0, 15));
      await waitText(page, '#pro-ds-sector-count', '已选 15');

      // Choose three sectors (one found through the search box) and two indexes.
      const sectors = [pools[0], pools[1], pools[pools.length - 1]];
      await setTicks(page, 'pro-ds-sector-list', sectors.slice(0, 2));
      await page.fill('#pro-ds-sector-search', sectors[2]);
      const visible = await page.$$eval('#pro-ds-sector-list .pro-ds-item', (rows) => rows.filter((r) => r.style.display !== 'none').map((r) => r.dataset.name));
      assert.ok(visible.length >= 1 && visible.every((n) => n.includes(sectors[2])), visible.join());
      await page.click(`#pro-ds-sector-list .pro-ds-item[data-name="${sectors[2]}"] input`);
      await waitText(page, '#pro-ds-sector-count', '已选 3');
      await page.fill('#pro-ds-sector-max', '5');

      // Over the cap: refused with the count, nothing saved.
      await setTicks(page, 'pro-ds-index-list', ['000300', '399006', '999999', '399001']);
      await page.fill('#pro-ds-index-max', '3');
      await page.click('#pro-ds-save');
      await page.waitForFunction(() => Array.from(document.querySelectorAll('.toast')).some((t) => t.textContent === '指数最多选择 3 个，当前已选 4 个，请先取消勾选部分指数'));
      assert.deepEqual((await routeData(page, '/data/display_settings')).index_whitelist, []);

      await setTicks(page, 'pro-ds-index-list', ['000300', '399006']);
      await page.selectOption('#pro-ds-time-range', '6m');
      await shot(page, '2-settings');
      await Promise.all([page.waitForEvent('load'), page.click('#pro-ds-save')]);

      // After the reload: the settings are stored, the hand-chosen folder kept,
      // and the library shows the whitelisted targets only.
      // The lists are stored in the panel's order.
      const stored = await routeData(page, '/data/display_settings');
      assert.deepEqual({ ...stored, sector_whitelist: [...stored.sector_whitelist].sort(), index_whitelist: [...stored.index_whitelist].sort() }, {
        sector_whitelist: [...sectors].sort(), index_whitelist: ['000300', '399006'], max_sector: 5, max_index: 3,
        default_time_range: '6m', vipdoc_dir: vipdoc
      });
      await page.waitForSelector('#deck-factor-library[data-whitelist-filter="on"]', { state: 'attached' });
      await page.waitForSelector('#deck-factor-library input.target-checkbox');
      const beforeSectors = await libraryTargets(page, 'sector_analysis');
      assert.deepEqual(beforeSectors.map((t) => t.id).sort(), [...sectors].sort());
      const beforeIndexes = await libraryTargets(page, 'core_index');
      assert.deepEqual(beforeIndexes.map((t) => t.id).sort(), ['000300', '399006']);
      assert.ok(beforeIndexes.every((t) => t.disabled), 'nothing computed yet');

      // Compute from the title bar; a second start while it runs is refused
      // and the dialog follows the running job.
      await page.click('#pro-download-btn');
      await waitText(page, '#pro-dl-hq', `本地行情最后交易日：${localIso}`);
      assert.equal(await page.isDisabled('#pro-dl-start'), false);
      const first = page.waitForResponse((r) => r.url().endsWith('/api/v1/compute/start'));
      await page.click('#pro-dl-start');
      assert.equal((await (await first).json()).data.started, true);
      const second = page.waitForResponse((r) => r.url().endsWith('/api/v1/compute/start'));
      await page.evaluate(() => {
        document.querySelector('#pro-download-modal .pro-modal-close').click();
        document.getElementById('pro-download-btn').click();
        document.getElementById('pro-dl-start').click();
      });
      const refused = (await (await second).json()).data;
      assert.equal(refused.started, false);
      assert.equal(refused.message, '计算正在进行中');
      await page.waitForFunction(() => Array.from(document.querySelectorAll('.toast')).some((t) => t.textContent === '计算正在进行中'));

      // Waited for from before the computation ends, so its bound covers the
      // computation as well as the 4 s to the reload.
      const reloaded = page.waitForEvent('load', { timeout: 120000 });
      await waitText(page, '#pro-dl-status', '计算完成，报表数据已更新', 60000);
      const report = await routeData(page, '/compute/report_status');
      assert.equal(await text(page, '#pro-dl-detail'), `最新交易日 ${report.latest_date}`);
      await shot(page, '3-computed');
      await reloaded;

      // The reloaded page: tables ready, no warning, charts for the lists.
      await page.waitForSelector('#deck-factor-library[data-whitelist-filter="on"]', { state: 'attached' });
      await page.waitForFunction(() => Array.from(document.querySelectorAll('#deck-factor-library input.target-checkbox'))
        .some((b) => b.dataset.group === 'core_index' && !b.disabled));
      assert.deepEqual((await libraryTargets(page, 'core_index')).map((t) => t.disabled), [false, false]);
      assert.deepEqual((await libraryTargets(page, 'sector_analysis')).map((t) => t.id).sort(), [...sectors].sort());
      assert.equal(report.exists && report.pools_built, true);

      await tick(page, 'core_index', 'target', '000300');
      await tick(page, 'core_index', 'factor', 'index_heat');
      await tick(page, 'sector_analysis', 'target', sectors[0]);
      await tick(page, 'sector_analysis', 'factor', 'sector_heat');
      await clickGenerate(page);
      await waitForChart(page, 0);
      assert.equal(await page.evaluate(() => window.currentTimeRange), '6m');
      await page.waitForTimeout(3000);
      assert.equal(await page.$('#pro-tip-modal'), null);
      await shot(page, '4-charts');
      assert.deepEqual(errors, []);
      assert.deepEqual(failed, []);
    } finally {
      await context.close();
    }
  });
});
