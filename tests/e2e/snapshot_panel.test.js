// The snapshot statistics panel in a real browser against the real host on
// the computed market: a selection or a day on each view family opens the
// panel with its blocks, and the numbers are checked against the tables the
// host serves. The index views are the real cards; the market and sector
// views, not drawn on this branch, are stood in for by cards built here that
// hand the panel what those views hand it. The computed market has no margin
// tables yet (they come from the background fund synchronisation), so the
// page is given margin tables made here.
'use strict';

const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { openWorkspace, artifactsDir, usesFake } = require('./lib/harness');
const { hostSuite } = require('./lib/suite');
const { generateTendency, waitForInjected, showCard, selectAndClick, addChartCard } = require('./lib/range_helpers');
const { loadParts } = require('../web/lib/page_parts');
const { assertPiecesWhole } = require('./lib/layout_checks');

const TIMEOUT = { timeout: 120000 };
const realOnly = { ...TIMEOUT, skip: usesFake ? 'needs the computed market of the real host' : false };
const U = loadParts('snapshot_panel', ['10_names.js']);
const SEP = '\u3000';
const RED = 'rgb(248, 81, 73)';
const GREEN = 'rgb(63, 185, 80)';

const suite = hostSuite();

// ---- expected numbers, worked out here from the served tables -------------------------

const F = (x) => U.formatFixed(x, 2);
const signed = (x) => {
  const s = F(x) === '-0.00' ? '0.00' : F(x);
  return s.startsWith('-') ? s : `+${s}`;
};
const num = (v) => (v === undefined || String(v).trim() === '' ? NaN : Number(v));
const dayOf = (r) => r.tradeDate || r.date || '';

function csv(text) {
  const lines = String(text || '').split(/\r?\n/).filter((l) => l.trim());
  if (lines.length < 2) return [];
  const head = lines[0].split(',').map((h) => h.trim());
  return lines.slice(1).map((l) => {
    const v = l.split(',');
    return Object.fromEntries(head.map((h, i) => [h, (v[i] || '').trim()]));
  });
}

// "<label>　<change>%　起 … 止 … 高 … 低 …" of the column's values in a..b.
function moveLine(label, rows, column, a, b, unit = '') {
  const vals = rows.filter((r) => dayOf(r) >= a && dayOf(r) <= b).map((r) => num(r[column]));
  if (!vals.length || !isFinite(vals[0]) || !isFinite(vals.at(-1))) return null;
  const ok = vals.filter(isFinite);
  const [first, last] = [vals[0], vals.at(-1)];
  const change = first === 0 ? '—' : `${signed((last - first) / first * 100)}%`;
  return `${label}${SEP}${change}${SEP}起 ${F(first)}${unit} 止 ${F(last)}${unit} 高 ${F(Math.max(...ok))}${unit} 低 ${F(Math.min(...ok))}${unit}`;
}

// The turnover lines of indexes, from their own tables.
async function turnoverLines(page, codes, a, b) {
  const lines = [];
  for (const c of codes) lines.push(moveLine(U.idxName(c), await served(page, `turnover_rhythm_${c}.csv`), 'curIndex', a, b));
  return lines;
}

// The two lines of a balance: ends and change, then high and low with dates.
function balanceLines(points) {
  const first = points[0].v, last = points.at(-1).v;
  let hi = points[0], lo = points[0];
  for (const p of points) {
    if (p.v > hi.v) hi = p;
    if (p.v < lo.v) lo = p;
  }
  return [`起 ${F(first)}亿${SEP}止 ${F(last)}亿${SEP}${signed((last - first) / first * 100)}%`,
    `最高 ${F(hi.v)}亿（${hi.d}）${SEP}最低 ${F(lo.v)}亿（${lo.d}）`];
}

function capitalLines(rows, a, b) {
  return balanceLines(rows.filter((r) => dayOf(r) >= a && dayOf(r) <= b).map((r) => ({ d: dayOf(r), v: num(r.totalTurnover) })));
}

function rotationLines(rows, a, b, keep = () => true, withName = true) {
  const lines = rows.map((r, i) => ({ r, i })).filter(({ r }) => dayOf(r) >= a && dayOf(r) <= b)
    .sort((x, y) => (dayOf(x.r) === dayOf(y.r) ? x.i - y.i : dayOf(x.r) < dayOf(y.r) ? 1 : -1))
    .map(({ r }) => r).filter((r) => num(r.a10) >= 3 && num(r.a20) >= 3 && keep(r))
    .map((r) => `${dayOf(r)}${SEP}${withName ? r.sectorName + SEP : ''}10日 ${r.a10}${SEP}20日 ${r.a20}`);
  return lines;
}

// ---- margin tables made here ------------------------------------------------------------

