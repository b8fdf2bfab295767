// The range-review layer in a real browser on the index views the view
// library draws: the tendency card (its own chart under its header), the heat
// cards, the tendency and heat tables, the wave-band and monthly tables and a
// calendar. Drag selection and its bar, zoom by bar, menu, wheel and double
// click, the crosshair tooltip, annotations in local storage with their flags,
// the coverage line, and the row and day clicks. The panels the layer opens
// are seen through the events their entry points send ("snap-call", and
// "snap-panel-show" of the statistics panel). Views that
// have not landed yet (sector, market) are stood in for by cards built here.
'use strict';

const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { openWorkspace, artifactsDir, usesFake, withoutMissingTables } = require('./lib/harness');
const { hostSuite } = require('./lib/suite');
const { clickGenerate } = require('./lib/workspace_helpers');
const { generateTendency, waitForInjected, showCard, cardsOnPage, geometry, drag, clickBar, addChartCard,
  assertDateLabels } = require('./lib/range_helpers');

const TIMEOUT = { timeout: 90000 };
const realOnly = { ...TIMEOUT, skip: usesFake ? 'needs the wave-band and monthly tables of the real host' : false };
const KEY = 'ovn_annotations_v1';

const suite = hostSuite();

// Records every entry-point call of the layer with its arguments made plain:
// the stubs' and the statistics panel's.
function recordStubs(page) {
  return page.addInitScript(() => {
    localStorage.setItem('ovn_declaration_seen', '1');
    window.__stubCalls = [];
    document.addEventListener('snap-call', (e) => {
      const plain = (a) => {
        if (!a || typeof a !== 'object' || Array.isArray(a)) return a;
        if (a.nodeType) return { element: a.id };
        if (typeof a.getOption === 'function') return 'chart';
        return { fid: a.fid, start: a.start, end: a.end, sectors: a.sectors, cur: a.cur,
          container: a.container && a.container.id, chart: !!a.chart };
      };
      window.__stubCalls.push({ name: e.detail.name, args: e.detail.args.map(plain) });
    });
    // The statistics panel is real: it says what it opens with.
    document.addEventListener('snap-panel-show', (e) => {
      const d = e.detail;
      window.__stubCalls.push({ name: 'showPanel', args: [d.start, d.end, d.fid, d.sectors, d.cur] });
    });
  });
}

// The tendency card of two indexes (card 0), injected by the layer; with
// `factors`, the cards of those index views follow it (a heat card per index).
async function openTendency(options = {}) {
  const opened = await openWorkspace(suite.browser, suite.host.baseUrl, {
    init: async (page) => {
      await recordStubs(page);
      if (options.init) await options.init(page);
    }
  });
  await generateTendency(opened.page, options.factors);
  return opened;
}

// A test body run on a fresh tendency card; no page or console error may occur.
function onTendency(options, body) {
  const run = body || options;
  return async () => {
    const { context, page, errors } = await openTendency(body ? options : {});
    try {
      await run(page);
      // The statistics panel the bar opens reads tables this host may lack.
      assert.deepEqual(withoutMissingTables(errors), []);
    } finally {
      await context.close();
    }
  };
}

function layerState(page, n = 0) {
  return page.evaluate((n) => {
    const c = echarts.getInstanceByDom(document.getElementById(`deck-echarts-${n}`));
    const bar = document.getElementById('snap-toolbar');
    const opt = c.getOption();
    const dz = opt.dataZoom[0];
    return {
      sel: c.__snapSel,
      bar: !!bar && bar.style.display !== 'none',
      barItems: bar ? Array.from(bar.children).map((e) => e.textContent) : [],
      boxes: document.querySelectorAll(`#deck-echarts-${n} .snap-sel-box`).length,
      zoom: { start: dz.start, end: dz.end },
      tip: opt.tooltip[0].show,
      pointer: opt.tooltip[0].axisPointer && opt.tooltip[0].axisPointer.type,
      menu: document.getElementById('snap-zoom-menu') ? Array.from(document.querySelectorAll('#snap-zoom-menu [data-act]')).map((e) => e.textContent) : null,
      stubs: window.__stubCalls.slice()
    };
  }, n);
}

const near = (got, want, what, tol = 1e-6) => assert.ok(Math.abs(got - want) <= tol, `${what}: ${got} != ${want}`);

