// Steps and readings the view tests share: waiting for a view's table state
// or chart, showing a card, reading a chart back through getOption(), the served table of a
// file, a steered raw-table reply, screenshots of a whole card and weekday
// dates made by code. `page` is a Playwright Page.
'use strict';

const path = require('node:path');
const { artifactsDir } = require('./env');

function waitState(page, id, state, timeout = 20000) {
  return page.waitForFunction(({ id, state }) => {
    const el = document.getElementById(id);
    return el && el.getAttribute('data-view-state') === state;
  }, { id, state }, { timeout });
}

function waitChart(page, id) {
  return page.waitForFunction((id) => {
    const el = document.getElementById(id);
    return el && el.querySelector('canvas') && window.echarts.getInstanceByDom(el);
  }, id, { timeout: 20000 });
}

// Shows card n through its navigation entry.
async function show(page, n) {
  await page.click(`#deck-chart-nav-list .deck-chart-nav-item[data-index="${n}"]`);
  await page.waitForFunction((n) => document.getElementById(`deck-chart-card-${n}`).style.display !== 'none', n);
}

// What a chart holds, read back through getOption().
function chartOf(page, id) {
  return page.evaluate((id) => {
    const opt = window.echarts.getInstanceByDom(document.getElementById(id)).getOption();
    return {
      title: opt.title && opt.title[0] ? opt.title[0].text : '',
      x: opt.xAxis[0].data,
      legend: opt.legend && opt.legend[0] ? opt.legend[0].data : [],
      series: opt.series.map((s) => ({ name: s.name, type: s.type, data: s.data, color: s.lineStyle && s.lineStyle.color })),
      dataZoom: (opt.dataZoom || []).map((z) => ({ id: z.id, type: z.type, wheel: z.zoomOnMouseWheel, drag: z.moveOnMouseMove })),
      toolbox: opt.toolbox && opt.toolbox[0] ? Object.keys(opt.toolbox[0].feature || {}) : []
    };
  }, id);
}

function text(page, selector) {
  return page.evaluate((s) => {
    const el = document.querySelector(s);
    return el ? el.textContent : null;
  }, selector);
}

// The whole card n as `<name>.png`: the window grows to the card's height
// for the shot, since the page itself does not scroll.
async function shoot(page, n, name) {
  const size = page.viewportSize();
  const height = await page.evaluate((n) => {
    const body = document.querySelector(`#deck-chart-card-${n} > div`);
    return body ? body.scrollHeight : 0;
  }, n);
  await page.setViewportSize({ width: size.width, height: Math.max(size.height, height + 260) });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 200))));
  await page.screenshot({ path: path.join(artifactsDir(), `${name}.png`) });
  await page.setViewportSize(size);
}

// The served table of a file, read through the page's own request function.
function rawTable(page, file) {
  return page.evaluate(async (file) => {
    const reply = await window.apiFetch('/api/v1/data/raw_csv?file=' + encodeURIComponent(file));
    return window.csvRows(reply.data);
  }, file);
}

// A reply of the raw-table route with `data` as the table's text.
function tableReply(csvText) {
  return { status: 200, contentType: 'application/json', body: JSON.stringify({ code: 0, message: 'success', data: csvText }) };
}

// The `count` weekdays up to `last` ("YYYY-MM-DD"), oldest first, each
// passed through `form`.
function weekdaysBack(last, count, form = (d) => d) {
  const out = [];
  const [y, m, d] = last.split('-').map(Number);
  for (let t = Date.UTC(y, m - 1, d); out.length < count; t -= 86400000) {
    const day = new Date(t);
    if (day.getUTCDay() !== 0 && day.getUTCDay() !== 6) out.unshift(form(day.toISOString().slice(0, 10)));
  }
  return out;
}

module.exports = { waitState, waitChart, show, chartOf, text, shoot, rawTable, tableReply, weekdaysBack };
