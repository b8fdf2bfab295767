// The page's update flow against the fake service, whose update routes each
// test steers: the manual check's answers, the note of a failed install,
// the banner's and the modal's ways out, a failed download and its retry,
// the toast folded away and a download without a length, the busy flag, and
// an apply that is refused or not answered. The same flow on the program
// itself is in update_banner.test.js.
'use strict';

const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { usesFake } = require('./lib/harness');
const { DROP, steer, until, advance, advanceTo, settle, fakeSuite, openHeld } = require('./lib/steer');
const { visible, openOffer, updateNow } = require('./lib/update_page');

const opts = { timeout: 60000, skip: usesFake ? false : 'steers the fake service' };

const suite = fakeSuite();

const OFFER = { has_update: true, version: '1.2.0', note: '修复若干问题', force: false };
const LATEST = { has_update: false, version: '1.1.9', note: '' };
const IDLE = { running: false, state: '', percent: 0, done: 0, total: 0, err: '', version: '' };
const running = (percent, total = 0) => ({ ...IDLE, running: true, state: 'downloading', percent, total, version: '1.2.0' });
const downloaded = (total) => ({ ...IDLE, state: 'downloaded', percent: 100, done: total, total, version: '1.2.0' });
const STARTED = { status: 'downloading', version: '1.2.0' };

function updateRoutes(answers) {
  const routes = {
    '/api/v1/update/check': [LATEST],
    '/api/v1/update/download/status': [IDLE],
    '/api/v1/update/download/start': [STARTED],
    '/api/v1/update/apply': [{ status: 'applying' }],
    ...answers
  };
  const steered = {};
  for (const [route, list] of Object.entries(routes)) steered[route] = steer(suite.host.fake, route, list);
  return steered;
}

function toastShown(page, text, type) {
  return page.waitForFunction(({ text, type }) => Array.from(document.querySelectorAll('#toast-container .toast'))
    .some((t) => t.textContent === text && t.classList.contains(type)), { text, type });
}

async function manualCheck(page) {
  await page.click('#pro-about-btn');
  await page.click('#pro-about-check');
}

