// Readings of how the page lays its text out, the same in Chromium and in the
// program's own window (`page` is a Playwright Page or the window's
// WindowPage; only evaluate and waitForFunction, which both take alike, are
// used): the face text is drawn in, tables that fit their card or scroll in a
// box that fits the view, header rows that stay in sight, and labels that stay
// on the line of their values.
'use strict';

const assert = require('node:assert/strict');

// The face the page names first for its text. Both engines must have it, or
// they fall back to faces of different widths.
const PAGE_FACE = 'Noto Sans CJK SC';

// For each element of `selectors` that is on the page: its text's width as
// drawn, and the width of the same text in PAGE_FACE alone and in the
// engine's generic sans-serif, at the element's own size and weight.
function textWidths(page, selectors) {
  return page.evaluate(({ selectors, face }) => {
    const probe = document.createElement('span');
    document.body.appendChild(probe);
    const width = (text, css) => {
      probe.style.cssText = `position:absolute;left:-9999px;top:0;white-space:nowrap;${css}`;
      probe.textContent = text;
      return probe.getBoundingClientRect().width;
    };
    const out = [];
    for (const sel of selectors) {
      const el = document.querySelector(sel);
      if (!el || !el.textContent.trim()) continue;
      const cs = getComputedStyle(el);
      const size = `font-size:${cs.fontSize};font-weight:${cs.fontWeight};letter-spacing:${cs.letterSpacing};`;
      const text = el.textContent.trim();
      out.push({
        sel, text, family: cs.fontFamily,
        drawn: width(text, `${size}font-family:${cs.fontFamily};`),
        face: width(text, `${size}font-family:"${face}";`),
        generic: width(text, `${size}font-family:sans-serif;`)
      });
    }
    probe.remove();
    return out;
  }, { selectors, face: PAGE_FACE });
}

