// Every card at the shortest range (1m, some 23 trading days) on the
// computed market: its statistics area ends in its data, its no-data text or
// its failure text, never in the loading text it was built with. One
// selection per catalogue group with every factor of the group.
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { launchBrowser, startHost, openPage, artifactsDir, usesFake } = require('./lib/harness');
const steps = require('./lib/workspace_helpers');
const smoke = require('./lib/view_smoke');

const TIMEOUT = { timeout: 120000, skip: usesFake ? 'needs the tables of the computed market' : false };

const GROUPS = [
  { name: 'index', group: 'core_index', targets: ['000300', '399006'],
    factors: ['index_tendency', 'index_heat', 'index_wave_band', 'index_monthly_calendar'] },
  { name: 'market', group: 'market_overall', targets: [],
    factors: ['market_sector_deviation', 'market_rotation_rhythm', 'market_sector_share', 'market_sector_concentration',
      'market_etf_close', 'market_index_distortion', 'market_capital_flow', 'market_margin'] },
  { name: 'sector', group: 'sector_analysis', targets: ['半导体', '通信'],
    factors: ['sector_position', 'sector_heat', 'sector_margin', 'sector_etf_share', 'sector_chip', 'sector_elasticity'] }
];

let browser;
let host;
let opened;

before(async () => {
  if (usesFake) return;
  host = await startHost();
  browser = await launchBrowser();
  opened = await openPage(browser);
  await opened.page.goto(host.baseUrl + '/');
  await steps.waitForLibrary(opened.page);
  await steps.closeDisclaimer(opened.page);
});

after(async () => {
  if (opened) await opened.context.close();
  if (browser) await browser.close();
  if (host) await host.stop();
});

// Card n, once shown, until none of its areas is still loading: what each of
// its statistics areas says.
async function settledAreas(page, n) {
  await smoke.showCard(page, n);
  await page.waitForFunction((n) => {
    const card = document.getElementById(`deck-chart-card-${n}`);
    if (!card || card.style.display === 'none') return false;
    const loading = card.__row && card.__row.loading;
    return Array.from(card.querySelectorAll('[data-view-state]')).every((el) =>
      el.getAttribute('data-view-state') !== 'loading' && !(loading && el.textContent.indexOf(loading) >= 0));
  }, n, { timeout: steps.STEP_TIMEOUT }).catch(() => {});
  return page.evaluate((n) => {
    const card = document.getElementById(`deck-chart-card-${n}`);
    return {
      fid: card.getAttribute('data-fid'),
      loading: (card.__row && card.__row.loading) || '',
      areas: Array.from(card.querySelectorAll('[data-view-state]')).map((el) => ({
        id: el.id, state: el.getAttribute('data-view-state'), text: el.textContent
      }))
    };
  }, n);
}

describe('cards at the 1m range', () => {
  for (const g of GROUPS) {
    test(`every ${g.name} card ends in its data, its no-data text or its failure text`, TIMEOUT, async () => {
      const page = opened.page;
      await smoke.generateFamily(page, {
        ticks: g.targets.map((t) => [g.group, 'target', t]).concat(g.factors.map((f) => [g.group, 'factor', f]))
      });
      if (await page.evaluate(() => window.currentTimeRange) !== '1m') {
        await page.evaluate(() => { for (const c of document.querySelectorAll('.deck-chart-card')) c.__shortOld = true; });
        await page.selectOption('#deck-top-time-range', '1m');
        await page.waitForFunction(() => {
          const card = document.getElementById('deck-chart-card-0');
          return !!card && !card.__shortOld;
        }, null, { timeout: steps.STEP_TIMEOUT });
      }
      const cards = await page.evaluate(() => document.querySelectorAll('#deck-chart-content > .deck-chart-card').length);
      assert.ok(cards >= g.factors.length, `${g.name}: a card per factor`);
      const seen = new Set();
      for (let n = 0; n < cards; n++) {
        const got = await settledAreas(page, n);
        seen.add(got.fid);
        assert.ok(got.areas.length > 0, `${got.fid} (card ${n}) has a statistics area`);
        for (const a of got.areas) {
          const where = `${got.fid} (card ${n}) ${a.id}: ${a.text.slice(0, 80)}`;
          assert.notEqual(a.state, 'loading', where);
          if (got.loading) assert.equal(a.text.indexOf(got.loading), -1, where);
          assert.ok(a.text.trim().length > 0, where);
        }
        // Its 23 values are too few for the swing summary, and it says so.
        if (got.fid === 'sector_elasticity') {
          assert.deepEqual(got.areas.map((a) => [a.state, a.text]), [['empty', '统计数据明细不足']], `card ${n}`);
        }
      }
      assert.deepEqual([...seen].sort(), g.factors.slice().sort());
      await page.screenshot({ path: path.join(artifactsDir(), `short-range-${g.name}.png`) });
      assert.deepEqual(opened.errors, []);
    });
  }
});
