// Steps the range-layer and snapshot-panel tests share: waiting for the layer
// on a card's chart, its geometry and a mouse drag over it, the selection
// bar, and cards built here for views that draw none on this branch.
'use strict';

const assert = require('node:assert/strict');
const { tick, clickGenerate, waitForChart } = require('./workspace_helpers');

async function waitForInjected(page, n) {
  await waitForChart(page, n);
  await page.waitForFunction((n) => {
    const c = echarts.getInstanceByDom(document.getElementById(`deck-echarts-${n}`));
    return c && c.__snapInjected;
  }, n, { timeout: 5000 });
}

// Generates the tendency card of 沪深300 and 创业板指 (card 0), followed by the
// cards of `factors`, and waits until the layer has injected it and its
// header holds the coverage line, so that the card no longer moves.
async function generateTendency(page, factors = []) {
  await tick(page, 'core_index', 'target', '000300');
  await tick(page, 'core_index', 'target', '399006');
  for (const f of ['index_tendency', ...factors]) await tick(page, 'core_index', 'factor', f);
  await clickGenerate(page);
  await waitForInjected(page, 0);
  await page.waitForSelector('#deck-chart-card-0 .snap-coverage', { state: 'attached', timeout: 10000 });
}

// Shows card n through the navigation list, as a user does, and waits until
// the chart it then draws is injected.
async function showCard(page, n) {
  await page.click(`#deck-chart-nav-list .deck-chart-nav-item[data-index="${n}"]`);
  await waitForInjected(page, n);
}

function cardsOnPage(page) {
  return page.evaluate(() => Array.from(document.querySelectorAll('#deck-chart-content > .deck-chart-card'))
    .map((c) => ({ fid: c.getAttribute('data-fid'), target: c.__fac.target_id, name: c.__fac.target_name })));
}

// Geometry of card n's chart: the canvas box on the page, the plot area, the
// x labels, and the pixels of the given fractional indexes. The browser hands
// mouse events whole page pixels, dropping any fraction, so each pixel is the
// whole page pixel nearest to its index, and it must still lie in the step
// between the same two indexes.
async function geometry(page, n, fractions = []) {
  const geo = await page.evaluate(({ n, fractions }) => {
    const c = echarts.getInstanceByDom(document.getElementById(`deck-echarts-${n}`));
    const root = c.getZr().painter.getViewportRoot().getBoundingClientRect();
    const g = c.getModel().getComponent('grid', 0).coordinateSystem.getRect();
    const px = (i) => c.convertToPixel({ xAxisIndex: 0 }, i);
    const step = px(1) - px(0);
    const whole = (f) => Math.round(root.left + px(0) + f * step) - root.left;
    return { left: root.left, top: root.top, width: root.width, height: root.height,
      grid: { x: g.x, y: g.y, width: g.width, height: g.height },
      labels: c.getOption().xAxis[0].data, xs: fractions.map(whole),
      aimed: fractions.map((f) => (whole(f) - px(0)) / step) };
  }, { n, fractions });
  fractions.forEach((f, i) => assert.equal(Math.floor(geo.aimed[i]), Math.floor(f),
    `index ${f} is aimed at ${geo.aimed[i]}: the chart is too narrow`));
  return geo;
}

async function drag(page, geo, x1, y1, x2, y2) {
  const at = (x, y) => [Math.round(geo.left + x), Math.round(geo.top + y)];
  await page.mouse.move(...at(x1, y1));
  await page.mouse.down();
  await page.mouse.move(...at((x1 + x2) / 2, (y1 + y2) / 2), { steps: 3 });
  await page.mouse.move(...at(x2, y2), { steps: 3 });
  await page.mouse.up();
}

function clickBar(page, act) {
  return page.click(`#snap-toolbar [data-act="${act}"]`);
}

// A drag over indexes 9.4 to 20.6 of card n's chart, then the bar's item
// `act`: the selection's first and last dates.
async function selectAndClick(page, n, act) {
  const geo = await geometry(page, n, [9.4, 20.6]);
  await drag(page, geo, geo.xs[0], geo.grid.y + 30, geo.xs[1], geo.grid.y + 140);
  await clickBar(page, act);
  return { start: geo.labels[9], end: geo.labels[21] };
}