// Every weekday of the computed market's years, as the margin tables date them.
function weekdays8(first, last) {
  const out = [];
  for (let t = Date.UTC(...first); t <= Date.UTC(...last); t += 86400000) {
    const d = new Date(t);
    if (d.getUTCDay() % 6 !== 0) out.push(d.toISOString().slice(0, 10).replace(/-/g, ''));
  }
  return out;
}
const MARGIN_DAYS = weekdays8([2021, 0, 4], [2026, 11, 31]);
// The market's balance rises by 10 亿 a day from 15000 亿; a pool's by 1 亿 from 200 亿.
const marketBalance = (i) => 1500000000000 + i * 1000000000;
const poolBalance = (i) => 20000000000 + i * 100000000;
const SECTOR_MARGIN_POOLS = ['半导体', '交通运输', '有色金属', '电力', '化工', '通信'];

function marginTable(balance) {
  return '日期,融资余额,融资买入额,融资偿还额\n' + MARGIN_DAYS.map((d, i) => `${d},${balance(i)},0,0`).join('\n') + '\n';
}

function marginExpected(balance, a, b) {
  const pts = MARGIN_DAYS.map((d, i) => ({ d, iso: `${d.slice(0, 4)}-${d.slice(4, 6)}-${d.slice(6)}`, v: balance(i) / 1e8 }))
    .filter((p) => p.iso >= a && p.iso <= b);
  return pts;
}

// Serves the market margin table and those of SECTOR_MARGIN_POOLS; any other
// sector margin table is one the host does not have.
async function serveMarginTables(page) {
  await page.route(/\/api\/v1\/data\/raw_csv\?file=margin_/, (route) => {
    const file = decodeURIComponent(new URL(route.request().url()).searchParams.get('file'));
    const pool = /^margin_sector_(.+)\.csv$/.exec(file);
    let body;
    if (file === 'margin_market.csv') body = { code: 0, data: marginTable(marketBalance), message: 'success' };
    else if (pool && SECTOR_MARGIN_POOLS.includes(pool[1])) body = { code: 0, data: marginTable(poolBalance), message: 'success' };
    else body = { code: 404, message: `文件不存在: ${file}` };
    return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(body) });
  });
}

// ---- pages, cards and the panel ------------------------------------------------------------

// A workspace page with the margin tables; `opened` records each opening of
// the panel. With `tendency`, the tendency card of 沪深300 and 创业板指 (card 0)
// and the cards of `factors` are generated.
async function openPanelPage({ tendency = true, factors = [], init } = {}) {
  const opened = await openWorkspace(suite.browser, suite.host.baseUrl, {
    init: async (page) => {
      await page.addInitScript(() => {
        localStorage.setItem('ovn_declaration_seen', '1');
        window.__panelOpenings = [];
        document.addEventListener('snap-panel-show', (e) => window.__panelOpenings.push(e.detail));
        window.__stubCalls = [];
        document.addEventListener('snap-call', (e) => window.__stubCalls.push({ name: e.detail.name, args: e.detail.args }));
      });
      await serveMarginTables(page);
      if (init) await init(page);
    }
  });
  if (tendency) await generateTendency(opened.page, factors);
  return opened;
}

// A test body on a fresh panel page: no page or console error may occur but
// the 404s of the tables in options.missing, each of which must occur
// ('any': tests of the panel's box, which may run where tables are missing).
function onPage(options, body) {
  return async () => {
    const opened = await openPanelPage(options);
    try {
      await body(opened.page);
      const missing = [];
      const others = opened.errors.filter((e) => {
        const m = /status of 404 .*\/api\/v1\/data\/raw_csv\?file=([^&\s]+)/.exec(e);
        if (m) missing.push(decodeURIComponent(m[1]));
        return !m;
      });
      assert.deepEqual(others, []);
      if (options.missing !== 'any') {
        assert.deepEqual([...new Set(missing)].sort(), [...(options.missing || [])].sort(), 'the tables the host lacks');
      }
    } finally {
      await opened.context.close();
    }
  };
}

async function served(page, file) {
  const text = await page.evaluate(async (file) => {
    const reply = await window.apiFetch('/api/v1/data/raw_csv?file=' + encodeURIComponent(file));
    return reply.code === 0 ? reply.data : '';
  }, file);
  return csv(text);
}