describe('selection', () => {
  test('a 3-px drag selects nothing; a drag over 9.4-20.6 selects 9-21, its bar opens the panels and zooms to 9-22', TIMEOUT, onTendency(async (page) => {
    const geo = await geometry(page, 0, [9.4, 20.6, 9.6, 20.4]);
    const len = geo.labels.length;
    assert.ok(len > 30, `the card has ${len} dates`);
    const y = geo.grid.y + 40;
    const inside = (x) => geo.grid.x + 300 + x;

    for (const [dx, dy] of [[3, 40], [40, 3]]) {
      await drag(page, geo, inside(0), y, inside(dx), y + dy);
      const s = await layerState(page);
      assert.equal(s.sel, null, `${dx}x${dy} drag`);
      assert.equal(s.bar, false, `${dx}x${dy} drag shows no bar`);
      assert.equal(s.boxes, 0, `${dx}x${dy} drag leaves no box`);
    }

    // Both the nearer and the farther side of a step widen outwards.
    for (const [x1, x2] of [[geo.xs[0], geo.xs[1]], [geo.xs[2], geo.xs[3]]]) {
      await drag(page, geo, x1, y, x2, y + 120);
      const s = await layerState(page);
      assert.deepEqual(s.sel, { a: 9, b: 21, len, dA: geo.labels[9], dB: geo.labels[21], axisType: 'category' });
      assert.equal(s.bar, true);
      assert.deepEqual(s.barItems, ['联动数据', '联动图形', '放大此区间', '添加标注', '还原']);
      assert.equal(s.boxes, 1);
    }
    // The click that ends the drag does not close the bar; a later one outside does.
    await page.waitForTimeout(400);
    await page.mouse.click(geo.left + 5, geo.top + geo.height + 40);
    assert.equal((await layerState(page)).bar, false);

    await drag(page, geo, geo.xs[0], y, geo.xs[1], y + 120);
    await clickBar(page, 'link');
    await drag(page, geo, geo.xs[0], y, geo.xs[1], y + 120);
    await clickBar(page, 'chart');
    let s = await layerState(page);
    assert.equal(s.bar, false);
    assert.equal(s.boxes, 0, 'an action removes the box');
    assert.equal(s.sel, null);
    assert.equal(s.stubs[0].name, 'showPanel');
    const [start, end, fid, codes, cur] = s.stubs[0].args;
    assert.deepEqual([start, end, fid, cur], [geo.labels[9], geo.labels[21], 'index_tendency', null]);
    assert.deepEqual([...codes].sort(), ['000300', '399006'], 'the chart\'s index codes');
    assert.deepEqual(s.stubs[1], { name: 'showChartPanel', args: [{ fid: 'index_tendency', start: geo.labels[9],
      end: geo.labels[21], sectors: codes, cur: null, container: 'deck-echarts-0', chart: true }] });

    await drag(page, geo, geo.xs[0], y, geo.xs[1], y + 120);
    await clickBar(page, 'zoom');
    s = await layerState(page);
    near(s.zoom.start, 9 / len * 100, 'zoom start');
    near(s.zoom.end, 22 / len * 100, 'zoom end');
    const shown = await page.evaluate(() => echarts.getInstanceByDom(document.getElementById('deck-echarts-0'))
      .getModel().getComponent('xAxis', 0).axis.scale.getExtent());
    assert.deepEqual(shown, [9, 22], 'the zoomed axis shows indexes 9 to 22');
    await assertDateLabels(page, 'deck-echarts-0', 'the zoomed axis');

    // A selection inside the zoomed window still names indexes of the whole axis.
    const zoomed = await geometry(page, 0, [12.3, 14.7]);
    await drag(page, zoomed, zoomed.xs[0], y, zoomed.xs[1], y + 100);
    s = await layerState(page);
    assert.equal(s.sel.a, 12);
    assert.equal(s.sel.b, 15);
    await clickBar(page, 'reset');
    s = await layerState(page);
    assert.deepEqual(s.zoom, { start: 0, end: 100 });

    await page.evaluate(() => {
      const c = echarts.getInstanceByDom(document.getElementById('deck-echarts-0'));
      c.getOption().toolbox[0].feature.myExport.onclick();
    });
    s = await layerState(page);
    assert.deepEqual(s.stubs.at(-1), { name: 'snapExportChart', args: ['chart', 'index_tendency', { element: 'deck-echarts-0' }] });
    assert.equal(await page.evaluate(() => echarts.getInstanceByDom(document.getElementById('deck-echarts-0'))
      .getOption().toolbox[0].feature.myExport.title), '导出');
  }));

  test('a box wholly outside the plot area selects nothing', TIMEOUT, onTendency(async (page) => {
    const geo = await geometry(page, 0);
    const cases = [
      { name: 'above the plot', box: [geo.grid.x + 50, 4, geo.grid.x + 200, geo.grid.y - 4] },
      { name: 'left of the plot', box: [2, geo.grid.y + 50, geo.grid.x - 4, geo.grid.y + 200] },
      { name: 'below the plot', box: [geo.grid.x + 50, geo.grid.y + geo.grid.height + 4, geo.grid.x + 200, geo.height - 2] }
    ];
    for (const c of cases) {
      await drag(page, geo, ...c.box);
      const s = await layerState(page);
      assert.equal(s.sel, null, c.name);
      assert.equal(s.bar, false, c.name);
    }
  }));
});

describe('selection on a time axis', () => {
  test('a box selects the dates inside it, the first on or after its start to the last on or before its end', TIMEOUT, onTendency(async (page) => {
    await addChartCard(page, 7, 'market_capital_flow', { timePoints: 20 });
    await page.evaluate(() => { document.getElementById('deck-chart-card-0').style.display = 'none'; });
    await waitForInjected(page, 7);
    const geo = await page.evaluate(() => {
      const c = echarts.getInstanceByDom(document.getElementById('deck-echarts-7'));
      const root = c.getZr().painter.getViewportRoot().getBoundingClientRect();
      const g = c.getModel().getComponent('grid', 0).coordinateSystem.getRect();
      const points = c.getOption().series[0].data;
      return { left: root.left, top: root.top, grid: { y: g.y }, xs: points.map((p) => c.convertToPixel({ xAxisIndex: 0 }, p[0])),
        dates: points.map((p) => { const d = new Date(p[0]); return d.getFullYear() + '-' + String(d.getMonth() + 1).padStart(2, '0') + '-' + String(d.getDate()).padStart(2, '0'); }) };
    });
    // A day spans a dozen pixels or more, so 2 px after a date is still that date.
    assert.ok(geo.xs[4] - geo.xs[3] > 10, `dates ${geo.xs[4] - geo.xs[3]} px apart`);
    // From just after date 3 to just after date 12: dates 3 to 12.
    await drag(page, geo, geo.xs[3] + 2, geo.grid.y + 20, geo.xs[12] + 2, geo.grid.y + 120);
    const s = await layerState(page, 7);
    assert.deepEqual(s.sel, { a: 3, b: 12, len: 20, dA: geo.dates[3], dB: geo.dates[12], axisType: 'time' });
    assert.equal(s.bar, true);
    await clickBar(page, 'link');
    const call = (await layerState(page, 7)).stubs.at(-1);
    assert.deepEqual(call, { name: 'showPanel', args: [geo.dates[3], geo.dates[12], 'market_capital_flow', null, null] },
      'a whole-market view hands on no sectors');
  }));
});

