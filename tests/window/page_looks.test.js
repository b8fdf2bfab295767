// What the program's own window draws differently from Chromium, on the
// computed synthetic market: WebKitGTK paints a native <select> as the
// platform's light widget unless the page draws it, and its Chinese fonts are
// wider, so a one-line title that fits in Chromium is cut here. Each test
// leaves a screenshot in the window artifacts.
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { Origin } = require('selenium-webdriver/lib/input');
const { By } = require('selenium-webdriver');
const { startWindow } = require('./lib/window_host');
const { artifactsDir } = require('../e2e/lib/env');
const steps = require('../e2e/lib/workspace_helpers');
const { geometry, assertDateLabels } = require('../e2e/lib/range_helpers');
const { rawTable } = require('../e2e/lib/view_helpers');
const { PAGE_FACE, textWidths, assertPageFace, assertPiecesWhole, waitChartPanelDrawn, assertChartTextsInside } = require('../e2e/lib/layout_checks');
const { controlLooks, assertDrawnByPage: assertControlsDrawnByPage } = require('../e2e/lib/control_looks');

const TIMEOUT = { timeout: 60000 };
const HOME = 'lanvue://app/';

let win;
let page;

before(async () => {
  win = await startWindow();
  page = win.page;
  await page.goto(HOME);
  await steps.waitForLibrary(page);
  await steps.closeDisclaimer(page);
  await page.waitForFunction(() => !!document.querySelector('#deck-factor-library[data-whitelist-filter]'), null,
    { timeout: steps.STEP_TIMEOUT });
});

after(async () => {
  if (win) await win.stop();
});

function shot(name) {
  return page.screenshot({ path: path.join(artifactsDir(), `window-${name}.png`) });
}

// The first element of `sel` alone, named as shot names the whole window.
async function elementShot(sel, name) {
  const png = await (await page.driver.findElement(By.css(sel))).takeScreenshot();
  fs.writeFileSync(path.join(artifactsDir(), `window-${name}.png`), Buffer.from(png, 'base64'));
}

// Shows card n through the navigation, as a user does.
async function showCard(n) {
  await page.click(`#deck-chart-nav-list .deck-chart-nav-item[data-index="${n}"]`);
  await page.waitForFunction((n) => {
    const card = document.getElementById(`deck-chart-card-${n}`);
    return !!card && card.style.display !== 'none';
  }, n, { timeout: steps.STEP_TIMEOUT });
}

// Ticks the boxes alone and generates; resolves once card 0 has drawn.
async function generate(ticks) {
  await steps.clearTicks(page);
  for (const [group, kind, id] of ticks) await steps.tick(page, group, kind, id);
  await page.evaluate(() => {
    for (const card of document.querySelectorAll('#deck-chart-content > .deck-chart-card')) card.__looksOld = true;
  });
  await steps.clickGenerate(page);
  await page.waitForFunction(() => {
    const card = document.getElementById('deck-chart-card-0');
    return !!card && !card.__looksOld;
  }, null, { timeout: steps.STEP_TIMEOUT });
  await steps.waitForChart(page, 0);
}