// A calendar card of the view `fid` with one day cell, as the calendar view
// draws one; a click on the day opens that view's single-day snapshot.
async function clickDay(page, n, fid, date) {
  await page.evaluate(({ n, fid, date }) => {
    let card = document.getElementById(`deck-chart-card-${n}`);
    if (card) card.remove();
    card = document.createElement('div');
    card.className = 'deck-chart-card';
    card.id = `deck-chart-card-${n}`;
    card.setAttribute('data-fid', fid);
    card.innerHTML = `<div id="deck-calendar-${n}"><div class="cal-day-cell"></div></div>`;
    card.querySelector('.cal-day-cell').setAttribute('data-date', date);
    document.getElementById('deck-chart-content').appendChild(card);
  }, { n, fid, date });
  await page.waitForFunction((n) => document.getElementById(`deck-calendar-${n}`).hasAttribute('data-snap'), n);
  await page.$eval(`#deck-calendar-${n} .cal-day-cell`, (el) => el.click());
}

// A chart card of the view `fid` over card 0's dates in place of card 0.
async function standInChart(page, n, fid, options) {
  await addChartCard(page, n, fid, options);
  await page.evaluate(() => { document.getElementById('deck-chart-card-0').style.display = 'none'; });
  await waitForInjected(page, n);
}

function waitPanel(page) {
  return page.waitForFunction(() => {
    const p = document.getElementById('snap-panel');
    const body = document.getElementById('snap-body');
    if (!p || p.style.display === 'none' || !body.children.length) return false;
    return !Array.from(body.querySelectorAll('.snap-stat')).some((s) => s.textContent === '加载中…');
  }, null, { timeout: 30000 });
}

async function panel(page) {
  await waitPanel(page);
  return page.evaluate(() => {
    const p = document.getElementById('snap-panel');
    const empty = document.querySelector('#snap-body .snap-empty');
    return {
      shown: p.style.display !== 'none',
      title: document.getElementById('snap-title').textContent,
      empty: empty ? empty.textContent : null,
      markup: document.querySelectorAll('#snap-body b, #snap-body i, #snap-body img').length,
      blocks: Array.from(document.querySelectorAll('#snap-body .snap-block')).map((b) => ({
        key: b.getAttribute('data-key'),
        title: b.querySelector('.snap-block-title').textContent,
        text: b.querySelector('.snap-stat').textContent,
        lines: Array.from(b.querySelectorAll('.snap-line')).map((l) => l.textContent),
        changes: Array.from(b.querySelectorAll('.snap-line span')).filter((s) => s.style.fontWeight === '600')
          .map((s) => ({ t: s.textContent, c: getComputedStyle(s).color }))
      })),
      openings: window.__panelOpenings.slice()
    };
  });
}

const block = (state, key) => {
  const b = state.blocks.find((x) => x.key === key);
  assert.ok(b, `block ${key} in ${state.blocks.map((x) => x.key)}`);
  return b;
};

// Every change of a block is red from zero up and green below.
function assertChangeColours(b) {
  for (const c of b.changes) {
    const v = parseFloat(c.t.replace(/^较昨日 /, ''));
    assert.equal(c.c, v >= 0 ? RED : GREEN, `${b.key}: ${c.t}`);
  }
}

// The panel alone, and the page with the panel over the workspace.
async function shoot(page, name) {
  await page.locator('#snap-panel').screenshot({ path: path.join(artifactsDir(), `${name}.png`) });
  await page.screenshot({ path: path.join(artifactsDir(), `${name}_page.png`) });
}

// ---- index family --------------------------------------------------------------------------------

