// The index views in a real browser: the tendency and heat cards, the
// wave-band and monthly calendar tables, and the calendar chart. The views'
// own tests run against the real host on the computed synthetic market; the
// failure cases steer single replies in the browser, so they run on either host.
'use strict';

const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { openWorkspace, usesFake } = require('./lib/harness');
const { hostSuite } = require('./lib/suite');
const { tick, cutoffOf } = require('./lib/workspace_helpers');
const { waitState, show, shoot, rawTable } = require('./lib/view_helpers');
const { assertDateLabels } = require('./lib/range_helpers');

const TIMEOUT = { timeout: 120000 };
const realOnly = { ...TIMEOUT, skip: usesFake ? 'needs the index tables of the real host' : false };

// The synthetic market is computed up to this day; the page's clock stands
// on it so that the year rows and the calendar months do not move with the
// machine's date.
const MARKET_DAY = '2026-12-18T10:00:00';

const suite = hostSuite();

function open(options = {}) {
  return openWorkspace(suite.browser, suite.host.baseUrl, {
    viewport: options.viewport,
    init: async (page) => {
      await page.addInitScript(() => localStorage.setItem('ovn_declaration_seen', '1'));
      await page.clock.setFixedTime(new Date(options.clock || MARKET_DAY));
      if (options.init) await options.init(page);
    }
  });
}

async function generate(page, targets, factors) {
  for (const t of targets) await tick(page, 'core_index', 'target', t);
  for (const f of factors) await tick(page, 'core_index', 'factor', f);
  await page.click('#deck-confirm-btn');
  await page.waitForSelector('#deck-chart-card-0');
}

const INDEX_NAMES = { '000300': '沪深300', '999999': '上证综指', '399006': '创业板指' };

// The names of the ticked indexes in the order the library lists them.
async function tickedNames(page) {
  const ids = await page.evaluate(() => Array.from(document.querySelectorAll('#deck-factor-library input.target-checkbox'))
    .filter((b) => b.dataset.group === 'core_index' && b.checked).map((b) => b.dataset.target));
  return ids.map((id) => INDEX_NAMES[id]);
}

async function cards(page) {
  return page.evaluate(() => Array.from(document.querySelectorAll('#deck-chart-content > .deck-chart-card'))
    .map((c, n) => ({ n, fid: c.getAttribute('data-fid'), target: c.__fac.target_id, name: c.__fac.target_name })));
}

async function checkTendency(page, n, names) {
  await waitState(page, `deck-table-${n}`, 'done');
  const got = await page.evaluate((n) => {
    const opt = window.echarts.getInstanceByDom(document.getElementById(`deck-echarts-${n}`)).getOption();
    const table = document.getElementById(`deck-table-${n}`);
    const select = document.getElementById(`deck-table-${n}-waveband-index-select`);
    return {
      title: opt.title[0].text,
      x: opt.xAxis[0].data,
      series: opt.series.map((s) => ({ name: s.name, data: s.data })),
      lines: Array.from(table.querySelectorAll('.deck-panel-line')).map((l) => l.textContent),
      titles: Array.from(table.querySelectorAll('.deck-panel-name')).map((t) => t.textContent),
      options: select ? Array.from(select.options).map((o) => o.textContent) : null,
      text: table.textContent
    };
  }, n);
  assert.equal(got.title, '指数叠加对比图');
  const rows = await rawTable(page, 'index_rhythm_compare.csv');
  const dates = rows.map((r) => r.tradeDate);
  const start = dates.findIndex((d) => d >= cutoffOf(dates[dates.length - 1], 12));
  assert.deepEqual(got.x, dates.slice(start), 'one year of days');
  assert.deepEqual(got.series.map((s) => s.name), names);
  const fields = { 沪深300: 't_000300_cp', 上证综指: 't_999999_cp', 创业板指: 't_399006_cp' };
  for (const s of got.series) {
    const base = Number(rows[start][fields[s.name]]);
    const want = rows.slice(start).map((r) => Math.round(Number(r[fields[s.name]]) / base * 100 * 100) / 100);
    assert.deepEqual(s.data, want, `${s.name} rebased to 100 on the first day`);
  }
  assert.deepEqual(got.titles.slice(0, 2), ['基本信息', '特征数据']);
  assert.equal(got.lines[0], `• 统计周期：${got.x[0]} 至 ${got.x[got.x.length - 1]}（共${got.x.length}个交易日）`);
  assert.equal(got.lines[2], `• 对比指数：${names.join('、')}`);
  assert.deepEqual(got.options, names, 'every index with enough history is offered');
  assert.match(got.text, /当前区间（(沪深300|上证综指|创业板指)）/);
  assert.doesNotMatch(got.text, /NaN|Infinity|undefined/);
  return got;
}

