// The about box, the link to the makers' website and the disclaimer button
// in a real browser, on whichever host the run uses. The window shell's
// bound object is a stand-in that notes its calls and can refuse them.
'use strict';

const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { openPage, artifactsDir } = require('./lib/harness');
const { hostSuite } = require('./lib/suite');

const opts = { timeout: 60000 };

const suite = hostSuite();

// `shell`: 'ok' (the site opens), 'refused' (the shell rejects with a
// message), 'bare' (it rejects with nothing) or null (no window shell).
async function aboutPage(shell, init) {
  const opened = await openPage(suite.browser);
  const { page } = opened;
  await page.addInitScript((shell) => {
    localStorage.setItem('ovn_declaration_seen', '1');
    window.__siteCalls = 0;
    if (!shell) return;
    window.go = { main: { App: {
      X43e552d3: () => {
        window.__siteCalls += 1;
        if (shell === 'refused') return Promise.reject(new Error('找不到浏览器'));
        if (shell === 'bare') return Promise.reject(null);
        return Promise.resolve(null);
      },
      X6946a209: () => Promise.resolve('https://site.example'),
      Xcc40b836: () => Promise.resolve(null)
    } } };
  }, shell);
  if (init) await init(page);
  await page.goto(suite.host.baseUrl + '/');
  await page.waitForSelector('#pro-about-btn');
  return opened;
}

function errorToasts(page) {
  return page.$$eval('#toast-container .toast.error', (ts) => ts.map((t) => t.querySelector('span').textContent));
}

describe('about box', () => {
  test('its contents, the version from the health route, the backdrop and the cross', opts, async () => {
    const { context, page, errors } = await aboutPage('ok');
    try {
      const version = await page.evaluate(async () => (await (await fetch('/api/v1/health')).json()).data.version);
      assert.match(String(version), /^\d+\.\d+\.\d+/);
      assert.equal(await page.getAttribute('#pro-about-btn', 'title'), '关于');
      await page.click('#pro-about-btn');
      await page.waitForFunction((v) => document.getElementById('pro-about-version').textContent === `版本 v${v}`, version);
      const box = await page.evaluate(() => {
        const m = document.getElementById('pro-about-modal');
        const logo = m.querySelector('img.pro-about-logo');
        return {
          title: m.querySelector('.pro-modal-title').textContent,
          name: m.querySelector('.pro-about-name').textContent,
          site: document.getElementById('pro-about-site').textContent,
          check: document.getElementById('pro-about-check').textContent,
          note: m.querySelector('.pro-about-note').textContent,
          logo: logo.complete && logo.naturalWidth > 0 && getComputedStyle(logo).display !== 'none'
        };
      });
      assert.deepEqual(box, { title: '关于', name: '岚澈·观潮台', site: '访问公司官网', check: '检查更新',
        note: '本工具所有数据仅供研究学习，不构成任何投资建议。', logo: true });
      await page.screenshot({ path: path.join(artifactsDir(), 'about-box.png') });

      await page.click('#pro-about-site');
      assert.equal(await page.evaluate(() => window.__siteCalls), 1);
      assert.equal(await page.url(), suite.host.baseUrl + '/', 'the page stays');

      await page.click('#pro-about-modal .pro-about-card');
      assert.notEqual(await page.$('#pro-about-modal'), null, 'a click in the card keeps it');
      await page.mouse.click(20, 450);
      assert.equal(await page.$('#pro-about-modal'), null, 'the backdrop closes it');
      await page.click('#pro-about-btn');
      await page.click('#pro-about-modal .pro-modal-close');
      assert.equal(await page.$('#pro-about-modal'), null, 'the cross closes it');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('a failed health request leaves "版本获取中…"; a logo that does not load is hidden', opts, async () => {
    const { context, page, errors } = await aboutPage('ok', async (p) => {
      await p.route('**/api/v1/health', (route) => route.abort());
      await p.route('**/assets/logo.png', (route) => route.fulfill({ status: 404, body: '' }));
    });
    try {
      await page.click('#pro-about-btn');
      await page.waitForFunction(() => {
        const logo = document.querySelector('#pro-about-modal img.pro-about-logo');
        return logo && logo.style.display === 'none';
      });
      await new Promise((r) => setTimeout(r, 300));
      assert.equal(await page.textContent('#pro-about-version'), '版本获取中…');
      assert.deepEqual(errors.filter((e) => !/ERR_FAILED|404/.test(e)), []);
    } finally {
      await context.close();
    }
  });
});

describe('website and disclaimer', () => {
  test('the title-bar logo opens the site once per click; a refusal is told, with its message or "未知错误"', opts, async () => {
    const cases = [['ok', []], ['refused', ['打开官网失败：找不到浏览器']], ['bare', ['打开官网失败：未知错误']]];
    for (const [shell, toasts] of cases) {
      const { context, page, errors } = await aboutPage(shell);
      try {
        const logo = '.deck-title-bar .title .logo';
        assert.deepEqual(await page.$eval(logo, (l) => [l.title, l.style.cursor]), ['访问官网', 'pointer'], shell);
        // The click stops at the logo: whatever the title bar does with clicks is not reached.
        await page.evaluate(() => {
          window.__barClicks = 0;
          document.querySelector('.deck-title-bar').addEventListener('click', () => { window.__barClicks += 1; });
        });
        await page.click(logo);
        await page.waitForFunction(() => window.__siteCalls === 1);
        await new Promise((r) => setTimeout(r, 200));
        assert.equal(await page.evaluate(() => window.__barClicks), 0, shell);
        assert.equal(await page.evaluate(() => window.__siteCalls), 1, `${shell}: bound once`);
        assert.deepEqual(await errorToasts(page), toasts, shell);
        assert.equal(await page.evaluate(() => window.__officialURL), 'https://site.example', shell);
        assert.deepEqual(errors, [], shell);
      } finally {
        await context.close();
      }
    }
  });

  test('without the window shell nothing opens; the disclaimer button shows the disclaimer', opts, async () => {
    const { context, page, errors } = await aboutPage(null);
    try {
      assert.equal(await page.evaluate(() => typeof window.__officialURL), 'string');
      await page.click('.deck-title-bar .title .logo');
      await page.click('#pro-about-btn');
      await page.click('#pro-about-site');
      assert.equal(context.pages().length, 1, 'no window opened');
      assert.deepEqual(await errorToasts(page), []);
      await page.click('#pro-about-modal .pro-modal-close');

      const bar = await page.$$eval('.deck-activity-bar > *', (bs) => bs.map((b) => b.id).filter(Boolean).slice(-2));
      assert.deepEqual(bar, ['pro-disclaimer-btn', 'pro-about-btn']);
      assert.equal(await page.getAttribute('#pro-disclaimer-btn', 'title'), '免责声明');
      await page.click('#pro-disclaimer-btn');
      await page.waitForSelector('#declaration-modal', { state: 'visible' });
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});
