// The view library and the chart workspace in a real browser, against the
// host chosen in lib/harness.js (the fake service unless told otherwise).
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { launchBrowser, startHost, openWorkspace, artifactsDir, usesFake } = require('./lib/harness');
const { INDEXES, catalogue } = require('./lib/fake_data');
const { tick, tickedBoxes, showLibrary, clickGenerate, waitForChart, cardAndTable, assertChartFollowsTable } = require('./lib/workspace_helpers');

const TIMEOUT = { timeout: 90000 };
const fakeOnly = { ...TIMEOUT, skip: usesFake ? false : 'needs the fake service' };
// The indexes the library keeps when no index whitelist is stored.
const DEFAULT_INDEXES = ['399001', '999999', '000300', '399006', '000688', '000685', '000991', '000992'];

let browser;
let host;

before(async () => {
  host = await startHost();
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (host) await host.stop();
});

function quietDisclaimer(page) {
  return page.addInitScript(() => localStorage.setItem('ovn_declaration_seen', '1'));
}

function open(options = {}) {
  return openWorkspace(browser, host.baseUrl, {
    ...options,
    init: async (page) => {
      await quietDisclaimer(page);
      if (options.init) await options.init(page);
    }
  });
}

// Two index cards of the turnover channel and one whole-market card.
async function generateStandard(page) {
  await tick(page, 'core_index', 'target', '000300');
  await tick(page, 'core_index', 'target', '399006');
  await tick(page, 'core_index', 'factor', 'index_heat');
  await tick(page, 'market_overall', 'factor', 'market_capital_flow');
  await clickGenerate(page);
  await waitForChart(page, 0);
}