describe('selection context', () => {
  test('a sector card hands on its sector curves and its own target', TIMEOUT, onTendency(async (page) => {
    await addChartCard(page, 7, 'sector_heat', { headerText: '成交金额通道图（半导体）：',
      seriesNames: ['当前值', '上轨', '半导体', '沪深300', '下轨', '半导体'] });
    await page.evaluate(() => { document.getElementById('deck-chart-card-0').style.display = 'none'; });
    await waitForInjected(page, 7);
    const geo = await geometry(page, 7, [3.5, 30.5]);
    await drag(page, geo, geo.xs[0], geo.grid.y + 20, geo.xs[1], geo.grid.y + 120);
    const { sel } = await layerState(page, 7);
    await clickBar(page, 'link');
    const call = (await layerState(page, 7)).stubs.at(-1);
    assert.deepEqual(call, { name: 'showPanel', args: [sel.dA, sel.dB, 'sector_heat', ['半导体'], '半导体'] });
  }));
});

describe('selection on the index heat card', () => {
  test('a heat card hands on the indexes its cards\' headers name, and its own selection', TIMEOUT, onTendency({ factors: ['index_heat'] }, async (page) => {
    await showCard(page, 1);
    const geo = await geometry(page, 1, [5.4, 40.6]);
    await drag(page, geo, geo.xs[0], geo.grid.y + 20, geo.xs[1], geo.grid.y + 120);
    const s = await layerState(page, 1);
    assert.deepEqual(s.sel, { a: 5, b: 41, len: geo.labels.length, dA: geo.labels[5], dB: geo.labels[41], axisType: 'category' });
    await clickBar(page, 'link');
    const call = (await layerState(page, 1)).stubs.at(-1);
    // Its curves name no index, so the codes come from the headers of all
    // cards, in the order of the cards: both heat cards' indexes.
    const heat = (await cardsOnPage(page)).filter((c) => c.fid === 'index_heat').map((c) => c.target);
    assert.deepEqual([...heat].sort(), ['000300', '399006']);
    assert.deepEqual(call, { name: 'showPanel', args: [geo.labels[5], geo.labels[41], 'index_heat', heat, null] });
  }));
});

describe('redraws', () => {
  test('a card that draws a new chart on show gets the layer again: zoom, export button, flags and selection, once each', TIMEOUT, onTendency({ factors: ['index_heat'] }, async (page) => {
    const geo = await geometry(page, 0);
    await page.evaluate(({ key, rec }) => {
      localStorage.setItem(key, JSON.stringify([rec]));
      echarts.getInstanceByDom(document.getElementById('deck-echarts-0')).resize();
    }, { key: KEY, rec: { id: 'kept', fid: 'index_tendency', owner: OWNER, dA: geo.labels[20], dB: null, text: '留', created: 1, updated: 1 } });
    await page.waitForSelector('#deck-chart-card-0 .snap-annot-flag', { state: 'attached' });
    const before = await page.evaluate(() => echarts.getInstanceByDom(document.getElementById('deck-echarts-0')).id);

    await showCard(page, 1);
    await page.click('#deck-chart-nav-list .deck-chart-nav-item[data-index="0"]');
    await page.waitForFunction((before) => {
      const c = echarts.getInstanceByDom(document.getElementById('deck-echarts-0'));
      return c && c.id !== before && c.__snapInjected;
    }, before, { timeout: 10000 });
    const got = await page.evaluate(() => {
      const opt = echarts.getInstanceByDom(document.getElementById('deck-echarts-0')).getOption();
      return { zooms: opt.dataZoom.map((z) => z.id), export: opt.toolbox[0].feature.myExport.title, tip: opt.tooltip[0].show,
        flags: document.querySelectorAll('#deck-chart-card-0 .snap-annot-flag').length,
        layers: document.querySelectorAll('#deck-chart-card-0 .snap-annot-layer').length };
    });
    assert.deepEqual(got, { zooms: ['snap-zoom'], export: '导出', tip: false, flags: 1, layers: 1 });

    const again = await geometry(page, 0, [9.4, 20.6]);
    await drag(page, again, again.xs[0], again.grid.y + 40, again.xs[1], again.grid.y + 160);
    const s = await layerState(page);
    assert.deepEqual([s.sel.a, s.sel.b, s.bar, s.boxes], [9, 21, true, 1]);
    await page.mouse.click(again.left + 5, again.top + again.height + 40);

    // The flag edits through the new chart: the edit and the removal show at once.
    const flagTitles = () => page.evaluate(() => Array.from(document.querySelectorAll('#deck-chart-card-0 .snap-annot-flag'))
      .map((f) => f.title));
    await page.waitForTimeout(400);
    await page.click('#deck-chart-card-0 .snap-annot-flag');
    await page.fill('#snap-annot-text', '改过');
    await page.click('#snap-annot-save');
    assert.deepEqual(await flagTitles(), ['改过']);
    await page.click('#deck-chart-card-0 .snap-annot-flag');
    await page.click('#snap-annot-delete');
    assert.deepEqual(await flagTitles(), []);
  }));
});

