// The page's update flow against the update test build of the program and
// the fake update server (HTTPS on loopback, the release signed with the
// test anchors): the banner from the server's record, a forced version, an
// ignored one, the download's progress to the done modal, a second start
// that finds the package already there, and both ways of applying it:
// restarting now through the real update/apply route, and at the next start.
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launchBrowser, openPage, artifactsDir } = require('./lib/harness');
const { haveUpdatePair, startUpdateHost } = require('./lib/update_host');
const { visible, openOffer, updateNow } = require('./lib/update_page');

const opts = { timeout: 120000, skip: haveUpdatePair ? false : 'needs the update test build and the fake update server (LV_E2E_UPDATE_*)' };
const PACKAGE = '/pkg/LanvueDesk_1.2.0.zip';
const NOTE = '修复若干问题\n\n  <img src=x onerror="window.__hacked=1">优化图表 & 表格  \n';

let browser;

before(async () => {
  if (haveUpdatePair) browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
});

function shot(page, name) {
  return page.screenshot({ path: path.join(artifactsDir(), `update-${name}.png`) });
}

// The page of an update host; `init` runs before the page's scripts.
async function updatePage(host, init) {
  const opened = await openPage(browser);
  const { page } = opened;
  const starts = [];
  page.on('request', (r) => { if (r.url().endsWith('/api/v1/update/download/start')) starts.push(r.method()); });
  await page.addInitScript(() => localStorage.setItem('ovn_declaration_seen', '1'));
  if (init) await page.addInitScript(init);
  const checked = page.waitForResponse((r) => r.url().endsWith('/api/v1/update/check'), { timeout: 20000 });
  await page.goto(host.baseUrl + '/');
  await checked;
  return { ...opened, starts };
}

function buttons(page, id) {
  return page.$$eval(`#${id} .pro-update-actions button`, (bs) => bs.map((b) => b.textContent));
}

async function waitFile(file, ms) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    try {
      const text = fs.readFileSync(file, 'utf8');
      if (text.endsWith('\n')) return text;
    } catch (e) { /* not yet */ }
    await new Promise((r) => setTimeout(r, 100));
  }
  return '';
}