async function checkHeat(page, n) {
  await waitState(page, `deck-table-${n}`, 'done');
  const got = await page.evaluate((n) => {
    const opt = window.echarts.getInstanceByDom(document.getElementById(`deck-echarts-${n}`)).getOption();
    const table = document.getElementById(`deck-table-${n}`);
    return {
      title: opt.title[0].text,
      x: opt.xAxis[0].data.length,
      series: opt.series.map((s) => ({ name: s.name, points: s.data.length, first: s.data[0] })),
      pager: table.querySelector('.deck-pager-text').textContent,
      rows: table.querySelectorAll('.deck-event-table tbody tr').length,
      newest: table.querySelector('.deck-event-table tbody tr td').textContent,
      prevDisabled: table.querySelectorAll('.deck-pager-btn')[0].disabled,
      text: table.textContent
    };
  }, n);
  assert.equal(got.title, '成交金额通道图');
  assert.deepEqual(got.series.map((s) => s.name), ['当前值', '上轨', '上偏离线', '下偏离线', '下轨']);
  await assertDateLabels(page, `deck-echarts-${n}`, 'the heat chart');
  for (const s of got.series) assert.equal(s.points, got.x, `${s.name} has a point per day`);
  assert.equal(got.series[0].first, 100, 'scaled to the first day');
  const m = /^第1\/(\d+)页 \(共(\d+)行\)$/.exec(got.pager);
  assert.ok(m, got.pager);
  const [pages, events] = [Number(m[1]), Number(m[2])];
  assert.equal(pages, Math.max(1, Math.ceil(events / 25)));
  assert.ok(events > 25, 'the market has more than one page of events');
  assert.equal(got.rows, 25);
  assert.match(got.newest, / 本次$/);
  assert.equal(got.prevDisabled, true);
  for (const text of ['当前成交额区间位置', '历史触轨后成功率（触轨后10日上涨占比）', '资金触轨事件清单（全区域）']) {
    assert.ok(got.text.includes(text), text);
  }
  assert.doesNotMatch(got.text, /NaN|Infinity|undefined/);

  await page.click(`#deck-table-${n} .deck-pager-btn[data-step="1"]`);
  const second = await page.evaluate((n) => {
    const table = document.getElementById(`deck-table-${n}`);
    return { pager: table.querySelector('.deck-pager-text').textContent, prevDisabled: table.querySelectorAll('.deck-pager-btn')[0].disabled };
  }, n);
  assert.equal(second.pager, `第2/${pages}页 (共${events}行)`);
  assert.equal(second.prevDisabled, false);
}

// Year totals of a wave-band table counted here, independently of the page.
async function bandTotals(page, code) {
  const text = await page.evaluate((code) => window.fetchText(`/data/download?file_name=wave_band_${code}.csv&type=history`), code);
  const lines = text.trim().split(/\r?\n/).slice(1);
  const totals = { 2026: 0, 2025: 0, 2024: 0, 2023: 0, 2022: 0 };
  for (const line of lines) {
    const year = line.split(',')[2].slice(0, 4);
    if (year in totals) totals[year] += 1;
  }
  return ['2026', '2025', '2024', '2023', '2022'].map((y) => String(totals[y]));
}

