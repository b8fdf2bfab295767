// The help window in a real browser, on whichever host the run uses: its four
// tabs and their contents, the six pictures of the installation guide at
// their sizes, one window at a time, the ways it closes, and the link to the
// makers' website through the window shell's bound object (a stand-in here).
'use strict';

const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { openPage, artifactsDir } = require('./lib/harness');
const { hostSuite } = require('./lib/suite');

const opts = { timeout: 60000 };

const suite = hostSuite();

// The page with a stand-in for the window shell's bound object, which notes
// every call of the site method.
async function helpPage() {
  const opened = await openPage(suite.browser);
  await opened.page.addInitScript(() => {
    localStorage.setItem('ovn_declaration_seen', '1');
    window.__siteCalls = 0;
    window.go = { main: { App: {
      X43e552d3: () => { window.__siteCalls += 1; return Promise.resolve(null); },
      X6946a209: () => Promise.resolve('https://site.example'),
      Xcc40b836: () => Promise.resolve(null)
    } } };
  });
  await opened.page.goto(suite.host.baseUrl + '/');
  await opened.page.waitForSelector('#pro-about-btn');
  return opened;
}

// The window's state: how many exist, which tab is active (and its look),
// which body shows.
function windowState(page) {
  return page.evaluate(() => {
    const all = document.querySelectorAll('#lanvue-help-modal');
    const m = all[0];
    if (!m) return { count: 0 };
    const tabs = Array.from(m.querySelectorAll('.zqh-tab'));
    const active = tabs.filter((t) => t.classList.contains('zqh-active'));
    const shown = Array.from(m.querySelectorAll('.zqh-body')).filter((b) => getComputedStyle(b).display !== 'none');
    const look = active[0] ? getComputedStyle(active[0]) : null;
    const idle = tabs.find((t) => !t.classList.contains('zqh-active'));
    const idleLook = idle ? getComputedStyle(idle) : null;
    return {
      count: all.length,
      tabs: tabs.map((t) => [t.getAttribute('data-tab'), t.textContent]),
      active: active.map((t) => t.getAttribute('data-tab')),
      shown: shown.map((b) => b.getAttribute('data-body')),
      look: look && [look.color, look.borderBottomColor, look.fontWeight],
      idle: idleLook && [idleLook.color, idleLook.borderBottomColor, idleLook.fontWeight]
    };
  });
}

function bodyText(page, key) {
  return page.evaluate((key) => document.querySelector(`#lanvue-help-modal .zqh-body[data-body="${key}"]`).textContent, key);
}

