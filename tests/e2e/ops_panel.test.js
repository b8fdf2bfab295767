// The operations panel in a real browser against the fake service, whose job
// routes each test steers, with the page's clock held by the test: the
// compute dialog and its 800 ms polling, the readiness check, the guard on
// the generate button, the sidebar and navigation state and the whitelist
// filter. The same flow on the real program is in ops_flow.test.js.
'use strict';

const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { artifactsDir, usesFake } = require('./lib/harness');
const { tick, clickGenerate, waitForChart } = require('./lib/workspace_helpers');
const { DROP, steer, until, advance, advanceTo, settle, fakeSuite, openHeld } = require('./lib/steer');
const { INDEXES } = require('./lib/fake_data');

const opts = { timeout: 120000, skip: usesFake ? false : 'steers the fake service' };
const DEFAULT_INDEXES = ['399001', '999999', '000300', '399006', '000688', '000685', '000991', '000992'];

const suite = fakeSuite();

function text(page, selector) {
  return page.$eval(selector, (el) => el.textContent.trim());
}

function waitText(page, selector, want) {
  return page.waitForFunction(({ selector, want }) => {
    const el = document.querySelector(selector);
    return !!el && el.textContent.trim() === want;
  }, { selector, want });
}

function toastShown(page, want) {
  return page.waitForFunction((want) => Array.from(document.querySelectorAll('.toast')).some((t) => t.textContent === want), want);
}

async function dialog(page) {
  return page.evaluate(() => {
    const t = (id) => document.getElementById(id).textContent.trim();
    return { status: t('pro-dl-status'), sub: t('pro-dl-sub'), detail: t('pro-dl-detail'), elapsed: t('pro-dl-elapsed') };
  });
}

async function openDialogAndStart(page) {
  await page.click('#pro-download-btn');
  await page.waitForFunction(() => document.getElementById('pro-dl-hq').textContent !== '读取中…');
  await page.click('#pro-dl-start');
}

const OLD_DONE = {
  end_at: '2026-12-18 09:00:01', message: '行业池刷新完成（刷新时间 2026-12-18 09:00:01）', percent: 100, pools_count: 42,
  running: false, start_at: '2026-12-18 09:00:00', step: 'done', success: true
};
const running = (step, percent, message) => ({ end_at: '', message, percent, running: true, start_at: '2026-12-18 10:00:00', step });
const DONE = {
  end_at: '2026-12-18 10:01:00', latest_date: '2026-12-17', message: '计算完成，报表数据已更新', percent: 100,
  running: false, start_at: '2026-12-18 10:00:00', step: 'done', success: true, warnings: null
};