async function checkWaveBand(page, n, code, name) {
  await waitState(page, `deck-waveband-${n}`, 'done');
  const got = await page.evaluate((n) => {
    const result = document.getElementById(`deck-waveband-${n}-result`);
    const card = document.getElementById(`deck-chart-card-${n}`);
    return {
      years: Array.from(result.querySelectorAll('.deck-year-table tbody tr')).map((r) => Array.from(r.cells).map((c) => c.textContent)),
      monthTables: result.querySelectorAll('.deck-month-table').length,
      // The widths of each month table's "1月" to "12月" headings.
      monthWidths: Array.from(result.querySelectorAll('.deck-month-table')).map((t) => Array.from(t.querySelectorAll('thead th'))
        .slice(1).map((th) => th.getBoundingClientRect().width)),
      header: card.querySelector('.factor-header-box b').textContent,
      note: (document.getElementById(`deck-waveband-${n}-cov`) || {}).textContent,
      shared: document.querySelectorAll('#waveBandResult').length,
      rangeDisabled: document.getElementById('deck-top-time-range').disabled
    };
  }, n);
  assert.deepEqual(got.years.map((r) => r[0]), ['2026', '2025', '2024', '2023', '2022']);
  assert.deepEqual(got.years.map((r) => r[1]), await bandTotals(page, code), `the bands of ${code}`);
  assert.equal(got.monthTables, 2);
  for (const widths of got.monthWidths) {
    assert.equal(widths.length, 12);
    assert.ok(Math.max(...widths) - Math.min(...widths) <= 1, `the month columns are of one width: ${widths.map(Math.round)}`);
  }
  assert.equal(got.header, `历史波段分布表：（${name}）`);
  assert.match(got.note, /^数据覆盖：\d{4}-\d{2}-\d{2} ~ \d{4}-\d{2}-\d{2}，约 \d+(\.\d)? 年 \/ \d+ 个交易日。$/);
  assert.equal(got.shared, 0, 'no element id shared between cards');
  assert.equal(got.rangeDisabled, true, 'the table does not follow the range');
  return got;
}

async function checkMonthlyCalendar(page, n, code) {
  await waitState(page, `deck-mc-${n}`, 'done');
  const got = await page.evaluate((n) => {
    const el = document.getElementById(`deck-mc-${n}`);
    return {
      head: Array.from(el.querySelectorAll('thead th')).map((t) => t.textContent),
      months: Array.from(el.querySelectorAll('tbody tr')).map((r) => r.cells[0].textContent),
      cells: Array.from(el.querySelectorAll('tbody td')).map((c) => c.textContent),
      title: el.querySelector('.deck-mc-title').textContent,
      note: (document.getElementById(`deck-mc-${n}-cov`) || {}).textContent
    };
  }, n);
  const rows = await rawTable(page, `index_monthly_calendar_${code}.csv`);
  assert.deepEqual(got.months, rows.map((r) => `${r.month}月`));
  assert.deepEqual(got.cells.filter((t) => /^-0(\.0+)?$/.test(t)), [], 'a value that rounds to zero shows no sign');
  const labels = { upProb5: '上涨概率%(5年)', avgChange5: '平均涨跌幅%(5年)', upProb10: '上涨概率%(10年)', avgChange10: '平均涨跌幅%(10年)' };
  assert.deepEqual(got.head, ['月份', ...Object.keys(labels).filter((k) => k in rows[0]).map((k) => labels[k])]);
  assert.ok(got.title.startsWith('历史表现月份表 · 历史表现月份表'), got.title);
  assert.ok(got.note.includes(`/ ${rows[0].coverageDays} 个交易日。`), got.note);
}