describe('zoom, menu and tooltip', () => {
  test('ten wheel-ups shrink the window to 32.2 % without scrolling the page; a double click resets it', TIMEOUT, onTendency(async (page) => {
    const geo = await geometry(page, 0);
    await page.evaluate(() => {
      window.__wheelKept = 0;
      document.addEventListener('wheel', (e) => { if (!e.defaultPrevented) window.__wheelKept++; });
    });
    await page.mouse.move(geo.left + geo.width / 2, geo.top + geo.grid.y + 100);
    for (let i = 0; i < 10; i++) await page.mouse.wheel(0, -100);
    await page.waitForFunction(() => {
      const dz = echarts.getInstanceByDom(document.getElementById('deck-echarts-0')).getOption().dataZoom[0];
      return dz.end - dz.start < 40;
    });
    let s = await layerState(page);
    assert.equal((s.zoom.end - s.zoom.start).toFixed(1), '32.2');
    near((s.zoom.start + s.zoom.end) / 2, 50, 'centred on the mouse', 0.5);
    assert.equal(await page.evaluate(() => window.__wheelKept), 0, 'the page does not scroll');

    await page.mouse.move(geo.left + geo.width - 1, geo.top + geo.grid.y + 100);
    await page.mouse.wheel(0, 100);
    await page.waitForTimeout(100);
    const wider = await layerState(page);
    near(wider.zoom.end - wider.zoom.start, 32.2 * 1.12, 'wheel-down widens', 0.1);

    await page.mouse.dblclick(geo.left + geo.width / 2, geo.top + geo.grid.y + 100);
    s = await layerState(page);
    assert.deepEqual(s.zoom, { start: 0, end: 100 });
    assert.equal(s.sel, null);
    assert.equal(s.tip, true, 'the double click shows the tooltip');
    assert.equal(s.pointer, 'cross');
    await page.keyboard.press('Escape');
    assert.equal((await layerState(page)).tip, false, 'Escape hides it');

    await page.mouse.dblclick(geo.left + geo.width / 2, geo.top + geo.grid.y + 100);
    assert.equal((await layerState(page)).tip, true);
    await page.click('#deck-top-time-range', { force: true });
    await page.keyboard.press('Escape');
    assert.equal((await layerState(page)).tip, false, 'a click outside hides it');

    await page.mouse.dblclick(geo.left + geo.width / 2, geo.top + geo.grid.y + 100);
    await page.mouse.click(geo.left + geo.width / 2, geo.top + geo.grid.y + 100, { button: 'right' });
    assert.equal((await layerState(page)).tip, false, 'a right click on the chart hides it');
  }));

  test('a right click opens the zoom menu only on a selection, and never the browser menu', TIMEOUT, onTendency(async (page) => {
    const geo = await geometry(page, 0, [30.3, 59.7]);
    await page.evaluate(() => {
      window.__browserMenus = 0;
      document.addEventListener('contextmenu', (e) => { if (!e.defaultPrevented) window.__browserMenus++; });
    });
    const y = geo.grid.y + 60;
    await page.mouse.click(geo.left + geo.xs[0], geo.top + y, { button: 'right' });
    let s = await layerState(page);
    assert.equal(s.menu, null, 'no menu without a selection');

    await drag(page, geo, geo.xs[0], y, geo.xs[1], y + 100);
    await page.mouse.click(geo.left + geo.xs[0] + 5, geo.top + y + 5, { button: 'right' });
    s = await layerState(page);
    assert.deepEqual(s.menu, ['放大此区间', '添加标注', '还原']);
    assert.equal(s.bar, false, 'the right press hides the bar');
    await page.click('#snap-zoom-menu [data-act="zoom"]');
    s = await layerState(page);
    const len = geo.labels.length;
    near(s.zoom.start, 30 / len * 100, 'menu zoom start');
    near(s.zoom.end, 61 / len * 100, 'menu zoom end');
    assert.equal(s.menu, null);
    assert.equal(s.boxes, 0);
    assert.equal(await page.evaluate(() => window.__browserMenus), 0);
  }));

  test('one chart at a time shows the crosshair', TIMEOUT, onTendency({ factors: ['index_heat'] }, async (page) => {
    // The heat cards draw while hidden; card 1 is the first of them.
    await page.waitForFunction(() => {
      const c = echarts.getInstanceByDom(document.getElementById('deck-echarts-1') || document.body);
      return c && c.__snapInjected;
    });
    const tips = await page.evaluate(() => {
      const chart = (n) => echarts.getInstanceByDom(document.getElementById(`deck-echarts-${n}`));
      const dbl = (n) => chart(n).getZr().painter.getViewportRoot().dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
      const shown = () => [0, 1].map((n) => chart(n).getOption().tooltip[0].show);
      const out = [];
      dbl(0); out.push(shown());
      dbl(1); out.push(shown());
      return out;
    });
    assert.deepEqual(tips, [[true, false], [false, true]]);
  }));
});

// The tendency card's title as its notes store it: its header up to the colon.
const OWNER = '指数叠加对比图';

