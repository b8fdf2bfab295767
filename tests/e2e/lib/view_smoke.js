// The view smoke: one selection per view family, generated and checked with
// the same steps in Chromium (view_smoke.test.js, Playwright) and in the
// program's own window (tests/window, WebKitWebDriver). `page` is either a
// Playwright Page or the window's WindowPage; the steps use only what both
// have: evaluate, waitForFunction, click and screenshot.
'use strict';

const assert = require('node:assert/strict');
const { tick, clearTicks, clickGenerate, showLibrary, STEP_TIMEOUT } = require('./workspace_helpers');
const { assertTablesFit, assertHeadingStays } = require('./layout_checks');

// The window size the smoke runs at in both engines: a common laptop screen,
// where the tables are at their tightest.
const SMOKE_SIZE = { width: 1280, height: 720 };

// The one table whose columns (two per index of fifteen) cannot fit a card:
// it scrolls sideways in its box.
const WIDE_TABLES = /deck-distortion-table/;

// A family's boxes, as [group, kind, id]. A view family that lands adds its
// selection here, and both engines then generate and check it.
//
// A family marked realOnly needs tables that only the computed market has;
// the fake service's catalogue lacks its views. A family marked fundTables
// needs the margin and ETF share tables that the fund-data synchronisation
// writes; the computed market of the build has them (e2e/make_market.sh),
// a host named by LV_E2E_URL may not: there the family is skipped (see
// skipReason), which the catalogue shows as a sector margin view waiting
// for data.
const SECTOR_PAIR = [['sector_analysis', 'target', '半导体'], ['sector_analysis', 'target', '通信']];
const FAMILIES = [
  { name: 'index', ticks: [['core_index', 'target', '000300'], ['core_index', 'factor', 'index_heat']] },
  {
    name: 'market',
    ticks: [['market_overall', 'factor', 'market_sector_concentration'], ['market_overall', 'factor', 'market_capital_flow'],
      ['market_overall', 'factor', 'market_rotation_rhythm']]
  },
  {
    name: 'market-tables',
    realOnly: true,
    ticks: [['market_overall', 'factor', 'market_sector_deviation'], ['market_overall', 'factor', 'market_sector_share'],
      ['market_overall', 'factor', 'market_etf_close'], ['market_overall', 'factor', 'market_index_distortion']]
  },
  { name: 'sector', ticks: [['sector_analysis', 'target', '半导体'], ['sector_analysis', 'factor', 'sector_heat']] },
  {
    name: 'sector-trend',
    realOnly: true,
    ticks: SECTOR_PAIR.concat([['sector_analysis', 'factor', 'sector_position'], ['sector_analysis', 'factor', 'sector_heat'],
      ['sector_analysis', 'factor', 'sector_elasticity']])
  },
  {
    name: 'sector-fund',
    realOnly: true,
    fundTables: true,
    ticks: SECTOR_PAIR.concat([['sector_analysis', 'factor', 'sector_margin'], ['sector_analysis', 'factor', 'sector_etf_share'],
      ['sector_analysis', 'factor', 'sector_chip']])
  }
];

// Why the family cannot run on the page's market, or null when it can.
async function skipReason(page, family) {
  if (!family.fundTables) return null;
  const ready = await page.evaluate(() => {
    const box = document.querySelector('#deck-factor-library input.factor-checkbox[data-factor="sector_margin"]');
    return !!box && !box.disabled;
  });
  return ready ? null : 'the market has no margin and ETF share tables yet';
}

// Ticks the family's boxes alone and generates; resolves once the first card
// of the new cards is there.
async function generateFamily(page, family) {
  await clearTicks(page);
  for (const [group, kind, id] of family.ticks) await tick(page, group, kind, id);
  await page.evaluate(() => {
    for (const card of document.querySelectorAll('#deck-chart-content > .deck-chart-card')) card.__smokeOld = true;
  });
  await clickGenerate(page);
  await page.waitForFunction(() => {
    const card = document.getElementById('deck-chart-card-0');
    return !!card && !card.__smokeOld;
  }, null, { timeout: STEP_TIMEOUT });
  return page.evaluate(() => document.querySelectorAll('#deck-chart-content > .deck-chart-card').length);
}

function showCard(page, n) {
  return page.click(`#deck-chart-nav-list .deck-chart-nav-item[data-index="${n}"]`);
}

// Waits until card n is shown with at least one chart instance that has
// drawn (a canvas or an svg inside its element).
function waitForCardCharts(page, n) {
  return page.waitForFunction((n) => {
    const card = document.getElementById(`deck-chart-card-${n}`);
    if (!card || card.style.display === 'none') return false;
    return Array.from(card.querySelectorAll('[_echarts_instance_]'))
      .some((el) => window.echarts.getInstanceByDom(el) && el.querySelector('canvas, svg'));
  }, n, { timeout: STEP_TIMEOUT });
}