describe('start-up', () => {
  test('the page loads without console errors and opens a guest session with the token', TIMEOUT, async () => {
    const { context, page, errors } = await open();
    try {
      await page.waitForFunction(() => (localStorage.getItem('ovn_token') || '').startsWith('local-guest-'));
      const user = await page.evaluate(() => JSON.parse(localStorage.getItem('ovn_user')));
      assert.equal(user.username, 'guest_local');
      assert.equal(user.guest_mode, true);
      assert.equal(await page.isVisible('#main-page'), true);
      if (host.fake) {
        const guest = host.fake.seen('/api/v1/auth/guest');
        assert.ok(guest.length >= 1);
        assert.equal(guest[0].method, 'POST');
        assert.equal(guest[0].headers['x-zq-auth'], host.fake.token);
      }
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  // The library shows the whitelisted targets: on the fake every index is
  // whitelisted, so the one without data shows too; the real host has no
  // whitelist, so the default indexes and the first 15 pools by rank remain.
  test('the library lists the whitelisted indexes, the first sector pools by rank and marks views without data', TIMEOUT, async () => {
    const whitelist = host.fake ? INDEXES.map(([id]) => id) : [];
    if (host.fake) {
      host.fake.override('/api/v1/data/display_settings', (req, res) => {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({ code: 0, message: 'success', data: { sector_whitelist: [], index_whitelist: whitelist, max_sector: 21, max_index: 8, default_time_range: '1y' } }));
      });
    }
    const { context, page, errors } = await open();
    try {
      const lib = await page.evaluate(async () => {
        const rows = (group, kind) => Array.from(document.querySelectorAll(`#deck-factor-library input.${kind}-checkbox`))
          .filter((b) => b.dataset.group === group)
          .map((b) => ({ id: b.dataset[kind], label: b.parentNode.querySelector('label').textContent, disabled: b.disabled,
            rowDisabled: b.parentNode.classList.contains('disabled') }));
        const pools = await window.apiFetch('/api/v1/data/sector_pools');
        const cfg = await window.apiFetch('/api/v1/data/factor_display_config');
        return {
          catalogueIndexes: cfg.data.groups.find((g) => g.id === 'core_index').targets.map((t) => t.id),
          indexes: rows('core_index', 'target'),
          sectors: rows('sector_analysis', 'target'),
          factors: Array.from(document.querySelectorAll('#deck-factor-library input.factor-checkbox'))
            .map((b) => ({ label: b.parentNode.querySelector('label').textContent, disabled: b.disabled })),
          pools: pools.data.pools,
          ticked: document.querySelectorAll('#deck-factor-library input:checked').length,
          dividers: document.querySelectorAll('#deck-factor-library .deck-factor-divider').length,
          groups: document.querySelectorAll('#deck-factor-library .deck-factor-group-title').length
        };
      });
      const shownIndexes = lib.catalogueIndexes.filter((id) => (whitelist.length ? whitelist : DEFAULT_INDEXES).includes(id));
      assert.equal(shownIndexes.length, host.fake ? 25 : 8);
      assert.deepEqual(lib.indexes.map((t) => t.id), shownIndexes);
      assert.ok(lib.indexes.every((t) => t.label.length > 0));
      const byRank = lib.pools.map((p, i) => ({ p, i }))
        .sort((a, b) => ((Number(a.p.rank) || 999) - (Number(b.p.rank) || 999)) || a.i - b.i)
        .map((e) => e.p.name);
      assert.deepEqual(lib.sectors.map((t) => t.id), byRank.slice(0, 15));
      assert.ok(lib.sectors.every((t) => !t.disabled), 'pools can always be ticked');
      for (const entry of [...lib.indexes, ...lib.factors]) {
        assert.equal(entry.label.endsWith('（待计算）'), entry.disabled, entry.label);
      }
      assert.equal(lib.ticked, 0);
      assert.equal(lib.dividers, lib.groups + 1);
      if (host.fake) {
        const missing = lib.indexes.find((t) => t.id === '899050');
        assert.equal(missing.disabled && missing.rowDisabled, true);
        assert.equal(lib.factors.find((f) => f.label.startsWith('融资统计')).disabled, true);
      }
      assert.deepEqual(errors, []);
    } finally {
      if (host.fake) host.fake.clearOverrides();
      await context.close();
    }
  });
});

describe('generating', () => {
  test('cards draw ECharts instances whose series are the served tables, cut to the range', TIMEOUT, async () => {
    const { context, page, errors } = await open();
    try {
      await generateStandard(page);
      const layout = await page.evaluate(() => ({
        cards: Array.from(document.querySelectorAll('#deck-chart-content > .deck-chart-card')).map((c) => ({
          id: c.id, fid: c.getAttribute('data-fid'), target: c.__fac.target_id, shown: c.style.display !== 'none'
        })),
        nav: Array.from(document.querySelectorAll('#deck-chart-nav-list .deck-chart-nav-item'))
          .map((i) => ({ index: i.dataset.index, label: i.querySelector('.name').textContent, active: i.classList.contains('active') })),
        categories: Array.from(document.querySelectorAll('#deck-chart-nav-list .category-name')).map((e) => e.textContent),
        range: window.currentTimeRange,
        select: document.getElementById('deck-top-time-range').value,
        emptyShown: getComputedStyle(document.getElementById('deck-empty-state')).display !== 'none',
        resultVisible: document.getElementById('deck-result-view').classList.contains('visible')
      }));
      // Groups in catalogue order, targets of a group in catalogue order.
      const marketFirst = layout.cards[0].fid === 'market_capital_flow';
      const expectedFids = marketFirst
        ? ['market_capital_flow', 'index_heat', 'index_heat']
        : ['index_heat', 'index_heat', 'market_capital_flow'];
      assert.deepEqual(layout.cards.map((c) => c.fid), expectedFids);
      assert.deepEqual(layout.cards.map((c) => c.shown), [true, false, false]);
      assert.deepEqual(layout.nav.map((i) => i.index), ['0', '1', '2']);
      assert.deepEqual(layout.nav.map((i) => i.active), [true, false, false]);
      assert.equal(layout.categories.length, 2);
      assert.equal(layout.range, '1y');
      assert.equal(layout.select, '1y');
      assert.equal(layout.emptyShown, false);
      assert.equal(layout.resultVisible, true);

      assertChartFollowsTable(await cardAndTable(page, 0), '1y');
      const heatCard = layout.cards.findIndex((c) => c.fid === 'index_heat' && c.target === '000300');
      await page.click(`#deck-chart-nav-list .deck-chart-nav-item[data-index="${heatCard}"]`);
      await waitForChart(page, heatCard);
      const heat = await cardAndTable(page, heatCard);
      assert.deepEqual(heat.selection, { factor_id: 'index_heat', target_id: '000300' });
      // The heat view draws the channel scaled to its first day.
      assertChartFollowsTable(heat, '1y', { scaleTo: 'curIndex' });
      assert.equal(await page.isVisible('#deck-chart-card-0'), false);

      // Generating with the selection saved folds the library away.
      assert.equal(await page.isVisible('#deck-sidebar'), false);
      assert.equal(await page.evaluate(() => document.getElementById('deck-btn-factor').classList.contains('active')), false);
      await page.click('#deck-btn-factor');
      assert.equal(await page.isVisible('#deck-sidebar'), true);
      await page.click('#deck-sidebar-toggle');
      assert.equal(await page.isVisible('#deck-sidebar'), false);
      await page.click('#deck-btn-factor');
      assert.equal(await page.isVisible('#deck-sidebar'), true);

      const shot = path.join(artifactsDir(), 'workspace.png');
      await page.screenshot({ path: shot });
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('the chart on show follows its element\'s width when the library folds away and opens again', TIMEOUT, async () => {
    const { context, page, errors } = await open();
    try {
      // Not saved, so generating leaves the library open beside the card.
      await page.uncheck('#save-selection-checkbox');
      await generateStandard(page);
      assert.equal(await page.isVisible('#deck-sidebar'), true);
      // Card 0's chart, wherever its view puts it.
      const widths = () => page.evaluate(() => {
        const card = document.getElementById('deck-chart-card-0');
        const el = document.getElementById(((card.__row && card.__row.chart) || 'deck-echarts-') + '0');
        return { chart: window.echarts.getInstanceByDom(el).getWidth(), element: el.clientWidth };
      });
      const follows = async (what) => {
        const ok = await page.waitForFunction(() => {
          const card = document.getElementById('deck-chart-card-0');
          const el = document.getElementById(((card.__row && card.__row.chart) || 'deck-echarts-') + '0');
          return window.echarts.getInstanceByDom(el).getWidth() === el.clientWidth;
        }, null, { timeout: 5000 }).then(() => true, () => false);
        const got = await widths();
        assert.ok(ok, `${what}: the chart is ${got.chart} px wide in an element of ${got.element} px`);
        return got.element;
      };
      const beside = await follows('beside the library');
      await page.click('#deck-sidebar-toggle');
      const folded = await follows('the library folded');
      assert.ok(folded > beside + 200, `the card widened: ${beside} → ${folded}`);
      await page.screenshot({ path: path.join(artifactsDir(), 'workspace_folded_chart.png') });
      await page.click('#deck-btn-factor');
      assert.equal(await follows('the library open again'), beside);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('changing the time range rebuilds the cards cut to the new range', TIMEOUT, async () => {
    const { context, page, errors } = await open();
    try {
      await generateStandard(page);
      for (const key of ['3m', 'all', '6m']) {
        await page.evaluate(() => { document.getElementById('deck-chart-card-0').__old = true; });
        await page.selectOption('#deck-top-time-range', key);
        await page.waitForFunction(() => {
          const card = document.getElementById('deck-chart-card-0');
          return card && !card.__old;
        });
        await waitForChart(page, 0);
        assert.equal(await page.evaluate(() => window.currentTimeRange), key);
        assertChartFollowsTable(await cardAndTable(page, 0), key);
      }
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('a saved selection comes back after a reload and generates again', TIMEOUT, async () => {
    const { context, page, errors } = await open();
    try {
      await generateStandard(page);
      const before = await tickedBoxes(page);
      const saved = await page.evaluate(() => JSON.parse(localStorage.getItem('ovn_saved_selection_guest_local')));
      assert.equal(saved.factors.length, 2);
      assert.equal(saved.targets.length, 2);
      assert.ok(saved.saved_at);

      await page.reload();
      await waitForChart(page, 0);
      assert.deepEqual(await tickedBoxes(page), before);
      assert.equal(await page.evaluate(() => document.querySelectorAll('#deck-chart-content > .deck-chart-card').length), 3);
      assert.equal(await page.isChecked('#save-selection-checkbox'), true);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('clearing asks first, then empties the boxes, the workspace and the saved selection', TIMEOUT, async () => {
    const { context, page } = await open();
    try {
      await generateStandard(page);
      await showLibrary(page);
      await page.click('#deck-clear-selection');
      await page.click('#confirm-dialog-cancel');
      assert.equal((await tickedBoxes(page)).length, 4);

      await page.click('#deck-clear-selection');
      await page.click('#confirm-dialog-ok');
      assert.equal(await page.$('#confirm-dialog-overlay'), null);
      assert.deepEqual(await tickedBoxes(page), []);
      assert.equal(await page.isVisible('#deck-empty-state'), true);
      assert.equal(await page.isVisible('#deck-result-view'), false);
      assert.equal(await page.evaluate(() => localStorage.getItem('ovn_saved_selection_guest_local')), null);
      assert.equal(await page.evaluate(() => document.querySelectorAll('#deck-chart-nav-item, .deck-chart-nav-item').length), 0);
    } finally {
      await context.close();
    }
  });
});

describe('selections', () => {
  async function batchSelections(page, action) {
    const [request] = await Promise.all([
      page.waitForRequest((r) => r.url().includes('/data/factor_chart_batch')),
      action()
    ]);
    return JSON.parse(new URL(request.url()).searchParams.get('selections')).selections;
  }

  test('boxes become selections group by group; overlays take every ticked target', TIMEOUT, async () => {
    const { context, page } = await open();
    try {
      // Only targets of a group: nothing to draw, and nothing is asked for.
      await tick(page, 'core_index', 'target', '000300');
      let batches = 0;
      const countBatch = (r) => { if (r.url().includes('/data/factor_chart_batch')) batches += 1; };
      page.on('request', countBatch);
      await clickGenerate(page);
      await page.waitForSelector('.toast.warning');
      assert.equal(await page.textContent('.toast.warning'), '请至少选择一个视图');
      page.off('request', countBatch);
      assert.equal(batches, 0);

      await tick(page, 'core_index', 'target', '399006');
      await tick(page, 'core_index', 'factor', 'index_tendency');
      await tick(page, 'market_overall', 'factor', 'market_sector_concentration');
      const sels = await batchSelections(page, () => clickGenerate(page));
      // The ticked targets in the order the library lists them.
      const listed = await page.evaluate(() => Array.from(document.querySelectorAll('#deck-factor-library input.target-checkbox'))
        .filter((b) => b.dataset.group === 'core_index' && b.checked).map((b) => b.dataset.target));
      const overlay = sels.find((s) => s.factor_id === 'index_tendency');
      assert.deepEqual(overlay, { factor_id: 'index_tendency', target_id: '__overlay__', target_ids: listed, display_mode: 'overlay' });
      assert.deepEqual([...listed].sort(), ['000300', '399006']);
      assert.deepEqual(sels.find((s) => s.factor_id === 'market_sector_concentration'),
        { factor_id: 'market_sector_concentration', target_id: '', target_ids: [], display_mode: 'independent' });
      await waitForChart(page, 0);
      const names = await page.evaluate(() => Array.from(document.querySelectorAll('#deck-chart-nav-list .deck-chart-nav-item .name')).map((e) => e.textContent));
      assert.ok(names.includes('2指数叠加图'), names.join());

      // An index view without a ticked index: the button refuses it, and the
      // library itself keeps the overlay view in its own mode.
      await tick(page, 'core_index', 'target', '000300', false);
      await tick(page, 'core_index', 'target', '399006', false);
      let refusedBatches = 0;
      const countRefused = (r) => { if (r.url().includes('/data/factor_chart_batch')) refusedBatches += 1; };
      page.on('request', countRefused);
      await clickGenerate(page);
      await page.waitForFunction(() => Array.from(document.querySelectorAll('.toast.warning')).some((t) => t.textContent === '请至少勾选一个指数'));
      page.off('request', countRefused);
      assert.equal(refusedBatches, 0);
      const alone = await batchSelections(page, () => page.evaluate(() => window.__factorLib.applyFactors()));
      assert.deepEqual(alone.find((s) => s.factor_id === 'index_tendency'),
        { factor_id: 'index_tendency', target_id: '', target_ids: [], display_mode: 'overlay' });
    } finally {
      await context.close();
    }
  });
});

describe('workspace against a steered service', () => {
  test('names from the pools go into the page as text', fakeOnly, async () => {
    const hostile = '<img src=x onerror="window.__hit=1">半导体';
    host.fake.override('/api/v1/data/sector_pools', (req, res) => {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ code: 0, message: 'success', data: { count: 1, pools: [{ rank: 1, code: '881319', name: hostile, type: 'original' }] } }));
    });
    // The heat card draws from the pool's own tables, which the catalogue
    // names per pool: the pool's are 半导体's.
    host.fake.override('/api/v1/data/factor_display_config', (req, res) => {
      const cfg = catalogue(host.fake.tables);
      const heat = cfg.groups.find((g) => g.id === 'sector_analysis').factors.find((f) => f.id === 'sector_heat');
      heat.target_data_files[hostile] = heat.target_data_files['半导体'];
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ code: 0, message: 'success', data: cfg }));
    });
    const { context, page, errors } = await open();
    try {
      const got = await page.evaluate(() => {
        const box = Array.from(document.querySelectorAll('#deck-factor-library input.target-checkbox'))
          .find((b) => b.dataset.group === 'sector_analysis');
        return { label: box.parentNode.querySelector('label').textContent, images: document.querySelectorAll('#deck-factor-library img').length, hit: window.__hit };
      });
      assert.equal(got.label, hostile);
      assert.equal(got.images, 0);
      assert.equal(got.hit, undefined);
      await tick(page, 'sector_analysis', 'target', hostile);
      await tick(page, 'sector_analysis', 'factor', 'sector_heat');
      await clickGenerate(page);
      await waitForChart(page, 0);
      assert.equal(await page.textContent('#deck-chart-nav-list .deck-chart-nav-item .name'), hostile);
      assert.equal(await page.evaluate(() => window.__hit), undefined);
      assert.deepEqual(errors, []);
    } finally {
      host.fake.clearOverrides();
      await context.close();
    }
  });

  test('restoring a saved selection skips views and targets without data', fakeOnly, async () => {
    const saved = {
      factors: [{ group: 'market_overall', factor: 'market_margin' }, { group: 'market_overall', factor: 'market_capital_flow' },
        { group: 'gone', factor: 'nothing' }],
      targets: [{ group: 'core_index', target: '899050' }],
      saved_at: '2026-01-01T00:00:00.000Z'
    };
    const { context, page } = await open({
      init: (p) => p.addInitScript((s) => {
        if (!sessionStorage.getItem('seeded')) {
          sessionStorage.setItem('seeded', '1');
          localStorage.setItem('ovn_saved_selection_guest_local', s);
        }
      }, JSON.stringify(saved))
    });
    try {
      await waitForChart(page, 0);
      assert.deepEqual(await tickedBoxes(page), ['market_overall/market_capital_flow']);
    } finally {
      await context.close();
    }
  });

  test('the first range comes from the settings, else from the first view, else 1y', fakeOnly, async () => {
    const cases = [
      { answer: { code: 0, message: 'success', data: { default_time_range: '5y' } }, factor: ['market_overall', 'market_capital_flow'], range: '5y', months: 60 },
      { answer: { code: 0, message: 'success', data: { default_time_range: 'zz' } }, target: '半导体', factor: ['sector_analysis', 'sector_elasticity'], range: '3m', months: 3 },
      { answer: null, factor: ['market_overall', 'market_capital_flow'], range: '1y', months: 12 }
    ];
    for (const c of cases) {
      host.fake.override('/api/v1/data/default_chart_time_range', (req, res) => {
        if (!c.answer) {
          res.writeHead(500, { 'Content-Type': 'text/plain' });
          return res.end('broken');
        }
        res.writeHead(200, { 'Content-Type': 'application/json' });
        return res.end(JSON.stringify(c.answer));
      });
      const { context, page } = await open();
      try {
        if (c.target) await tick(page, 'sector_analysis', 'target', c.target);
        await tick(page, c.factor[0], 'factor', c.factor[1]);
        await clickGenerate(page);
        await waitForChart(page, 0);
        const got = await page.evaluate(() => ({
          range: window.currentTimeRange,
          index: document.getElementById('deck-top-time-range').selectedIndex,
          first: window.echarts.getInstanceByDom(document.getElementById(
            (document.getElementById('deck-chart-card-0').__row.chart || 'deck-echarts-') + '0')).getOption().xAxis[0].data[0]
        }));
        assert.equal(got.range, c.range, JSON.stringify(c.answer));
        if (c.range === '5y') assert.equal(got.index, -1, 'no option shows for 5y');
        const { cutoffOf } = require('./lib/workspace_helpers');
        assert.ok(got.first >= cutoffOf('2024-06-28', c.months), `${got.first} within ${c.range}`);
        assert.ok(got.first < cutoffOf('2024-07-08', c.months), `${got.first} starts at the cut of ${c.range}`);
      } finally {
        host.fake.clearOverrides();
        await context.close();
      }
    }
  });

  test('a slow older batch answer never replaces the cards of a newer one', fakeOnly, async () => {
    let release;
    const held = new Promise((r) => { release = r; });
    let calls = 0;
    host.fake.override('/api/v1/data/factor_chart_batch', async () => {
      calls += 1;
      if (calls === 1) await held;
      return false;
    });
    const { context, page } = await open();
    try {
      await tick(page, 'market_overall', 'factor', 'market_rotation_rhythm');
      const slowSent = page.waitForRequest((r) => r.url().includes('factor_chart_batch'));
      const slow = page.waitForResponse((r) => r.url().includes('factor_chart_batch') && r.url().includes('rotation'));
      await clickGenerate(page);
      await slowSent;
      await tick(page, 'market_overall', 'factor', 'market_rotation_rhythm', false);
      await tick(page, 'market_overall', 'factor', 'market_sector_concentration');
      await clickGenerate(page);
      await waitForChart(page, 0);
      assert.equal(await page.getAttribute('#deck-chart-card-0', 'data-fid'), 'market_sector_concentration');
      release();
      await slow;
      // Let the page handle the late answer before looking again.
      await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
      assert.equal(await page.getAttribute('#deck-chart-card-0', 'data-fid'), 'market_sector_concentration');
      assert.equal(await page.evaluate(() => document.querySelectorAll('#deck-chart-content > .deck-chart-card').length), 1);
    } finally {
      release();
      host.fake.clearOverrides();
      await context.close();
    }
  });

  test('a failed batch shows the overlay and keeps the cards; the same boxes again rebuild nothing', fakeOnly, async () => {
    const { context, page } = await open();
    try {
      await tick(page, 'market_overall', 'factor', 'market_capital_flow');
      await clickGenerate(page);
      await waitForChart(page, 0);
      await page.evaluate(() => { document.getElementById('deck-chart-card-0').__old = true; });

      const again = page.waitForResponse((r) => r.url().includes('factor_chart_batch'));
      await page.click('#deck-refresh-all');
      await again;
      await page.evaluate(() => new Promise((r) => setTimeout(r, 200)));
      assert.equal(await page.evaluate(() => document.getElementById('deck-chart-card-0').__old), true, 'unchanged cards are kept');

      host.fake.override('/api/v1/data/factor_chart_batch', (req, res) => {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({ code: 500, message: '内部错误' }));
      });
      await clickGenerate(page);
      await page.waitForSelector('#chart-load-error', { state: 'visible' });
      assert.equal((await page.textContent('#chart-load-error')).trim(), '图表数据加载失败');
      assert.equal(await page.isVisible('#chart-loading-spinner'), false);
      assert.equal(await page.evaluate(() => document.getElementById('deck-chart-card-0').__old), true);

      host.fake.clearOverrides();
      await clickGenerate(page);
      await page.waitForSelector('#chart-load-error', { state: 'detached' });
    } finally {
      host.fake.clearOverrides();
      await context.close();
    }
  });

  test('a failed catalogue shows its message in the library', fakeOnly, async () => {
    host.fake.override('/api/v1/data/factor_display_config', (req, res) => {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ code: 1, message: '显示配置缺失', data: { version: '2.0.0', updated_at: '', groups: [] } }));
    });
    const { context, page } = await (async () => {
      const { openPage } = require('./lib/harness');
      const opened = await openPage(browser);
      await quietDisclaimer(opened.page);
      await opened.page.goto(host.baseUrl + '/');
      return opened;
    })();
    try {
      await page.waitForSelector('#deck-factor-library .deck-factor-error');
      assert.equal(await page.textContent('#deck-factor-library .deck-factor-error'), '加载失败：显示配置缺失');
      assert.equal(await page.isVisible('#main-page'), true);
    } finally {
      host.fake.clearOverrides();
      await context.close();
    }
  });
});