describe('update flow on the program', () => {
  test('banner, notes as text, progress to done, the package found again, then restart now', opts, async () => {
    const host = await startUpdateHost({ version: '1.2.0', note: NOTE, hold: true, pad: 1500000 });
    const { context, page, errors, starts } = await updatePage(host);
    try {
      await page.waitForSelector('#pro-update-banner', { state: 'visible' });
      assert.equal(await page.textContent('#pro-update-banner-title'), '发现新版本 v1.2.0');
      assert.match(await page.textContent('#pro-update-banner'), /点击查看更新说明并升级/);
      const box = await page.$eval('#pro-update-banner', (b) => {
        const r = b.getBoundingClientRect();
        return { right: innerWidth - r.right, bottom: innerHeight - r.bottom, width: r.width };
      });
      assert.deepEqual([box.right, box.bottom], [18, 18]);
      assert.ok(box.width <= 340, `${box.width} px wide`);
      await shot(page, '1-banner');

      await page.click('#pro-update-banner');
      assert.equal(await visible(page, 'pro-update-banner'), false, 'the banner gives way to the modal');
      assert.equal(await page.textContent('#pro-update-modal .pro-modal-title'), '发现新版本 v1.2.0');
      const notes = await page.$$eval('#pro-update-modal .pro-update-note', (ls) => ls.map((l) => l.textContent));
      assert.deepEqual(notes, ['· 修复若干问题', '· <img src=x onerror="window.__hacked=1">优化图表 & 表格']);
      assert.equal(await page.$('#pro-update-modal img'), null, 'the notes stay text');
      assert.deepEqual(await buttons(page, 'pro-update-modal'), ['立即更新', '稍后提醒', '忽略此版本']);
      await shot(page, '2-modal');

      // The package arrives in two halves: the toast shows the first.
      await page.click('#pro-update-now');
      await page.waitForSelector('#pro-update-modal', { state: 'detached' });
      await page.waitForSelector('#pro-update-toast', { state: 'visible' });
      assert.match(await page.textContent('#pro-update-toast'), /^×版本升级中\.\.\.\d+%$/);
      await page.waitForFunction(() => Number(document.getElementById('pro-update-percent').textContent) > 0, null, { timeout: 20000 });
      const percent = Number(await page.textContent('#pro-update-percent'));
      assert.ok(percent > 0 && percent < 100, `${percent} %`);
      assert.equal(await page.getAttribute('#pro-update-toast .pro-update-x', 'title'), '收起');
      await shot(page, '3-progress');
      await host.server.release();

      await page.waitForSelector('#pro-update-done-modal', { timeout: 30000 });
      assert.equal(await visible(page, 'pro-update-toast'), false);
      const status = await page.evaluate(async () => (await (await fetch('/api/v1/update/download/status')).json()).data);
      assert.equal(status.state, 'downloaded');
      const mb = (Math.round(status.total / 1048576 * 10) / 10).toFixed(1);
      assert.equal(await page.textContent('#pro-update-done-modal .pro-update-done-line'),
        `v1.2.0 · ${mb} MB · 校验通过；重启后生效，不影响当前数据。`);
      assert.deepEqual(await buttons(page, 'pro-update-done-modal'), ['立即重启安装', '下次启动生效']);
      await shot(page, '4-done');
      await page.click('#pro-update-next-start');
      assert.equal(await page.$('#pro-update-done-modal'), null);

      // Asked again from the about box: the staged package opens the done
      // modal at once, with no second start and no second download.
      await page.click('#pro-about-btn');
      await page.waitForFunction(() => document.getElementById('pro-about-version').textContent === '版本 v1.1.9');
      await page.click('#pro-about-check');
      await updateNow(page);
      await page.waitForSelector('#pro-update-done-modal');
      assert.deepEqual(starts, ['POST']);
      assert.equal(await host.server.count(PACKAGE), 1);

      // Restart now: the service takes the apply, the program ends and the
      // installed script starts the new version in its place.
      const applied = page.waitForResponse((r) => r.url().endsWith('/api/v1/update/apply'));
      await page.click('#pro-update-restart');
      assert.equal(await page.isDisabled('#pro-update-restart'), true);
      assert.equal(await page.textContent('#pro-update-done-status'), '正在重启安装…');
      assert.deepEqual(await (await applied).json(), { code: 0, data: { status: 'applying' }, message: 'success' });
      assert.equal(await host.exited(), 0, 'the program closes itself after the apply');
      assert.equal(await waitFile(host.marker, 20000), `${host.program} ${host.relaunch}\n`, 'the new version was started in the old one\'s place');
      assert.equal(fs.readFileSync(host.program, 'utf8').split('\n')[0], '#!/bin/sh');
      assert.equal(await page.evaluate(() => window.__hacked), undefined);
      assert.deepEqual(errors.filter((e) => !/Failed to load resource|ERR_CONNECTION_REFUSED/.test(e)), []);
    } finally {
      await context.close();
      await host.stop();
    }
  });

  test('a forced version opens the modal at once and offers only to update and to restart', opts, async () => {
    const host = await startUpdateHost({ version: '1.2.0', note: '必要的安全修复', force: true });
    const { context, page, errors } = await updatePage(host);
    try {
      await page.waitForSelector('#pro-update-modal');
      assert.equal(await visible(page, 'pro-update-banner'), false);
      assert.equal(await page.textContent('#pro-update-modal .pro-update-force'), '该版本为必要更新，请及时升级。');
      assert.deepEqual(await buttons(page, 'pro-update-modal'), ['立即更新']);
      await shot(page, '5-forced');
      await page.click('#pro-update-now');
      await page.waitForSelector('#pro-update-done-modal', { timeout: 30000 });
      assert.deepEqual(await buttons(page, 'pro-update-done-modal'), ['立即重启安装']);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
      await host.stop();
    }
  });

  test('an ignored version shows no banner; the manual check still offers it, and "next start" applies it then', opts, async () => {
    const host = await startUpdateHost({ version: '1.2.0', note: '' });
    const { context, page, errors } = await updatePage(host, () => localStorage.setItem('zq_ignore_update_ver', '1.2.0'));
    try {
      await page.waitForSelector('#pro-about-btn');
      await page.waitForTimeout(300);
      assert.equal(await visible(page, 'pro-update-banner'), false);
      assert.equal(await page.$('#pro-update-modal'), null);

      await page.click('#pro-about-btn');
      await page.click('#pro-about-check');
      assert.equal(await page.$('#pro-about-modal'), null, 'the check closes the about box');
      await openOffer(page);
      assert.deepEqual(await page.$$eval('#pro-update-modal .pro-update-note', (ls) => ls.map((l) => l.textContent)),
        ['本次更新修复与优化详情，请以官网发布说明为准。']);
      await page.click('#pro-update-now');
      await page.waitForSelector('#pro-update-done-modal', { timeout: 30000 });
      await page.click('#pro-update-next-start');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
    try {
      // The program ends as a user closes it; its next start installs the
      // staged version before anything else and starts it.
      await host.terminate();
      assert.equal(fs.existsSync(host.marker), false);
      assert.equal(await host.startAgain(30000), 0, 'the start hands over to the install script and ends');
      assert.equal(await waitFile(host.marker, 20000), `${host.program} ${host.relaunch}\n`);
      assert.equal(fs.readFileSync(host.program, 'utf8').split('\n')[0], '#!/bin/sh');
    } finally {
      await host.stop();
    }
  });
});