describe('annotations', () => {
  function stored(page) {
    return page.evaluate((key) => JSON.parse(localStorage.getItem(key) || 'null'), KEY);
  }

  function flags(page) {
    return page.evaluate(() => Array.from(document.querySelectorAll('#deck-chart-card-0 .snap-annot-layer .snap-annot-flag'))
      .map((f) => ({ id: f.getAttribute('data-annot-id'), x: parseFloat(f.style.left) + 5, title: f.title })));
  }

  function toast(page) {
    return page.evaluate(() => {
      const t = document.getElementById('snap-toast');
      return t ? { kind: t.getAttribute('data-kind'), text: t.querySelector('.snap-toast-msg').textContent,
        z: Number(t.style.zIndex) } : null;
    });
  }

  // Waits until card 0's flag stands on the bottom edge of the header, and
  // fails with both places when it does not. The header is whole once it
  // holds the coverage line, which may wrap it onto another line.
  async function assertFlagOnHeader(page, what) {
    await page.waitForSelector('#deck-chart-card-0 .snap-coverage', { state: 'attached', timeout: 10000 });
    await page.waitForSelector('#deck-chart-card-0 .snap-annot-flag');
    const at = () => {
      const card = document.getElementById('deck-chart-card-0');
      const flag = card.querySelector('.snap-annot-flag');
      return { flag: flag ? Math.round(flag.getBoundingClientRect().top) : null,
        header: Math.round(card.querySelector('.composite-view').firstElementChild.getBoundingClientRect().bottom) };
    };
    const placed = await page.waitForFunction(`(() => { const got = (${at})(); return got.flag === got.header; })()`,
      null, { timeout: 5000 }).then(() => true, () => false);
    if (!placed) {
      const got = await page.evaluate(at);
      assert.equal(got.flag, got.header, `${what}: the flag's top is the header's bottom`);
    }
  }

  // The flag's x within the card for a date position on card 0's axis.
  function flagX(page, index) {
    return page.evaluate((index) => {
      const el = document.getElementById('deck-echarts-0');
      const c = echarts.getInstanceByDom(el);
      const card = document.getElementById('deck-chart-card-0');
      return el.getBoundingClientRect().left - card.getBoundingClientRect().left - card.clientLeft +
        c.convertToPixel({ xAxisIndex: 0 }, index);
    }, index);
  }

  test('add, edit and delete a note: the stored JSON, the flag, its tip as text, and the flag after a reload', TIMEOUT, onTendency(async (page) => {
    const geo = await geometry(page, 0, [40.3, 51.7]);
    const y = geo.grid.y + 60;
    await drag(page, geo, geo.xs[0], y, geo.xs[1], y + 100);
    await clickBar(page, 'annot');
    assert.equal(await page.textContent('#snap-annot-title'), '添加标注');
    assert.equal(await page.textContent('#snap-annot-range'), `${OWNER}\u3000${geo.labels[40]} ~ ${geo.labels[52]}`);
    assert.equal(await page.getAttribute('#snap-annot-text', 'placeholder'), '写下你的复盘备注…');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'snap-annot-text');
    assert.equal(await page.$('#snap-annot-delete'), null, 'a new note has no delete button');

    await page.fill('#snap-annot-text', '   \n ');
    await page.click('#snap-annot-save');
    assert.deepEqual(await toast(page), { kind: 'warn', text: '备注不能为空', z: 99999 });
    assert.ok(await page.isVisible('#snap-annot-dialog'), 'an empty note keeps the dialog');

    const note = '缩量回调\n<b>注意</b> 支撑位  \n\n';
    await page.fill('#snap-annot-text', note);
    await page.click('#snap-annot-save');
    assert.equal(await page.$('#snap-annot-dialog'), null);
    assert.deepEqual(await toast(page), { kind: 'ok', text: '标注已添加', z: 20000 });
    let list = await stored(page);
    assert.equal(list.length, 1);
    const rec = list[0];
    assert.match(rec.id, /^ann_[0-9a-z]+_[0-9a-z]{6}$/);
    assert.deepEqual({ ...rec, id: undefined, created: undefined, updated: undefined },
      { id: undefined, fid: 'index_tendency', owner: OWNER, dA: geo.labels[40], dB: geo.labels[52],
        text: '缩量回调\n<b>注意</b> 支撑位', created: undefined, updated: undefined });
    assert.equal(rec.created, rec.updated);
    assert.ok(Math.abs(rec.created - Date.now()) < 60000);

    let shown = await flags(page);
    assert.equal(shown.length, 1);
    near(shown[0].x, ((await flagX(page, 40)) + (await flagX(page, 52))) / 2, 'the flag stands at the midpoint', 1);
    assert.equal(shown[0].title, rec.text);
    await page.hover('.snap-annot-flag');
    const tip = await page.evaluate(() => {
      const t = document.querySelector('.snap-annot-tip');
      return { range: t.children[0].textContent, text: t.children[1].textContent, markup: t.querySelectorAll('b').length,
        wrap: getComputedStyle(t.children[1]).whiteSpace };
    });
    assert.deepEqual(tip, { range: `${geo.labels[40]} ~ ${geo.labels[52]}`, text: rec.text, markup: 0, wrap: 'pre-wrap' });

    // A new selection with its bar beside the flag, for the eye.
    const geo2 = await geometry(page, 0, [70.3, 94.7]);
    await drag(page, geo2, geo2.xs[0], y, geo2.xs[1], y + 140);
    await page.evaluate(() => { const t = document.getElementById('snap-toast'); if (t) t.remove(); });
    await page.screenshot({ path: path.join(artifactsDir(), 'range_layer_selection_and_flag.png') });
    await page.mouse.click(geo.left + 5, geo.top + geo.height + 40);

    // The flag after a reload.
    await page.reload();
    await page.waitForSelector('#deck-factor-library[data-whitelist-filter]', { state: 'attached', timeout: 20000 });
    await clickGenerate(page);
    await waitForInjected(page, 0);
    await page.waitForSelector('#deck-chart-card-0 .snap-annot-flag');
    shown = await flags(page);
    assert.deepEqual(shown.map((f) => f.id), [rec.id]);
    // It stands on the header's bottom edge, not on its text: the coverage
    // line grows the header after the chart has drawn.
    await assertFlagOnHeader(page, 'after a reload');
    await page.screenshot({ path: path.join(artifactsDir(), 'range_layer_flag_after_reload.png') });
    // A header that changes later (a narrower window wraps it further) takes
    // the flag along.
    await page.evaluate(() => {
      const h = document.querySelector('#deck-chart-card-0 .composite-view').firstElementChild;
      h.style.paddingBottom = '30px';
    });
    await assertFlagOnHeader(page, 'a grown header');
    await page.evaluate(() => { document.querySelector('#deck-chart-card-0 .composite-view').firstElementChild.style.paddingBottom = ''; });
    // And on a card generated afresh, here by another range.
    await page.selectOption('#deck-top-time-range', '2y');
    await waitForInjected(page, 0);
    await assertFlagOnHeader(page, 'a card generated afresh');

    // Edit.
    await page.click('.snap-annot-flag');
    assert.equal(await page.textContent('#snap-annot-title'), '编辑标注');
    assert.equal(await page.inputValue('#snap-annot-text'), rec.text);
    await page.fill('#snap-annot-text', '放量突破');
    await page.click('#snap-annot-save');
    assert.deepEqual(await toast(page), { kind: 'ok', text: '标注已更新', z: 20000 });
    list = await stored(page);
    assert.equal(list.length, 1);
    assert.equal(list[0].id, rec.id);
    assert.equal(list[0].text, '放量突破');
    assert.equal(list[0].created, rec.created);
    assert.ok(list[0].updated >= rec.created);
    assert.equal((await flags(page))[0].title, '放量突破');

    // Cancel changes nothing; delete removes the record and the flag.
    await page.click('.snap-annot-flag');
    await page.click('#snap-annot-cancel');
    assert.equal(await page.$('#snap-annot-dialog'), null);
    await page.click('.snap-annot-flag');
    await page.click('#snap-annot-delete');
    assert.deepEqual(await toast(page), { kind: 'ok', text: '标注已删除', z: 20000 });
    assert.deepEqual(await stored(page), []);
    assert.equal((await flags(page)).length, 0);
  }));

  test('flags before, after and inside the axis; other views\' and other titles\' notes stay off the card', TIMEOUT, onTendency(async (page) => {
    const geo = await geometry(page, 0);
    const last = geo.labels.length - 1;
    const note = (id, dA, dB, extra = {}) => ({ id, fid: 'index_tendency', owner: OWNER, dA, dB, text: id, created: 1, updated: 1, ...extra });
    const records = [
      note('early', '2000-01-03', null),
      note('late', '2099-12-31', null),
      note('mid', geo.labels[10], geo.labels[30]),
      note('gap', '2000-01-01', '2099-01-01'),
      note('other view', geo.labels[5], null, { fid: 'index_heat', owner: '成交金额通道图（沪深300）' }),
      note('other title', geo.labels[5], null, { owner: '成交金额通道图（沪深300）' }),
      note('no title', geo.labels[5], null, { owner: '' })
    ];
    await page.evaluate(({ key, records }) => {
      localStorage.setItem(key, JSON.stringify(records));
      echarts.getInstanceByDom(document.getElementById('deck-echarts-0')).resize();
    }, { key: KEY, records });
    await page.waitForFunction(() => document.querySelectorAll('#deck-chart-card-0 .snap-annot-flag').length > 0);
    const shown = await flags(page);
    const x = Object.fromEntries(shown.map((f) => [f.id, f.x]));
    assert.deepEqual(Object.keys(x).sort(), ['early', 'gap', 'late', 'mid']);
    near(x.early, await flagX(page, 0), 'before the axis: the first date', 1);
    near(x.late, await flagX(page, last), 'after the axis: the last date', 1);
    near(x.mid, ((await flagX(page, 10)) + (await flagX(page, 30))) / 2, 'inside: the midpoint', 1);
    near(x.gap, ((await flagX(page, 0)) + (await flagX(page, last))) / 2, 'spanning the axis', 1);
  }));

  test('a failing save shows the failure above the dialog and keeps it; an unreadable list is kept aside', TIMEOUT, onTendency({
      init: (p) => p.addInitScript((key) => { if (!sessionStorage.getItem('seeded')) { sessionStorage.setItem('seeded', '1'); localStorage.setItem(key, '[{"id":"ann_x",'); } }, KEY)
    }, async (page) => {
    const geo = await geometry(page, 0, [20.3, 24.7]);
    const y = geo.grid.y + 60;
    assert.equal((await flags(page)).length, 0, 'an unreadable list shows no flags');

    await page.evaluate(() => {
      window.__realSetItem = Storage.prototype.setItem;
      Storage.prototype.setItem = function () { throw new DOMException('exceeded', 'QuotaExceededError'); };
    });
    await drag(page, geo, geo.xs[0], y, geo.xs[1], y + 100);
    await clickBar(page, 'annot');
    await page.fill('#snap-annot-text', '要保留的备注');
    await page.click('#snap-annot-save');
    const t = await toast(page);
    assert.equal(t.kind, 'fail');
    assert.equal(t.text, '标注保存失败：浏览器存储空间已满，本次修改未保存。');
    assert.ok(t.z > 99998, 'the message lies above the dialog');
    assert.ok(await page.isVisible('#snap-toast'));
    assert.equal(await page.inputValue('#snap-annot-text'), '要保留的备注', 'the dialog keeps the note');
    assert.equal(await page.evaluate((key) => localStorage.getItem(key), KEY), '[{"id":"ann_x",');
    assert.equal((await flags(page)).length, 0);
    await page.click('#snap-toast .snap-toast-ok');

    await page.evaluate(() => { Storage.prototype.setItem = window.__realSetItem; });
    await page.click('#snap-annot-save');
    const keys = await page.evaluate(() => Object.keys(localStorage));
    const aside = keys.filter((k) => /^ovn_annotations_v1_bad_\d+$/.test(k));
    assert.equal(aside.length, 1, keys.join());
    assert.equal(await page.evaluate((k) => localStorage.getItem(k), aside[0]), '[{"id":"ann_x",');
    const list = await stored(page);
    assert.deepEqual(list.map((r) => r.text), ['要保留的备注']);
    assert.equal((await flags(page)).length, 1);
  }));
});