describe('index views', () => {
  test('a range on the tendency card: its indexes\' moves and turnover, the capital and margin lines and the rotation list', realOnly,
    onPage({}, async (page) => {
      const { start: a, end: b } = await selectAndClick(page, 0, 'link');
      const s = await panel(page);
      assert.equal(s.title, `区间快照：${a} ~ ${b}`);
      assert.deepEqual(s.blocks.map((x) => x.title), ['大盘指数走势', '成交金额数据', '两市成交额及波动数据', '全市场融资余额',
        '行业上榜重叠度数据（10日/20日>=3）']);
      const codes = s.openings.at(-1).sectors;
      assert.deepEqual([...codes].sort(), ['000300', '399006']);

      const index = await served(page, 'index_rhythm_compare.csv');
      assert.deepEqual(block(s, 'index_tendency').lines, codes.map((c) => moveLine(U.idxName(c), index, `t_${c}_cp`, a, b)));
      assert.deepEqual(block(s, 'index_turnover').lines, await turnoverLines(page, codes, a, b));
      assert.deepEqual(block(s, 'market_capital_flow').lines, capitalLines(await served(page, 'market_capital_flow.csv'), a, b));
      assert.deepEqual(block(s, 'g_margin').lines, balanceLines(marginExpected(marketBalance, a, b)));
      const rot = rotationLines(await served(page, 'market_rotation_rhythm.csv'), a, b);
      assert.deepEqual(block(s, 'g_rot3').lines, rot.length ? rot : ['区间内无 10日/20日 均不低于 3 的行业']);
      for (const x of s.blocks) assertChangeColours(x);
      // The index lines are longer than the panel is wide: they wrap, but
      // never between a label and its value or inside a date.
      await assertPiecesWhole(page, '#snap-panel .snap-line, #snap-panel .snap-block-title', 'index range', 2);
      await shoot(page, 'snapshot_panel_index_range');
    }));

  test('a range on a heat card covers the indexes the cards\' headers name; a band row opens the single-day snapshot', realOnly,
    onPage({ factors: ['index_heat'] }, async (page) => {
      await showCard(page, 1);
      const { start: a, end: b } = await selectAndClick(page, 1, 'link');
      let s = await panel(page);
      assert.equal(s.title, `区间快照：${a} ~ ${b}`);
      const codes = s.openings.at(-1).sectors;
      assert.deepEqual([...codes].sort(), ['000300', '399006']);
      const index = await served(page, 'index_rhythm_compare.csv');
      assert.deepEqual(block(s, 'index_tendency').lines, codes.map((c) => moveLine(U.idxName(c), index, `t_${c}_cp`, a, b)));
      assert.equal(s.blocks.length, 5);

      // The tendency card's band table: a row is a day of the tendency view.
      await page.click('#deck-chart-nav-list .deck-chart-nav-item[data-index="0"]');
      await page.waitForSelector('#deck-table-0-waveband tbody tr', { state: 'attached', timeout: 20000 });
      // The rows answer a click once the panel's periodic scan has found the
      // card's table, which may come after they are drawn.
      await page.waitForSelector('#deck-table-0[data-snap]', { state: 'attached', timeout: 20000 });
      const opened = await page.evaluate(() => window.__panelOpenings.length);
      const day = await page.$eval('#deck-table-0-waveband tbody tr td', (td) => {
        td.click();
        return td.textContent.trim();
      });
      // The range snapshot is still shown until the day's one replaces it.
      await page.waitForFunction((n) => window.__panelOpenings.length > n, opened, { timeout: 30000 });
      s = await panel(page);
      assert.equal(s.title, `单日快照：${day}`);
      assert.deepEqual(s.openings.at(-1), { start: day, end: day, fid: 'index_tendency', sectors: null, cur: null });
      // Without codes of its own the day covers the indexes the cards name.
      assert.deepEqual(block(s, 'index_tendency').lines.map((l) => l.split(SEP)[0]).sort(), ['创业板指', '沪深300']);
      assert.deepEqual(block(s, 'market_capital_flow').lines, capitalLines(await served(page, 'market_capital_flow.csv'), day, day));
    }));

  test('a day of another index view shows turnover first; a view of no family covers all fifteen indexes', realOnly,
    onPage({ tendency: false }, async (page) => {
      const index = await served(page, 'index_rhythm_compare.csv');
      const day = dayOf(index.at(-1));
      await clickDay(page, 20, 'index_wave_band', day);
      let s = await panel(page);
      assert.equal(s.title, `单日快照：${day}`);
      assert.deepEqual(s.blocks.map((x) => x.key), ['index_turnover', 'index_tendency', 'market_capital_flow']);
      const all = ['000015', '000016', '000300', '000510', '000685', '000688', '000852', '000905', '000991', '000992',
        '399001', '399006', '399363', '399438', '999999'];
      assert.deepEqual(block(s, 'index_tendency').lines, all.map((c) => moveLine(U.idxName(c), index, `t_${c}_cp`, day, day))
        .filter(Boolean));
      await clickDay(page, 21, 'market_etf_close', day);
      s = await panel(page);
      assert.deepEqual(s.blocks.map((x) => x.key), ['market_capital_flow', 'index_turnover', 'index_tendency']);
    }));
});

// ---- market family -----------------------------------------------------------------------------

