// The page's own functions, run inside the page in the real browser: CSV
// readers, range cutting, date steps, the two rounding rules and the chart
// defaults. Each table row names itself when it fails.
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launchBrowser, startHost, openPage } = require('./lib/harness');

let browser;
let host;
let page;
let context;

before(async () => {
  host = await startHost();
  browser = await launchBrowser();
  ({ context, page } = await openPage(browser));
  await page.addInitScript(() => localStorage.setItem('ovn_declaration_seen', '1'));
  await page.goto(host.baseUrl + '/');
  await page.waitForFunction(() => typeof window.cutToRange === 'function' && typeof window.parseCSV === 'function');
});

after(async () => {
  if (context) await context.close();
  if (browser) await browser.close();
  if (host) await host.stop();
});

// Runs fn(case) in the page for every case and returns the results in order.
function inPage(fnText, cases) {
  return page.evaluate(({ fnText, cases }) => {
    // eslint-disable-next-line no-new-func
    const fn = new Function('c', fnText);
    return cases.map((c) => {
      try {
        return { value: fn(c) };
      } catch (e) {
        return { error: String(e && e.message) };
      }
    });
  }, { fnText, cases });
}

describe('CSV readers', () => {
  test('parseCSV splits quoted lines and keeps blanks in fields', async () => {
    const cases = [
      { name: 'empty text', text: '', want: null },
      { name: 'plain', text: 'a,b\n1,2', want: { headers: ['a', 'b'], rows: [['1', '2']] } },
      { name: 'CR LF and blank lines', text: 'a,b\r\n\r\n1,2\r\n  \n3,4\n', want: { headers: ['a', 'b'], rows: [['1', '2'], ['3', '4']] } },
      { name: 'quoted comma and doubled quote', text: 'n,v\n"x, y",1\n"say ""hi""",2',
        want: { headers: ['n', 'v'], rows: [['x, y', '1'], ['say "hi"', '2']] } },
      { name: 'fields not trimmed', text: ' a , b \n 1 ,2', want: { headers: [' a ', ' b '], rows: [[' 1 ', '2']] } },
      { name: 'empty fields', text: 'a,b,c\n,,', want: { headers: ['a', 'b', 'c'], rows: [['', '', '']] } },
      { name: 'header only', text: 'a,b', want: { headers: ['a', 'b'], rows: [] } }
    ];
    const got = await inPage('return parseCSV(c.text);', cases);
    cases.forEach((c, i) => assert.deepEqual(got[i], { value: c.want }, c.name));
  });

  test('csvRows keys rows by the trimmed header', async () => {
    const cases = [
      { name: 'byte-order mark and short rows', text: '\ufeffa, b\n1, 2\n3', want: [{ a: '1', b: '2' }, { a: '3', b: '' }] },
      { name: 'CR LF, blank lines', text: 'd,v\r\n\r\n2024-01-02 , 5 \r\n', want: [{ d: '2024-01-02', v: '5' }] },
      { name: 'a repeated name keeps the last value', text: 'a,a\n1,2', want: [{ a: '2' }] },
      { name: 'quotes are not special', text: 'a,b\n"x,y",z', want: [{ a: '"x', b: 'y"' }] },
      { name: 'header only', text: 'a,b\n', want: [] },
      { name: 'empty', text: '', want: [] }
    ];
    const got = await inPage('return csvRows(c.text);', cases);
    cases.forEach((c, i) => assert.deepEqual(got[i], { value: c.want }, c.name));
  });
});

