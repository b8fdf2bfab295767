// The linked panels and the exports in a real browser against the real host
// on the computed market: the row menu of the market tables, the linked-data
// panels with their blocks and numbers, the linked charts of each view family
// with their blocks and canvases and their disposal, and the PNG files the
// chart and panel exports leave in the export folder.
'use strict';

const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { openWorkspace, artifactsDir, usesFake, withoutMissingTables } = require('./lib/harness');
const { hostSuite } = require('./lib/suite');
const { tick, clickGenerate } = require('./lib/workspace_helpers');
const { generateTendency, geometry, drag, clickBar, selectAndClick, addChartCard, waitForInjected } = require('./lib/range_helpers');
const { waitState, rawTable } = require('./lib/view_helpers');
const { loadParts } = require('../web/lib/page_parts');
const { assertPiecesWhole, waitChartPanelDrawn, assertChartTextsInside } = require('./lib/layout_checks');

const TIMEOUT = { timeout: 120000 };
const realOnly = { ...TIMEOUT, skip: usesFake ? 'needs the computed market of the real host' : false };
const U = loadParts('snapshot_panel', ['10_names.js']);
const SEP = '\u3000';

const suite = hostSuite();

// A test body on a fresh workspace page (of the given viewport, else the
// harness's); no page or console error may occur but the 404s of tables the
// host lacks and those matching `expected`.
function onPage(body, expected = [], viewport = undefined) {
  return async () => {
    const { context, page, errors } = await openWorkspace(suite.browser, suite.host.baseUrl, {
      viewport,
      init: (page) => page.addInitScript(() => {
        localStorage.setItem('ovn_declaration_seen', '1');
        window.__calls = [];
        document.addEventListener('snap-call', (e) => window.__calls.push(e.detail.name));
      })
    });
    try {
      await body(page);
      assert.deepEqual(withoutMissingTables(errors).filter((e) => !expected.some((re) => re.test(e))), []);
    } finally {
      await context.close();
    }
  };
}

async function generateMarket(page, factors) {
  for (const f of factors) await tick(page, 'market_overall', 'factor', f);
  await clickGenerate(page);
  await page.waitForSelector('#deck-chart-card-0');
}

// A right click on the first dated row of a table, then the menu's items.
async function rowMenu(page, selector) {
  const row = await page.waitForSelector(selector, { timeout: 20000 });
  await row.click({ button: 'right' });
  await page.waitForSelector('#snap-rowbar', { state: 'visible' });
  return page.evaluate(() => Array.from(document.querySelectorAll('#snap-rowbar [data-act]'))
    .filter((e) => e.style.display !== 'none').map((e) => e.textContent));
}

async function statPanel(page) {
  await page.waitForFunction(() => {
    const p = document.getElementById('snap-panel');
    const body = document.getElementById('snap-body');
    return p && p.style.display !== 'none' && body.children.length &&
      !Array.from(body.querySelectorAll('.snap-stat')).some((s) => s.textContent === '加载中…');
  }, null, { timeout: 30000 });
  return page.evaluate(() => ({
    title: document.getElementById('snap-title').textContent,
    empty: (document.querySelector('#snap-body .snap-empty') || {}).textContent || null,
    blocks: Array.from(document.querySelectorAll('#snap-body .snap-block')).map((b) => ({
      key: b.getAttribute('data-key'),
      title: b.querySelector('.snap-block-title').textContent,
      lines: Array.from(b.querySelectorAll('.snap-line')).map((l) => l.textContent)
    }))
  }));
}

// The chart panel once every block shows a chart or a text.
async function chartPanel(page) {
  await waitChartPanelDrawn(page, 30000);
  return page.evaluate(() => ({
    title: document.getElementById('snap-chart-title').textContent,
    blocks: Array.from(document.querySelectorAll('#snap-chart-body .snap-chart-block')).map((b) => {
      const el = b.querySelector('.snap-chart-el');
      const chart = window.echarts.getInstanceByDom(el);
      const opt = chart ? chart.getOption() : null;
      return {
        title: b.querySelector('.snap-chart-block-title').textContent,
        id: el.id,
        canvas: el.querySelectorAll('canvas').length,
        note: el.querySelector('.snap-chart-note') ? el.querySelector('.snap-chart-note').textContent : null,
        x: opt ? opt.xAxis[0].data : [],
        series: opt ? opt.series.map((s) => ({ name: s.name, n: s.data.length })) : []
      };
    })
  }));
}