describe('market views', () => {
  test('a range on the capital flow view: the four large indexes, the two markets\' turnover and margin, the rotation list', realOnly,
    onPage({}, async (page) => {
      await standInChart(page, 7, 'market_capital_flow', { seriesNames: ['两市成交额'] });
      const { start: a, end: b } = await selectAndClick(page, 7, 'link');
      const s = await panel(page);
      assert.deepEqual(s.openings.at(-1), { start: a, end: b, fid: 'market_capital_flow', sectors: null, cur: null });
      assert.deepEqual(s.blocks.map((x) => x.title), ['4大指数走势', '4大指数成交额', '两市总交易额', '两市融资总余额',
        '行业上榜重叠度数据（10日/20日>=3）']);
      const large = ['999999', '399001', '000300', '399006'];
      const index = await served(page, 'index_rhythm_compare.csv');
      assert.deepEqual(block(s, 'm_idx_trend').lines, large.map((c) => moveLine(U.idxName(c), index, `t_${c}_cp`, a, b)));
      assert.deepEqual(block(s, 'm_idx_turnover').lines, await turnoverLines(page, large, a, b));
      assert.deepEqual(block(s, 'm_capital').lines, capitalLines(await served(page, 'market_capital_flow.csv'), a, b));
      assert.deepEqual(block(s, 'm_margin_total').lines, balanceLines(marginExpected(marketBalance, a, b)));
      assert.ok(block(s, 'g_rot3').lines.length > 0);
      for (const x of s.blocks) assertChangeColours(x);
    }));

  test('the distortion view covers its ticked indexes, else its fixed three; the margin view matches the capital flow view', realOnly,
    onPage({ tendency: false }, async (page) => {
      const index = await served(page, 'index_rhythm_compare.csv');
      const day = dayOf(index.at(-1));
      const names = (s, key) => block(s, key).lines.map((l) => l.split(SEP)[0]);
      await clickDay(page, 20, 'market_index_distortion', day);
      let s = await panel(page);
      assert.deepEqual(s.blocks.map((x) => x.title), ['勾选指数走势', '勾选指数成交额', '两市总交易额', '两市融资总余额']);
      assert.deepEqual(names(s, 'm_di_trend'), ['上证综指', '深证成指', '创业板指']);
      assert.deepEqual(names(s, 'm_di_turnover'), ['上证综指', '深证成指', '创业板指']);

      await page.evaluate(() => { window.__idxDistChecked = ['000852', '000300']; });
      await clickDay(page, 20, 'market_index_distortion', day);
      s = await panel(page);
      assert.deepEqual(names(s, 'm_di_trend'), ['中证1000', '沪深300']);
      assert.deepEqual(block(s, 'm_di_turnover').lines, [
        moveLine('中证1000', await served(page, 'turnover_rhythm_000852.csv'), 'curIndex', day, day),
        moveLine('沪深300', await served(page, 'turnover_rhythm_000300.csv'), 'curIndex', day, day)]);

      await clickDay(page, 21, 'market_margin', day);
      s = await panel(page);
      assert.equal(s.title, `单日快照：${day}`);
      assert.deepEqual(s.blocks.map((x) => x.key), ['m_idx_trend', 'm_idx_turnover', 'm_capital', 'm_margin_total', 'g_rot3']);
      assert.deepEqual(block(s, 'm_margin_total').lines, balanceLines(marginExpected(marketBalance, day, day)));
    }));
});

// ---- table family -------------------------------------------------------------------------------

describe('market tables', () => {
  test('the first snapshot of a deviation day on a fresh page lists that day\'s deviation sectors with their rotation and share', realOnly,
    onPage({ tendency: false }, async (page) => {
      const dev = await served(page, 'market_sector_deviation.csv');
      const day = dayOf(dev.at(-1));
      const todays = dev.filter((r) => dayOf(r) === day);
      assert.ok(todays.length > 0);
      await clickDay(page, 20, 'market_sector_deviation', day);
      const s = await panel(page);
      assert.equal(s.title, `单日快照：${day}`);
      assert.deepEqual(s.blocks.map((x) => x.title), ['当日偏离榜', '当日上榜重叠度', '当日指数涨跌', '两市成交额', '当日榜单行业占比']);
      assert.deepEqual(block(s, 't_dev_self').lines,
        todays.map((r) => `${r.sector_name}${SEP}top${r.rank}（${F(num(r.deviation_pct))}%）`));
      assert.deepEqual(block(s, 't_rot_link').lines.map((l) => l.split(SEP)[0]), todays.map((r) => r.sector_name));
      assert.equal(block(s, 't_idx').lines.length, 4);

      const cap = await served(page, 'market_capital_flow.csv');
      const at = cap.findIndex((r) => dayOf(r) === day);
      const total = num(cap[at].totalTurnover), before = num(cap[at - 1].totalTurnover);
      assert.deepEqual(block(s, 't_cap').lines,
        [`当日 ${F(total)}亿${SEP}较昨日 ${signed(total - before)}亿（${signed((total - before) / before * 100)}%）`]);
      const shares = [];
      for (const r of todays) {
        const pool = await served(page, `pool_${r.sector_name}_data2.csv`);
        const i = pool.findIndex((p) => dayOf(p) === day);
        const share = num(pool[i].curIndex) / total * 100;
        const was = num(pool[i - 1].curIndex) / before * 100;
        shares.push(`${r.sector_name}${SEP}占两市 ${F(share)}%${SEP}较昨日 ${signed(share - was)} 个百分点`);
      }
      assert.deepEqual(block(s, 't_top5').lines, shares);
      for (const x of s.blocks) assertChangeColours(x);
    }));

  test('a rotation day lists the day\'s rotation rows, and their shares by the pools their sectors belong to', realOnly,
    onPage({ tendency: false }, async (page) => {
      const rot = await served(page, 'market_rotation_rhythm.csv');
      const day = dayOf(rot.at(-1));
      const todays = rot.filter((r) => dayOf(r) === day);
      await clickDay(page, 20, 'market_rotation_rhythm', day);
      const s = await panel(page);
      assert.deepEqual(s.blocks.map((x) => x.key), ['t_rot_self', 't_top5', 't_idx', 't_cap']);
      assert.deepEqual(block(s, 't_rot_self').lines,
        todays.map((r) => `${r.sectorName}${SEP}10日 ${r.a10}${SEP}20日 ${r.a20}${SEP}最高20日 ${r.max_a20}`));
      const map = (await page.evaluate(() => apiRequest('/data/sector_category_map', { method: 'GET' }))).map;
      const cap = await served(page, 'market_capital_flow.csv');
      const total = num(cap.find((r) => dayOf(r) === day).totalTurnover);
      const shares = [];
      for (const r of todays) {
        const pool = await served(page, `pool_${map[r.sectorName]}_data2.csv`);
        const own = pool.find((p) => dayOf(p) === day);
        shares.push(`${r.sectorName}${SEP}占两市 ${F(num(own.curIndex) / total * 100)}%`);
      }
      assert.deepEqual(block(s, 't_top5').lines.map((l) => l.split(`${SEP}较昨日`)[0]), shares);
    }));
});

