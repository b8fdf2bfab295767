// The system settings panel in a real browser against the fake service, whose
// job routes each test steers, with the page's clock held by the test: the
// quote sync and its 1 s polling, the 3 s fund-data polling that follows, the
// background re-sync 10 minutes after a failure, the pool refresh, the
// display lists and the hand-chosen data folder. The same panel on the real
// program is driven in ops_flow.test.js.
'use strict';

const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { artifactsDir, usesFake } = require('./lib/harness');
const { DROP, steer, until, quiet, advance, advanceTo, settle, fakeSuite, openHeld } = require('./lib/steer');
const { POOLS } = require('./lib/fake_data');

const opts = { timeout: 180000, skip: usesFake ? false : 'steers the fake service' };

const suite = fakeSuite();

const RED = 'rgb(248, 81, 73)';
const AMBER = 'rgb(210, 153, 34)';
const GREEN = 'rgb(63, 185, 80)';

const FUND_IDLE = { last_error: '', last_full: false, last_success: false, running: false };
const FUND_RUNNING = { ...FUND_IDLE, running: true };
const importRunning = (step, percent, message) => ({ end_at: '', message, percent, running: true, start_at: '2026-12-18 10:00:00', step });
const importDone = (report) => ({
  end_at: '', message: '同步完成，本地最新交易日 20261217', percent: 100, running: false, start_at: '2026-12-18 10:00:00', step: 'done',
  report: { failed: [], fund_bg_full: false, fund_bg_pending: false, local_date: '20261217', message: '同步完成，本地最新交易日 20261217', ...report }
});
const STARTED = { started: true, message: '导入已启动', status: importRunning('index', 3, '同步行情包1') };

// The answers the panel asks for on opening, steered unless a test says otherwise.
function panelRoutes(overrides = {}) {
  const routes = {
    '/api/v1/compute/hqdata_fresh': [{ ready: true, message: '本地行情数据截止日期（2026-12-17）' }],
    '/api/v1/compute/pools_status': [{ built: true, pools_count: 6, updated_at: '2026-12-01 09:30:00' }],
    '/api/v1/tqimport/vipdoc_status': [{ auto_found: false, auto_dir: '', manual_dir: '', manual_valid: false }],
    '/api/v1/funddata/status': [FUND_IDLE],
    '/api/v1/data/index_targets': [{ targets: [{ id: '999999', name: '上证综指' }, { id: '000300', name: '沪深300' }, { id: '000016', name: '上证50' }] }],
    ...overrides
  };
  const steered = {};
  for (const [route, answers] of Object.entries(routes)) steered[route] = steer(suite.host.fake, route, answers);
  return steered;
}

async function openPanel(page) {
  await page.click('#pro-settings-btn');
  await page.waitForSelector('#pro-settings-modal', { state: 'visible' });
  await page.waitForFunction(() => document.getElementById('pro-ds-pool-state').textContent !== '行业池状态：读取中…' &&
    document.querySelector('#pro-ds-index-list .pro-ds-item, #pro-ds-index-list .pro-ds-empty'));
}

function line(page, id) {
  return page.evaluate((id) => {
    const el = document.getElementById(id);
    return { text: el.textContent, color: el.style.color };
  }, id);
}

function waitLine(page, id, text) {
  return page.waitForFunction(({ id, text }) => document.getElementById(id).textContent === text, { id, text });
}

function flags(page) {
  return page.evaluate(() => ({
    sync: window.ZQ_SYNC_RUNNING, fund: window.ZQ_FUND_BG, shown: window.ZQ_FUND_TOAST_SHOWN, expect: window.ZQ_FUND_EXPECT_TOAST,
    syncBtn: !document.getElementById('pro-tdx-init-btn').disabled, poolBtn: !document.getElementById('pro-refresh-pools-btn').disabled,
    busy: document.getElementById('pro-tdx-busy').style.display !== 'none'
  }));
}

// Whether the element lies wholly within the visible part of the panel's
// scrolling body: a message that answers a click must be seen.
function inPanelView(page, id) {
  return page.evaluate((id) => {
    const r = document.getElementById(id).getBoundingClientRect();
    const box = document.querySelector('#pro-settings-modal .pro-ds-body').getBoundingClientRect();
    return r.height > 0 && r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5;
  }, id);
}

function toastShown(page, want) {
  return page.waitForFunction((want) => Array.from(document.querySelectorAll('.toast')).some((t) => t.textContent === want), want);
}