function liveCharts(page) {
  return page.evaluate(() => Array.from(document.querySelectorAll('[id^="snap-chart-"]'))
    .filter((el) => window.echarts.getInstanceByDom(el)).length);
}

async function shootPanel(page, id, name) {
  await page.locator(`#${id}`).screenshot({ path: path.join(artifactsDir(), `${name}.png`) });
}

// Every chart has as many points per series as its axis has dates, and a
// chart drawn on dates of the window stays in it.
function assertDrawn(blocks, win) {
  for (const b of blocks) {
    if (b.note) continue;
    assert.equal(b.canvas > 0, true, `${b.title} has a canvas`);
    assert.ok(b.x.length > 0, `${b.title} has dates`);
    for (const s of b.series) assert.equal(s.n, b.x.length, `${b.title}: ${s.name}`);
    if (win) assert.ok(b.x[0] >= win.start && b.x.at(-1) <= win.end, `${b.title} within ${win.start} ~ ${win.end}`);
  }
}

// The 22 dates of a table up to `date` (the last one on or before it).
function window22(rows, date) {
  const dates = [...new Set(rows.map((r) => r.tradeDate))].sort().filter((d) => d <= date);
  return { start: dates.at(-22) || dates[0], end: dates.at(-1) };
}

const F = (x) => U.formatFixed(x, 2);
function statLine(label, rows, column, win) {
  const vals = rows.filter((r) => r.tradeDate >= win.start && r.tradeDate <= win.end).map((r) => Number(r[column]));
  const [first, last] = [vals[0], vals.at(-1)];
  const ch = (last - first) / first * 100;
  const signed = F(ch).startsWith('-') ? F(ch) : `+${F(ch)}`;
  return `${label}${SEP}${signed}%${SEP}起 ${F(first)} 止 ${F(last)} 高 ${F(Math.max(...vals))} 低 ${F(Math.min(...vals))}`;
}

