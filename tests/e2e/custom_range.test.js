// The custom date range of the time-range choice in a real browser, on
// whichever host the run uses: choosing it shows the two dates and rebuilds
// nothing, one date alone applies nothing, a start after the end is refused,
// both dates zoom every chart (also one made afterwards) from the first day
// in the range to the last and hide the date rows outside it, and choosing a
// range or "清除" goes back to it. On the real host the deviation table is
// built for the range through the same inputs.
'use strict';

const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { openWorkspace, artifactsDir, usesFake } = require('./lib/harness');
const { hostSuite } = require('./lib/suite');
const { generateTendency, addChartCard, assertDateLabels } = require('./lib/range_helpers');
const { tick, cutoffOf, clickGenerate } = require('./lib/workspace_helpers');
const { waitState, rawTable } = require('./lib/view_helpers');

const TIMEOUT = { timeout: 120000 };
const realOnly = { ...TIMEOUT, skip: usesFake ? 'needs the deviation table of the real host' : false };
const REFUSED = '开始日期不能晚于结束日期';

const suite = hostSuite();

function open() {
  return openWorkspace(suite.browser, suite.host.baseUrl, {
    init: (page) => page.addInitScript(() => localStorage.setItem('ovn_declaration_seen', '1'))
  });
}

// Card n's chart: its instance, its labels and the custom range's zoom as
// the labels it starts and ends at (null when it has none).
function chartState(page, n) {
  return page.evaluate((n) => {
    const el = document.getElementById(`deck-echarts-${n}`);
    const opt = echarts.getInstanceByDom(el).getOption();
    const labels = opt.xAxis[0].data;
    const z = (opt.dataZoom || []).find((d) => d.id === 'zq-custom-range');
    const zoom = z && !(z.start === 0 && z.end === 100 && z.startValue === 0 && z.endValue === labels.length - 1)
      ? [labels[z.startValue], labels[z.endValue]] : null;
    return { instance: el.getAttribute('_echarts_instance_'), first: labels[0], last: labels[labels.length - 1],
      count: labels.length, zoom, zoomType: z ? z.type : null };
  }, n);
}

function pageState(page) {
  return page.evaluate(() => ({
    choice: document.getElementById('deck-top-time-range').value,
    currentTimeRange: window.currentTimeRange,
    customRange: window.customRange,
    inputsShown: getComputedStyle(document.querySelector('.zq-custom-range')).display !== 'none',
    start: document.getElementById('zq-custom-start').value,
    end: document.getElementById('zq-custom-end').value
  }));
}

function dayAfter(iso, days) {
  const d = new Date(`${iso}T00:00:00Z`);
  d.setUTCDate(d.getUTCDate() + days);
  return d.toISOString().slice(0, 10);
}

// From the labels, a start on a day without a label just before a label, and
// an end on a day without a label just after one: the zoom must run from
// and to those labels.
function rangeBetweenLabels(labels) {
  const set = new Set(labels);
  const from = labels.findIndex((l, i) => i > labels.length / 5 && !set.has(dayAfter(l, -1)));
  const to = labels.findIndex((l, i) => i > (labels.length * 3) / 5 && !set.has(dayAfter(l, 1)));
  assert.ok(from > 0 && to > from, 'labels with gaps');
  return { start: dayAfter(labels[from], -1), end: dayAfter(labels[to], 1), firstLabel: labels[from], lastLabel: labels[to] };
}

// A card holding date tables as views draw them: a holder whose first table
// counts, and a table that is itself the element.
function addDateTables(page, dates) {
  return page.evaluate((dates) => {
    const card = document.createElement('div');
    card.className = 'deck-chart-card';
    card.id = 'zz-date-card';
    const rows = dates.map((d) => `<tr><td> ${d} </td><td>1</td></tr>`).join('');
    card.innerHTML = `<div id="deck-table-90"><table><thead><tr><td>${dates[0]}</td></tr></thead>`
      + `<tbody>${rows}<tr><td>合计</td><td>9</td></tr></tbody></table></div>`
      + `<table id="deck-sd-90"><tbody>${rows}</tbody></table>`;
    document.getElementById('deck-chart-content').appendChild(card);
  }, dates);
}