// What every chart instance of card n holds, read back through getOption().
function cardCharts(page, n) {
  return page.evaluate((n) => {
    const card = document.getElementById(`deck-chart-card-${n}`);
    return Array.from(card.querySelectorAll('[_echarts_instance_]')).map((el) => {
      const chart = window.echarts.getInstanceByDom(el);
      const opt = chart ? chart.getOption() : null;
      const xAxis = opt && Array.isArray(opt.xAxis) ? opt.xAxis[0] : null;
      return {
        id: el.id,
        disposed: !chart || !!chart.isDisposed(),
        x: xAxis && Array.isArray(xAxis.data) ? xAxis.data.length : null,
        series: opt && Array.isArray(opt.series) ? opt.series.map((s) => ({
          name: s.name,
          type: s.type,
          points: Array.isArray(s.data) ? s.data.length : 0,
          // A series that only carries mark lines or areas has no points.
          marks: !!(s.markLine || s.markArea || s.markPoint)
        })) : []
      };
    });
  }, n);
}

// Every chart instance of card n has series with points; on a category axis
// each series has a point per axis label.
async function assertCardDrawn(page, n, label) {
  const charts = await cardCharts(page, n);
  assert.ok(charts.length > 0, `${label}: card ${n} has a chart`);
  for (const c of charts) {
    const where = `${label}: card ${n} chart ${c.id || '(no id)'}`;
    assert.equal(c.disposed, false, `${where} is live`);
    assert.ok(c.series.length > 0, `${where} has series`);
    const drawn = c.series.filter((s) => s.points > 0);
    assert.ok(drawn.length > 0, `${where} has a series with points`);
    for (const s of c.series) {
      if (s.marks && s.points === 0) continue;
      assert.ok(s.points > 0, `${where}: series ${s.name} has points`);
      if (c.x !== null) assert.equal(s.points, c.x, `${where}: series ${s.name} has a point per axis label`);
    }
    if (c.x !== null) assert.ok(c.x > 0, `${where} has axis labels`);
  }
  return charts;
}

// True when card n's view draws no chart, only a table.
function isTableCard(page, n) {
  return page.evaluate((n) => {
    const card = document.getElementById(`deck-chart-card-${n}`);
    return !!(card && card.__row && !card.__row.chart && card.__row.table);
  }, n);
}

// Waits until card n is shown with its table finished, and checks that the
// table has rows. Answers the number of rows.
async function assertTableDrawn(page, n, label) {
  await page.waitForFunction((n) => {
    const card = document.getElementById(`deck-chart-card-${n}`);
    if (!card || card.style.display === 'none') return false;
    const box = card.querySelector('[data-view-state]');
    return !!box && box.getAttribute('data-view-state') !== 'loading';
  }, n, { timeout: STEP_TIMEOUT });
  const got = await page.evaluate((n) => {
    const box = document.getElementById(`deck-chart-card-${n}`).querySelector('[data-view-state]');
    return { state: box.getAttribute('data-view-state'), rows: box.querySelectorAll('tbody tr').length, text: box.textContent.slice(0, 200) };
  }, n);
  assert.equal(got.state, 'done', `${label}: card ${n} table finished: ${got.text}`);
  assert.ok(got.rows > 0, `${label}: card ${n} table has rows`);
  return got.rows;
}

// Waits until no table of card n is loading any more.
function waitForCardTables(page, n) {
  return page.waitForFunction((n) => {
    const card = document.getElementById(`deck-chart-card-${n}`);
    return !!card && !card.querySelector('[data-view-state="loading"]');
  }, n, { timeout: STEP_TIMEOUT });
}

// Card n's tables can be read: all their columns are inside the card (or,
// for the one that cannot fit, inside a box whose scroll bar is on screen
// with it), and a table taller than its box keeps its header row in sight.
async function assertTablesReadable(page, n, label) {
  await waitForCardTables(page, n);
  await assertTablesFit(page, n, `${label}: card ${n}`, (name) => WIDE_TABLES.test(name));
  await assertHeadingStays(page, n, `${label}: card ${n}`);
}

// Generates the family, checks each of its cards and takes a screenshot of
// the first. The chart summaries come back for the caller's own checks; a
// table card gives the number of its rows. With the view library opened
// beside the first card, its tables may scroll sideways, in boxes that fit
// the view.
async function smokeFamily(page, family, shotPath) {
  const cards = await generateFamily(page, family);
  assert.ok(cards > 0, `${family.name}: cards are built`);
  const drawn = [];
  for (let n = cards - 1; n >= 0; n--) {
    if (cards > 1) await showCard(page, n);
    if (await isTableCard(page, n)) {
      drawn[n] = await assertTableDrawn(page, n, family.name);
    } else {
      await waitForCardCharts(page, n);
      drawn[n] = await assertCardDrawn(page, n, family.name);
    }
    await assertTablesReadable(page, n, family.name);
  }
  if (shotPath) await page.screenshot({ path: shotPath });
  await showLibrary(page);
  await assertTablesFit(page, 0, `${family.name}: card 0 beside the view library`, () => true);
  if (shotPath) await page.screenshot({ path: shotPath.replace(/\.png$/, '-library.png') });
  return drawn;
}

module.exports = {
  SMOKE_SIZE, FAMILIES, skipReason, generateFamily, showCard, waitForCardCharts, cardCharts, assertCardDrawn, assertTableDrawn, smokeFamily
};