describe('coverage, tables and calendars', () => {
  // The coverage line a table's rows give, worked out here from the served table.
  function expectedCoverage(page, file) {
    return page.evaluate(async (file) => {
      const rows = window.csvRows((await window.apiFetch('/api/v1/data/raw_csv?file=' + encodeURIComponent(file))).data);
      const dates = rows.map((r) => r.tradeDate || r.date);
      const days = Math.round((Date.parse(dates.at(-1)) - Date.parse(dates[0])) / 86400000);
      return `数据覆盖：${dates[0]} ~ ${dates.at(-1)}，约 ${Math.max(1, Math.round(days / 365))} 年 / ${dates.length} 个交易日。`;
    }, file);
  }

  function coverageOf(page, n) {
    return page.evaluate((n) => {
      const lines = document.querySelectorAll(`#deck-chart-card-${n} .snap-coverage`);
      return { count: lines.length, text: lines.length ? lines[0].textContent : null,
        inBox: !!document.querySelector(`#deck-chart-card-${n} .factor-header-box .snap-coverage`),
        color: lines.length ? getComputedStyle(lines[0]).color : null };
    }, n);
  }

  test('the tendency and heat cards state in their headers how much history their data files cover', TIMEOUT, onTendency({ factors: ['index_heat'] }, async (page) => {
    const list = await cardsOnPage(page);
    assert.deepEqual(list.map((c) => c.fid), ['index_tendency', 'index_heat', 'index_heat']);
    await page.waitForSelector('#deck-chart-card-0 .snap-coverage', { timeout: 10000 });
    // The tendency card's own file; a heat card's file is the one of the index its header names.
    const want = async (n) => expectedCoverage(page, n === 0 ? 'index_rhythm_compare.csv' : `turnover_rhythm_${list[n].target}.csv`);
    const tendency = await want(0);
    assert.deepEqual(await coverageOf(page, 0), { count: 1, text: tendency, inBox: true, color: 'rgb(139, 148, 158)' });
    await page.screenshot({ path: path.join(artifactsDir(), 'range_layer_coverage.png') });
    // In a narrow header the line wraps, but never inside a date or between
    // a number and its unit.
    const split = await page.evaluate(() => {
      const line = document.querySelector('#deck-chart-card-0 .snap-coverage');
      const box = line.closest('.factor-header-box') || line.parentNode;
      const old = box.style.width;
      const tops = [];
      const walk = document.createTreeWalker(line, NodeFilter.SHOW_TEXT);
      for (let node = walk.nextNode(); node; node = walk.nextNode()) {
        for (let i = 0; i < node.length; i++) tops.push({ node, i });
      }
      const at = (widthPx) => {
        box.style.width = `${widthPx}px`;
        return tops.map(({ node, i }) => {
          const r = document.createRange();
          r.setStart(node, i);
          r.setEnd(node, i + 1);
          return Math.round(r.getBoundingClientRect().top);
        });
      };
      const text = line.textContent;
      const runs = [...text.matchAll(/\d{4}-\d{2}-\d{2}|约 [\d.]+ 年|\d+ 个交易日/g)].map((m) => [m.index, m.index + m[0].length]);
      const out = [];
      for (const width of [260, 300, 340, 380, 420]) {
        const top = at(width);
        const lines = new Set(top).size;
        for (const [a, b] of runs) {
          if (new Set(top.slice(a, b)).size > 1) out.push(`${width}px: ${text.slice(a, b)} split`);
        }
        if (lines < 2) out.push(`${width}px: no wrap at all`);
      }
      box.style.width = old;
      return { runs: runs.length, out };
    });
    assert.equal(split.runs, 4, 'two dates, the years and the days');
    assert.deepEqual(split.out, []);

    for (const n of [1, 2]) {
      await showCard(page, n);
      await page.waitForSelector(`#deck-chart-card-${n} .snap-coverage`, { timeout: 10000 });
      assert.deepEqual(await coverageOf(page, n), { count: 1, text: await want(n), inBox: true, color: 'rgb(139, 148, 158)' },
        `heat card of ${list[n].name}`);
    }

    // Shown again, the tendency card draws a new chart under the same header;
    // a resize renders it once more. The header keeps one line.
    const before = await page.evaluate(() => echarts.getInstanceByDom(document.getElementById('deck-echarts-0')).id);
    await page.click('#deck-chart-nav-list .deck-chart-nav-item[data-index="0"]');
    await page.waitForFunction((before) => {
      const c = echarts.getInstanceByDom(document.getElementById('deck-echarts-0'));
      return c && c.id !== before && c.__snapInjected;
    }, before, { timeout: 10000 });
    await page.evaluate(() => echarts.getInstanceByDom(document.getElementById('deck-echarts-0')).resize({ width: 620 }));
    await page.waitForTimeout(200);
    assert.deepEqual(await coverageOf(page, 0), { count: 1, text: tendency, inBox: true, color: 'rgb(139, 148, 158)' });
  }));

  test('a card without a header gets no coverage line, and its notes are unnamed', TIMEOUT, onTendency(async (page) => {
    await addChartCard(page, 7, 'index_heat');
    await page.evaluate(() => { document.getElementById('deck-chart-card-0').style.display = 'none'; });
    await waitForInjected(page, 7);
    // The tendency card has its line, so the catalogue is loaded: card 7 has had its chance.
    await page.waitForSelector('#deck-chart-card-0 .snap-coverage', { state: 'attached', timeout: 10000 });
    await page.evaluate(() => echarts.getInstanceByDom(document.getElementById('deck-echarts-7')).resize({ width: 640 }));
    await page.waitForTimeout(300);
    assert.equal(await page.evaluate(() => document.querySelectorAll('#deck-chart-card-7 .snap-coverage').length), 0);

    const geo = await geometry(page, 7, [3.5, 30.5]);
    await drag(page, geo, geo.xs[0], geo.grid.y + 20, geo.xs[1], geo.grid.y + 120);
    await clickBar(page, 'annot');
    assert.equal(await page.textContent('#snap-annot-range'), `未命名视图\u3000${geo.labels[3]} ~ ${geo.labels[31]}`);
  }));

  // Cards 8 to 10 stand for views that have not landed yet: a generic table
  // with a date cell spanning rows, the rotation table and a share table.
  test('table rows open the day panel or the row menu; calendar days open the day panel', TIMEOUT, onTendency(async (page) => {
    await page.route(/data\/download\?file_name=calendar_probe\.csv/, (route) => route.fulfill({
      status: 200, contentType: 'text/csv', body: 'date,state\n2026/3/5,red\n'
    }));
    await page.evaluate(() => {
      const card = (n, fid, html) => {
        const el = document.createElement('div');
        el.className = 'deck-chart-card';
        el.id = `deck-chart-card-${n}`;
        el.setAttribute('data-fid', fid);
        el.innerHTML = html;
        document.getElementById('deck-chart-content').appendChild(el);
      };
      const rows = '<table><thead><tr><th>日期</th><th>值</th></tr></thead><tbody>' +
        '<tr id="r1"><td rowspan="2">2024-03-01</td><td>1</td></tr><tr id="r2"><td>2</td></tr>' +
        '<tr id="r3"><td>三月</td><td>3</td></tr><tr id="r4"><td>2024-03-04</td><td>4</td></tr></tbody></table>';
      card(8, 'index_wave_band', `<div id="deck-table-8">${rows}</div>`);
      card(9, 'market_rotation_rhythm', `<div id="deck-table-9">${rows.replace(/id="r/g, 'id="q')}</div>`);
      card(10, 'market_sector_share', '<div id="deck-sh-table-10">最新交易日（2024-03-08）<table><tbody>' +
        '<tr id="s1"><td>1</td><td>半导体</td></tr><tr id="s2"><td>2</td><td></td></tr></tbody></table></div>');
      // A calendar card as the view library builds one, drawn by the calendar view.
      card(11, 'index_wave_band', '<div class="calendar-container" id="deck-calendar-11"></div>');
      return window.calendarRender('deck-calendar-11', { factor_id: 'index_wave_band', target_name: '沪深300' },
        { data_file: 'calendar_probe.csv' });
    });
    const day = await page.evaluate(() => {
      const cells = document.querySelectorAll('#deck-calendar-11 .cal-day-cell');
      const full = Array.from(cells).find((c) => !c.classList.contains('cal-day-empty'));
      const empty = Array.from(cells).find((c) => c.classList.contains('cal-day-empty'));
      full.id = 'd1';
      empty.id = 'd2';
      return full.getAttribute('data-date');
    });
    assert.match(day, /^\d{4}-\d{2}-\d{2}$/);
    await page.waitForFunction(() => ['deck-table-8', 'deck-table-9', 'deck-sh-table-10', 'deck-calendar-11']
      .every((id) => document.getElementById(id).hasAttribute('data-snap')));
    const got = await page.evaluate(() => {
      const at = (id, type) => {
        window.__stubCalls.length = 0;
        const el = document.getElementById(id).querySelector('td') || document.getElementById(id);
        el.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, clientX: 11, clientY: 22 }));
        return window.__stubCalls.slice();
      };
      return {
        r1: at('r1', 'click'), r2: at('r2', 'click'), r3: at('r3', 'click'), r4: at('r4', 'click'),
        marked: Array.from(document.querySelectorAll('#deck-table-8 tr.snap-tbl-sel')).map((r) => r.id),
        q1: at('q1', 'click'), q1menu: at('q1', 'contextmenu'), q3menu: at('q3', 'contextmenu'),
        hover: document.getElementById('deck-table-9').classList.contains('snap-hover-date'),
        s1: at('s1', 'click'), s1menu: at('s1', 'contextmenu'), s2menu: at('s2', 'contextmenu'),
        r1menu: at('r1', 'contextmenu'),
        d1: at('d1', 'click'), d2: at('d2', 'click')
      };
    });
    const panel = (d, fid) => [{ name: 'showPanel', args: [d, d, fid, null, null] }];
    assert.deepEqual(got.r1, panel('2024-03-01', 'index_wave_band'));
    assert.deepEqual(got.r2, panel('2024-03-01', 'index_wave_band'), 'a row under a date cell that spans it');
    assert.deepEqual(got.r3, [], 'a month row without a date cell above it');
    assert.deepEqual(got.r4, panel('2024-03-04', 'index_wave_band'));
    assert.deepEqual(got.marked, ['r4'], 'one row marked at a time');
    assert.deepEqual(got.q1, [], 'rotation rows open no day panel');
    const menu = (calls) => calls.map((c) => ({ name: c.name, args: c.args.slice(0, 5) }));
    assert.deepEqual(menu(got.q1menu), [{ name: 'showRowBar', args: [11, 22, '2024-03-01', 'market_rotation_rhythm', null] }]);
    assert.deepEqual(got.q3menu, []);
    assert.equal(got.hover, true);
    assert.deepEqual(got.s1, []);
    assert.deepEqual(menu(got.s1menu), [{ name: 'showRowBar', args: [11, 22, '2024-03-08', 'market_sector_share', '半导体'] }]);
    assert.deepEqual(got.s2menu, [], 'a share row without a sector');
    assert.deepEqual(got.r1menu, [], 'tables without a row menu');
    assert.deepEqual(got.d1, panel(day, 'index_wave_band'));
    assert.deepEqual(got.d2, [], 'an empty cell of the month\'s first week');
  }));

  test('the index cards: tendency band rows open the day panel; heat event, year and month rows open nothing', realOnly,
    onTendency({ factors: ['index_heat', 'index_wave_band', 'index_monthly_calendar'] }, async (page) => {
      const list = await cardsOnPage(page);
      assert.deepEqual(list.map((c) => c.fid), ['index_tendency', 'index_heat', 'index_heat', 'index_wave_band',
        'index_wave_band', 'index_monthly_calendar', 'index_monthly_calendar']);
      const done = (id) => page.waitForFunction((id) => {
        const el = document.getElementById(id);
        return el && el.getAttribute('data-view-state') === 'done';
      }, id, { timeout: 20000 });
      await done('deck-table-0');
      await page.waitForSelector('#deck-table-0-waveband tbody tr', { state: 'attached' });
      await done('deck-table-1');
      // The table views draw when shown.
      await page.click('#deck-chart-nav-list .deck-chart-nav-item[data-index="3"]');
      await done('deck-waveband-3');
      await page.click('#deck-chart-nav-list .deck-chart-nav-item[data-index="5"]');
      await done('deck-mc-5');
      const got = await page.evaluate(() => {
        const click = (row) => {
          window.__stubCalls.length = 0;
          row.cells[0].dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
          return { first: row.cells[0].textContent, calls: window.__stubCalls.slice(), marked: row.classList.contains('snap-tbl-sel') };
        };
        const first = (selector) => document.querySelector(selector);
        return {
          band: click(first('#deck-table-0-waveband tbody tr')),
          event: click(first('#deck-table-1 .deck-event-table tbody tr')),
          year: click(first('#deck-waveband-3 .deck-year-table tbody tr')),
          month: click(first('#deck-mc-5 tbody tr')),
          injected: ['deck-table-0', 'deck-table-1', 'deck-waveband-3', 'deck-mc-5']
            .map((id) => document.getElementById(id).hasAttribute('data-snap'))
        };
      });
      assert.deepEqual(got.injected, [true, true, false, false], 'the wave-band and monthly tables are not row tables of the layer');
      assert.match(got.band.first, /^\d{4}-\d{2}-\d{2}$/);
      assert.deepEqual(got.band, { first: got.band.first, marked: true,
        calls: [{ name: 'showPanel', args: [got.band.first, got.band.first, 'index_tendency', null, null] }] });
      assert.deepEqual(got.event.calls, [], `an event row opens nothing: its first cell reads ${got.event.first}`);
      assert.equal(got.event.marked, false);
      assert.deepEqual(got.year.calls, [], `a year row (${got.year.first})`);
      assert.deepEqual(got.month, { first: '1月', calls: [], marked: false }, 'a month row without a date');
    }));
});