describe('help window', () => {
  test('the four tabs: each shows its own body with its contents, and a screenshot of each', opts, async () => {
    const { context, page, errors } = await helpPage();
    try {
      await page.click('#sidebar-help-btn');
      let state = await windowState(page);
      assert.deepEqual(state.tabs, [['design', '设计理念'], ['install', '安装指南'], ['manual', '使用手册'], ['faq', '常见问题']]);
      assert.deepEqual(state.active, ['design']);
      assert.deepEqual(state.shown, ['design']);
      assert.deepEqual(state.look, ['rgb(62, 108, 184)', 'rgb(62, 108, 184)', '600']);
      assert.deepEqual(state.idle, ['rgb(87, 96, 106)', 'rgba(0, 0, 0, 0)', '500']);
      assert.equal(await page.textContent('#lanvue-help-modal .zqh-title'), '帮助');

      const wants = {
        design: ['一、思路和角度：盯住「资金」', '二、用户痛点与应对思路', '三、工具定位', '四、多工具搭配（各司其职）', '用户决策', '痛点', '深度洞察', '新视角'],
        install: ['Windows 10', '附图 1：TQ 系统设置窗口', '附图 2：盘后数据下载窗口', '附图 3', '附图 4', '附图 5', '附图 6', '同步本地行情数据', '刷新行业池和样本股', '计算最新报表数据'],
        manual: ['日常操作（三步上手）', '计算最新报表数据', '3.1', '3.2', '3.3', '3.4', '清空勾选', '保存勾选', '联动数据', '联动图形', '↻ 刷新数据', '保存并刷新', '不上传'],
        faq: ['北证50', '港股']
      };
      for (const [key, label] of state.tabs) {
        await page.click(`#lanvue-help-modal .zqh-tab[data-tab="${key}"]`);
        state = await windowState(page);
        assert.deepEqual(state.active, [key], label);
        assert.deepEqual(state.shown, [key], label);
        const text = await bodyText(page, key);
        for (const want of wants[key]) assert.ok(text.includes(want), `${label} holds ${want}`);
        assert.ok(text.trim().endsWith('更多信息，请访问公司官网'), `${label} ends with the site line`);
        await page.screenshot({ path: path.join(artifactsDir(), `help-${key}.png`) });
      }
      const questions = await page.$$eval('#lanvue-help-modal .zqh-body[data-body="faq"] .zqh-q', (qs) => qs.length);
      assert.equal(questions, 8);

      // The design tab's flow: six schools lead to the funds, then to the user's decision.
      const flow = await page.$$eval('#lanvue-help-modal .zqh-flow-box', (bs) => bs.map((b) => b.textContent));
      assert.deepEqual(flow, ['基本面', '技术分析', '程序化交易', '政策消息', '市场情绪', '突发事件', '资金', '用户决策']);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('the installation guide shows its six pictures, loaded at their sizes, at most as wide as the body', opts, async () => {
    const { context, page, errors } = await helpPage();
    try {
      await page.evaluate(() => window.openHelpTab('install'));
      await page.waitForFunction(() => Array.from(document.querySelectorAll('#lanvue-help-modal .zqh-img'))
        .every((img) => img.complete && img.naturalWidth > 0));
      const pictures = await page.$$eval('#lanvue-help-modal .zqh-figure', (figs) => figs.map((f) => {
        const img = f.querySelector('img');
        const body = f.closest('.zqh-body');
        const cs = getComputedStyle(img);
        return {
          src: new URL(img.src).pathname, natural: [img.naturalWidth, img.naturalHeight],
          fits: img.getBoundingClientRect().width <= body.clientWidth,
          border: [cs.borderTopWidth, cs.borderTopColor, cs.borderTopLeftRadius],
          caption: f.querySelector('figcaption').textContent
        };
      }));
      assert.deepEqual(pictures.map((p) => [p.src, p.natural, p.caption]), [
        ['/assets/tq_settings.png', [536, 414], '附图 1：TQ 系统设置窗口'],
        ['/assets/tdx_download.png', [562, 417], '附图 2：盘后数据下载窗口'],
        ['/assets/idx20_1.png', [562, 417], '附图 3：取消勾选沪深京全部 A 股'],
        ['/assets/idx20_2.png', [562, 417], '附图 4：清空品种列表后添加品种'],
        ['/assets/idx20_3.png', [830, 499], '附图 5：选择国内主要指数并全选'],
        ['/assets/idx20_4.png', [562, 417], '附图 6：设置 20 年前的开始日期并开始下载']
      ]);
      for (const p of pictures) {
        assert.equal(p.fits, true, `${p.src} fits the body`);
        assert.deepEqual(p.border, ['1px', 'rgb(227, 230, 234)', '8px'], p.src);
      }
      await page.evaluate(() => document.querySelector('#lanvue-help-modal .zqh-figure img[src$="idx20_3.png"]').scrollIntoView());
      await page.screenshot({ path: path.join(artifactsDir(), 'help-install-pictures.png') });
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('one window at a time; Escape, the cross and the backdrop close it, a click in the card does not', opts, async () => {
    const { context, page, errors } = await helpPage();
    try {
      await page.evaluate(() => { window.openHelpTab('faq'); window.openHelpTab('faq'); });
      let state = await windowState(page);
      assert.deepEqual([state.count, state.active, state.shown], [1, ['faq'], ['faq']]);
      await page.keyboard.press('Escape');
      assert.equal((await windowState(page)).count, 0);

      // The empty workspace's link opens the design ideas.
      await page.click('#deck-design-guide-link');
      state = await windowState(page);
      assert.deepEqual([state.count, state.active], [1, ['design']]);
      await page.click('#lanvue-help-modal .zqh-body[data-body="design"] .zqh-h3');
      assert.equal((await windowState(page)).count, 1, 'a click inside the card keeps it');
      await page.click('#lanvue-help-modal .zqh-close');
      assert.equal((await windowState(page)).count, 0);

      await page.evaluate(() => window.openHelpTab('no-such-tab'));
      assert.deepEqual((await windowState(page)).active, ['design'], 'an unknown tab leaves the first one');
      await page.mouse.click(10, 450);
      assert.equal((await windowState(page)).count, 0, 'the backdrop closes it');

      // Escape after closing reaches nothing stale: a new window still closes with one press.
      await page.evaluate(() => window.showHelpModal());
      await page.keyboard.press('Escape');
      assert.equal((await windowState(page)).count, 0);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('each tab\'s "公司官网" link goes to the window shell', opts, async () => {
    const { context, page, errors } = await helpPage();
    try {
      for (const key of ['design', 'install', 'manual', 'faq']) {
        await page.evaluate((key) => window.openHelpTab(key), key);
        await page.click(`#lanvue-help-modal .zqh-body[data-body="${key}"] .zqh-site`);
      }
      assert.equal(await page.evaluate(() => window.__siteCalls), 4);
      assert.equal(new URL(page.url()).hash, '', 'the link does not navigate');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});