describe('compute dialog', () => {
  test('the quote state decides the confirm pane: red hint and no start, the local date, or its failure', opts, async () => {
    const hq = steer(suite.host.fake, '/api/v1/compute/hqdata_status', [{ ready: false, error: 'x' }]);
    const local = steer(suite.host.fake, '/api/v1/compute/hqdata_local', [{ message: '本地行情最后交易日：2026-12-17' }]);
    const { context, page, errors } = await openHeld(suite);
    try {
      await page.click('#pro-download-btn');
      assert.equal(await text(page, '.pro-dl-card .pro-modal-title'), '计算最新报表数据');
      assert.equal(await text(page, '.pro-dl-note'), '计算耗时1-3分钟，请耐心等待。');
      await waitText(page, '#pro-dl-hq', '行情数据目录异常或为空，请执行：系统设置 → 同步本地行情数据；详情见：帮助中心 → 「使用手册」');
      assert.equal(await page.isDisabled('#pro-dl-start'), true);
      assert.equal(await page.$eval('#pro-dl-hq', (el) => el.style.color), 'rgb(248, 81, 73)');
      assert.equal(local.count, 0);
      // The link opens the help window on its manual, over the dialog.
      await page.click('#pro-dl-hq a');
      assert.equal(await page.getAttribute('#lanvue-help-modal .zqh-tab.zqh-active', 'data-tab'), 'manual');
      await page.keyboard.press('Escape');
      assert.equal(await page.$('#lanvue-help-modal'), null);

      const cases = [
        { hq: { ready: true }, local: { message: '本地行情最后交易日：2026-12-17' }, want: '本地行情最后交易日：2026-12-17' },
        { hq: { ready: true }, local: { message: '' }, want: '本地暂无行情数据' },
        { hq: { ready: true }, local: DROP, want: '无法读取本地行情状态，可点击「开始计算」直接执行' },
        { hq: DROP, local: { message: 'never asked' }, want: '读取中…' }
      ];
      for (const c of cases) {
        hq.set([c.hq]);
        local.set([c.local]);
        await page.click('#pro-download-modal .pro-modal-close');
        assert.equal(await page.isVisible('#pro-download-modal'), false);
        await page.click('#pro-download-btn');
        await until(() => hq.count === 1, 'quote check');
        if (c.hq !== DROP) await waitText(page, '#pro-dl-hq', c.want);
        else await settle();
        assert.equal(await text(page, '#pro-dl-hq'), c.want, c.want);
        assert.equal(await page.isDisabled('#pro-dl-start'), false, c.want);
      }
      assert.equal(errors.filter((e) => !e.includes('Failed to load resource')).length, 0, errors.join('\n'));
    } finally {
      await context.close();
    }
  });

  test('polls every 800 ms, never takes the earlier job\'s record for its outcome, and keeps a warning until it is closed', opts, async () => {
    steer(suite.host.fake, '/api/v1/compute/hqdata_status', [{ ready: true }]);
    steer(suite.host.fake, '/api/v1/compute/hqdata_local', [{ message: '本地行情最后交易日：2026-12-17' }]);
    const start = steer(suite.host.fake, '/api/v1/compute/start', [{ started: true, message: '计算已启动', status: OLD_DONE }]);
    // The engine words its warnings itself and may list one twice: the
    // dialog says it once.
    const missing = '读取北证50(899050)数据失败: open /data/hqdata/index/daily/BJ#899050.txt: ';
    const status = steer(suite.host.fake, '/api/v1/compute/status', [
      OLD_DONE, OLD_DONE, running('pools', 5, '计算数据包2'), running('index', 40, '计算数据包3'),
      { ...DONE, warnings: [missing + '文件不存在', '资金表缺失', missing + '文件不存在 '] }
    ]);
    const warned = `计算完成，但有数据警告：${missing}文件不存在；资金表缺失`;
    const { context, page, errors } = await openHeld(suite);
    try {
      await openDialogAndStart(page);
      await until(() => start.count === 1, 'compute start');
      assert.deepEqual(await dialog(page), { status: '正在启动本地计算引擎…', sub: '准备中…', detail: '正在准备计算环境…', elapsed: '已耗时 0 秒' });
      assert.equal(suite.host.fake.seen('/api/v1/compute/start')[0].method, 'POST');

      await advance(page, 799);
      assert.equal(status.count, 0, 'no poll before 800 ms');
      await advanceTo(page, status, 1, 1);
      await advanceTo(page, status, 2, 800);
      await settle();
      // Two polls still read the pool refresh that ended before: no outcome yet.
      assert.equal((await dialog(page)).status, '正在启动本地计算引擎…');

      await advanceTo(page, status, 3, 800);
      await waitText(page, '#pro-dl-status', '计算数据包2');
      await advanceTo(page, status, 4, 800);
      await waitText(page, '#pro-dl-status', '计算数据包3');
      await advanceTo(page, status, 5, 800);
      await waitText(page, '#pro-dl-status', warned);
      // At the done record the bar is full and the step line says so, not
      // "准备中…"; the warning stands in amber, not in the success colour.
      const done = { status: warned, sub: '已完成', detail: '最新交易日 2026-12-17', elapsed: '已耗时 4 秒' };
      assert.deepEqual(await dialog(page), done);
      assert.equal(await page.$eval('#pro-dl-status', (el) => getComputedStyle(el).color), 'rgb(210, 153, 34)');
      assert.equal(await page.$eval('#pro-dl-bar', (el) => parseFloat(el.style.width)), 100);
      await page.screenshot({ path: path.join(artifactsDir(), 'ops_compute_done.png') });

      // Polling has stopped, the time taken stands still, and the page does
      // not reload over the warning, however long it stands.
      await page.evaluate(() => { window.__samePage = true; });
      await page.clock.runFor(60000);
      await settle();
      assert.equal(status.count, 5);
      assert.deepEqual(await dialog(page), done);
      assert.equal(await page.isVisible('#pro-download-modal'), true);
      assert.equal(await page.evaluate(() => window.__samePage), true);
      // Closing it reloads the page, so that the views read the new tables.
      const reloaded = page.waitForEvent('load');
      await page.click('#pro-download-modal .pro-modal-close');
      await reloaded;
      assert.equal(await page.evaluate(() => window.__samePage), undefined);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('a run without warnings ends in green and reloads 4 s after done; one with warnings comes back into sight', opts, async () => {
    steer(suite.host.fake, '/api/v1/compute/hqdata_status', [{ ready: true }]);
    const cases = [
      { name: 'clean', done: DONE, hide: false },
      { name: 'an empty warning list', done: { ...DONE, warnings: [] }, hide: true },
      { name: 'warned while closed', done: { ...DONE, warnings: ['读取北证50(899050)数据失败: 未找到指数文件: 899050'] }, hide: true },
      // Opened again meanwhile, the dialog stands at its start pane; the
      // warning must not go into the pane hidden behind it.
      { name: 'warned while opened again', done: { ...DONE, warnings: ['读取北证50(899050)数据失败: 未找到指数文件: 899050'] },
        hide: true, reopen: true }
    ];
    for (const c of cases) {
      steer(suite.host.fake, '/api/v1/compute/start', [{ started: true, status: OLD_DONE }]);
      const status = steer(suite.host.fake, '/api/v1/compute/status', [running('index', 40, '计算数据包3'), c.done]);
      const { context, page, errors } = await openHeld(suite);
      try {
        await openDialogAndStart(page);
        await advanceTo(page, status, 1, 800);
        await waitText(page, '#pro-dl-status', '计算数据包3');
        // Closed while it runs: the cross only hides the dialog.
        if (c.hide) await page.click('#pro-download-modal .pro-modal-close');
        if (c.reopen) {
          await page.click('#pro-download-btn');
          await page.waitForFunction(() => document.getElementById('pro-dl-hq').textContent !== '读取中…');
          assert.equal(await page.isVisible('#pro-dl-confirm'), true, `${c.name}: the start pane`);
        }
        await advanceTo(page, status, 2, 800);
        await settle();
        const d = await dialog(page);
        assert.equal(d.sub, '已完成', c.name);
        assert.equal(d.elapsed, '已耗时 1 秒', c.name);
        const color = await page.$eval('#pro-dl-status', (el) => getComputedStyle(el).color);
        await page.evaluate(() => { window.__samePage = true; });
        if (c.done.warnings && c.done.warnings.length) {
          assert.equal(d.status, '计算完成，但有数据警告：' + c.done.warnings[0], c.name);
          assert.equal(color, 'rgb(210, 153, 34)', c.name);
          assert.equal(await page.isVisible('#pro-download-modal'), true, `${c.name}: in sight again`);
          assert.equal(await page.isVisible('#pro-dl-status'), true, `${c.name}: the warning in sight`);
          assert.equal(await page.isVisible('#pro-dl-confirm'), false, `${c.name}: no start pane beside it`);
          await page.clock.runFor(10000);
          await settle();
          assert.equal(await page.evaluate(() => window.__samePage), true, `${c.name}: no reload`);
          assert.equal((await dialog(page)).elapsed, '已耗时 1 秒', `${c.name}: the time stands`);
        } else {
          assert.equal(d.status, '计算完成，报表数据已更新', c.name);
          assert.equal(color, 'rgb(63, 185, 80)', c.name);
          assert.equal(await page.isVisible('#pro-download-modal'), !c.hide, `${c.name}: shown as it was`);
          await page.clock.runFor(3999);
          await settle();
          assert.equal(await page.evaluate(() => window.__samePage), true, `${c.name}: not yet`);
          assert.equal((await dialog(page)).elapsed, '已耗时 1 秒', `${c.name}: the time stands`);
          const reloaded = page.waitForEvent('load');
          await page.clock.runFor(1);
          await reloaded;
          assert.equal(await page.evaluate(() => window.__samePage), undefined, c.name);
        }
        assert.deepEqual(errors, [], c.name);
      } finally {
        await context.close();
      }
    }
  });

  test('a start the service refuses: a running computation is followed, any other refusal is shown', opts, async () => {
    steer(suite.host.fake, '/api/v1/compute/hqdata_status', [{ ready: true }]);
    const cases = [
      { name: 'computation running', reply: { started: false, message: '计算正在进行中', status: running('sector', 50, '计算数据包4') },
        toast: '计算正在进行中', statuses: [running('sector', 55, '计算数据包4'), DONE], after: ['计算数据包4', '计算完成，报表数据已更新'] },
      { name: 'import running', reply: { started: false, message: '行情同步进行中，请稍候', status: { running: true, step: 'stock', percent: 40 } },
        statuses: [DONE], shown: { status: '计算失败', detail: '行情同步进行中，请稍候' } }
    ];
    for (const c of cases) {
      steer(suite.host.fake, '/api/v1/compute/start', [c.reply]);
      const status = steer(suite.host.fake, '/api/v1/compute/status', c.statuses);
      const { context, page } = await openHeld(suite);
      try {
        await openDialogAndStart(page);
        if (c.toast) {
          await toastShown(page, c.toast);
          for (let i = 0; i < c.after.length; i++) {
            await advanceTo(page, status, i + 1, 800);
            await waitText(page, '#pro-dl-status', c.after[i]);
          }
        } else {
          await waitText(page, '#pro-dl-status', c.shown.status);
          assert.equal(await text(page, '#pro-dl-detail'), c.shown.detail, c.name);
          await page.clock.runFor(2400);
          await settle();
          assert.equal(status.count, 0, `${c.name}: nothing to follow`);
        }
      } finally {
        await context.close();
      }
    }
  });

  test('start failures and a failed job end in the error phase without a reload', opts, async () => {
    steer(suite.host.fake, '/api/v1/compute/hqdata_status', [{ ready: true }]);
    const failedJob = { running: false, success: false, step: 'index', percent: 0, message: '计算失败: 指数类数据生成失败: 读取失败',
      start_at: '2026-12-18 10:00:00', end_at: '2026-12-18 10:00:02' };
    const cases = [
      { name: 'error envelope', start: { envelope: { code: 500, message: '内部错误' } }, want: ['计算失败', '内部错误'] },
      { name: 'error envelope without text', start: { envelope: { code: 500 } }, want: ['计算失败', '启动失败'] },
      { name: 'folder error', start: { started: false, error: '报表数据目录重建失败：权限不足' }, want: ['计算失败', '报表数据目录重建失败：权限不足'] },
      { name: 'no service', start: DROP, want: ['计算失败', '程序服务连接失败，请稍后重试'] },
      { name: 'job failed', start: { started: true, status: OLD_DONE }, statuses: [failedJob], want: [failedJob.message, failedJob.message] }
    ];
    const { context, page } = await openHeld(suite);
    try {
      for (const c of cases) {
        steer(suite.host.fake, '/api/v1/compute/start', [c.start]);
        const status = steer(suite.host.fake, '/api/v1/compute/status', c.statuses || [DONE]);
        await page.evaluate(() => { const m = document.getElementById('pro-download-modal'); if (m) m.style.display = 'none'; });
        await openDialogAndStart(page);
        if (c.statuses) await advanceTo(page, status, 1, 800);
        await waitText(page, '#pro-dl-status', c.want[0]);
        assert.equal(await text(page, '#pro-dl-detail'), c.want[1], c.name);
        assert.equal(await page.$eval('#pro-dl-status', (el) => el.style.color), 'rgb(248, 81, 73)', c.name);
        const ended = (await dialog(page)).elapsed;
        await page.evaluate(() => { window.__samePage = true; });
        await page.clock.runFor(6000);
        await settle();
        assert.equal(status.count, c.statuses ? 1 : 0, `${c.name}: polls`);
        assert.equal(await page.evaluate(() => window.__samePage), true, `${c.name}: no reload`);
        assert.equal((await dialog(page)).elapsed, ended, `${c.name}: the time taken stands still`);
      }
    } finally {
      await context.close();
    }
  });

  // The engine names the file it passed over or failed on, and a data root's
  // path is one long word without a blank: it must wrap inside the dialog
  // rather than run out of it over the page behind.
  test('warnings and failures that name a long file path wrap inside the dialog', opts, async () => {
    steer(suite.host.fake, '/api/v1/compute/hqdata_status', [{ ready: true }]);
    const daily = '/home/analyst/LanvueDesk/tradingdeskdata/hqdata/index/daily';
    const warned = { ...DONE, warnings: [`读取北证50(899050)数据失败: open ${daily}/BJ#899050.txt: 不是普通文件`,
      '深证成指缺失 3 个交易日，已用前一交易日成交额兜底'] };
    const failed = { running: false, success: false, step: 'display', percent: 0, start_at: '2026-12-18 10:00:00', end_at: '2026-12-18 10:00:02',
      message: `计算失败: 显示配置未生成：stat ${daily}/../../../source/factor_config/factor_display_config.json.dat: No such file or directory` };
    const cases = [
      { name: 'warnings', record: warned, status: '计算完成，但有数据警告：' + warned.warnings.join('；') },
      { name: 'failure', record: failed, status: failed.message }
    ];
    const { context, page } = await openHeld(suite);
    try {
      for (const c of cases) {
        steer(suite.host.fake, '/api/v1/compute/start', [{ started: true, status: OLD_DONE }]);
        const status = steer(suite.host.fake, '/api/v1/compute/status', [c.record]);
        await page.evaluate(() => { const m = document.getElementById('pro-download-modal'); if (m) m.style.display = 'none'; });
        await openDialogAndStart(page);
        await advanceTo(page, status, 1, 800);
        await waitText(page, '#pro-dl-status', c.status);
        // How far each line's text runs out of its box (the box itself stays
        // in the card, its text need not).
        const overflow = await page.evaluate(() => ['pro-dl-status', 'pro-dl-detail'].map((id) => {
          const el = document.getElementById(id);
          return el.scrollWidth - el.clientWidth;
        }));
        assert.deepEqual(overflow, [0, 0], c.name);
        await page.screenshot({ path: path.join(artifactsDir(), `ops_compute_long_${c.name}.png`) });
      }
    } finally {
      await context.close();
    }
  });

  test('a silent service: the waiting text every 5th failure, the error at the 120th, and the job followed again', opts, async () => {
    steer(suite.host.fake, '/api/v1/compute/hqdata_status', [{ ready: true }]);
    steer(suite.host.fake, '/api/v1/compute/start', [{ started: true, status: { running: true } }]);
    const status = steer(suite.host.fake, '/api/v1/compute/status', [running('index', 15, '计算数据包3'), ...Array(121).fill(DROP), running('market', 70, '计算数据包5'), DONE]);
    const { context, page } = await openHeld(suite);
    try {
      await openDialogAndStart(page);
      await advanceTo(page, status, 1, 800);
      await waitText(page, '#pro-dl-status', '计算数据包3');
      const waiting = { status: '正在等待计算服务响应…（计算进行中）', detail: '计算仍在进行，请耐心等待' };
      const seen = {};
      for (let failures = 1; failures <= 121; failures++) {
        await advanceTo(page, status, failures + 1, 800);
        if ([4, 5, 119, 120, 121].includes(failures)) {
          await settle(60);
          const d = await dialog(page);
          seen[failures] = { status: d.status, detail: d.detail };
        }
      }
      assert.deepEqual(seen[4], { status: '计算数据包3', detail: '' });
      assert.deepEqual(seen[5], waiting);
      assert.deepEqual(seen[119], waiting);
      const lost = { status: '计算失败', detail: '计算服务持续无响应，计算可能仍在进行，请耐心等待；若长时间无响应，请重启程序后重试' };
      assert.deepEqual(seen[120], lost);
      assert.deepEqual(seen[121], lost);
      await advanceTo(page, status, 123, 800);
      await waitText(page, '#pro-dl-status', '计算数据包5');
      await advanceTo(page, status, 124, 800);
      await waitText(page, '#pro-dl-status', '计算完成，报表数据已更新');
    } finally {
      await context.close();
    }
  });
});

describe('start-up', () => {
  test('the readiness check: a tip that points to the settings panel, or nothing, or the library folded away', opts, async () => {
    const cases = [
      { name: 'pools missing', report: { exists: true, pools_built: false, file_count: 12, index_count: 12, sector_count: 0, market_count: 0 },
        tip: ['检测到报表数据不完整，请重新计算最新报表数据：', '行业池尚未构建（当前 12 个密文文件）。',
          '请到左侧「系统设置」点击「刷新行业池和样本股」，再点击主标题栏「计算最新报表数据」重新生成。'] },
      { name: 'complete', report: { exists: true, pools_built: true, file_count: 168 } },
      { name: 'nothing computed', report: { exists: false, pools_built: false, file_count: 0 }, folds: true },
      { name: 'no answer', report: DROP }
    ];
    for (const c of cases) {
      const report = steer(suite.host.fake, '/api/v1/compute/report_status', [c.report]);
      steer(suite.host.fake, '/api/v1/compute/hqdata_status', [{ ready: false }]);
      const { context, page } = await openHeld(suite);
      try {
        await page.clock.runFor(2499);
        await settle();
        assert.equal(report.count, 0, c.name);
        await advanceTo(page, report, 1, 1);
        await settle();
        if (c.tip) {
          await page.waitForSelector('#pro-tip-modal');
          assert.equal(await text(page, '#pro-tip-modal .pro-modal-title'), '报表数据不完整');
          assert.deepEqual(await page.$$eval('#pro-tip-modal .pro-tip-line', (ls) => ls.map((l) => l.textContent)), c.tip);
          await page.screenshot({ path: path.join(artifactsDir(), 'ops-readiness-tip.png') });
          await page.click('#pro-tip-modal .pro-modal-close');
          assert.equal(await page.$('#pro-tip-modal'), null);
        } else {
          assert.equal(await page.$('#pro-tip-modal'), null, c.name);
        }
        assert.equal(await page.isVisible('#deck-sidebar'), true, c.name);
        await page.clock.runFor(599);
        assert.equal(await page.isVisible('#deck-sidebar'), true, c.name);
        await page.clock.runFor(1);
        assert.equal(await page.isVisible('#deck-sidebar'), !c.folds, c.name);
        if (c.folds) {
          assert.equal(await page.evaluate(() => document.getElementById('deck-btn-factor').classList.contains('active')), false);
        }
      } finally {
        await context.close();
      }
    }
  });

  test('the generate button refuses a selection that could only build empty cards', opts, async () => {
    const { context, page } = await openHeld(suite, { free: true });
    let batches = 0;
    page.on('request', (r) => { if (r.url().includes('factor_chart_batch')) batches += 1; });
    try {
      const cases = [
        { name: 'nothing', ticks: [], want: '请至少选择一个视图' },
        { name: 'targets only', ticks: [['core_index', 'target', '000300']], want: '请至少选择一个视图' },
        { name: 'sector view alone', ticks: [['sector_analysis', 'factor', 'sector_heat']], want: '请至少勾选一个行业' },
        { name: 'index view alone', ticks: [['core_index', 'factor', 'index_heat']], want: '请至少勾选一个指数' },
        { name: 'both, sectors first', ticks: [['core_index', 'factor', 'index_heat'], ['sector_analysis', 'factor', 'sector_heat']], want: '请至少勾选一个行业' },
        { name: 'sector covered, index not', ticks: [['sector_analysis', 'factor', 'sector_heat'], ['sector_analysis', 'target', '半导体'], ['core_index', 'factor', 'index_heat']], want: '请至少勾选一个指数' }
      ];
      for (const c of cases) {
        await page.evaluate(() => document.querySelectorAll('#deck-factor-library input:checked').forEach((b) => { b.checked = false; }));
        await page.evaluate(() => document.querySelectorAll('.toast').forEach((t) => t.remove()));
        for (const [g, k, n] of c.ticks) await tick(page, g, k, n);
        await page.click('#deck-confirm-btn');
        await page.waitForSelector('.toast.warning');
        assert.equal(await text(page, '.toast.warning'), c.want, c.name);
        assert.equal(await page.isVisible('#deck-sidebar'), true, `${c.name}: the library stays`);
        // The toast leaves the workspace's hint readable, the text it answers.
        const overlap = await page.evaluate(() => {
          const a = document.querySelector('.toast.warning').getBoundingClientRect();
          const b = document.querySelector('#deck-empty-state .deck-empty-card').getBoundingClientRect();
          return b.height > 0 && a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
        });
        assert.equal(overlap, false, `${c.name}: the toast covers the empty state`);
        if (c === cases[0]) await page.screenshot({ path: path.join(artifactsDir(), 'ops_guard_toast.png') });
      }
      await settle();
      assert.equal(batches, 0);

      // The last refusal's warning goes with the generation that goes through.
      await page.click('#deck-confirm-btn');
      await page.waitForSelector('.toast.warning.show');
      await tick(page, 'core_index', 'target', '000300');
      await page.click('#deck-confirm-btn');
      assert.equal(await page.locator('.toast.warning').count(), 0, 'the warning goes');
      await waitForChart(page, 0);
      assert.equal(batches, 1);
      // With the selection saved, generating folds the library away.
      assert.equal(await page.isVisible('#deck-sidebar'), false);
    } finally {
      await context.close();
    }
  });

  test('a saved selection folds the library at load; the navigation remembers closed categories', opts, async () => {
    const { context, page } = await openHeld(suite, { free: true });
    try {
      await tick(page, 'core_index', 'target', '000300');
      await tick(page, 'core_index', 'factor', 'index_heat');
      await tick(page, 'market_overall', 'factor', 'market_capital_flow');
      await clickGenerate(page);
      await waitForChart(page, 0);
      const names = await page.$$eval('#deck-chart-nav-list .category-name', (els) => els.map((e) => e.textContent));
      assert.equal(names.length, 2);
      await page.click('#nav-cat-1');
      await page.waitForFunction(() => localStorage.getItem('ovn_chart_nav_state') !== null);
      assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('ovn_chart_nav_state'))), { [names[0]]: false, [names[1]]: true });

      await page.reload();
      // Folded before the panel starts: the selection was saved.
      await page.waitForSelector('#deck-factor-library input.target-checkbox', { state: 'attached' });
      assert.equal(await page.isVisible('#deck-sidebar'), false);
      await waitForChart(page, 0);
      await page.waitForFunction(() => document.getElementById('nav-cat-1') && document.getElementById('nav-cat-1').classList.contains('collapsed'));
      const state = await page.evaluate(() => ['nav-cat-0', 'nav-cat-content-0', 'nav-cat-1', 'nav-cat-content-1']
        .map((id) => document.getElementById(id).classList.contains('collapsed')));
      assert.deepEqual(state, [false, false, true, true]);

      // Opened again by the user, it stays open through the later restore.
      await page.click('#nav-cat-1');
      await page.waitForTimeout(3200);
      assert.equal(await page.evaluate(() => document.getElementById('nav-cat-1').classList.contains('collapsed')), false);
      assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('ovn_chart_nav_state'))), { [names[0]]: false, [names[1]]: false });
    } finally {
      await context.close();
    }
  });

  test('the library keeps only whitelisted targets, with the defaults for empty lists', opts, async () => {
    const pools = Array.from({ length: 30 }, (_, i) => ({ rank: 30 - i, code: `8812${String(i).padStart(2, '0')}`, name: `行业${i}`, type: 'original' }));
    const byRank = [...pools].sort((a, b) => a.rank - b.rank).map((p) => p.name);
    const catalogue = INDEXES.map(([id]) => id);
    const cases = [
      { name: 'empty lists', settings: { sector_whitelist: [], index_whitelist: [] },
        sectors: byRank.slice(0, 15), indexes: catalogue.filter((id) => DEFAULT_INDEXES.includes(id)), mark: 'on' },
      { name: 'stored lists', settings: { sector_whitelist: ['行业3', '行业20'], index_whitelist: ['000852', '399006'] },
        sectors: byRank.filter((n) => ['行业3', '行业20'].includes(n)), indexes: catalogue.filter((id) => ['000852', '399006'].includes(id)), mark: 'on' },
      { name: 'refused settings', settings: { envelope: { code: 500, message: 'x' } },
        sectors: byRank.slice(0, 15), indexes: catalogue.filter((id) => DEFAULT_INDEXES.includes(id)), mark: 'on' },
      { name: 'no settings', settings: DROP, sectors: byRank, indexes: catalogue, mark: 'off' }
    ];
    for (const c of cases) {
      steer(suite.host.fake, '/api/v1/data/sector_pools', [{ count: pools.length, pools }]);
      const settings = c.settings === DROP || c.settings.envelope ? c.settings : { ...c.settings, max_sector: 21, max_index: 8, default_time_range: '1y' };
      steer(suite.host.fake, '/api/v1/data/display_settings', [settings]);
      const { context, page } = await openHeld(suite);
      try {
        const got = await page.evaluate(() => {
          const ids = (g) => Array.from(document.querySelectorAll('#deck-factor-library input.target-checkbox'))
            .filter((b) => b.dataset.group === g).map((b) => b.dataset.target);
          return { sectors: ids('sector_analysis'), indexes: ids('core_index'), mark: document.getElementById('deck-factor-library').dataset.whitelistFilter };
        });
        assert.deepEqual(got, { sectors: c.sectors, indexes: c.indexes, mark: c.mark }, c.name);
      } finally {
        await context.close();
      }
    }
  });

  test('no page opens a second window', opts, async () => {
    const { context, page } = await openHeld(suite);
    let popups = 0;
    page.on('popup', () => { popups += 1; });
    try {
      const got = await page.evaluate(() => {
        const opened = window.open('https://example.invalid/', '_blank');
        const a = document.createElement('a');
        a.href = 'https://example.invalid/';
        a.target = '_blank';
        a.textContent = 'out';
        document.body.appendChild(a);
        let seenBelow = false;
        document.body.addEventListener('click', () => { seenBelow = true; });
        const ev = new MouseEvent('click', { bubbles: true, cancelable: true });
        a.dispatchEvent(ev);
        return { opened, prevented: ev.defaultPrevented, seenBelow };
      });
      assert.deepEqual(got, { opened: null, prevented: true, seenBelow: false });
      await settle();
      assert.equal(popups, 0);
    } finally {
      await context.close();
    }
  });
});