describe('index views on the computed market', () => {
  test('every index view draws for 沪深300 and 上证综指 with the served tables and no page error', realOnly, async () => {
    const { context, page, errors } = await open();
    try {
      await generate(page, ['000300', '999999'],
        ['index_tendency', 'index_heat', 'index_wave_band', 'index_monthly_calendar']);
      const list = await cards(page);
      assert.deepEqual(list.map((c) => c.fid), ['index_tendency', 'index_heat', 'index_heat', 'index_wave_band',
        'index_wave_band', 'index_monthly_calendar', 'index_monthly_calendar']);
      const names = INDEX_NAMES;
      for (const card of list) {
        await show(page, card.n);
        const label = card.target === '__overlay__' ? 'overlay' : card.target;
        if (card.fid === 'index_tendency') {
          await checkTendency(page, card.n, await tickedNames(page));
        } else if (card.fid === 'index_heat') {
          await checkHeat(page, card.n);
        } else if (card.fid === 'index_wave_band') {
          await checkWaveBand(page, card.n, card.target, names[card.target]);
        } else {
          await checkMonthlyCalendar(page, card.n, card.target);
        }
        await shoot(page, card.n, `index-${card.fid}-${label}`);
      }
      // Both wave-band cards drawn: each still shows its own index.
      const wave = list.filter((c) => c.fid === 'index_wave_band');
      const own = await page.evaluate((ns) => ns.map((n) => document.getElementById(`deck-chart-card-${n}`)
        .querySelector('.factor-header-box b').textContent), wave.map((c) => c.n));
      assert.deepEqual(own, wave.map((c) => `历史波段分布表：（${names[c.target]}）`));
      for (const c of wave) {
        const years = await page.evaluate((n) => Array.from(document.querySelectorAll(`#deck-waveband-${n}-result .deck-year-table tbody tr`))
          .map((r) => r.cells[1].textContent), c.n);
        assert.deepEqual(years, await bandTotals(page, c.target), `card ${c.n} keeps ${c.target}`);
      }
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('at 1280 × 720 the charts of 近3个月 label at least four dates, the first and the newest among them', realOnly, async () => {
    const { context, page, errors } = await open({ viewport: { width: 1280, height: 720 } });
    try {
      await generate(page, ['000300', '999999'], ['index_tendency', 'index_heat']);
      await page.selectOption('#deck-top-time-range', '3m');
      const list = await cards(page);
      for (const card of list) {
        await show(page, card.n);
        await waitState(page, `deck-table-${card.n}`, 'done');
        await page.waitForFunction((n) => {
          const x = window.echarts.getInstanceByDom(document.getElementById(`deck-echarts-${n}`)).getOption().xAxis[0].data;
          return x.length > 0 && x.length < 80;
        }, card.n, { timeout: 20000 });
        await assertDateLabels(page, `deck-echarts-${card.n}`, `${card.fid} ${card.target}`);
        await shoot(page, card.n, `index-3m-1280-${card.fid}-${card.target === '__overlay__' ? 'overlay' : card.target}`);
      }
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('the tendency panel compares styles with growth and value indexes and switches the wave-band index', realOnly, async () => {
    const { context, page, errors } = await open();
    try {
      await generate(page, ['399006', '000300'], ['index_tendency']);
      const got = await checkTendency(page, 0, await tickedNames(page));
      assert.ok(got.lines.some((l) => /^• 风格对比：成长风格平均（[+-]\d+\.\d\d%）；价值风格平均（[+-]\d+\.\d\d%）$/.test(l)), got.lines.join('\n'));
      const select = '#deck-table-0-waveband-index-select';
      const other = await page.evaluate((s) => {
        const el = document.querySelector(s);
        return Array.from(el.options).find((o) => !o.selected).value;
      }, select);
      await page.selectOption(select, other);
      assert.match(await page.textContent('#deck-table-0-waveband'), new RegExp(`当前区间（${other}）`));
      assert.equal(await page.evaluate((s) => document.querySelector(s).value, select), other);
      await shoot(page, 0, 'index-tendency-styles');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('a failed monthly calendar table is tried again by the heal timer until it shows', realOnly, async () => {
    const { context, page, errors } = await open();
    let failures = 0;
    try {
      await page.route(/raw_csv\?file=index_monthly_calendar_000300\.csv/, (route) => {
        if (failures >= 1) return route.continue();
        failures += 1;
        return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ code: 500, message: '服务繁忙' }) });
      });
      await generate(page, ['000300'], ['index_monthly_calendar']);
      await waitState(page, 'deck-mc-0', 'failed');
      assert.equal(await page.textContent('#deck-mc-0'), '历史表现月份表数据加载失败：服务繁忙');
      await waitState(page, 'deck-mc-0', 'done', 10000);
      assert.equal(await page.evaluate(() => document.querySelectorAll('#deck-mc-0 tbody tr').length), 12);
      assert.equal(failures, 1);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});

describe('index views with steered replies', () => {
  test('the tendency chart shows a failed table in red and keeps the table loading', TIMEOUT, async () => {
    const { context, page } = await open();
    try {
      await page.route(/raw_csv\?file=index_rhythm_compare\.csv/, (route) => route.fulfill({
        status: 200, contentType: 'application/json', body: JSON.stringify({ code: 404, message: '文件不存在: index_rhythm_compare.csv' })
      }));
      await generate(page, ['000300'], ['index_tendency']);
      await page.waitForFunction(() => (document.getElementById('deck-echarts-0').textContent || '').startsWith('加载失败'));
      assert.equal(await page.textContent('#deck-echarts-0'), '加载失败: 文件不存在: index_rhythm_compare.csv');
      assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('#deck-echarts-0 .deck-view-message')).color), 'rgb(248, 81, 73)');
      assert.equal(await page.textContent('#deck-table-0'), '分析数据加载中...');
      assert.equal(await page.getAttribute('#deck-table-0', 'data-view-state'), 'loading');
    } finally {
      await context.close();
    }
  });

  test('a heat table with nine complete days draws its chart and says "数据不足"', TIMEOUT, async () => {
    const { context, page, errors } = await open();
    try {
      const header = 'tradeDate,curIndex,endSLRUPPrice,endUPDifMeanPrice,endDownDifMeanPrice,endSLRDOWNPrice';
      const lines = [header];
      for (let d = 1; d <= 12; d++) {
        const day = `2026-12-${String(d).padStart(2, '0')}`;
        lines.push(d <= 9 ? `${day},${100 + d},120,110,90,80` : `${day},,120,110,90,80`);
      }
      await page.route(/raw_csv\?file=turnover_rhythm_000300\.csv/, (route) => route.fulfill({
        status: 200, contentType: 'application/json', body: JSON.stringify({ code: 0, message: 'success', data: lines.join('\n') })
      }));
      await generate(page, ['000300'], ['index_heat']);
      await waitState(page, 'deck-table-0', 'empty');
      assert.equal(await page.textContent('#deck-table-0'), '数据不足');
      const series = await page.evaluate(() => window.echarts.getInstanceByDom(document.getElementById('deck-echarts-0'))
        .getOption().series.map((s) => s.data.length));
      assert.deepEqual(series, [12, 12, 12, 12, 12]);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});

describe('calendar chart', () => {
  test('a known date is coloured under a fixed clock, and March 2026 opens with six empty cells', TIMEOUT, async () => {
    const { context, page, errors } = await open({ clock: '2026-03-15T10:00:00' });
    try {
      const got = await page.evaluate(() => {
        const box = document.createElement('div');
        box.id = 'calendar-probe';
        document.body.appendChild(box);
        window.CalendarChart.renderCalendar('calendar-probe', 'date,state\r\n2026/3/5,RED\n2026-03-06, yellow \n\nbad,red\n2026-02-30,red\n', {});
        const cell = (d) => box.querySelector(`.cal-day-cell[data-date="${d}"]`);
        const march = box.querySelector('.cal-month-card');
        return {
          legend: Array.from(box.querySelectorAll('.cal-legend-item')).map((i) => i.textContent),
          titles: Array.from(box.querySelectorAll('.cal-month-title')).map((t) => t.textContent),
          week: Array.from(march.querySelectorAll('.cal-week-cell')).map((c) => c.textContent),
          empty: march.querySelectorAll('.cal-day-empty').length,
          days: march.querySelectorAll('.cal-day-cell[data-date]').length,
          red: { bg: getComputedStyle(cell('2026-03-05')).backgroundColor, title: cell('2026-03-05').title },
          yellow: getComputedStyle(cell('2026-03-06')).backgroundColor,
          plain: getComputedStyle(cell('2026-03-07')).backgroundColor,
          parsed: window.CalendarChart.parseCalendarData('d,s\n2026/3/5,RED\n2026/3/5,green\nx\n2026-13-01,red')
        };
      });
      assert.deepEqual(got.legend, ['波动首次出现', '波动延续中', '延续中断']);
      assert.equal(got.titles.length, 20);
      assert.equal(got.titles[0], '2026年3月');
      assert.equal(got.titles[19], '2024年8月');
      assert.deepEqual(got.week, ['一', '二', '三', '四', '五', '六', '日']);
      assert.equal(got.empty, 6, '1 March 2026 is a Sunday');
      assert.equal(got.days, 31);
      assert.deepEqual(got.red, { bg: 'rgb(231, 76, 60)', title: '2026-03-05 : 波动首次出现' });
      assert.equal(got.yellow, 'rgb(52, 152, 219)', 'yellow is drawn blue');
      assert.equal(got.plain, 'rgb(33, 38, 45)');
      assert.deepEqual(got.parsed, { '2026-03-05': 'green' }, 'a later line wins; unreadable dates are skipped');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('calendarRender draws the downloaded table with its header, and an empty calendar when it fails', TIMEOUT, async () => {
    const { context, page, errors } = await open({ clock: '2026-03-15T10:00:00' });
    try {
      await page.route(/data\/download\?file_name=calendar_probe\.csv/, (route) => route.fulfill({
        status: 200, contentType: 'text/csv', body: 'date,state\n2026/3/5,red\n'
      }));
      await page.route(/data\/download\?file_name=calendar_missing\.csv/, (route) => route.fulfill({
        status: 404, contentType: 'application/json', body: JSON.stringify({ code: 404, message: '文件不存在' })
      }));
      const got = await page.evaluate(async () => {
        const box = (id) => {
          const el = document.createElement('div');
          el.id = id;
          document.body.appendChild(el);
          return el;
        };
        const drawn = box('cal-drawn');
        const empty = box('cal-empty');
        const none = box('cal-none');
        const sel = { factor_id: 'index_wave_band', target_name: '沪深300' };
        await window.calendarRender('cal-drawn', sel, { data_file: 'calendar_probe.csv' });
        await window.calendarRender('cal-empty', sel, { data_file: 'calendar_missing.csv' });
        await window.calendarRender('cal-none', { factor_id: 'no_such_factor' }, {});
        return {
          header: drawn.firstChild.textContent.slice(0, 8),
          gap: drawn.children[1].style.height,
          red: drawn.querySelector('.cal-day-cell[data-date="2026-03-05"]').title,
          emptyLegend: empty.querySelector('.cal-legend').textContent,
          emptyMonths: empty.querySelectorAll('.cal-month-card').length,
          none: none.textContent
        };
      });
      assert.equal(got.header, '历史波段分布表：');
      assert.equal(got.gap, '4px');
      assert.equal(got.red, '2026-03-05 : 波动首次出现');
      assert.equal(got.emptyLegend, '波动首次出现波动延续中延续中断（暂无数据）');
      assert.equal(got.emptyMonths, 20);
      assert.equal(got.none, '未找到日历数据文件');
      assert.deepEqual(errors.filter((e) => !/status of 404/.test(e)), []);
    } finally {
      await context.close();
    }
  });
});