describe('time ranges', () => {
  const labels = ['2024-02-28', '2024-02-29', '2024-03-01', '2024-03-04', '2024-04-30', '2024-05-31'];
  const record = {
    func_id: 'f', chart_type: 'line', x_axis: labels, unit: '%',
    series: [{ name: 's', type: 'line', data: [1, 2, 3, 4, 5, 6], color: '#fff' }, { name: 'empty', type: 'line' }]
  };

  test('cutToRange starts at the first label on or after the last minus the months', async () => {
    const cases = [
      // 2024-05-31 minus three months is "2024-02-31", which rolls into 2024-03-02.
      { name: '3m rolls a missing day forward', record, key: '3m', start: 3 },
      // "2024-04-31" rolls into 2024-05-01, so the last day of April is left out.
      { name: '1m rolls too', record, key: '1m', start: 5 },
      { name: 'all labels inside the range', record, key: '1y', start: 0 },
      { name: 'all', record, key: 'all', start: 0 },
      { name: 'unknown key', record, key: '7w', start: 0 },
      { name: 'labels that are not dates', record: { ...record, x_axis: ['a', 'b', 'c', 'd', 'e', 'f'] }, key: '1m', start: 0 }
    ];
    const got = await inPage(`
      const before = JSON.stringify(c.record);
      const out = cutToRange(c.record, c.key);
      return { out, untouched: JSON.stringify(c.record) === before };`, cases);
    cases.forEach((c, i) => {
      const r = got[i].value;
      assert.ok(r, `${c.name}: ${got[i].error}`);
      assert.equal(r.untouched, true, `${c.name}: stored record unchanged`);
      assert.deepEqual(r.out.x_axis, c.record.x_axis.slice(c.start), c.name);
      assert.deepEqual(r.out.series[0], { ...c.record.series[0], data: c.record.series[0].data.slice(c.start) }, c.name);
      assert.deepEqual(r.out.series[1].data, [], `${c.name}: a series without data gets an empty list`);
      assert.equal(r.out.unit, '%');
    });
  });

  test('cutToRange handles xAxis records and records without labels', async () => {
    const got = await inPage(`return [
      cutToRange({ xAxis: ['2024-01-31', '2024-03-01', '2024-03-29'], series: [{ data: [1, 2, 3] }] }, '1m'),
      cutToRange({ x_axis: [], series: [] }, '1m'),
      cutToRange(null, '1m')];`, [{}]);
    const [withXAxis, empty, none] = got[0].value;
    assert.deepEqual(withXAxis.xAxis, ['2024-03-01', '2024-03-29']);
    assert.deepEqual(withXAxis.series[0].data, [2, 3]);
    assert.deepEqual(empty, { x_axis: [], series: [] });
    assert.equal(none, null);
  });

  test('zqFilterDates and zqRangeMonths follow the range tables', async () => {
    const dates = ['2023-12-29', '2024-01-31', '2024-02-29', '2024-03-29'];
    const cases = [
      { name: 'one month', months: 1, want: ['2024-02-29', '2024-03-29'] },
      { name: 'nine thousand nine hundred ninety-nine', months: 9999, want: dates },
      { name: 'no months', months: undefined, want: dates }
    ];
    const got = await inPage('return zqFilterDates(c.dates, c.months);', cases.map((c) => ({ ...c, dates })));
    cases.forEach((c, i) => assert.deepEqual(got[i].value, c.want, c.name));

    const months = await inPage(`
      const saved = window.currentTimeRange;
      window.currentTimeRange = c.key;
      const m = zqRangeMonths();
      window.currentTimeRange = saved;
      return m;`, [{ key: null }, { key: '3m' }, { key: '5y' }, { key: 'weird' }]);
    assert.deepEqual(months.map((m) => m.value), [12, 3, 60, 12]);
  });

  test('per-view default ranges match the id exactly first, then by contained key', async () => {
    const ids = ['sector_elasticity', 'market_capital_flow', 'x_market_index_distortion_y', 'index_heat', 'market_margin'];
    const got = await inPage('return factorDefaultRange(c);', ids);
    assert.deepEqual(got.map((g) => g.value), ['3m', '1y', '6m', '1y', null]);
  });
});

describe('shared helpers', () => {
  test('dates step by calendar months as numbers, never through Date parsing', async () => {
    const cases = [
      ['2024-03-31', -1, '2024-03-02'],
      ['2023-03-31', -1, '2023-03-03'],
      ['2024-02-29', -12, '2023-03-01'],
      ['2024-01-15', -1, '2023-12-15'],
      ['2024-12-31', 2, '2025-03-03'],
      ['2024-06-28', -60, '2019-06-28']
    ];
    const got = await inPage('return formatYmd(addMonthsYmd(parseYmd(c[0]), c[1]));', cases);
    cases.forEach((c, i) => assert.equal(got[i].value, c[2], `${c[0]} ${c[1]}`));
    const parsed = await inPage('return parseYmd(c);', ['2024-02-30', '2024-2-03', '2023-02-29', ' 2024-02-29 ', '']);
    assert.deepEqual(parsed.map((p) => p.value), [null, null, null, { y: 2024, m: 2, d: 29 }, null]);
  });

  test('formatFixed prints like "%.kf" and roundTo rounds half away from zero', async () => {
    // x, k, printed (ties to even from the stored double), rounded (half away from zero)
    const cases = [
      [0.125, 2, '0.12', 0.13],
      [0.375, 2, '0.38', 0.38],
      [-0.125, 2, '-0.12', -0.13],
      [2.5, 0, '2', 3],
      [3.5, 0, '4', 4],
      [-2.5, 0, '-2', -3],
      [2.675, 2, '2.67', 2.68],
      [1.005, 2, '1.00', 1],
      [-0.001, 2, '-0.00', -0],
      [123.456, 1, '123.5', 123.5],
      [0, 3, '0.000', 0],
      [1e21, 0, '1000000000000000000000', 1e21],
      [5e-324, 2, '0.00', 0]
    ];
    const got = await inPage('return [formatFixed(c[0], c[1]), roundTo(c[0], c[1])];', cases);
    cases.forEach((c, i) => {
      assert.equal(got[i].value[0], c[2], `formatFixed(${c[0]}, ${c[1]})`);
      assert.ok(Object.is(got[i].value[1], c[3]) || got[i].value[1] === c[3], `roundTo(${c[0]}, ${c[1]}) = ${got[i].value[1]}`);
    });
    const odd = await inPage('return formatFixed(c, 2);', [NaN, Infinity, -Infinity]);
    assert.deepEqual(odd.map((o) => o.value), ['NaN', '+Inf', '-Inf']);
  });

  test('escapeHtml and the card headers keep data out of the markup', async () => {
    const got = await inPage(`return [
      escapeHtml('<b a="1">&\\'x'),
      escapeHtml(null),
      factorHeader('market_margin', '<i>x</i>'),
      factorHeader('no_such_view', 'x')];`, [{}]);
    const [escaped, nothing, header, none] = got[0].value;
    assert.equal(escaped, '&lt;b a=&quot;1&quot;&gt;&amp;&#39;x');
    assert.equal(nothing, '');
    assert.ok(header.includes('融资统计(公开两融数据)：（&lt;i&gt;x&lt;/i&gt;）'), header);
    assert.ok(!header.includes('<i>'));
    assert.equal(none, '');
  });
});