// ---- sector family -------------------------------------------------------------------------------

// The top ETF of an ETF group list and its net-value line over a..b.
async function etfLine(page, sector, groups, a, b) {
  const close = await served(page, 'market_etf_close.csv');
  const top = close.filter((r) => groups.includes(r.industry_group)).sort((x, y) => num(y.last_amount) - num(x.last_amount))[0];
  if (!top) return `${sector}${SEP}无对应 ETF`;
  const nav = await page.evaluate((code) => apiRequest('/data/etf_nav?code=' + code, { method: 'GET' }), top.code);
  const rows = nav.dates.map((d, i) => ({ tradeDate: d, nav: nav.nav[i] }));
  return moveLine(sector, rows, 'nav', a, b, '元');
}

describe('sector views', () => {
  test('a range on a sector heat card covers its own sector: pool moves, margin, the top ETF\'s net value, its rotation', realOnly,
    onPage({}, async (page) => {
      await standInChart(page, 7, 'sector_heat', { headerText: '成交金额通道图（半导体）：', seriesNames: ['当前值', '上轨', '下轨'] });
      const { start: a, end: b } = await selectAndClick(page, 7, 'link');
      const s = await panel(page);
      assert.deepEqual(s.openings.at(-1), { start: a, end: b, fid: 'sector_heat', sectors: [], cur: '半导体' });
      assert.deepEqual(s.blocks.map((x) => x.title), ['行业指数走势', '成交金额数据', '融资余额数据', 'ETF净值数据（成交额TOP1）',
        '两市总交易额', '行业上榜重叠度数据（10日/20日>=3）']);
      assert.deepEqual(block(s, 's_overlay').lines, [moveLine('半导体', await served(page, 'pool_半导体_data1.csv'), 'thisIndex', a, b)]);
      assert.deepEqual(block(s, 's_turnover').lines, [moveLine('半导体', await served(page, 'pool_半导体_data2.csv'), 'curIndex', a, b)]);
      const margin = marginExpected(poolBalance, a, b).map((p) => ({ tradeDate: p.iso, v: p.v }));
      assert.deepEqual(block(s, 's_margin').lines, [moveLine('半导体', margin, 'v', a, b, '亿')]);
      assert.deepEqual(block(s, 's_etf_nav').lines, [await etfLine(page, '半导体', ['半导体'], a, b)]);
      assert.deepEqual(block(s, 'm_capital').lines, capitalLines(await served(page, 'market_capital_flow.csv'), a, b));
      const rot = rotationLines(await served(page, 'market_rotation_rhythm.csv'), a, b, (r) => r.sectorName === '半导体', false);
      assert.deepEqual(block(s, 's_rotation').lines, rot.length ? rot : ['框选区间，当前勾选行业无 10日/20日 均不低于 3 的上榜数据']);
      for (const x of s.blocks) assertChangeColours(x);
    }));

  test('a range on a sector position card covers every sector of its curves; names from data stay text', realOnly,
    onPage({ missing: ['pool_<i>坏_data1.csv', 'pool_<i>坏_data2.csv'] }, async (page) => {
      await standInChart(page, 7, 'sector_position', { seriesNames: ['半导体', '交通运输', '沪深300', '上轨', '<i>坏'] });
      const { start: a, end: b } = await selectAndClick(page, 7, 'link');
      const s = await panel(page);
      const sectors = ['半导体', '交通运输', '<i>坏'];
      assert.deepEqual(s.openings.at(-1).sectors, sectors, 'index names and auxiliary curves are no sectors');
      assert.deepEqual(s.blocks.map((x) => x.key), ['s_overlay', 's_turnover', 's_margin', 's_etf_nav', 'm_idx_trend',
        'm_idx_turnover', 'm_capital', 's_rotation']);
      const overlay = [];
      for (const sec of sectors.slice(0, 2)) overlay.push(moveLine(sec, await served(page, `pool_${sec}_data1.csv`), 'thisIndex', a, b));
      assert.deepEqual(block(s, 's_overlay').lines, overlay, 'a sector without a pool table has no line');
      const margin = moveLine('x', marginExpected(poolBalance, a, b).map((p) => ({ tradeDate: p.iso, v: p.v })), 'v', a, b, '亿').slice(1);
      assert.deepEqual(block(s, 's_margin').lines, [`半导体${margin}`, `交通运输${margin}`, `<i>坏${SEP}区间无数据`]);
      assert.deepEqual(block(s, 's_etf_nav').lines, [await etfLine(page, '半导体', ['半导体'], a, b), `交通运输${SEP}无对应 ETF`,
        `<i>坏${SEP}无对应 ETF`]);
      assert.equal(block(s, 'm_idx_trend').lines.length, 4);
      const rot = rotationLines(await served(page, 'market_rotation_rhythm.csv'), a, b, (r) => sectors.includes(r.sectorName));
      assert.deepEqual(block(s, 's_rotation').lines, rot.length ? rot : ['框选区间，当前勾选行业无 10日/20日 均不低于 3 的上榜数据']);
      assert.equal(s.markup, 0, 'the sector name "<i>坏" is text, not markup');
      await shoot(page, 'snapshot_panel_sector_range');
    }));

  test('the concentration view covers the busiest sectors of the range\'s last day, by the pools the market views map them to', realOnly,
    onPage({}, async (page) => {
      // The market views' map from research-industry names to pools, stood
      // in for from the category map the host serves.
      await page.evaluate(async () => {
        window.SHARE_881_TO_42 = (await apiRequest('/data/sector_category_map', { method: 'GET' })).map;
      });
      await standInChart(page, 7, 'market_sector_concentration', { seriesNames: ['Top5成交额'] });
      const { start: a, end: b } = await selectAndClick(page, 7, 'link');
      const s = await panel(page);
      assert.deepEqual(s.openings.at(-1), { start: a, end: b, fid: 'market_sector_concentration', sectors: null, cur: null });
      const conc = (await served(page, 'market_sector_concentration.csv')).filter((r) => dayOf(r) >= a && dayOf(r) <= b);
      const top = [...new Set(conc.at(-1).top5_names.split('|').map((x) => x.trim()).filter(Boolean))];
      const map = await page.evaluate(() => window.SHARE_881_TO_42);
      const overlay = [];
      for (const sec of top) overlay.push(moveLine(sec, await served(page, `pool_${map[sec]}_data1.csv`), 'thisIndex', a, b));
      assert.deepEqual(block(s, 's_overlay').lines, overlay);
      assert.equal(block(s, 's_etf_nav').lines.length, top.length);
      assert.deepEqual(s.blocks.map((x) => x.key), ['s_overlay', 's_turnover', 's_margin', 's_etf_nav', 'm_idx_trend',
        'm_idx_turnover', 'm_capital', 's_rotation']);
    }));

  test('a sector view whose cards name no sector shows only "未解析到行业…"', realOnly, onPage({}, async (page) => {
    await standInChart(page, 7, 'sector_position', { seriesNames: ['当前值', '上轨', '下轨', '沪深300'] });
    await selectAndClick(page, 7, 'link');
    const s = await panel(page);
    assert.equal(s.empty, '未解析到行业，请先勾选行业并生成视图');
    assert.deepEqual(s.blocks, []);
    await shoot(page, 'snapshot_panel_no_sector');
  }));
});