function shownDates(page) {
  return page.evaluate(() => ['#deck-table-90', '#deck-sd-90'].map((sel) => Array.from(document.querySelectorAll(`${sel} tr`))
    .filter((r) => r.style.display !== 'none').map((r) => r.cells[0].textContent.trim())));
}

describe('custom date range', () => {
  test('choosing it shows the dates and rebuilds nothing; one date alone applies nothing; a start after the end is refused; "清除" goes back to 1y', TIMEOUT, async () => {
    const { context, page, errors } = await open();
    try {
      await generateTendency(page);
      const before = await chartState(page, 0);
      await page.selectOption('#deck-top-time-range', 'custom');
      assert.deepEqual(await pageState(page),
        { choice: 'custom', currentTimeRange: '1y', customRange: null, inputsShown: true, start: '', end: '' });
      await page.screenshot({ path: path.join(artifactsDir(), 'custom-range-inputs.png'), clip: { x: 0, y: 0, width: 1440, height: 120 } });

      await page.fill('#zq-custom-start', before.first);
      await new Promise((r) => setTimeout(r, 800));
      assert.equal((await pageState(page)).customRange, null, 'one date alone');
      assert.deepEqual(await chartState(page, 0), before, 'the chart is left as it was');

      await page.fill('#zq-custom-end', dayAfter(before.first, -1));
      await page.waitForFunction((text) => Array.from(document.querySelectorAll('#toast-container .toast.error'))
        .some((t) => t.textContent.includes(text)), REFUSED);
      assert.equal((await pageState(page)).customRange, null, 'refused');
      assert.equal((await pageState(page)).currentTimeRange, '1y');
      assert.deepEqual(await chartState(page, 0), before, 'nothing changes');

      // The boxes read YYYY-MM-DD whatever the locale; a text that is no
      // date applies nothing and is marked once written out.
      await page.fill('#zq-custom-start', '2023-02-29');
      assert.deepEqual(await page.evaluate(() => ({ type: document.getElementById('zq-custom-start').type,
        bad: document.getElementById('zq-custom-start').classList.contains('zq-date-bad'), range: window.customRange })),
      { type: 'text', bad: true, range: null });
      assert.deepEqual(await chartState(page, 0), before, 'still nothing changes');

      await page.click('#zq-custom-clear');
      assert.deepEqual(await pageState(page),
        { choice: '1y', currentTimeRange: '1y', customRange: null, inputsShown: false, start: '', end: '' });
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('both dates zoom every chart from the first day in the range to the last and hide the date rows outside; 1y lets go', TIMEOUT, async () => {
    const { context, page, errors } = await open();
    try {
      await generateTendency(page);
      const oneYear = await page.evaluate(() => echarts.getInstanceByDom(document.getElementById('deck-echarts-0')).getOption().xAxis[0].data);
      const r = rangeBetweenLabels(oneYear);
      await page.selectOption('#deck-top-time-range', 'custom');
      await page.fill('#zq-custom-start', r.start);
      await page.fill('#zq-custom-end', r.end);
      assert.deepEqual(await page.evaluate(() => window.customRange), { start: r.start, end: r.end });
      assert.equal(await page.evaluate(() => window.currentTimeRange), 'all');

      // The views are built again for all the days, then zoomed to the range.
      await page.waitForFunction((last) => {
        const c = echarts.getInstanceByDom(document.getElementById('deck-echarts-0'));
        const labels = c && c.getOption().xAxis[0].data;
        return labels && labels.length > last;
      }, oneYear.length, { timeout: 20000 });
      await page.waitForFunction(() => {
        const c = echarts.getInstanceByDom(document.getElementById('deck-echarts-0'));
        return (c.getOption().dataZoom || []).some((d) => d.id === 'zq-custom-range');
      });
      const all = await chartState(page, 0);
      assert.ok(all.first < oneYear[0], `the whole history from ${all.first}`);
      assert.deepEqual(all.zoom, [r.firstLabel, r.lastLabel]);
      assert.equal(all.zoomType, 'inside');
      await assertDateLabels(page, 'deck-echarts-0', 'the zoomed axis');
      await page.screenshot({ path: path.join(artifactsDir(), 'custom-range-zoomed.png') });

      // A chart made afterwards takes the range after its option is set.
      await addChartCard(page, 1, 'zz_later');
      assert.deepEqual((await chartState(page, 1)).zoom, [r.firstLabel, r.lastLabel]);

      // Date tables that come later are filtered once the chart area settles.
      const dates = [dayAfter(r.start, -1), r.start, r.firstLabel, r.lastLabel, r.end, dayAfter(r.end, 1)];
      await addDateTables(page, dates);
      const inside = [r.start, r.firstLabel, r.lastLabel, r.end];
      await page.waitForFunction(() => document.querySelector('#deck-sd-90 tr').style.display === 'none');
      assert.deepEqual(await shownDates(page), [[dates[0], ...inside, '合计'], inside]);

      await page.selectOption('#deck-top-time-range', '1y');
      assert.equal(await page.evaluate(() => window.customRange), null);
      assert.equal(await page.evaluate(() => window.currentTimeRange), '1y');
      // The choice rebuilds the cards; no row of any date table stays hidden.
      assert.equal(await page.evaluate(() => Array.from(document.querySelectorAll(
        '[id^="deck-table-"] tr, [id^="deck-sd-"] tr, [id^="deck-indexdistortion-table-"] tr'))
        .filter((row) => row.style.display === 'none').length), 0);
      await page.waitForFunction((count) => {
        const c = echarts.getInstanceByDom(document.getElementById('deck-echarts-0'));
        return c && c.getOption().xAxis[0].data.length === count;
      }, oneYear.length, { timeout: 20000 });
      const back = await chartState(page, 0);
      assert.ok(back.first >= cutoffOf(back.last, 12), `one year from ${back.first}`);
      assert.equal(back.zoom, null, 'no zoom left');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('the deviation table is built for the range chosen in the inputs', realOnly, async () => {
    const { context, page, errors } = await open();
    try {
      await tick(page, 'market_overall', 'factor', 'market_sector_deviation');
      await clickGenerate(page);
      await page.waitForSelector('#deck-chart-card-0');
      const n = await page.evaluate(() => Array.from(document.querySelectorAll('#deck-chart-content > .deck-chart-card'))
        .findIndex((c) => c.getAttribute('data-fid') === 'market_sector_deviation'));
      assert.ok(n >= 0, 'a deviation card');
      await page.click(`#deck-chart-nav-list .deck-chart-nav-item[data-index="${n}"]`);
      await waitState(page, `deck-sd-${n}`, 'done');
      const served = await rawTable(page, 'market_sector_deviation.csv');
      const r = rangeBetweenLabels([...new Set(served.map((row) => row.tradeDate))].sort().slice(-250));
      await page.selectOption('#deck-top-time-range', 'custom');
      await page.fill('#zq-custom-start', r.start);
      await page.fill('#zq-custom-end', r.end);
      await page.click(`#deck-chart-nav-list .deck-chart-nav-item[data-index="${n}"]`);
      await page.waitForFunction(({ n, end }) => {
        const cell = document.querySelector(`#deck-sd-${n}-bd tbody tr td:first-child`);
        return cell && cell.textContent.trim() <= end;
      }, { n, end: r.end }, { timeout: 20000 });
      await waitState(page, `deck-sd-${n}`, 'done');
      const days = await page.evaluate((n) => Array.from(document.querySelectorAll(`#deck-sd-${n}-bd tbody tr`))
        .filter((row) => row.style.display !== 'none').map((row) => row.cells[0].textContent.trim()), n);
      assert.ok(days.length > 0, 'days in the range');
      assert.ok(days.every((d) => d >= r.start && d <= r.end), days.join());
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});