describe('row menu and linked data', () => {
  test('a concentration row opens a menu without 联动图形; its linked data lists the day\'s Top5 over 22 days', realOnly,
    onPage(async (page) => {
      await generateMarket(page, ['market_sector_concentration']);
      await waitState(page, 'deck-cc-table-0', 'done');
      await page.waitForSelector('#deck-cc-table-0[data-snap]', { state: 'attached', timeout: 5000 });
      assert.deepEqual(await rowMenu(page, '#deck-cc-table-0 tbody tr'), ['联动数据']);
      const date = await page.$eval('#deck-cc-table-0 tbody tr', (tr) => tr.cells[0].textContent.trim());
      await page.click('#snap-rowbar [data-act="link"]');
      const s = await statPanel(page);
      assert.equal(s.title, '联动数据（近22个交易日）· 行业资金集中度');
      assert.deepEqual(s.blocks.map((b) => b.title), ['行业指数走势', '成交金额数据', '融资余额数据', 'ETF净值数据（成交额TOP1）',
        '4大指数走势', '4大指数成交额', '两市总交易额', '行业上榜重叠度数据（10日/20日>=3）']);
      const conc = await rawTable(page, 'market_sector_concentration.csv');
      const row = conc.find((r) => r.tradeDate === date);
      const top = [...new Set(row.top5_names.split('|').map((x) => x.trim()).filter(Boolean))];
      assert.deepEqual(s.blocks[0].lines.map((l) => l.split(SEP)[0]), top, 'one line per Top5 sector');
      const win = window22(conc, date);
      const index = await rawTable(page, 'index_rhythm_compare.csv');
      assert.deepEqual(s.blocks[4].lines, ['999999', '399001', '000300', '399006']
        .map((c) => statLine(U.idxName(c), index, `t_${c}_cp`, win)));
      await shootPanel(page, 'snap-panel', 'linked_data_concentration');
    }));

  test('a share row: the sector\'s five linked-data blocks over 22 days, then its linked charts', realOnly, onPage(async (page) => {
    await generateMarket(page, ['market_sector_share']);
    await waitState(page, 'deck-sh-table-0', 'done');
    assert.deepEqual(await rowMenu(page, '#deck-sh-table-0 tbody tr:nth-child(2)'), ['联动数据', '联动图形']);
    const { sector, date, pool } = await page.evaluate(() => {
      const tr = document.querySelector('#deck-sh-table-0 tbody tr:nth-child(2)');
      const name = tr.cells[1].textContent.trim();
      const m = /最新交易日[（(]\s*(\d{4}-\d{2}-\d{2})/.exec(document.getElementById('deck-sh-table-0').textContent);
      return { sector: name, date: m[1], pool: (window.SHARE_881_TO_42 || {})[name] || name };
    });
    await page.click('#snap-rowbar [data-act="link"]');
    const s = await statPanel(page);
    assert.equal(s.title, `联动数据（近22个交易日）· ${sector}`);
    assert.deepEqual(s.blocks.map((b) => b.title), ['行业指数', '成交额通道', '融资余额', 'ETF份额(TOP1)', 'ETF净值(TOP1)']);
    const d1 = await rawTable(page, `pool_${pool}_data1.csv`);
    const d2 = await rawTable(page, `pool_${pool}_data2.csv`);
    const win = window22(d2, date);
    assert.deepEqual(s.blocks[0].lines, [statLine(sector, d1, 'thisIndex', win)]);
    assert.deepEqual(s.blocks[1].lines, [statLine(sector, d2, 'curIndex', win)]);
    for (const b of s.blocks.slice(2)) assert.equal(b.lines.length, 1, b.title);
    await assertPiecesWhole(page, '#snap-panel .snap-line', 'sector linked data', 2);
    await shootPanel(page, 'snap-panel', 'linked_data_sector');

    await rowMenu(page, '#deck-sh-table-0 tbody tr:nth-child(2)');
    await page.click('#snap-rowbar [data-act="chart"]');
    const c = await chartPanel(page);
    assert.equal(c.title, `联动图形 · ${date} ${sector}`);
    assert.deepEqual(c.blocks.map((b) => b.title), [`${sector} · 行业走势`, `${sector} · 成交金额通道`, `${sector} · 融资余额`,
      'ETF份额曲线（TOP1）', 'ETF净值曲线（TOP1）']);
    assert.deepEqual(c.blocks[0].x, [...new Set(d2.map((r) => r.tradeDate))].filter((d) => d >= win.start && d <= win.end));
    assert.deepEqual(c.blocks[1].series.map((x) => x.name), ['当前值', '上轨', '上偏离线', '下偏离线', '下轨']);
    assertDrawn(c.blocks, win);
    await assertChartTextsInside(page, '#snap-chart-panel .snap-chart-el', 'sector row charts');
    await shootPanel(page, 'snap-chart-panel', 'linked_charts_sector_row');
  }));
});

describe('linked charts', () => {
  async function standIn(page, n, fid, options) {
    await addChartCard(page, n, fid, options);
    await page.evaluate(() => { document.getElementById('deck-chart-card-0').style.display = 'none'; });
    await waitForInjected(page, n);
  }

  test('block and canvas counts of each view family; the close mark disposes every chart; a view without links says so',
    realOnly, onPage(async (page) => {
      await generateTendency(page);
      // Index overlay: the two ticked indexes.
      let win = await selectAndClick(page, 0, 'chart');
      let c = await chartPanel(page);
      assert.equal(c.title, '联动图形');
      const names = c.blocks[0].series.map((s) => s.name).sort();
      assert.deepEqual(names, ['创业板指', '沪深300']);
      assert.equal(c.blocks[0].title, `指数叠加对比图（${win.start} ~ ${win.end}）`);
      assert.deepEqual(c.blocks.slice(1).map((b) => b.title).sort(), ['两市成交额', '全市场融资余额', '创业板指 · 成交金额通道',
        '沪深300 · 成交金额通道'].sort());
      assert.equal(c.blocks.length, 5);
      assert.equal(c.blocks[0].x.length, 13, 'the selected 13 days');
      const channel = c.blocks.find((b) => b.title === '沪深300 · 成交金额通道');
      assert.deepEqual(channel.series.map((s) => s.name), ['当前值', '上轨', '上偏离线', '下偏离线', '下轨']);
      assertDrawn(c.blocks, win);
      await assertChartTextsInside(page, '#snap-chart-panel .snap-chart-el', 'index overlay', 3);
      await shootPanel(page, 'snap-chart-panel', 'linked_charts_index');

      // Market charts over the four large indexes.
      await standIn(page, 7, 'market_capital_flow', { seriesNames: ['两市成交额'] });
      win = await selectAndClick(page, 7, 'chart');
      c = await chartPanel(page);
      assert.deepEqual(c.blocks.map((b) => b.title), [`4大指数走势叠加图（${win.start} ~ ${win.end}）`, '上证综指 · 成交金额通道',
        '深证成指 · 成交金额通道', '沪深300 · 成交金额通道', '创业板指 · 成交金额通道', '两市总交易额', '两市融资总余额']);
      assert.equal(c.blocks.filter((b) => b.canvas > 0).length >= 6, true, 'all but perhaps the margin chart draw');
      assertDrawn(c.blocks, win);
      await assertChartTextsInside(page, '#snap-chart-panel .snap-chart-el', 'market charts', 5);

      // Sector charts of the card's own sector.
      await page.evaluate(() => { document.getElementById('deck-chart-card-7').style.display = 'none'; });
      await standIn(page, 8, 'sector_heat', { headerText: '成交金额通道图（半导体）：', seriesNames: ['当前值', '上轨', '下轨'] });
      win = await selectAndClick(page, 8, 'chart');
      c = await chartPanel(page);
      assert.deepEqual(c.blocks.map((b) => b.title), ['半导体 · 行业指数走势', '半导体 · 成交金额通道（当前值）', '半导体 · 融资余额',
        'ETF净值曲线（成交额TOP1）', '半导体 · 波动拆分']);
      assert.equal(c.blocks[0].canvas > 0 && c.blocks[1].canvas > 0 && c.blocks[4].canvas > 0, true);
      assertDrawn(c.blocks, win);
      await assertChartTextsInside(page, '#snap-chart-panel .snap-chart-el', 'sector charts');
      const ids = c.blocks.map((b) => b.id);
      assert.ok(ids.every((id) => id.startsWith('snap-chart-')));
      assert.equal(await liveCharts(page), c.blocks.filter((b) => b.canvas > 0).length);
      await shootPanel(page, 'snap-chart-panel', 'linked_charts_sector');

      await page.click('#snap-chart-close');
      assert.equal(await page.$eval('#snap-chart-panel', (p) => p.style.display), 'none');
      assert.equal(await liveCharts(page), 0, 'every chart of the panel is disposed');

      // A view that has no linked charts.
      await page.evaluate(() => { document.getElementById('deck-chart-card-8').style.display = 'none'; });
      await standIn(page, 9, 'index_wave_band', {});
      await selectAndClick(page, 9, 'chart');
      await page.waitForSelector('#snap-toast');
      assert.equal(await page.$eval('#snap-toast .snap-toast-msg', (e) => e.textContent), '该视图暂无联动图形');
    }));

  // Its small charts are where a legend of five sectors and the last date of
  // 22 days are tightest: both stay inside, at the common laptop size and at
  // a smaller and a larger window.
  test('a deviation row\'s charts cover the day\'s sectors over 22 days with their labels and legends inside; a newer ' +
    'opening replaces the older\'s charts', realOnly, onPage(async (page) => {
      await generateMarket(page, ['market_sector_deviation']);
      const dev = await rawTable(page, 'market_sector_deviation.csv');
      const day = dev.at(-1).tradeDate;
      const sectors = [...new Set(dev.filter((r) => r.tradeDate === day).map((r) => r.sector_name.trim()))];
      await page.evaluate((day) => window.__snapEtfCloseRow(200, 200, day, '', '', ''), day);
      assert.deepEqual(await page.evaluate(() => Array.from(document.querySelectorAll('#snap-rowbar [data-act]'))
        .filter((e) => e.style.display !== 'none').map((e) => e.textContent)), ['联动数据', '联动图形']);
      await page.click('#snap-rowbar [data-act="chart"]');
      const c = await chartPanel(page);
      const win = window22(dev, day);
      assert.equal(c.title, `联动图形 · ${day} 偏离榜行业`);
      assert.deepEqual(c.blocks.map((b) => b.title), [`行业叠加对比图（${win.start} ~ ${day}，22 个交易日）`]
        .concat(sectors.map((s) => `${s} · 成交金额通道`)));
      assert.deepEqual(c.blocks[0].series.map((s) => s.name), sectors);
      assert.equal(c.blocks[0].x.length, 22);
      assertDrawn(c.blocks, win);
      await assertChartTextsInside(page, '#snap-chart-panel .snap-chart-el', 'deviation row charts at 1280x720', 1);
      // The overlay's title is wider than the panel: it wraps between its
      // dates, never inside one.
      await assertPiecesWhole(page, '#snap-chart-panel .snap-chart-block-title', 'deviation row charts', 1);
      const first = c.blocks.map((b) => b.id);
      await page.evaluate((day) => window.__snapEtfCloseRow(200, 200, day, '', '', ''), day);
      await page.click('#snap-rowbar [data-act="chart"]');
      const again = await chartPanel(page);
      assert.equal(again.blocks.length, c.blocks.length);
      assert.ok(again.blocks.every((b) => !first.includes(b.id)), 'the body is new');
      assert.equal(await liveCharts(page), again.blocks.filter((b) => b.canvas > 0).length, 'the replaced charts are gone');
      await shootPanel(page, 'snap-chart-panel', 'linked_charts_deviation');
      for (const size of [{ width: 1024, height: 768 }, { width: 1920, height: 1080 }]) {
        const at = `${size.width}x${size.height}`;
        await page.setViewportSize(size);
        const shown = await page.$eval('#snap-chart-body .snap-chart-el', (el) => el.id);
        await page.evaluate((day) => window.__snapEtfCloseRow(200, 200, day, '', '', ''), day);
        await page.click('#snap-rowbar [data-act="chart"]');
        await page.waitForFunction((shown) => {
          const el = document.querySelector('#snap-chart-body .snap-chart-el');
          return !!el && el.id !== shown;
        }, shown);
        await chartPanel(page);
        await assertChartTextsInside(page, '#snap-chart-panel .snap-chart-el', `deviation row charts at ${at}`, 1);
        await shootPanel(page, 'snap-chart-panel', `linked_charts_deviation_${at}`);
      }
    }, [], { width: 1280, height: 720 }));
});

// ---- export ---------------------------------------------------------------------------------------

const pngSize = (file) => {
  const b = fs.readFileSync(file);
  assert.equal(b.subarray(1, 4).toString(), 'PNG', `${file} is a PNG`);
  return { width: b.readUInt32BE(16), height: b.readUInt32BE(20) };
};

async function dialog(page) {
  await page.waitForSelector('#snap-toast .snap-toast-msg');
  const got = await page.evaluate(() => ({
    kind: document.getElementById('snap-toast').getAttribute('data-kind'),
    text: document.querySelector('#snap-toast .snap-toast-msg').textContent
  }));
  await page.evaluate(() => document.getElementById('snap-toast').remove());
  return got;
}

function savedPath(d) {
  assert.equal(d.kind, 'ok', d.text);
  const m = /^文件已保存至：\n(.+)$/.exec(d.text);
  assert.ok(m, d.text);
  return m[1];
}

// The number of disclaimer lines of an image w px wide, as the page's fonts measure them.
function footerOf(page, w) {
  return page.evaluate((w) => {
    const g = document.createElement('canvas').getContext('2d');
    g.font = '15px "Microsoft YaHei", sans-serif';
    const text = '本工具展示数据均基于公开历史行情数据、由自研算法统计生成，无任何建议、判断和预测。' +
      '本工具所有界面窗口无任何股票代码、股票名称和价格，不存在任何推荐。' +
      '以上数据仅供研究学习使用，不构成任何投资建议；本工具不保证数据的正确性、准确性、真实性与及时性。';
    let lines = 0, line = '';
    for (const ch of text) {
      if (line && g.measureText(line + ch).width > w - 88) { lines++; line = ch; } else line += ch;
    }
    return (lines + (line ? 1 : 0)) * 22 + 42;
  }, w);
}

describe('export', () => {
  test('a chart and the panel as framed PNGs in the export folder; two in one second get two files; a refused name says why',
    realOnly, onPage(async (page) => {
      const made = [];
      try {
        await generateTendency(page);
        await page.clock.setFixedTime(new Date(2026, 2, 7, 13, 5, 9));
        const exportChart = () => page.evaluate(() => {
          const chart = window.echarts.getInstanceByDom(document.getElementById('deck-echarts-0'));
          chart.getOption().toolbox[0].feature.myExport.onclick();
          return { width: chart.getWidth(), height: chart.getHeight() };
        });
        const size = await exportChart();
        const first = savedPath(await dialog(page));
        made.push(first);
        assert.match(path.basename(first), /^图表_20260307_130509(_\d+)?\.png$/);
        const png = pngSize(first);
        assert.equal(png.width, size.width * 2);
        assert.equal(png.height, 40 + size.height * 2 + await footerOf(page, png.width));
        fs.copyFileSync(first, path.join(artifactsDir(), 'export_chart.png'));

        await exportChart();
        const second = savedPath(await dialog(page));
        made.push(second);
        assert.notEqual(second, first, 'the same name in the same second is a second file');
        assert.equal(path.dirname(second), path.dirname(first));
        assert.ok(fs.existsSync(first) && fs.existsSync(second));

        // The route's own refusal shows as sent.
        await page.route(/\/export\/snapshot$/, (route) => {
          const body = JSON.parse(route.request().postData());
          body.file_name = body.file_name.replace(/\.png$/, '.gif');
          return route.continue({ postData: JSON.stringify(body) });
        });
        await exportChart();
        assert.deepEqual(await dialog(page), { kind: 'fail', text: '仅支持导出 png/jpg/pdf 文件' });
        await page.unroute(/\/export\/snapshot$/);

        // The panel, taller than its box and scrolled, is exported whole; the
        // export component comes with the first panel export only.
        const geo = await geometry(page, 0, [3.4, 40.6]);
        await drag(page, geo, geo.xs[0], geo.grid.y + 30, geo.xs[1], geo.grid.y + 140);
        await clickBar(page, 'link');
        await statPanel(page);
        assert.equal(await page.evaluate(() => document.querySelectorAll('script[src*="html2canvas"]').length), 0);
        const box = await page.evaluate(() => {
          const p = document.getElementById('snap-panel');
          p.scrollTop = 80;
          return { width: p.offsetWidth, full: p.scrollHeight + 2, shown: p.clientHeight };
        });
        await page.click('#snap-export');
        const panelFile = savedPath(await dialog(page));
        made.push(panelFile);
        assert.match(path.basename(panelFile), /^快照_20260307_130509(_\d+)?\.png$/);
        const img = pngSize(panelFile);
        assert.equal(img.width, box.width * 2);
        const drawn = img.height - 40 - await footerOf(page, img.width);
        assert.ok(Math.abs(drawn - box.full * 2) <= 4, `the whole panel: ${drawn} px for ${box.full} px`);
        assert.ok(box.full > box.shown, 'the panel was taller than its box');
        fs.copyFileSync(panelFile, path.join(artifactsDir(), 'export_panel.png'));
        // The picture is drawn from a copy of the panel: the copy keeps the
        // title and leaves the panel's "导出" and "✕" out; the panel keeps them.
        await page.evaluate(() => {
          const draw = window.html2canvas;
          window.html2canvas = (el, opts) => draw(el, { ...opts, onclone: (doc) => {
            opts.onclone(doc);
            window.__exportHead = { title: doc.getElementById('snap-title').textContent,
              controls: ['snap-export', 'snap-close'].filter((id) => {
                const el = doc.getElementById(id);
                const cs = el && doc.defaultView.getComputedStyle(el);
                return !!cs && cs.visibility !== 'hidden' && cs.display !== 'none';
              }) };
          } });
        });
        await page.click('#snap-export');
        made.push(savedPath(await dialog(page)));
        const head = await page.evaluate(() => ({ ...window.__exportHead,
          kept: ['snap-export', 'snap-close'].filter((id) => !!document.getElementById(id)) }));
        assert.match(head.title, /^区间快照：\d{4}-\d{2}-\d{2} ~ \d{4}-\d{2}-\d{2}$/);
        assert.deepEqual(head.controls, [], 'the picture has no controls');
        assert.deepEqual(head.kept, ['snap-export', 'snap-close'], 'the panel keeps them');
        assert.equal(await page.evaluate(() => document.querySelectorAll('script[src*="html2canvas"]').length), 1);
      } finally {
        for (const f of made) fs.rmSync(f, { force: true });
      }
    }, [/status of 400 .*\/api\/v1\/export\/snapshot$/]));
});
