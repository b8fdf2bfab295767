// Steps and checks the workspace tests share. `page` is a Playwright Page or
// the window tests' WindowPage (tests/window/lib/window_host.js); the steps
// use only what both have: evaluate, waitForFunction, click and screenshot.
'use strict';

const assert = require('node:assert/strict');

const MONTHS = { '1m': 1, '3m': 3, '6m': 6, '1y': 12, '2y': 24, '3y': 36, '5y': 60 };

// Independent of the page: the last date minus N months, a day the month
// lacks rolling into the next month (Date.UTC normalises the same way).
function cutoffOf(lastIso, months) {
  const [y, m, d] = lastIso.split('-').map(Number);
  return new Date(Date.UTC(y, m - 1 - months, d)).toISOString().slice(0, 10);
}

function firstIndexOnOrAfter(labels, cutoff) {
  const i = labels.findIndex((l) => l >= cutoff);
  return i < 0 ? 0 : i;
}

// How long a step waits for the page (a load, a draw) before it fails.
const STEP_TIMEOUT = 20000;

function waitForLibrary(page) {
  return page.waitForFunction(() => !!document.querySelector('#deck-factor-library input.target-checkbox'), null,
    { timeout: STEP_TIMEOUT });
}

// The page holds a token of the right form and has opened its guest session.
async function assertSignedIn(page) {
  await page.waitForFunction(() => (localStorage.getItem('ovn_token') || '').startsWith('local-guest-'), null,
    { timeout: STEP_TIMEOUT });
  const token = await page.evaluate(() => window.OVN_AUTH_TOKEN);
  assert.match(String(token), /^[0-9a-f]{64}$/, 'the page got the access token');
}

// On a first visit the disclaimer opens shortly after load; it closes with
// its confirm button and is then remembered.
async function closeDisclaimer(page) {
  const shown = (want) => {
    const el = document.getElementById('declaration-modal');
    const visible = !!el && !el.classList.contains('hidden') && getComputedStyle(el).display !== 'none';
    return visible === want;
  };
  await page.waitForFunction(shown, true, { timeout: STEP_TIMEOUT });
  await page.click('#declaration-confirm-btn');
  await page.waitForFunction(shown, false, { timeout: STEP_TIMEOUT });
  assert.equal(await page.evaluate(() => localStorage.getItem('ovn_declaration_seen')), '1');
}

async function clearTicks(page) {
  await page.evaluate(() => {
    document.querySelectorAll('#deck-factor-library input:checked').forEach((b) => { b.checked = false; });
  });
}

async function tick(page, group, kind, name, checked = true) {
  const found = await page.evaluate(({ group, kind, name, checked }) => {
    const boxes = document.querySelectorAll(`#deck-factor-library input.${kind}-checkbox`);
    for (const box of boxes) {
      if (box.dataset.group === group && box.dataset[kind] === name) {
        if (box.disabled) return 'disabled';
        box.checked = checked;
        return 'ok';
      }
    }
    return 'missing';
  }, { group, kind, name, checked });
  assert.equal(found, 'ok', `${kind} box ${group}/${name}: ${found}`);
}

async function tickedBoxes(page) {
  return page.evaluate(() => Array.from(document.querySelectorAll('#deck-factor-library input:checked'))
    .map((b) => `${b.dataset.group}/${b.dataset.factor || b.dataset.target}`));
}

// The library side bar folds away after a generation that saves the
// selection; a user opens it again from the activity bar.
// Only evaluate and click, so the window's driver can take the same step.
async function showLibrary(page) {
  const shown = await page.evaluate(() => {
    const bar = document.getElementById('deck-sidebar');
    return !!bar && bar.getClientRects().length > 0 && getComputedStyle(bar).visibility !== 'hidden';
  });
  if (!shown) await page.click('#deck-btn-factor');
}

// Clicks the generate button as a user would.
async function clickGenerate(page) {
  await showLibrary(page);
  await page.click('#deck-confirm-btn');
}

// Waits until card n shows a drawn chart: the chart element of its view
// (the row's chart prefix), else the generic chart's.
async function waitForChart(page, n) {
  await page.waitForFunction((n) => {
    const card = document.getElementById(`deck-chart-card-${n}`);
    const row = card && card.__row;
    const el = document.getElementById(((row && row.chart) || 'deck-echarts-') + n);
    return el && card && card.style.display !== 'none' && el.querySelector('canvas') && window.echarts.getInstanceByDom(el);
  }, n, { timeout: 20000 });
}

// What card n drew, next to the table the service serves for its selection.
async function cardAndTable(page, n) {
  return page.evaluate(async (n) => {
    const card = document.getElementById(`deck-chart-card-${n}`);
    const sel = card.__fac;
    const fac = window.findFactor(sel.factor_id);
    const file = (fac.target_data_files || {})[sel.target_id] || fac.data_file;
    const reply = await window.apiFetch('/api/v1/data/raw_csv?file=' + encodeURIComponent(file));
    const chart = window.echarts.getInstanceByDom(document.getElementById(((card.__row && card.__row.chart) || 'deck-echarts-') + n));
    const opt = chart.getOption();
    return {
      selection: { factor_id: sel.factor_id, target_id: sel.target_id },
      file,
      code: reply.code,
      rows: window.csvRows(reply.data),
      xField: fac.x_axis_field,
      fields: fac.y_axis_fields,
      labels: fac.y_axis_labels || [],
      x: opt.xAxis[0].data,
      series: opt.series.map((s) => ({ name: s.name, data: s.data }))
    };
  }, n);
}

// The card's axis and series are the table's columns from the range's first
// day on. Series are matched to fields by their label; every field the table
// has is drawn. With scaleTo, a view that draws the columns scaled so that
// the named field's first value is 100, rounded to whole numbers.
function assertChartFollowsTable(got, rangeKey, options = {}) {
  assert.equal(got.code, 0, `raw table ${got.file}`);
  assert.ok(got.rows.length > 1, `table ${got.file} has rows`);
  const labels = got.rows.map((r) => r[got.xField]);
  const start = rangeKey === 'all' ? 0 : firstIndexOnOrAfter(labels, cutoffOf(labels[labels.length - 1], MONTHS[rangeKey]));
  assert.ok(start > 0 || rangeKey === 'all', `range ${rangeKey} cuts table ${got.file}`);
  assert.deepEqual(got.x, labels.slice(start), `x axis of ${got.file}`);
  const present = got.fields.filter((f) => Object.prototype.hasOwnProperty.call(got.rows[0], f));
  assert.ok(present.length > 0, `table ${got.file} has a field of the view`);
  for (const field of present) {
    const i = got.fields.indexOf(field);
    const name = got.labels[i] || field;
    const series = got.series.find((s) => s.name === name);
    assert.ok(series, `series ${name} of ${got.file} is drawn`);
    let expected = got.rows.slice(start).map((r) => parseFloat(r[field]));
    if (options.scaleTo) {
      const base = parseFloat(got.rows[start][options.scaleTo]);
      expected = expected.map((v) => Math.round(v / base * 100));
    }
    assert.deepEqual(series.data, expected, `series ${field} of ${got.file}`);
  }
}

module.exports = {
  STEP_TIMEOUT, waitForLibrary, assertSignedIn, closeDisclaimer, clearTicks, tick, tickedBoxes, showLibrary,
  clickGenerate, waitForChart, cardAndTable, assertChartFollowsTable, cutoffOf
};