describe('update check', () => {
  test('the manual check says "latest", the check\'s error, or that the service did not answer', opts, async () => {
    const r = updateRoutes({});
    const { context, page, errors } = await openHeld(suite, { free: true });
    try {
      await until(() => r['/api/v1/update/check'].count >= 1, 'the automatic check');
      await settle();
      assert.equal(await page.$$eval('#toast-container .toast', (ts) => ts.length), 0, 'the automatic check says nothing');
      assert.equal(await visible(page, 'pro-update-banner'), false);

      await manualCheck(page);
      await toastShown(page, '当前已是最新版本。', 'info');
      r['/api/v1/update/check'].set([{ has_update: false, check_error: '连接更新服务器失败' }]);
      await manualCheck(page);
      await toastShown(page, '检查更新失败：连接更新服务器失败', 'error');
      r['/api/v1/update/check'].set([DROP]);
      await manualCheck(page);
      await toastShown(page, '检查更新失败：本地服务未响应', 'error');
      assert.equal(await visible(page, 'pro-update-banner'), false);
      assert.deepEqual(errors.filter((e) => !/502/.test(e)), []);
    } finally {
      await context.close();
    }
  });

  test('a failed install of the last start is told once per window', opts, async () => {
    const note = '上次更新未能安装，已继续使用当前版本；请重新下载更新后再试';
    const r = updateRoutes({ '/api/v1/update/check': [{ ...LATEST, apply_error: note }] });
    const { context, page, errors } = await openHeld(suite, { free: true });
    try {
      await toastShown(page, note, 'warning');
      await page.reload();
      await page.waitForSelector('#pro-about-btn');
      await until(() => r['/api/v1/update/check'].count >= 2, 'the check after the reload');
      await settle(300);
      assert.equal(await page.$$eval('#toast-container .toast', (ts) => ts.length), 0, 'not told again');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('the banner\'s cross, "稍后提醒", "忽略此版本", the backdrop and the modal\'s cross', opts, async () => {
    const r = updateRoutes({ '/api/v1/update/check': [OFFER] });
    const { context, page, errors } = await openHeld(suite, { free: true });
    try {
      await page.waitForSelector('#pro-update-banner', { state: 'visible' });
      await page.click('#pro-update-banner .pro-update-x');
      assert.equal(await visible(page, 'pro-update-banner'), false);
      assert.equal(await page.$('#pro-update-modal'), null, 'the cross opens nothing');

      const ways = [
        ['稍后提醒', () => page.click('#pro-update-later')],
        ['the backdrop', () => page.mouse.click(20, 450)],
        ['the cross', () => page.click('#pro-update-modal .pro-modal-close')],
        ['忽略此版本', () => page.click('#pro-update-ignore')]
      ];
      for (const [name, close] of ways) {
        await manualCheck(page);
        await openOffer(page);
        await page.waitForSelector('#pro-update-modal');
        await close();
        assert.equal(await page.$('#pro-update-modal'), null, name);
        assert.equal(await visible(page, 'pro-update-banner'), false, name);
      }
      assert.equal(await page.evaluate(() => localStorage.getItem('zq_ignore_update_ver')), '1.2.0');
      assert.equal(r['/api/v1/update/download/start'].count, 0);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});

describe('download', () => {
  test('a failed download shows its error; the retry starts again and runs to the done modal', opts, async () => {
    const r = updateRoutes({
      '/api/v1/update/check': [OFFER],
      '/api/v1/update/download/status': [IDLE, running(30, 4096), { ...IDLE, state: 'failed', err: '升级包校验失败', version: '1.2.0' }]
    });
    const { context, page, errors } = await openHeld(suite);
    try {
      const status = r['/api/v1/update/download/status'];
      await updateNow(page, status);
      await page.waitForFunction(() => document.getElementById('pro-update-percent').textContent === '30');
      await advanceTo(page, status, 3, 1000);
      await page.waitForSelector('#pro-update-retry');
      assert.equal(await page.textContent('#pro-update-toast'), '×版本升级失败升级包校验失败点击重试');
      assert.equal(await page.$eval('#pro-update-toast .pro-update-toast-bad', (el) => getComputedStyle(el).color), 'rgb(248, 81, 73)');

      status.set([{ ...IDLE, state: 'failed', err: '升级包校验失败', version: '1.2.0' }, running(80, 4096), downloaded(0)]);
      await page.click('#pro-update-retry');
      await until(() => r['/api/v1/update/download/start'].count === 2, 'the second start');
      await until(() => status.count >= 2, 'the retry\'s first poll');
      await page.waitForFunction(() => document.getElementById('pro-update-percent').textContent === '80');
      await advanceTo(page, status, 3, 1000);
      await page.waitForSelector('#pro-update-done-modal');
      assert.equal(await visible(page, 'pro-update-toast'), false);
      assert.equal(await page.textContent('#pro-update-done-modal .pro-update-done-line'), 'v1.2.0 · 校验通过；重启后生效，不影响当前数据。');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('the folded toast stays away while polling goes on, 2 s after a failed poll; no length stays at 0 %', opts, async () => {
    const r = updateRoutes({
      '/api/v1/update/check': [OFFER],
      '/api/v1/update/download/status': [IDLE, running(0), DROP, running(0), downloaded(0)]
    });
    const { context, page, errors } = await openHeld(suite);
    try {
      const status = r['/api/v1/update/download/status'];
      await updateNow(page, status);
      await page.waitForSelector('#pro-update-toast', { state: 'visible' });
      assert.equal(await page.textContent('#pro-update-percent'), '0');
      await page.click('#pro-update-toast .pro-update-x');
      assert.equal(await visible(page, 'pro-update-toast'), false);

      await advanceTo(page, status, 3, 1000);
      // advance waits until the page has taken the failed reply and set its
      // 2 s timer before the clock moves, or the next poll comes a period late.
      await advance(page, 1000);
      assert.equal(status.count, 3, 'no poll 1 s after a failed one');
      await advanceTo(page, status, 4, 1000);
      await settle();
      assert.equal(await visible(page, 'pro-update-toast'), false, 'still folded');
      assert.equal(await page.textContent('#pro-update-percent'), '0');
      await advanceTo(page, status, 5, 1000);
      await page.waitForSelector('#pro-update-done-modal');
      assert.deepEqual(errors.filter((e) => !/502/.test(e)), []);
    } finally {
      await context.close();
    }
  });

  test('two quick clicks start one download; a start the service refuses only puts the banner away', opts, async () => {
    const r = updateRoutes({ '/api/v1/update/check': [OFFER] });
    const { context, page, errors } = await openHeld(suite, { free: true });
    try {
      await openOffer(page);
      await page.evaluate(() => { const b = document.getElementById('pro-update-now'); b.click(); b.click(); });
      await page.waitForSelector('#pro-update-toast', { state: 'visible' });
      assert.equal(r['/api/v1/update/download/start'].count, 1);
      // The toast sits over the banner's corner: put it away to reach the banner.
      await page.click('#pro-update-toast .pro-update-x');

      r['/api/v1/update/download/start'].set([{ envelope: { code: 1, message: '当前已是最新版本', data: null } }]);
      await manualCheck(page);
      await updateNow(page);
      await until(() => r['/api/v1/update/download/start'].count === 1, 'the refused start');
      await page.waitForSelector('#pro-update-modal', { state: 'detached' });
      assert.equal(await visible(page, 'pro-update-banner'), false);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});

describe('apply', () => {
  test('a package already there opens the done modal; a refused or unanswered apply leaves the button usable', opts, async () => {
    const busy = '正在生成数据，完成后才能重启安装；也可选择「下次启动生效」';
    const r = updateRoutes({
      '/api/v1/update/check': [OFFER],
      '/api/v1/update/download/status': [downloaded(2 * 1048576)],
      '/api/v1/update/apply': [{ envelope: { code: 1, message: busy, data: null } }, { envelope: { code: 1, data: null } }, DROP,
        { status: 'applying' }]
    });
    const { context, page, errors } = await openHeld(suite, { free: true });
    try {
      await updateNow(page);
      await page.waitForSelector('#pro-update-done-modal');
      assert.equal(r['/api/v1/update/download/start'].count, 0, 'nothing is downloaded again');
      assert.equal(await page.textContent('#pro-update-done-modal .pro-update-done-line'),
        'v1.2.0 · 2.0 MB · 校验通过；重启后生效，不影响当前数据。');

      const outcomes = [
        [busy, 'rgb(248, 81, 73)'],
        ['重启安装失败，请稍后重试', 'rgb(248, 81, 73)'],
        ['重启安装失败：本地服务未响应', 'rgb(248, 81, 73)']
      ];
      for (const [i, [text, color]] of outcomes.entries()) {
        await page.click('#pro-update-restart');
        await until(() => r['/api/v1/update/apply'].count === i + 1, `apply ${i + 1}`);
        await page.waitForFunction((text) => document.getElementById('pro-update-done-status').textContent === text, text);
        assert.equal(await page.isDisabled('#pro-update-restart'), false, text);
        assert.equal(await page.$eval('#pro-update-done-status', (el) => el.style.color), color);
      }
      await page.click('#pro-update-restart');
      await until(() => r['/api/v1/update/apply'].count === 4, 'the accepted apply');
      await settle();
      assert.equal(await page.textContent('#pro-update-done-status'), '正在重启安装…');
      assert.equal(await page.isDisabled('#pro-update-restart'), true, 'the program is closing');

      await page.click('#pro-update-done-modal .pro-modal-close');
      assert.equal(await page.$('#pro-update-done-modal'), null);
      assert.deepEqual(errors.filter((e) => !/502/.test(e)), []);
    } finally {
      await context.close();
    }
  });
});