describe('quote sync', () => {
  test('an import is followed every second to its end, then the fund download every 3 s to the completion modal', opts, async () => {
    let fund = FUND_IDLE;
    const routes = panelRoutes({ '/api/v1/funddata/status': [() => fund] });
    const start = steer(suite.host.fake, '/api/v1/tqimport/start', [STARTED]);
    const status = steer(suite.host.fake, '/api/v1/tqimport/status', [
      importRunning('stock', 37, '同步行情包3'), importRunning('etf', 82, '同步行情包4'),
      importDone({ fund_bg_pending: true, fund_bg_full: true })
    ]);
    const fundPolls = routes['/api/v1/funddata/status'];
    const { context, page, errors } = await openHeld(suite);
    try {
      await openPanel(page);
      assert.equal(fundPolls.count, 1, 'the panel looks at the fund data when it opens');
      assert.deepEqual(await line(page, 'pro-ds-hq-state'), { text: '本地行情数据截止日期（2026-12-17）', color: 'rgb(139, 148, 158)' });
      assert.equal((await line(page, 'pro-ds-pool-state')).text, '行业池状态：上次刷新 2026-12-01 09:30:00；');

      await page.click('#pro-tdx-init-btn');
      await until(() => start.count === 1, 'import start');
      assert.equal(suite.host.fake.seen('/api/v1/tqimport/start')[0].method, 'POST');
      await page.waitForFunction(() => window.ZQ_SYNC_RUNNING === true);
      assert.deepEqual(await flags(page), { sync: true, fund: false, shown: false, expect: false, syncBtn: false, poolBtn: false, busy: true });
      assert.equal(await page.textContent('#pro-tdx-busy'), '同步中，请稍候…');

      await advance(page, 999);
      assert.equal(status.count, 0, 'no poll before a second');
      await advanceTo(page, status, 1, 1);
      await waitLine(page, 'pro-tdx-report', '同步行情包3（37%）');
      assert.equal((await line(page, 'pro-tdx-report')).color, AMBER);
      await page.screenshot({ path: path.join(artifactsDir(), 'settings-sync-running.png') });
      await advanceTo(page, status, 2, 1000);
      await waitLine(page, 'pro-tdx-report', '同步行情包4（82%）');

      // The import ends with a first full fund download pending.
      await advanceTo(page, status, 3, 1000);
      const fullHint = '两融和ETF首次下载数据量较大，已转后台续传，约10-20分钟，融资和ETF相关视图会数据不完整。其他视图可正常使用。';
      await waitLine(page, 'pro-tdx-report', fullHint);
      await until(() => fundPolls.count === 2, 'fund poll after the import');
      await until(() => routes['/api/v1/compute/hqdata_fresh'].count === 2, 'quote state again');
      assert.deepEqual(await flags(page), { sync: false, fund: true, shown: false, expect: true, syncBtn: false, poolBtn: true, busy: false });

      // Not yet running: the grace polls keep the hint; then it runs.
      await advanceTo(page, fundPolls, 3, 3000);
      fund = FUND_RUNNING;
      await advance(page, 2999);
      assert.equal(fundPolls.count, 3, 'no fund poll before 3 s');
      await advanceTo(page, fundPolls, 4, 1);
      assert.equal((await line(page, 'pro-tdx-report')).text, fullHint);
      assert.equal((await flags(page)).syncBtn, false);

      fund = { running: false, last_success: true, last_full: true, last_error: '' };
      await advanceTo(page, fundPolls, 5, 3000);
      await waitLine(page, 'pro-tdx-report', '同步成功！本地行情最新交易日：2026-12-17');
      assert.equal((await line(page, 'pro-tdx-report')).color, GREEN);
      await page.waitForSelector('#pro-fund-done-mask', { state: 'visible' });
      assert.equal(await page.textContent('#pro-fund-done-mask .pro-fund-title'), '数据下载完成');
      assert.equal(await page.textContent('#pro-fund-done-mask .pro-fund-body'), '两融和 ETF 数据下载完成，需要点击「计算最新报表数据」生成最新两融图表');
      assert.equal(await page.textContent('#pro-fund-done-mask button'), '知道了');
      await page.screenshot({ path: path.join(artifactsDir(), 'settings-fund-done.png') });
      assert.deepEqual(await flags(page), { sync: false, fund: false, shown: true, expect: true, syncBtn: true, poolBtn: true, busy: false });
      await page.click('#pro-fund-done-mask button');
      assert.equal(await page.isVisible('#pro-fund-done-mask'), false);

      // The round is over: no more polls, and reopening the panel shows no second modal.
      await advance(page, 9000);
      assert.equal(fundPolls.count, 5);
      await page.click('#pro-ds-cancel');
      assert.equal(await page.isVisible('#pro-settings-modal'), false);
      await openPanel(page);
      await until(() => fundPolls.count === 6, 'fund poll on reopening');
      await quiet(page);
      assert.equal(await page.isVisible('#pro-fund-done-mask'), false);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('a failed import retries once in the background 10 minutes later, which marks the sync as running', opts, async () => {
    const routes = panelRoutes();
    const start = steer(suite.host.fake, '/api/v1/tqimport/start', [STARTED]);
    const status = steer(suite.host.fake, '/api/v1/tqimport/status', [
      { end_at: '', message: '个股导入失败：磁盘已满', percent: 0, running: false, start_at: '2026-12-18 10:00:00', step: 'stock_failed' },
      importRunning('stock', 40, '同步行情包3'), importDone({})
    ]);
    const { context, page } = await openHeld(suite);
    try {
      await openPanel(page);
      await page.click('#pro-tdx-init-btn');
      await until(() => start.count === 1, 'import start');
      await advanceTo(page, status, 1, 1000);
      await waitLine(page, 'pro-tdx-report', '同步失败：个股导入失败：磁盘已满，10 分钟后将自动后台补同步');
      assert.equal((await line(page, 'pro-tdx-report')).color, RED);
      assert.deepEqual(await flags(page), { sync: false, fund: false, shown: false, expect: false, syncBtn: true, poolBtn: true, busy: false });
      await quiet(page);
      const fundBefore = routes['/api/v1/funddata/status'].count;
      assert.ok(fundBefore >= 2, 'the fund polling starts after a failure too');

      await advance(page, 599999);
      assert.equal(start.count, 1, 'not before 10 minutes');
      await advanceTo(page, start, 2, 1);
      await page.waitForFunction(() => window.ZQ_SYNC_RUNNING === true);
      assert.equal((await flags(page)).syncBtn, false);
      await advanceTo(page, status, 2, 1000);
      assert.equal((await flags(page)).sync, true);
      await advanceTo(page, status, 3, 1000);
      await page.waitForFunction(() => window.ZQ_SYNC_RUNNING === false);
      const after = await flags(page);
      assert.equal(after.syncBtn, true);
      assert.equal(after.poolBtn, true);
      await until(() => routes['/api/v1/compute/hqdata_fresh'].count === 2, 'quote state after the background sync');
      await until(() => routes['/api/v1/funddata/status'].count > fundBefore, 'fund polling after the background sync');

      // It fires once.
      await advance(page, 1200000);
      assert.equal(start.count, 2);
    } finally {
      await context.close();
    }
  });

  test('a background re-sync that ends done replaces the refused start\'s failure, and the pool state follows it', opts, async () => {
    const unbuilt = { built: false, pools_count: 0, updated_at: '' };
    const built = { built: true, pools_count: 6, updated_at: '2026-12-18 10:05:00' };
    const routes = panelRoutes({ '/api/v1/compute/pools_status': [unbuilt, built] });
    const start = steer(suite.host.fake, '/api/v1/tqimport/start', [
      { started: false, error: '未找到通达信数据目录' }, STARTED
    ]);
    const status = steer(suite.host.fake, '/api/v1/tqimport/status', [importRunning('stock', 40, '同步行情包3'), importDone({})]);
    const { context, page } = await openHeld(suite);
    try {
      await openPanel(page);
      assert.equal((await line(page, 'pro-ds-pool-state')).text, '行业池状态：未构建（首次使用请先点击下方按钮刷新行业池和样本股）');
      await page.click('#pro-tdx-init-btn');
      await waitLine(page, 'pro-tdx-report', '未找到通达信数据目录，10 分钟后将自动后台补同步');
      assert.equal((await line(page, 'pro-tdx-report')).color, RED);

      await advanceTo(page, start, 2, 600000);
      await page.waitForFunction(() => window.ZQ_SYNC_RUNNING === true);
      await advanceTo(page, status, 1, 1000);
      await advanceTo(page, status, 2, 1000);
      await page.waitForFunction(() => window.ZQ_SYNC_RUNNING === false);
      await waitLine(page, 'pro-tdx-report', '同步成功！本地行情最新交易日：2026-12-17');
      assert.equal((await line(page, 'pro-tdx-report')).color, GREEN);
      await waitLine(page, 'pro-ds-pool-state', '行业池状态：上次刷新 2026-12-18 10:05:00；');
      assert.equal(routes['/api/v1/compute/pools_status'].count, 2);
      // The fund round the sync hands over to ends idle and keeps the line.
      await advance(page, 6000);
      assert.equal((await line(page, 'pro-tdx-report')).text, '同步成功！本地行情最新交易日：2026-12-17');
    } finally {
      await context.close();
    }
  });

  test('the pool state line follows a sync that built the pools, without reopening the panel', opts, async () => {
    const routes = panelRoutes({
      '/api/v1/compute/pools_status': [{ built: false, pools_count: 0, updated_at: '' }, { built: true, pools_count: 6, updated_at: '2026-12-18 10:02:00' }]
    });
    steer(suite.host.fake, '/api/v1/tqimport/start', [STARTED]);
    const status = steer(suite.host.fake, '/api/v1/tqimport/status', [importDone({})]);
    const { context, page } = await openHeld(suite);
    try {
      await openPanel(page);
      assert.equal((await line(page, 'pro-ds-pool-state')).color, AMBER);
      await page.click('#pro-tdx-init-btn');
      await advanceTo(page, status, 1, 1000);
      await waitLine(page, 'pro-ds-pool-state', '行业池状态：上次刷新 2026-12-18 10:02:00；');
      assert.equal((await line(page, 'pro-ds-pool-state')).color, 'rgb(139, 148, 158)');
      assert.equal(routes['/api/v1/compute/pools_status'].count, 2);
    } finally {
      await context.close();
    }
  });

  test('a refused start reports why and keeps one background retry, which a manual sync replaces', opts, async () => {
    panelRoutes();
    const cases = [
      { name: 'error envelope', answer: { envelope: { code: 500, message: '内部错误' } }, want: '内部错误，10 分钟后将自动后台补同步' },
      { name: 'no data source', answer: { started: false, error: '未检测到通达信行情数据（TQ 与本地数据文件均不可用）' },
        want: '未检测到通达信行情数据（TQ 与本地数据文件均不可用），10 分钟后将自动后台补同步' },
      { name: 'already running', answer: { started: false, message: '导入正在进行中', status: importRunning('stock', 40, 'x') },
        want: '导入正在进行中，10 分钟后将自动后台补同步' },
      { name: 'no service', answer: DROP, want: '程序服务连接失败，10 分钟后将自动后台补同步' }
    ];
    const { context, page } = await openHeld(suite);
    try {
      await openPanel(page);
      const start = steer(suite.host.fake, '/api/v1/tqimport/start', [cases[0].answer]);
      for (const c of cases) {
        start.set([c.answer]);
        await page.click('#pro-tdx-init-btn');
        await until(() => start.count === 1, c.name);
        await waitLine(page, 'pro-tdx-report', c.want);
        assert.equal((await line(page, 'pro-tdx-report')).color, RED, c.name);
        const f = await flags(page);
        assert.deepEqual([f.sync, f.syncBtn, f.poolBtn, f.busy], [false, true, true, false], c.name);
        // Five minutes pass before the next click: its retry replaces this one.
        await advance(page, 300000);
      }
      assert.equal(start.count, 1, 'no retry has fired: each manual start cancelled the last one');
      start.set([DROP]);
      await advance(page, 299999);
      assert.equal(start.count, 0);
      await advanceTo(page, start, 1, 1);
      await advance(page, 1200000);
      assert.equal(start.count, 1, 'a failed background start is not retried');
    } finally {
      await context.close();
    }
  });

  // 1,200 steps of the clock, each with a round trip to the fake: about 30 s
  // here, over 100 s when every answer comes 60 ms late.
  test('an import that never ends gives up after 600 polls, amber when it answered, red when it did not', { ...opts, timeout: 420000 }, async () => {
    panelRoutes();
    const cases = [
      { name: 'answered', answer: (url, body, n) => importRunning('stock', 40, `第${n}次`), want: '同步超时（10 分钟），已转后台 10 分钟后自动补同步，您可先使用本地已有数据。', color: AMBER },
      { name: 'silent', answer: DROP, want: '同步进度查询失败，已转后台 10 分钟后自动补同步。', color: RED }
    ];
    for (const c of cases) {
      const start = steer(suite.host.fake, '/api/v1/tqimport/start', [STARTED]);
      const status = steer(suite.host.fake, '/api/v1/tqimport/status', [c.answer]);
      const { context, page } = await openHeld(suite);
      try {
        await openPanel(page);
        await page.click('#pro-tdx-init-btn');
        await until(() => start.count === 1, 'start');
        // One poll a second; until the last the sync runs on, showing the
        // answered poll's own message.
        for (let n = 1; n <= 600; n++) {
          await advance(page, 1000);
          assert.equal(status.count, n, `${c.name}: poll ${n}`);
          if (n === 600) break;
          const shown = await page.evaluate(() => ({ sync: window.ZQ_SYNC_RUNNING, text: document.getElementById('pro-tdx-report').textContent }));
          assert.deepEqual(shown, { sync: true, text: c.answer === DROP ? '' : `第${n}次（40%）` }, `${c.name}: after poll ${n}`);
        }
        assert.equal((await line(page, 'pro-tdx-report')).text, c.want, c.name);
        assert.equal((await line(page, 'pro-tdx-report')).color, c.color, c.name);
        assert.equal((await flags(page)).sync, false, c.name);
        await advance(page, 5000);
        assert.equal(status.count, 600, `${c.name}: polling stopped`);
        await advanceTo(page, start, 2, 600000);
      } finally {
        await context.close();
      }
    }
  });
});

describe('fund-data polling', () => {
  test('a fund run the page did not start: running hint and no sync, then the success line and no modal', opts, async () => {
    const routes = panelRoutes({
      '/api/v1/funddata/status': [FUND_RUNNING, FUND_RUNNING, { running: false, last_success: true, last_full: true, last_error: '' }]
    });
    const fund = routes['/api/v1/funddata/status'];
    const { context, page } = await openHeld(suite);
    try {
      await openPanel(page);
      await waitLine(page, 'pro-tdx-report', '两融 / ETF 数据正在后台下载，下载完成前融资与 ETF 相关视图数据不完整，其他视图可正常使用。');
      assert.deepEqual(await flags(page), { sync: false, fund: true, shown: false, expect: false, syncBtn: false, poolBtn: true, busy: false });
      await advanceTo(page, fund, 2, 3000);
      await advanceTo(page, fund, 3, 3000);
      await waitLine(page, 'pro-tdx-report', '同步成功！');
      assert.equal(await page.$('#pro-fund-done-mask'), null);
      assert.deepEqual(await flags(page), { sync: false, fund: false, shown: false, expect: false, syncBtn: true, poolBtn: true, busy: false });
    } finally {
      await context.close();
    }
  });

  test('an unreachable fund status gives up after more than 20 failed polls and frees the buttons', opts, async () => {
    const routes = panelRoutes({ '/api/v1/funddata/status': [FUND_RUNNING, ...Array(21).fill(DROP), FUND_RUNNING] });
    const fund = routes['/api/v1/funddata/status'];
    const { context, page } = await openHeld(suite);
    try {
      await openPanel(page);
      await page.waitForFunction(() => window.ZQ_FUND_BG === true);
      for (let n = 2; n <= 22; n++) {
        await advanceTo(page, fund, n, 3000);
        if (n === 21) {
          assert.equal((await flags(page)).fund, true, 'still trying after 20 failures');
        }
      }
      await waitLine(page, 'pro-tdx-report', '⚠ 无法获取两融 / ETF 后台状态，请稍后重新同步确认');
      const f = await flags(page);
      assert.deepEqual([f.fund, f.syncBtn, f.poolBtn], [false, true, true]);
      await advance(page, 9000);
      assert.equal(fund.count, 22);
    } finally {
      await context.close();
    }
  });

  test('fund failures: the hint with the views they touch, and the failure modal once per round', opts, async () => {
    const routes = panelRoutes({ '/api/v1/funddata/status': [FUND_IDLE] });
    steer(suite.host.fake, '/api/v1/tqimport/start', [STARTED]);
    const status = steer(suite.host.fake, '/api/v1/tqimport/status', [
      importDone({ fund_bg_pending: true, fund_bg_full: true, failed: ['清单生成失败:x', '两融数据抓取失败: 超时'] })
    ]);
    const { context, page } = await openHeld(suite);
    try {
      await openPanel(page);
      routes['/api/v1/funddata/status'].set([{ running: false, last_success: false, last_full: false, last_error: 'ETF 份额抓取失败: 超时' }]);
      await page.click('#pro-tdx-init-btn');
      await advanceTo(page, status, 1, 1000);
      await page.waitForSelector('#pro-fund-done-mask', { state: 'visible' });
      assert.equal(await page.textContent('#pro-fund-done-mask .pro-fund-title'), '同步失败');
      assert.equal(await page.textContent('#pro-fund-done-mask .pro-fund-body'),
        '⚠ 后台抓取未完成：两融数据抓取失败: 超时\n影响范围：仅「融资统计」、「行业融资对比图」；其余视图数据与操作均不受影响，可正常使用。');
      assert.equal(await page.$eval('#pro-fund-done-mask .pro-fund-body', (el) => getComputedStyle(el).whiteSpace), 'pre-line');
      await page.screenshot({ path: path.join(artifactsDir(), 'settings-fund-failed.png') });
      // The fund status then names its own failure; the modal is not shown twice.
      await waitLine(page, 'pro-tdx-report', '⚠ ETF 份额抓取失败: 超时 影响范围：仅「行业ETF份额表」、「行业ETF净值数据表」；其余视图数据与操作均不受影响，可正常使用。');
      assert.equal((await line(page, 'pro-tdx-report')).color, AMBER);
      assert.equal(await page.textContent('#pro-fund-done-mask .pro-fund-body'),
        '⚠ 后台抓取未完成：两融数据抓取失败: 超时\n影响范围：仅「融资统计」、「行业融资对比图」；其余视图数据与操作均不受影响，可正常使用。');
      assert.equal((await flags(page)).fund, false);
    } finally {
      await context.close();
    }
  });
});

describe('pool refresh', () => {
  const POOL_DONE = { end_at: '2026-12-18 11:00:05', message: '行业池刷新完成（刷新时间 2026-12-18 11:00:05）', percent: 100, pools_count: 6,
    running: false, start_at: '2026-12-18 11:00:00', step: 'done', success: true };
  const COMPUTE_DONE = { end_at: '2026-12-18 10:01:00', latest_date: '2026-12-17', message: '计算完成，报表数据已更新', percent: 100,
    running: false, start_at: '2026-12-18 10:00:00', step: 'done', success: true, warnings: null };

  test('a refresh is followed every second to its end; the last computation\'s record is not its outcome', opts, async () => {
    const routes = panelRoutes();
    steer(suite.host.fake, '/api/v1/data/display_settings', [{ sector_whitelist: ['通信'], index_whitelist: [], max_sector: 21, max_index: 8, default_time_range: '1y' }]);
    steer(suite.host.fake, '/api/v1/compute/hqdata_status', [{ ready: true }]);
    const refresh = steer(suite.host.fake, '/api/v1/compute/refresh_pools', [{ started: true, message: '行业池刷新已启动', status: COMPUTE_DONE }]);
    const status = steer(suite.host.fake, '/api/v1/compute/status', [COMPUTE_DONE, { running: true }, { running: true, step: 'pools', percent: 20, message: '刷新数据包2' }, POOL_DONE]);
    const { context, page } = await openHeld(suite);
    try {
      await openPanel(page);
      assert.deepEqual(await page.$$eval('#pro-ds-sector-list input:checked', (bs) => bs.map((b) => b.value)), ['通信']);
      await page.click('#pro-refresh-pools-btn');
      await until(() => refresh.count === 1, 'refresh start');
      assert.equal(suite.host.fake.seen('/api/v1/compute/refresh_pools')[0].method, 'POST');
      const busy = await flags(page);
      assert.deepEqual([busy.syncBtn, busy.poolBtn], [false, false]);
      assert.equal(await page.isVisible('#pro-pools-busy'), true);
      await advance(page, 999);
      assert.equal(status.count, 0);
      await advanceTo(page, status, 1, 1);
      await advanceTo(page, status, 2, 1000);
      await advanceTo(page, status, 3, 1000);
      assert.equal((await line(page, 'pro-pools-report')).text, '', 'the computation that ended before is not this refresh');
      await advanceTo(page, status, 4, 1000);
      await waitLine(page, 'pro-pools-report', POOL_DONE.message);
      assert.equal((await line(page, 'pro-pools-report')).color, GREEN);
      await until(() => routes['/api/v1/compute/pools_status'].count === 2, 'pool state again');
      // Fresh pools: the first 15 (here all six) are ticked again.
      await page.waitForFunction((n) => document.querySelectorAll('#pro-ds-sector-list input:checked').length === n, POOLS.length);
      assert.equal(await page.textContent('#pro-ds-sector-count'), `已选 ${POOLS.length}`);
      const after = await flags(page);
      assert.deepEqual([after.syncBtn, after.poolBtn], [true, true]);
      assert.equal(await page.isVisible('#pro-pools-busy'), false);
    } finally {
      await context.close();
    }
  });

  test('refusals and failures of a refresh end it with their text', opts, async () => {
    panelRoutes();
    const cases = [
      { name: 'computation running', hq: { ready: true }, refresh: { started: false, message: '计算正在进行中', status: { running: true, step: 'index' } },
        want: ['计算正在进行中', AMBER] },
      { name: 'no quotes', hq: { ready: false, error: 'x' }, want: ['行情数据未就绪，请先点击「同步本地行情数据」导入行情', RED], noRefresh: true },
      { name: 'folder check', hq: { ready: true }, refresh: { started: false, error: '行情数据子目录 index\\daily 为空' },
        want: ['刷新失败：行情数据子目录 index\\daily 为空', RED] },
      { name: 'error envelope', hq: { ready: true }, refresh: { envelope: { code: 500, message: '内部错误' } }, want: ['刷新失败：内部错误', RED] },
      { name: 'no service', hq: DROP, want: ['程序服务连接失败，请稍后重试', RED], noRefresh: true },
      { name: 'job failed', hq: { ready: true }, refresh: { started: true, status: { running: true } },
        statuses: [{ running: false, success: false, step: 'pools', message: '刷新行业池失败: 股票列表为空' }], want: ['刷新失败：刷新行业池失败: 股票列表为空', RED] }
    ];
    const { context, page } = await openHeld(suite);
    try {
      await openPanel(page);
      for (const c of cases) {
        steer(suite.host.fake, '/api/v1/compute/hqdata_status', [c.hq]);
        const refresh = steer(suite.host.fake, '/api/v1/compute/refresh_pools', [c.refresh || {}]);
        const status = steer(suite.host.fake, '/api/v1/compute/status', c.statuses || [{}]);
        await page.click('#pro-refresh-pools-btn');
        if (c.statuses) await advanceTo(page, status, 1, 1000);
        await waitLine(page, 'pro-pools-report', c.want[0]);
        assert.equal((await line(page, 'pro-pools-report')).color, c.want[1], c.name);
        assert.equal(refresh.count, c.noRefresh ? 0 : 1, c.name);
        const f = await flags(page);
        assert.deepEqual([f.syncBtn, f.poolBtn, await page.isVisible('#pro-pools-busy')], [true, true, false], c.name);
        await advance(page, 3000);
        assert.equal(status.count, c.statuses ? 1 : 0, `${c.name}: polls`);
      }
    } finally {
      await context.close();
    }
  });
});

describe('display lists', () => {
  const manyPools = Array.from({ length: 25 }, (_, i) => ({ rank: i + 1, code: `8813${String(i).padStart(2, '0')}`, name: `行业${i}`, type: 'original' }));

  test('opening fills caps, range and lists from the settings, or their defaults', opts, async () => {
    const targets = [{ id: '999999', name: '上证综指' }, { id: '000300', name: '沪深300' }, { id: '000016', name: '上证50' }, { id: '399006', name: '创业板指' }];
    const cases = [
      { name: 'stored', settings: { sector_whitelist: ['行业3', '行业9'], index_whitelist: ['000016'], max_sector: 31, max_index: 5, default_time_range: '3y' },
        want: { sectorMax: '21', indexMax: '5', range: '3y', sectors: ['行业3', '行业9'], indexes: ['000016'] } },
      { name: 'empty lists, unknown range', settings: { sector_whitelist: [], index_whitelist: [], max_sector: 0, max_index: 9, default_time_range: 'zz' },
        want: { sectorMax: '21', indexMax: '8', range: '1y', sectors: manyPools.slice(0, 15).map((p) => p.name), indexes: ['999999', '000300', '399006'] } },
      { name: 'no settings', settings: DROP,
        want: { sectorMax: '21', indexMax: '8', range: '1y', sectors: manyPools.slice(0, 15).map((p) => p.name), indexes: ['999999', '000300', '399006'] } }
    ];
    for (const c of cases) {
      panelRoutes({ '/api/v1/data/index_targets': [{ targets }] });
      steer(suite.host.fake, '/api/v1/data/sector_pools', [{ count: manyPools.length, pools: manyPools }]);
      const { context, page } = await openHeld(suite);
      try {
        steer(suite.host.fake, '/api/v1/data/display_settings', [c.settings]);
        await openPanel(page);
        await page.waitForFunction(() => document.querySelectorAll('#pro-ds-sector-list .pro-ds-item').length === 25);
        const got = await page.evaluate(() => ({
          sectorMax: document.getElementById('pro-ds-sector-max').value,
          indexMax: document.getElementById('pro-ds-index-max').value,
          range: document.getElementById('pro-ds-time-range').value,
          sectors: Array.from(document.querySelectorAll('#pro-ds-sector-list input:checked')).map((b) => b.value),
          indexes: Array.from(document.querySelectorAll('#pro-ds-index-list input:checked')).map((b) => b.value)
        }));
        assert.deepEqual(got, c.want, c.name);
        assert.equal(await page.textContent('#pro-ds-sector-count'), `已选 ${c.want.sectors.length}`, c.name);
        assert.equal(await page.textContent('#pro-ds-index-count'), `已选 ${c.want.indexes.length}`, c.name);
      } finally {
        await context.close();
      }
    }
  });

  test('empty and failed lists say so; the search hides what does not match', opts, async () => {
    const cases = [
      { pools: { count: 0, pools: [] }, targets: { targets: [] },
        want: ['暂无行业数据（请先点击「刷新行业池和样本股」生成行业清单）', '暂无指数数据（请先点击「同步本地行情数据」生成指数清单）'] },
      { pools: DROP, targets: { envelope: { code: 500, message: 'x' } }, want: ['行业列表加载失败', '指数列表加载失败'] }
    ];
    for (const c of cases) {
      const { context, page } = await openHeld(suite);
      try {
        panelRoutes({ '/api/v1/data/index_targets': [c.targets] });
        steer(suite.host.fake, '/api/v1/data/sector_pools', [c.pools]);
        await openPanel(page);
        await page.waitForFunction(() => document.querySelector('#pro-ds-sector-list .pro-ds-empty'));
        assert.equal(await page.textContent('#pro-ds-sector-list'), c.want[0]);
        assert.equal(await page.textContent('#pro-ds-index-list'), c.want[1]);
      } finally {
        await context.close();
      }
    }

    const { context, page } = await openHeld(suite);
    try {
      panelRoutes();
      steer(suite.host.fake, '/api/v1/data/sector_pools', [{ count: manyPools.length, pools: manyPools }]);
      await openPanel(page);
      await page.waitForFunction(() => document.querySelectorAll('#pro-ds-sector-list .pro-ds-item').length === 25);
      await page.fill('#pro-ds-sector-search', '  行业1 ');
      const visible = await page.$$eval('#pro-ds-sector-list .pro-ds-item', (rows) => rows.filter((r) => r.style.display !== 'none').map((r) => r.dataset.name));
      assert.deepEqual(visible, manyPools.map((p) => p.name).filter((n) => n.includes('行业1')));
      await page.click('#pro-ds-sector-list .pro-ds-item[data-name="行业19"] input');
      assert.equal(await page.textContent('#pro-ds-sector-count'), '已选 16');
      await page.fill('#pro-ds-sector-search', '');
      assert.equal(await page.$$eval('#pro-ds-sector-list .pro-ds-item', (rows) => rows.filter((r) => r.style.display !== 'none').length), 25);
      await page.screenshot({ path: path.join(artifactsDir(), 'settings-lists.png') });
    } finally {
      await context.close();
    }
  });

  test('saving checks the caps, sends only the edited keys and reloads; its failures are shown', opts, async () => {
    panelRoutes();
    steer(suite.host.fake, '/api/v1/data/sector_pools', [{ count: manyPools.length, pools: manyPools }]);
    const save = steer(suite.host.fake, '/api/v1/data/display_settings/save', [{ saved: true }]);
    const { context, page } = await openHeld(suite);
    const tickOnly = (listId, values) => page.evaluate(({ listId, values }) => {
      document.querySelectorAll(`#${listId} input`).forEach((b) => { b.checked = values.includes(b.value); });
      document.getElementById(listId).dispatchEvent(new Event('change', { bubbles: true }));
    }, { listId, values });
    try {
      await openPanel(page);
      await page.waitForFunction(() => document.querySelectorAll('#pro-ds-sector-list .pro-ds-item').length === 25);

      await tickOnly('pro-ds-sector-list', manyPools.slice(0, 22).map((p) => p.name));
      await page.click('#pro-ds-save');
      await toastShown(page, '行业最多选择 21 个，当前已选 22 个，请先取消勾选部分行业');
      await tickOnly('pro-ds-sector-list', ['行业1', '行业2', '行业3']);
      await page.fill('#pro-ds-sector-max', '2');
      await page.click('#pro-ds-save');
      await toastShown(page, '行业最多选择 2 个，当前已选 3 个，请先取消勾选部分行业');
      await page.fill('#pro-ds-sector-max', '');
      await tickOnly('pro-ds-index-list', ['999999', '000300']);
      await page.fill('#pro-ds-index-max', '0');
      await page.click('#pro-ds-save');
      await toastShown(page, '指数最多选择 1 个，当前已选 2 个，请先取消勾选部分指数');
      await quiet(page);
      assert.equal(save.count, 0, 'nothing saved over a cap');

      save.set([{ envelope: { code: 400, message: '参数错误' } }, { envelope: { code: 500 } }, DROP, { saved: true }]);
      await page.fill('#pro-ds-index-max', '99');
      await page.selectOption('#pro-ds-time-range', '2y');
      for (const want of ['保存失败：参数错误', '保存失败：未知错误', '保存失败：无法连接本地服务']) {
        await page.click('#pro-ds-save');
        await toastShown(page, want);
      }
      const reloaded = page.waitForEvent('load');
      await page.click('#pro-ds-save');
      await reloaded;
      const sent = suite.host.fake.seen('/api/v1/data/display_settings/save');
      assert.equal(sent.length, 4);
      assert.ok(sent.every((r) => r.method === 'POST'));
      const posted = JSON.parse(new URLSearchParams(sent[3].query).get('s'));
      assert.deepEqual(Object.keys(posted), ['sector_whitelist', 'index_whitelist', 'max_sector', 'max_index', 'default_time_range']);
      assert.deepEqual(posted, { sector_whitelist: ['行业1', '行业2', '行业3'], index_whitelist: ['999999', '000300'], max_sector: 21, max_index: 8, default_time_range: '2y' });
    } finally {
      await context.close();
    }
  });

  test('the panel closes from its cross, its cancel button and a click beside the card', opts, async () => {
    panelRoutes();
    const { context, page } = await openHeld(suite);
    try {
      for (const how of ['#pro-ds-card .pro-modal-close', '#pro-ds-cancel', 'beside']) {
        await openPanel(page);
        const box = await page.$eval('#pro-ds-card', (el) => ({ left: el.offsetLeft, width: el.offsetWidth, top: el.offsetTop,
          bottom: el.offsetParent.clientHeight - el.offsetTop - el.offsetHeight }));
        assert.deepEqual(box, { left: 48, width: 500, top: 56, bottom: 70 });
        if (how === 'beside') await page.mouse.click(900, 400);
        else await page.click(how);
        assert.equal(await page.isVisible('#pro-settings-modal'), false, how);
      }
      await openPanel(page);
      await page.mouse.click(300, 300);
      assert.equal(await page.isVisible('#pro-settings-modal'), true, 'a click on the card keeps it');
    } finally {
      await context.close();
    }
  });
});

describe('hand-chosen data folder and texts', () => {
  test('the folder is checked and saved, cleared, and every outcome is reported', opts, async () => {
    const routes = panelRoutes({
      '/api/v1/tqimport/vipdoc_status': [{ auto_found: true, auto_dir: 'D:\\new_tdx64\\vipdoc', manual_dir: 'E:\\tdx', manual_valid: false }]
    });
    const { context, page } = await openHeld(suite);
    try {
      await openPanel(page);
      await waitLine(page, 'pro-vipdoc-state', '自动检测：D:\\new_tdx64\\vipdoc；已指定兜底目录：E:\\tdx（无效）');
      assert.equal(await page.isVisible('#pro-vipdoc-clear'), true);
      assert.equal(await page.isVisible('#pro-vipdoc-row'), false);
      await page.click('#pro-vipdoc-pick');
      assert.equal(await page.isVisible('#pro-vipdoc-row'), true);
      assert.equal(await page.getAttribute('#pro-vipdoc-input', 'placeholder'), '粘贴通达信安装目录或 vipdoc 目录路径（例如 C:\\new_tdx64）');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'pro-vipdoc-input');
      assert.equal((await line(page, 'pro-vipdoc-state')).text, '请输入通达信目录路径（安装根目录或 vipdoc 目录均可），点击「检测并保存」验证');

      const set = steer(suite.host.fake, '/api/v1/tqimport/vipdoc_set', [{}]);
      await page.fill('#pro-vipdoc-input', '   ');
      await page.click('#pro-vipdoc-save');
      assert.deepEqual(await line(page, 'pro-vipdoc-msg'), { text: '请输入目录路径', color: RED });
      assert.equal(await inPanelView(page, 'pro-vipdoc-msg'), true, 'the message is in sight');
      assert.equal(set.count, 0);

      const dir = 'C:\\Program Files\\tdx & co #1';
      const cases = [
        { answer: { saved: false, valid: false, error: '您指定的目录无行情数据（未找到通达信 vipdoc 目录）' }, want: ['您指定的目录无行情数据（未找到通达信 vipdoc 目录）', RED] },
        { answer: { saved: false, valid: false, error: '' }, want: ['您指定的目录无行情数据', RED] },
        { answer: { saved: false, valid: true, error: '保存失败: 权限不足' }, want: ['保存失败：保存失败: 权限不足', RED] },
        { answer: DROP, want: ['保存失败：服务未响应', RED] },
        { answer: { saved: true, valid: true, error: '' }, want: [`行情目录设置成功：${dir}`, GREEN], closes: true }
      ];
      for (const c of cases) {
        set.set([c.answer]);
        const before = routes['/api/v1/tqimport/vipdoc_status'].count;
        await page.fill('#pro-vipdoc-input', ` ${dir} `);
        await page.click('#pro-vipdoc-save');
        await waitLine(page, 'pro-vipdoc-msg', c.want[0]);
        assert.equal((await line(page, 'pro-vipdoc-msg')).color, c.want[1]);
        assert.equal(await inPanelView(page, 'pro-vipdoc-msg'), true, `${c.want[0]}: the message is in sight`);
        if (c === cases[0]) await page.screenshot({ path: path.join(artifactsDir(), 'settings_folder_message.png') });
        assert.equal(await page.isDisabled('#pro-vipdoc-save'), false);
        assert.equal(await page.isVisible('#pro-vipdoc-row'), !c.closes, c.want[0]);
        if (c.closes) await until(() => routes['/api/v1/tqimport/vipdoc_status'].count === before + 1, 'state again');
      }
      const sent = suite.host.fake.seen('/api/v1/tqimport/vipdoc_set');
      assert.ok(sent.every((r) => r.method === 'POST' && new URLSearchParams(r.query).get('dir') === dir));

      const clear = steer(suite.host.fake, '/api/v1/tqimport/vipdoc_clear', [DROP, { cleared: true, error: '' }]);
      routes['/api/v1/tqimport/vipdoc_status'].set([{ auto_found: false, auto_dir: '', manual_dir: '', manual_valid: false }]);
      await page.click('#pro-vipdoc-clear');
      await waitLine(page, 'pro-vipdoc-msg', '清除失败：服务未响应');
      assert.equal(await inPanelView(page, 'pro-vipdoc-msg'), true, 'the failed clear is in sight');
      await page.click('#pro-vipdoc-clear');
      await waitLine(page, 'pro-vipdoc-state', '未自动检测到通达信数据目录');
      assert.equal(clear.count, 2);
      assert.equal(suite.host.fake.seen('/api/v1/tqimport/vipdoc_clear')[1].method, 'POST');
      assert.equal(await page.isVisible('#pro-vipdoc-clear'), false);
    } finally {
      await context.close();
    }
  });

  test('texts from the service and the settings go into the panel as text', opts, async () => {
    const markup = '<img src=x onerror="window.__hit=1"><b>粗</b>';
    panelRoutes({
      '/api/v1/compute/hqdata_fresh': [{ ready: false, message: `本地行情${markup}` }],
      '/api/v1/tqimport/vipdoc_status': [{ auto_found: false, auto_dir: '', manual_dir: markup, manual_valid: true }],
      '/api/v1/data/index_targets': [{ targets: [{ id: markup, name: markup }] }],
      '/api/v1/compute/pools_status': [{ built: true, updated_at: markup }]
    });
    steer(suite.host.fake, '/api/v1/data/sector_pools', [{ count: 1, pools: [{ rank: 1, code: 'x', name: markup }] }]);
    const { context, page } = await openHeld(suite);
    try {
      await openPanel(page);
      await waitLine(page, 'pro-vipdoc-state', `未自动检测到通达信数据目录；已指定兜底目录：${markup}`);
      await page.waitForSelector('#pro-ds-sector-list .pro-ds-item');
      assert.deepEqual(await line(page, 'pro-ds-hq-state'), { text: `本地行情${markup}`, color: RED });
      assert.equal((await line(page, 'pro-ds-pool-state')).text, `行业池状态：上次刷新 ${markup}；`);
      assert.equal(await page.textContent('#pro-ds-sector-list .pro-ds-item'), markup);
      assert.equal(await page.textContent('#pro-ds-index-list .pro-ds-item'), markup);
      assert.equal(await page.$$eval('#pro-settings-modal img, #pro-settings-modal b', (els) => els.length), 0);
      await settle();
      assert.equal(await page.evaluate(() => window.__hit), undefined);
    } finally {
      await context.close();
    }
  });
});