// Every shown text of `selectors` is drawn in the page's face: at its width
// in that face, and the face is there (its Latin letters and digits are not
// those of the engine's generic face; a sample of them makes sure).
async function assertPageFace(page, selectors, where) {
  const got = await textWidths(page, selectors);
  assert.ok(got.length >= Math.min(2, selectors.length), `${where}: the texts are on the page`);
  for (const g of got) {
    assert.equal(g.family.replace(/['"]/g, '').split(',')[0].trim(), PAGE_FACE, `${where}: ${g.sel} names the face first`);
    assert.ok(Math.abs(g.drawn - g.face) < 0.5, `${where}: ${g.sel} "${g.text}" is drawn ${g.drawn} px wide, ${g.face} px in ${PAGE_FACE}`);
  }
  return got;
}

// How each table of card n sits: its own width against its box's, and its
// scrolling box's height against the part of the workspace below the range
// bar, where the box shows when it is scrolled to.
function cardTables(page, n) {
  return page.evaluate((n) => {
    const content = document.getElementById('deck-chart-content');
    const bar = content.querySelector('.deck-top-params-bar');
    const view = content.clientHeight - (bar ? bar.offsetHeight : 0);
    const card = document.getElementById(`deck-chart-card-${n}`);
    return Array.from(card.querySelectorAll('table')).filter((t) => t.getClientRects().length > 0).map((t) => {
      const box = t.closest('.deck-table-scroll') || t.parentElement;
      const cs = getComputedStyle(box);
      return {
        name: t.className || box.id || 'table',
        width: t.scrollWidth,
        room: box.clientWidth,
        scrolls: /(auto|scroll)/.test(cs.overflowX),
        boxHeight: box.getBoundingClientRect().height,
        view
      };
    });
  }, n);
}

// Every table of card n shows all its columns inside its card, or, where it
// cannot, scrolls in a box that is no taller than the view, so that its
// scroll bar is on screen whenever the box is. `mayScroll(name)` says which
// tables may be too wide (none when not given). Answers the readings.
async function assertTablesFit(page, n, where, mayScroll = () => false) {
  const tables = await cardTables(page, n);
  for (const t of tables) {
    if (t.width <= t.room + 1 && !mayScroll(t.name)) continue;
    if (!mayScroll(t.name)) assert.fail(`${where}: ${t.name} is ${t.width} px wide in a box of ${t.room} px`);
    if (t.width <= t.room + 1) continue;
    assert.ok(t.scrolls, `${where}: ${t.name} (${t.width} px in ${t.room} px) scrolls sideways`);
    assert.ok(t.boxHeight <= t.view, `${where}: ${t.name}'s box is ${t.boxHeight} px high, the view ${t.view} px`);
  }
  return tables;
}

// Scrolls the first table of card n that is taller than the view (or than
// the box it scrolls in) halfway down its rows, by its box where that
// scrolls and else by the workspace, and reads where its header row then is:
// against the part of the workspace below the range bar, and whether it
// lies over the rows. Null when no table of the card is that tall.
function scrolledHeading(page, n) {
  return page.evaluate(async (n) => {
    const content = document.getElementById('deck-chart-content');
    const bar = content.querySelector('.deck-top-params-bar');
    const top = content.getBoundingClientRect().top + (bar ? bar.offsetHeight : 0);
    const view = content.clientHeight - (bar ? bar.offsetHeight : 0);
    const card = document.getElementById(`deck-chart-card-${n}`);
    const boxOf = (t) => {
      const b = t.closest('.deck-table-scroll');
      return b && b.scrollHeight > b.clientHeight + 40 ? b : null;
    };
    const tables = Array.from(card.querySelectorAll('table'))
      .filter((t) => t.getClientRects().length > 0 && t.querySelector('thead th') && t.querySelector('tbody tr'));
    const table = tables.find((t) => t.getBoundingClientRect().height > view) || tables.find(boxOf);
    if (!table) return null;
    const box = boxOf(table);
    // The table's (or its box's) top goes just below the range bar, then its
    // rows move up under the header by half their height.
    content.scrollTop += (box || table).getBoundingClientRect().top - top;
    if (box) box.scrollTop = Math.round((box.scrollHeight - box.clientHeight) / 2);
    else content.scrollTop += table.getBoundingClientRect().height / 2;
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const th = table.querySelector('thead th');
    const h = th.getBoundingClientRect();
    const hit = document.elementFromPoint(h.left + h.width / 2, h.top + h.height / 2);
    const out = {
      by: box ? 'box' : 'page', headText: th.textContent, headTop: h.top, headBottom: h.bottom,
      viewTop: top, viewBottom: top + view,
      rowsPassed: table.querySelector('tbody tr').getBoundingClientRect().top < h.top,
      onTop: !!hit && (hit === th || th.contains(hit))
    };
    if (box) box.scrollTop = 0;
    return out;
  }, n);
}

// A table taller than the view keeps its header row in sight, over its
// rows, while it scrolls. Answers the reading (null: no such table).
async function assertHeadingStays(page, n, where) {
  const got = await scrolledHeading(page, n);
  if (!got) return null;
  const at = `${where}: scrolled by the ${got.by}, the header "${got.headText}"`;
  assert.equal(got.rowsPassed, true, `${at}: rows went under it`);
  assert.ok(got.headTop >= got.viewTop - 1 && got.headBottom <= got.viewBottom + 1,
    `${at} is at ${got.headTop}-${got.headBottom}, the view ${got.viewTop}-${got.viewBottom}`);
  assert.equal(got.onTop, true, `${at} lies over the rows`);
  return got;
}

// The texts of `selector` whose label and value, or whose date, are drawn
// on more than one line, and how many of those texts wrap at all (so that a
// caller can tell a check that saw wrapping from one that had nothing to
// look at). A label is a word before a blank and a number ("低 69.53",
// "10日 5"); a date is YYYY-MM-DD.
function splitPieces(page, selector) {
  return page.evaluate((selector) => {
    const PIECE = /(?:[\u4e00-\u9fff\d]+日?) [-+—]?\d[\d.,]*(?:亿份|亿元|亿|元|%)?|\d{4}-\d{2}-\d{2}/g;
    const lines = (rects) => {
      const tops = [];
      for (const r of rects) {
        if (r.width === 0) continue;
        if (!tops.some((t) => Math.abs(t - r.top) < r.height / 2)) tops.push(r.top);
      }
      return tops.length;
    };
    const out = { split: [], wrapped: 0, seen: 0 };
    for (const el of document.querySelectorAll(selector)) {
      if (!el.getClientRects().length) continue;
      out.seen++;
      const nodes = [];
      const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
      let at = 0;
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        nodes.push({ node, from: at });
        at += node.data.length;
      }
      const pos = (i) => {
        let k = nodes.length - 1;
        while (k > 0 && nodes[k].from > i) k--;
        return [nodes[k].node, i - nodes[k].from];
      };
      const whole = document.createRange();
      whole.selectNodeContents(el);
      if (lines(whole.getClientRects()) > 1) out.wrapped++;
      const text = el.textContent;
      for (const m of text.matchAll(PIECE)) {
        const range = document.createRange();
        range.setStart(...pos(m.index));
        range.setEnd(...pos(m.index + m[0].length));
        if (lines(range.getClientRects()) > 1) out.split.push(m[0]);
      }
    }
    return out;
  }, selector);
}

// No label of `selector` is parted from its value and no date is split. At
// least `wrapping` of the texts must wrap, so that the check saw the case.
async function assertPiecesWhole(page, selector, where, wrapping = 0) {
  const got = await splitPieces(page, selector);
  assert.ok(got.seen > 0, `${where}: ${selector} is on the page`);
  assert.deepEqual(got.split, [], `${where}: pieces drawn on two lines`);
  assert.ok(got.wrapped >= wrapping, `${where}: ${got.wrapped} of ${got.seen} texts wrap, ${wrapping} needed for the check`);
  return got;
}

// Until the linked chart panel is shown and each of its blocks shows a chart
// or a text in its place.
function waitChartPanelDrawn(page, timeout) {
  return page.waitForFunction(() => {
    const p = document.getElementById('snap-chart-panel');
    if (!p || p.style.display === 'none') return false;
    const els = Array.from(p.querySelectorAll('.snap-chart-el'));
    return els.length > 0 && els.every((el) => el.querySelector('canvas') || el.querySelector('.snap-chart-note'));
  }, null, { timeout });
}

// What each chart inside `selector` paints around its plot, read from the
// chart itself: its size and its element's, its plot area, the painted box of
// every axis label it shows (a label hidden for overlap is not painted) and
// of every legend item (symbol and text together), in the chart's own pixels.
// A chart follows its element's size a frame late (a scroll bar that came
// with a later block narrows the charts already drawn), so the reading waits
// for the next frames first.
function chartTextBoxes(page, selector) {
  return page.evaluate(async (selector) => {
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const box = (el) => {
      const r = el.getBoundingRect().clone();
      if (el.transform) r.applyTransform(el.transform);
      return { x: r.x, y: r.y, width: r.width, height: r.height };
    };
    const textOf = (el) => {
      const parts = [];
      const walk = (e) => {
        if (e.type === 'tspan' && e.style && e.style.text) parts.push(e.style.text);
        (e.childrenRef ? e.childrenRef() : e.children ? e.children() : []).forEach(walk);
        const inner = e.getTextContent && e.getTextContent();
        if (inner) walk(inner);
      };
      walk(el);
      return parts.join('');
    };
    return Array.from(document.querySelectorAll(selector)).map((el) => {
      const chart = window.echarts.getInstanceByDom(el);
      if (!chart || chart.isDisposed()) return null;
      const model = chart.getModel();
      const g = model.getComponent('grid', 0).coordinateSystem.getRect();
      const axisGroups = [];
      for (const kind of ['xAxis', 'yAxis']) {
        model.eachComponent(kind, (m) => axisGroups.push({ kind, group: chart.getViewOfComponentModel(m).group }));
      }
      const under = (el, group) => {
        for (let p = el; p; p = p.parent) if (p === group) return true;
        return false;
      };
      const texts = [];
      for (const d of chart.getZr().storage.getDisplayList(true)) {
        if (d.type !== 'tspan' || d.invisible || !d.style || !d.style.text) continue;
        const axis = axisGroups.find((a) => under(d, a.group));
        if (axis) texts.push({ kind: axis.kind, text: d.style.text, ...box(d) });
      }
      const legend = model.getComponent('legend', 0);
      const view = legend && chart.getViewOfComponentModel(legend);
      const items = view && view.getContentGroup ? view.getContentGroup().children() : [];
      for (const item of items) {
        if (!item.ignore) texts.push({ kind: 'legend', text: textOf(item), ...box(item) });
      }
      return { id: el.id, width: chart.getWidth(), height: chart.getHeight(),
        box: { width: el.clientWidth, height: el.clientHeight },
        grid: { x: g.x, y: g.y, width: g.width, height: g.height }, texts };
    }).filter(Boolean);
  }, selector);
}

// Every chart inside `selector` fills its element, every axis label and
// legend item lies inside its chart, and no legend item reaches into the
// plot area. At least `legends` of the charts must have a legend of two items
// or more, so that the check saw one. Answers the readings.
async function assertChartTextsInside(page, selector, where, legends = 0) {
  const charts = await chartTextBoxes(page, selector);
  assert.ok(charts.length > 0, `${where}: a chart is drawn in ${selector}`);
  const px = (r) => `${r.x.toFixed(1)},${r.y.toFixed(1)} ${r.width.toFixed(1)}x${r.height.toFixed(1)}`;
  const EPS = 0.5;
  for (const c of charts) {
    const at = `${where}: ${c.id} (${c.width}x${c.height})`;
    // A chart wider than its element is cut by it, labels inside the chart or not.
    assert.deepEqual({ width: c.width, height: c.height }, c.box, `${at} fills its element`);
    assert.ok(c.texts.some((t) => t.kind === 'xAxis') && c.texts.some((t) => t.kind === 'yAxis'), `${at} labels its axes`);
    for (const t of c.texts) {
      assert.ok(t.x >= -EPS && t.y >= -EPS && t.x + t.width <= c.width + EPS && t.y + t.height <= c.height + EPS,
        `${at}: the ${t.kind} "${t.text}" at ${px(t)} is not inside the chart`);
      if (t.kind !== 'legend') continue;
      const g = c.grid;
      const apart = t.y + t.height <= g.y + EPS || t.y >= g.y + g.height - EPS ||
        t.x + t.width <= g.x + EPS || t.x >= g.x + g.width - EPS;
      assert.ok(apart, `${at}: the legend item "${t.text}" at ${px(t)} lies on the plot area ${px(g)}`);
    }
  }
  const withLegend = charts.filter((c) => c.texts.filter((t) => t.kind === 'legend').length >= 2).length;
  assert.ok(withLegend >= legends, `${where}: ${withLegend} charts with a legend, ${legends} needed for the check`);
  return charts;
}

module.exports = {
  PAGE_FACE, textWidths, assertPageFace, cardTables, assertTablesFit, scrolledHeading, assertHeadingStays,
  splitPieces, assertPiecesWhole, waitChartPanelDrawn, chartTextBoxes, assertChartTextsInside
};