describe('chart defaults', () => {
  test('date axes get the label rule counted back from the last day, other axes are left alone', async () => {
    const got = await inPage(`
      const dates = Array.from({ length: 20 }, (_, i) => '2024-01-' + String(i + 1).padStart(2, '0'));
      const shown = (axis) => dates.map((_, i) => i).filter((i) => axis.axisLabel.interval(i));
      const a = { xAxis: { data: dates } };
      applyDateLabelRule(a);
      const b = { xAxis: [{ type: 'category', data: ['Q1', 'Q2'] }, { type: 'value' }, { data: dates, axisLabel: { interval: 0 } }] };
      applyDateLabelRule(b);
      return { shown: shown(a.xAxis), other: b.xAxis[0].axisLabel === undefined, preset: b.xAxis[2].axisLabel.interval };`, [{}]);
    // 20 labels: every third counted back from the last, and the first.
    assert.deepEqual(got[0].value.shown, [0, 1, 4, 7, 10, 13, 16, 19]);
    assert.equal(got[0].value.other, true);
    assert.equal(got[0].value.preset, 0);
  });

  test('every chart starts at pixel ratio 1 without animation, line series sampled and unsmoothed', async () => {
    const got = await inPage(`
      const el = document.createElement('div');
      el.style.cssText = 'width:400px;height:200px;position:absolute;left:-9999px';
      document.body.appendChild(el);
      const chart = echarts.init(el);
      chart.setOption({ xAxis: { data: ['2024-01-02', '2024-01-03'] }, yAxis: {},
        series: [{ type: 'line', data: [1, 2], smooth: true }, { type: 'line', data: [1, 2], sampling: 'max' }, { type: 'bar', data: [1, 2] }] });
      const opt = chart.getOption();
      const out = { dpr: chart.getDevicePixelRatio(), animation: opt.animation,
        sampling: opt.series.map((s) => s.sampling), smooth: opt.series.map((s) => s.smooth),
        interval: typeof opt.xAxis[0].axisLabel.interval };
      chart.dispose();
      el.remove();
      return out;`, [{}]);
    const v = got[0].value;
    assert.ok(v, got[0].error);
    assert.equal(v.dpr, 1);
    assert.equal(v.animation, false);
    assert.deepEqual(v.sampling.slice(0, 2), ['lttb', 'max']);
    assert.deepEqual(v.smooth.slice(0, 2), [false, false]);
    assert.equal(v.interval, 'function');
  });

  test('the generic chart colours bars by sign and styles dashed lines thin', async () => {
    const got = await inPage(`
      const el = document.createElement('div');
      el.id = 'probe-chart';
      el.style.cssText = 'width:400px;height:200px;position:absolute;left:-9999px';
      document.body.appendChild(el);
      const chart = genericChartRender('probe-chart', {
        func_id: 'sector_elasticity', x_axis: ['2024-01-02', '2024-01-03'],
        series: [{ name: 'b', type: 'bar', data: [1, -1] }, { name: 'p', type: 'line', data: [2, 2], dashed: true, color: '#d29922' }]
      }, { id: 'sector_elasticity', y_axis_colors: ['#111111'] });
      const opt = chart.getOption();
      const bar = opt.series[0].itemStyle.color;
      const out = {
        dpr: chart.getDevicePixelRatio(),
        barColours: [bar({ value: 1 }), bar({ value: 0 }), bar({ value: -0.5 })],
        dashed: [opt.series[1].lineStyle.type, opt.series[1].lineStyle.width, opt.series[1].showSymbol],
        colours: opt.color.slice(0, 2),
        legendShown: opt.legend[0].show,
        title: [opt.title[0].text, opt.title[0].show]
      };
      chart.dispose();
      el.remove();
      return out;`, [{}]);
    const v = got[0].value;
    assert.ok(v, got[0].error);
    assert.ok(v.dpr >= 1.5);
    assert.deepEqual(v.barColours, ['#f85149', '#f85149', '#58a6ff']);
    assert.deepEqual(v.dashed, ['dashed', 1, false]);
    assert.deepEqual(v.colours, ['#111111', '#d29922']);
    assert.equal(v.legendShown, false);
    assert.deepEqual(v.title, ['波动拆分对比图', false]);
  });
});