// A card as the view library draws one, with a header when given, holding a
// chart of the real dates and first series of card 0: on a category axis, or
// on a time axis (its first timePoints dates, as local midnights).
function addChartCard(page, n, fid, { headerText = '', seriesNames = ['当前值'], timePoints = 0 } = {}) {
  return page.evaluate(({ n, fid, headerText, seriesNames, timePoints }) => {
    const base = echarts.getInstanceByDom(document.getElementById('deck-echarts-0')).getOption();
    const card = document.createElement('div');
    card.className = 'deck-chart-card';
    card.id = `deck-chart-card-${n}`;
    card.setAttribute('data-fid', fid);
    const view = document.createElement('div');
    view.className = 'composite-view';
    if (headerText) {
      const holder = document.createElement('div');
      holder.className = 'deck-card-header';
      const box = document.createElement('div');
      box.className = 'factor-header-box';
      const b = document.createElement('b');
      b.textContent = headerText;
      box.appendChild(b);
      box.appendChild(document.createTextNode('说明文字。'));
      holder.appendChild(box);
      view.appendChild(holder);
    }
    const el = document.createElement('div');
    el.id = `deck-echarts-${n}`;
    el.style.cssText = 'width:600px;height:300px;';
    view.appendChild(el);
    card.appendChild(view);
    document.getElementById('deck-chart-content').appendChild(card);
    const chart = echarts.init(el);
    const labels = base.xAxis[0].data;
    const values = base.series[0].data;
    if (timePoints) {
      const at = (d) => { const [y, m, day] = d.split('-').map(Number); return new Date(y, m - 1, day).getTime(); };
      chart.setOption({ xAxis: { type: 'time' }, yAxis: {}, series: seriesNames.map((name) =>
        ({ name, type: 'line', data: labels.slice(0, timePoints).map((d, i) => [at(d), values[i]]) })) });
    } else {
      chart.setOption({ xAxis: { type: 'category', data: labels }, yAxis: {},
        series: seriesNames.map((name) => ({ name, type: 'line', data: values })) });
    }
  }, { n, fid, headerText, seriesNames, timePoints });
}

// The dates the first x axis of the chart in element `id` draws now, read
// from what the chart paints (a label it hides for overlap is left out), and
// the first and last date in sight, which a zoom narrows.
function drawnDateLabels(page, id) {
  return page.evaluate((id) => {
    const c = echarts.getInstanceByDom(document.getElementById(id));
    const axis = c.getModel().getComponent('xAxis', 0).axis;
    const [lo, hi] = axis.scale.getExtent();
    const data = c.getOption().xAxis[0].data.map((d) => (d !== null && typeof d === 'object' ? d.value : d));
    const drawn = c.getZr().storage.getDisplayList(true)
      .filter((el) => !el.invisible && el.style && /^\d{4}-\d{2}-\d{2}$/.test(el.style.text))
      .map((el) => el.style.text);
    return { first: data[lo], last: data[hi], labels: Array.from(new Set(drawn)).sort() };
  }, id);
}

// Asserts that the chart in element `id` labels at least four dates, among
// them the first and the last in sight.
async function assertDateLabels(page, id, what) {
  const got = await drawnDateLabels(page, id);
  assert.ok(got.labels.length >= 4, `${what}: ${got.labels.length} dates labelled (${got.labels.join(', ')})`);
  assert.equal(got.labels[0], got.first, `${what}: the first day in sight is labelled (${got.labels.join(', ')})`);
  assert.equal(got.labels[got.labels.length - 1], got.last, `${what}: the last day in sight is labelled (${got.labels.join(', ')})`);
  return got;
}

module.exports = { drawnDateLabels, assertDateLabels, generateTendency, waitForInjected, showCard, cardsOnPage, geometry, drag, clickBar, selectAndClick,
  addChartCard };