// ---- the panel itself ---------------------------------------------------------------------------

describe('the panel', () => {
  test('two quick openings show only the second\'s result, however late the first\'s tables arrive', realOnly, onPage({
    init: async (page) => {
      // The concentration view's first tables answer only when the test says.
      page.__held = new Promise((release) => { page.__release = release; });
      await page.route(/raw_csv\?file=market_sector_share\.csv/, async (route) => {
        await page.__held;
        await route.continue();
      });
    }
  }, async (page) => {
    // A day past the market: once its tables are in, the first opening would
    // find no sectors and put its message in place of the whole body.
    await clickDay(page, 20, 'market_sector_concentration', '2030-01-02');
    const { start: a, end: b } = await selectAndClick(page, 0, 'link');
    const second = await panel(page);
    assert.equal(second.title, `区间快照：${a} ~ ${b}`);
    const answered = page.waitForResponse(/raw_csv\?file=market_sector_share\.csv/);
    page.__release();
    await answered;
    await page.waitForTimeout(500);
    const after = await panel(page);
    assert.deepEqual({ ...after, openings: undefined }, { ...second, openings: undefined });
    assert.deepEqual(after.blocks.map((x) => x.key), ['index_tendency', 'index_turnover', 'market_capital_flow', 'g_margin', 'g_rot3']);
  }));

  test('drag by the head, close, and the clicks that hide it or not; contents stay until the next opening', TIMEOUT,
    onPage({ tendency: false, missing: 'any' }, async (page) => {
      await clickDay(page, 20, 'index_wave_band', '2026-12-18');
      await waitPanel(page);
      const box = () => page.evaluate(() => {
        const p = document.getElementById('snap-panel');
        const r = p.getBoundingClientRect();
        return { left: Math.round(r.left), top: Math.round(r.top), right: p.style.right, shown: p.style.display !== 'none',
          body: document.getElementById('snap-body').children.length };
      });
      const look = await page.evaluate(() => {
        const cs = getComputedStyle(document.getElementById('snap-panel'));
        return { width: cs.width, z: cs.zIndex, top: cs.top, right: cs.right, bg: cs.backgroundColor,
          exportTitle: document.getElementById('snap-export').title, export: document.getElementById('snap-export').textContent,
          close: document.getElementById('snap-close').textContent };
      });
      assert.deepEqual(look, { width: '340px', z: '9999', top: '96px', right: '20px', bg: 'rgb(13, 17, 23)',
        exportTitle: '导出快照（图片）', export: '导出', close: '✕' });
      const start = await box();
      const head = await page.$eval('#snap-title', (el) => { const r = el.getBoundingClientRect(); return { x: r.left + 20, y: r.top + 5 }; });
      await page.mouse.move(head.x, head.y);
      await page.mouse.down();
      await page.mouse.move(head.x - 300, head.y + 40, { steps: 4 });
      await page.mouse.up();
      let now = await box();
      assert.deepEqual([now.left, now.top, now.right], [start.left - 300, start.top + 40, 'auto']);
      // Released outside the panel, as a person's drag comes, well after the
      // opening: the browser sends a click to <html>, which is no click
      // outside the panel.
      await page.waitForTimeout(400);
      await page.mouse.move(head.x - 300, head.y + 40);
      await page.mouse.down();
      await page.mouse.move(-500, -500, { steps: 2 });
      await page.mouse.up();
      now = await box();
      assert.deepEqual([now.left, now.top], [0, 0], 'it stays on the page');
      assert.equal(now.shown, true, 'the click that ends a drag does not hide it');

      await page.click('#snap-body');
      assert.equal((await box()).shown, true, 'a click inside');
      await page.$eval('#deck-chart-card-20', (el) => el.click());
      assert.equal((await box()).shown, true, 'a click in the workspace');
      await page.mouse.click(1000, 880);
      now = await box();
      assert.equal(now.shown, false, 'a click elsewhere');
      assert.ok(now.body > 0, 'the contents stay');

      await clickDay(page, 20, 'index_wave_band', '2026-12-18');
      await page.mouse.click(1000, 880);
      assert.equal((await box()).shown, true, 'the click right after opening does not hide it');
      // The export itself is the export tests' matter; here it stores nothing.
      await page.route(/\/export\/snapshot$/, (route) => route.fulfill({ status: 200, contentType: 'application/json',
        body: JSON.stringify({ code: 0, message: 'success', data: { path: '/export/快照.png' } }) }));
      await page.click('#snap-export');
      assert.deepEqual(await page.evaluate(() => window.__stubCalls.map((c) => c.name)), ['snapDoExport']);
      assert.equal((await box()).shown, true, 'the export keeps the panel');
      await page.click('#snap-close');
      assert.equal((await box()).shown, false);
    }));

  test('the share and ETF close rows of the market views open the row menu', TIMEOUT, onPage({ tendency: false }, async (page) => {
    const calls = await page.evaluate(() => {
      window.__stubCalls.length = 0;
      window.__snapShareRow(10, 20, '2026-12-18', 'market_sector_share', '半导体');
      window.__snapEtfCloseRow(30, 40, '2026-12-18', '半导体', '159325', '半导体ETF南方');
      return window.__stubCalls.slice();
    });
    assert.deepEqual(calls, [
      { name: 'showRowBar', args: [10, 20, '2026-12-18', 'market_sector_share', '半导体', undefined, undefined] },
      { name: 'showRowBar', args: [30, 40, '2026-12-18', 'market_etf_close', '半导体', '159325', '半导体ETF南方'] }
    ]);
  }));
});