// How every shown <select> of the page is drawn: its engine appearance, its
// colours as relative luminances and whether the page's own arrow is there.
function selectLooks() {
  return page.evaluate(() => {
    const lum = (rgb) => {
      const [r, g, b] = rgb.match(/[\d.]+/g).slice(0, 3).map((v) => {
        const c = Number(v) / 255;
        return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    return Array.from(document.querySelectorAll('select')).filter((s) => s.getClientRects().length > 0).map((s) => {
      const cs = getComputedStyle(s);
      return {
        name: s.id || s.className,
        appearance: cs.webkitAppearance || cs.appearance,
        ground: Number(lum(cs.backgroundColor).toFixed(3)),
        text: Number(lum(cs.color).toFixed(3)),
        arrow: /^url\("data:image\/svg\+xml/.test(cs.backgroundImage)
      };
    });
  });
}

function assertDrawnByPage(looks, where) {
  assert.ok(looks.length > 0, `${where}: a list is shown`);
  for (const l of looks) {
    assert.equal(l.appearance, 'none', `${where}: ${l.name} is drawn by the page`);
    assert.equal(l.arrow, true, `${where}: ${l.name} has the page's arrow`);
    // Light text on a dark ground, at a contrast of at least 4.5:1. The
    // colours alone do not tell a native widget: the engine computes the
    // page's colours and then paints its own, hence the appearance above.
    assert.ok(l.ground < 0.06, `${where}: ${l.name} has a dark ground (${l.ground})`);
    assert.ok((l.text + 0.05) / (l.ground + 0.05) >= 4.5, `${where}: ${l.name} text stands out (${l.text} on ${l.ground})`);
  }
}

// A drag with the window's real pointer over card n's chart, from index
// `from` to index `to` of its axis.
async function dragOver(n, from, to) {
  await page.evaluate((n) => document.getElementById(`deck-echarts-${n}`).scrollIntoView({ block: 'center' }), n);
  const geo = await geometry(page, n, [from, to]);
  const at = (x, y) => ({ x: Math.round(geo.left + x), y: Math.round(geo.top + y), origin: Origin.VIEWPORT });
  const y1 = geo.grid.y + 30, y2 = geo.grid.y + 140;
  await page.driver.actions({ async: true })
    .move(at(geo.xs[0], y1)).press()
    .move(at((geo.xs[0] + geo.xs[1]) / 2, (y1 + y2) / 2))
    .move(at(geo.xs[1], y2)).release()
    .perform();
  return geo;
}

describe('the window draws like Chromium', () => {
  const LISTS = { index_tendency: '.deck-waveband-select', sector_position: '.sector-waveband-select',
    market_sector_deviation: '.deck-table-bar select' };

  test('text is drawn in the page\'s face, Latin letters and digits as well as Chinese', TIMEOUT, async () => {
    // The engine's own sans-serif draws digits wider than the page's face:
    // a text that fell back to it would be seen by its width.
    await page.evaluate(() => {
      const probe = document.createElement('span');
      probe.id = 'face-probe';
      probe.textContent = '2026-12-18 ETF 上证50';
      document.querySelector('.deck-footer').appendChild(probe);
    });
    const [probe] = await textWidths(page, ['#face-probe']);
    assert.ok(Math.abs(probe.generic - probe.face) > 2, `the engine's sans-serif (${probe.generic} px) and ${PAGE_FACE} (${probe.face} px) differ`);
    await assertPageFace(page, ['#face-probe', '.title-main span', '.title-slogan', '#deck-confirm-btn', '.deck-sidebar-title',
      '#deck-factor-library .deck-factor-item label', '.deck-footer'], 'window');
    await page.evaluate(() => document.getElementById('face-probe').remove());
  });

  test('the first chart takes its element\'s width once the library has folded and the card has grown', TIMEOUT, async () => {
    await generate([['core_index', 'target', '000300'], ['core_index', 'target', '399006'], ['core_index', 'factor', 'index_tendency']]);
    // The card is whole: its table is done, its header has the coverage line
    // and the workspace has grown its scroll bar, which narrows the card.
    await page.waitForFunction(() => {
      const box = document.querySelector('#deck-chart-card-0 [data-view-state]');
      const content = document.getElementById('deck-chart-content');
      return !!box && box.getAttribute('data-view-state') === 'done' &&
        !!document.querySelector('#deck-chart-card-0 .snap-coverage') && content.scrollHeight > content.clientHeight;
    }, null, { timeout: steps.STEP_TIMEOUT });
    assert.equal(await page.evaluate(() => document.getElementById('deck-sidebar').style.display), 'none', 'the library folded');
    const follows = await page.waitForFunction(() => {
      const el = document.getElementById('deck-echarts-0');
      return el.clientWidth > 0 && window.echarts.getInstanceByDom(el).getWidth() === el.clientWidth;
    }, null, { timeout: 5000 }).then(() => true, () => false);
    const got = await page.evaluate(() => {
      const el = document.getElementById('deck-echarts-0');
      return { chart: window.echarts.getInstanceByDom(el).getWidth(), element: el.clientWidth };
    });
    assert.ok(follows, `the chart is ${got.chart} px wide in an element of ${got.element} px`);

    // Its date axis labels at least four days, the first and the last in
    // sight among them, over the whole range and zoomed to a few weeks.
    await assertDateLabels(page, 'deck-echarts-0', 'the whole range');
    await page.evaluate(() => window.echarts.getInstanceByDom(document.getElementById('deck-echarts-0'))
      .dispatchAction({ type: 'dataZoom', start: 9, end: 18 }));
    await assertDateLabels(page, 'deck-echarts-0', 'zoomed');
    await shot('date-axis-zoomed');
    await page.evaluate(() => window.echarts.getInstanceByDom(document.getElementById('deck-echarts-0'))
      .dispatchAction({ type: 'dataZoom', start: 0, end: 100 }));
  });

  test('every drop-down list is drawn by the page: light text on a dark ground with the page\'s arrow', TIMEOUT, async () => {
    await generate([
      ['core_index', 'target', '000300'], ['core_index', 'target', '399006'], ['core_index', 'factor', 'index_tendency'],
      ['sector_analysis', 'target', '半导体'], ['sector_analysis', 'target', '通信'], ['sector_analysis', 'factor', 'sector_position'],
      ['market_overall', 'factor', 'market_sector_deviation']
    ]);
    // The time range above the cards, and each view's own list: the index
    // and the sector wave-band lists and the deviation table's sector filter.
    const cards = await page.evaluate(() => Array.from(document.querySelectorAll('#deck-chart-content > .deck-chart-card'))
      .map((c) => c.getAttribute('data-fid')));
    assert.deepEqual(cards.slice().sort(), Object.keys(LISTS).sort());
    for (let n = 0; n < cards.length; n++) {
      if (n > 0) await showCard(n);
      await page.waitForFunction(({ n, sel }) => !!document.querySelector(`#deck-chart-card-${n} ${sel}`),
        { n, sel: LISTS[cards[n]] }, { timeout: steps.STEP_TIMEOUT });
      const names = await page.evaluate((n) => Array.from(document.querySelectorAll('select'))
        .filter((s) => s.getClientRects().length > 0)
        .map((s) => (s.closest(`#deck-chart-card-${n}`) ? 'card' : s.id)), n);
      assert.deepEqual(names, ['deck-top-time-range', 'card'], cards[n]);
      assertDrawnByPage(await selectLooks(), cards[n]);
      await page.evaluate((n) => document.querySelector(`#deck-chart-card-${n} select`).scrollIntoView({ block: 'center' }), n);
      await shot(`select-${cards[n]}`);
    }

    // The settings panel's default range, and the two lists of the
    // parameters side bar (which the page offers no button for).
    await page.click('#pro-settings-btn');
    await page.waitForFunction(() => !!document.getElementById('pro-ds-time-range'), null, { timeout: steps.STEP_TIMEOUT });
    await page.waitForFunction(() => getComputedStyle(document.querySelector('#pro-settings-modal .pro-ds-card')).opacity === '1',
      null, { timeout: steps.STEP_TIMEOUT });
    await page.evaluate(() => document.getElementById('pro-ds-time-range').scrollIntoView({ block: 'center' }));
    assertDrawnByPage((await selectLooks()).filter((l) => l.name === 'pro-ds-time-range'), 'settings');
    await shot('select-settings');
    await page.click('#pro-ds-cancel');
    await page.evaluate(() => { document.getElementById('deck-params-sidebar').style.display = 'flex'; });
    assertDrawnByPage((await selectLooks()).filter((l) => l.name !== 'deck-top-time-range'), 'parameters');
    await page.evaluate(() => { document.getElementById('deck-params-sidebar').style.display = 'none'; });
    assert.deepEqual(await page.takeErrors(), []);
  });

  test('the range snapshot\'s title shows both dates, on screen and in the exported picture, which leaves its controls out', TIMEOUT, async () => {
    const n = await page.evaluate(() => Array.from(document.querySelectorAll('#deck-chart-content > .deck-chart-card'))
      .findIndex((c) => c.getAttribute('data-fid') === 'index_tendency'));
    assert.ok(n >= 0, 'the tendency card is there');
    await showCard(n);
    await page.waitForFunction((n) => {
      const c = window.echarts.getInstanceByDom(document.getElementById(`deck-echarts-${n}`));
      return !!c && c.__snapInjected && !!document.querySelector(`#deck-chart-card-${n} .snap-coverage`);
    }, n, { timeout: steps.STEP_TIMEOUT });
    const geo = await dragOver(n, 9.4, 20.6);
    await page.click('#snap-toolbar [data-act="link"]');
    await page.waitForFunction(() => !!document.querySelector('#snap-panel .snap-block .snap-line'), null,
      { timeout: steps.STEP_TIMEOUT });
    const want = `区间快照：${geo.labels[9]} ~ ${geo.labels[21]}`;
    const title = () => page.evaluate(() => {
      const t = document.getElementById('snap-title');
      return { text: t.textContent, fits: t.scrollWidth <= t.clientWidth && t.scrollHeight <= t.clientHeight };
    });
    assert.deepEqual(await title(), { text: want, fits: true });
    // The index lines are longer than the panel is wide: they wrap, but
    // never between a label and its value or inside a date.
    await page.waitForFunction(() => !Array.from(document.querySelectorAll('#snap-panel .snap-stat'))
      .some((s) => s.textContent === '加载中…'), null, { timeout: steps.STEP_TIMEOUT });
    await assertPiecesWhole(page, '#snap-panel .snap-line, #snap-panel .snap-block-title', 'window snapshot', 2);
    await shot('snapshot-title');

    // The export draws a copy of the panel: there the title must fit too.
    // The file is caught before it reaches the service's export folder.
    await page.evaluate(() => new Promise((resolve, reject) => {
      const s = document.createElement('script');
      s.src = '/js/html2canvas.min.js';
      s.onload = resolve;
      s.onerror = () => reject(new Error('html2canvas did not load'));
      document.head.appendChild(s);
    }));
    await page.evaluate(() => {
      const draw = window.html2canvas;
      window.html2canvas = (el, opts) => draw(el, { ...opts, onclone: (doc) => {
        opts.onclone(doc);
        const t = doc.getElementById('snap-title');
        window.__exportTitle = { text: t.textContent, fits: t.scrollWidth <= t.clientWidth && t.scrollHeight <= t.clientHeight };
        window.__exportControls = ['snap-export', 'snap-close'].filter((id) => {
          const el = doc.getElementById(id);
          const cs = el && doc.defaultView.getComputedStyle(el);
          return !!cs && cs.visibility !== 'hidden' && cs.display !== 'none';
        });
      } });
      const send = window.fetch;
      window.fetch = (url, init) => {
        if (!/\/export\/snapshot$/.test(String(url))) return send(url, init);
        window.__exported = JSON.parse(init.body);
        return Promise.resolve(new Response(JSON.stringify({ code: 0, message: 'success', data: { path: '/caught.png' } }),
          { headers: { 'Content-Type': 'application/json' } }));
      };
    });
    await page.click('#snap-export');
    await page.waitForFunction(() => !!window.__exported, null, { timeout: steps.STEP_TIMEOUT });
    assert.deepEqual(await page.evaluate(() => window.__exportTitle), { text: want, fits: true });
    assert.deepEqual(await page.evaluate(() => window.__exportControls), [], 'the picture leaves the panel\'s controls out');
    const file = await page.evaluate(() => window.__exported);
    assert.match(file.file_name, /^快照_\d{8}_\d{6}\.png$/);
    fs.writeFileSync(path.join(artifactsDir(), 'window-snapshot-export.png'), Buffer.from(file.data, 'base64'));
    assert.deepEqual(await page.takeErrors(), []);
  });

  test('check boxes, radios, number boxes and the custom range\'s date boxes are drawn by the page; a picked date reads YYYY-MM-DD', TIMEOUT, async () => {
    // The snapshot panel and the export's message of the test before go first.
    await page.evaluate(() => {
      const close = document.getElementById('snap-close');
      if (close && close.getClientRects().length) close.click();
      const toast = document.getElementById('snap-toast');
      if (toast) toast.remove();
      document.getElementById('deck-sidebar').style.display = '';
    });
    await page.waitForFunction(() => document.getElementById('deck-sidebar').getClientRects().length > 0, null,
      { timeout: steps.STEP_TIMEOUT });
    assertControlsDrawnByPage((await controlLooks(page)).filter((l) => l.type === 'checkbox'), ['checkbox'], 'library');
    await elementShot('#deck-factor-library', 'controls-library');

    await generate([['sector_analysis', 'target', '半导体'], ['sector_analysis', 'factor', 'sector_margin']]);
    await page.waitForFunction(() => {
      const t = document.getElementById('deck-mg-table-0');
      return !!t && t.getAttribute('data-view-state') === 'done' && !!document.getElementById('deck-mg-0-sortctl');
    }, null, { timeout: steps.STEP_TIMEOUT });
    await page.evaluate(() => document.getElementById('deck-mg-0-sortctl').scrollIntoView({ block: 'center' }));
    assertControlsDrawnByPage(await controlLooks(page), ['checkbox', 'radio'], 'sort bar');
    await elementShot('#deck-mg-0-sortctl', 'controls-sortbar');

    await page.evaluate(() => {
      const select = document.getElementById('deck-top-time-range');
      select.value = 'custom';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    assertControlsDrawnByPage((await controlLooks(page)).filter((l) => l.type === 'text'), ['text'], 'custom range');
    await (await page.driver.findElement(By.css('#zq-custom-start'))).sendKeys('2024-03-01');
    await page.click('#zq-custom-end-pick');
    await page.waitForFunction(() => !!document.getElementById('zq-date-panel'), null, { timeout: steps.STEP_TIMEOUT });
    const day = await page.evaluate(() => document.querySelector('#zq-date-panel .zq-date-day').getAttribute('data-date'));
    await shot('controls-picker');
    await page.click(`#zq-date-panel .zq-date-day[data-date="${day}"]`);
    assert.deepEqual(await page.evaluate(() => ({ start: document.getElementById('zq-custom-start').value,
      end: document.getElementById('zq-custom-end').value, panel: !!document.getElementById('zq-date-panel'), range: window.customRange })),
    { start: '2024-03-01', end: day, panel: false, range: { start: '2024-03-01', end: day } });
    await elementShot('.zq-custom-range', 'controls-custom');
    await page.click('#zq-custom-clear');

    await page.click('#pro-settings-btn');
    await page.waitForFunction(() => {
      const card = document.querySelector('#pro-settings-modal .pro-ds-card');
      return !!card && getComputedStyle(card).opacity === '1' && !!document.querySelector('#pro-settings-modal .pro-ds-cap');
    }, null, { timeout: steps.STEP_TIMEOUT });
    await page.evaluate(() => document.querySelector('#pro-settings-modal .pro-ds-cap').scrollIntoView({ block: 'center' }));
    assertControlsDrawnByPage((await controlLooks(page)).filter((l) => l.type === 'number' || l.type === 'checkbox'), ['number', 'checkbox'], 'settings');
    await elementShot('#pro-settings-modal .pro-ds-card', 'controls-settings');
    await page.click('#pro-ds-cancel');
    assert.deepEqual(await page.takeErrors(), []);
  });

  // The window's fonts are wider and its panel gives its scroll bar room, so
  // its small charts are narrower than Chromium's: a legend of five sectors
  // that fits there wraps here.
  test('the linked charts keep their axis labels and legend items inside, off the plot, at 1280x720', TIMEOUT, async () => {
    const rect = await page.driver.manage().window().getRect();
    await page.driver.manage().window().setRect({ x: 0, y: 0, width: 1280, height: 720 });
    try {
      // The index overlay's channels have a legend of their five lines.
      await generate([['core_index', 'target', '000300'], ['core_index', 'target', '399006'], ['core_index', 'factor', 'index_tendency']]);
      await page.waitForFunction(() => {
        const c = window.echarts.getInstanceByDom(document.getElementById('deck-echarts-0'));
        return !!c && c.__snapInjected && !!document.querySelector('#deck-chart-card-0 .snap-coverage');
      }, null, { timeout: steps.STEP_TIMEOUT });
      await dragOver(0, 9.4, 20.6);
      await page.click('#snap-toolbar [data-act="chart"]');
      await waitChartPanelDrawn(page, steps.STEP_TIMEOUT);
      await assertChartTextsInside(page, '#snap-chart-panel .snap-chart-el', 'window index overlay', 3);
      await elementShot('#snap-chart-panel', 'linked-charts-index');

      // The deviation table's last day lists five sectors, each of 22 days.
      const day = (await rawTable(page, 'market_sector_deviation.csv')).at(-1).tradeDate;
      await page.evaluate((day) => window.__snapEtfCloseRow(200, 200, day, '', '', ''), day);
      await page.click('#snap-rowbar [data-act="chart"]');
      await page.waitForFunction(() => /偏离榜行业$/.test(document.getElementById('snap-chart-title').textContent), null,
        { timeout: steps.STEP_TIMEOUT });
      await waitChartPanelDrawn(page, steps.STEP_TIMEOUT);
      await assertChartTextsInside(page, '#snap-chart-panel .snap-chart-el', 'window deviation row charts', 1);
      await elementShot('#snap-chart-panel', 'linked-charts-deviation');

      // An ETF close row's charts of 医药 (five pools, so legends of five)
      // draw one block at a time: the first ones before the body is tall
      // enough for its scroll bar, which then narrows them.
      const etfClose = await rawTable(page, 'market_etf_close.csv');
      const last = Object.keys(etfClose[0]).filter((k) => /^\d{4}-\d{2}-\d{2}$/.test(k)).sort().at(-1);
      const etf = etfClose.find((r) => r.industry_group === '医药');
      await page.evaluate((a) => window.__snapEtfCloseRow(200, 200, a.last, '医药', a.code, a.name),
        { last, code: etf.code, name: etf.name });
      await page.click('#snap-rowbar [data-act="chart"]');
      await page.waitForFunction(() => /· 医药$/.test(document.getElementById('snap-chart-title').textContent), null,
        { timeout: steps.STEP_TIMEOUT });
      await waitChartPanelDrawn(page, steps.STEP_TIMEOUT);
      await assertChartTextsInside(page, '#snap-chart-panel .snap-chart-el', 'window ETF close row charts', 3);
      await elementShot('#snap-chart-panel', 'linked-charts-etf-close');
      await page.click('#snap-chart-close');
      assert.deepEqual(await page.takeErrors(), []);
    } finally {
      await page.driver.manage().window().setRect(rect);
    }
  });
});
