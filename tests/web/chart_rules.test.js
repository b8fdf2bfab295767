// The chart defaults' rules, loaded from their page parts into node: which
// labels of a date axis show, whatever the window in sight and the room the
// labels have. Each table row names itself when it fails.
'use strict';

const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { loadParts } = require('./lib/page_parts');

const C = loadParts('chart', ['10_date_axis.js']);
const plain = (x) => JSON.parse(JSON.stringify(x));
const shown = (lo, hi, spacing) => plain(C.dateAxisLabelIndexes(lo, hi, spacing));

describe('date-axis labels', () => {
  test('the whole axis with room to spare: every ceil(n / 8)-th day back from the last, and the first', () => {
    const cases = [
      { name: '20 days', lo: 0, hi: 19, want: [0, 1, 4, 7, 10, 13, 16, 19] },
      { name: '8 days: all', lo: 0, hi: 7, want: [0, 1, 2, 3, 4, 5, 6, 7] },
      { name: 'one day', lo: 0, hi: 0, want: [0] },
      { name: 'two days', lo: 0, hi: 1, want: [0, 1] },
      { name: '250 days', lo: 0, hi: 249, want: [0, 25, 57, 89, 121, 153, 185, 217, 249] }
    ];
    for (const c of cases) assert.deepEqual(shown(c.lo, c.hi, 0), c.want, c.name);
  });

  test('a zoomed window is labelled from its own days: its first and last day and at least four', () => {
    // 1,200 days on the axis; windows as the range tools leave them.
    const cases = [
      { name: '放大此区间 over 13 days', lo: 409, hi: 421, spacing: 1.2 },
      { name: 'a custom range of 150 days', lo: 1000, hi: 1149, spacing: 9.5 },
      { name: '近3个月 at 1280 px', lo: 0, hi: 61, spacing: 6.8 },
      { name: 'a narrow window of 5 days', lo: 700, hi: 704, spacing: 0.9 },
      { name: 'the whole axis on a narrow chart', lo: 0, hi: 1199, spacing: 260 }
    ];
    for (const c of cases) {
      const got = shown(c.lo, c.hi, c.spacing);
      assert.equal(got[0], c.lo, `${c.name}: the first day in sight is labelled (${got})`);
      assert.equal(got[got.length - 1], c.hi, `${c.name}: the last day in sight is labelled (${got})`);
      assert.ok(got.length >= 4, `${c.name}: at least four labels (${got})`);
      assert.ok(got.every((i) => i >= c.lo && i <= c.hi), `${c.name}: only days in sight (${got})`);
      for (let k = 1; k < got.length; k++) {
        assert.ok(got[k] - got[k - 1] >= c.spacing - 0.5, `${c.name}: ${got[k - 1]} and ${got[k]} do not overlap`);
      }
    }
  });

  test('a label that would overlap the first gives way to it; the others keep their step', () => {
    // Step 3 back from 19 ends at 1, one index from the first: with room for
    // a label every 2 indexes, 1 goes.
    assert.deepEqual(shown(0, 19, 2), [0, 4, 7, 10, 13, 16, 19]);
    // Room for a label every 5 indexes widens the step to 5.
    assert.deepEqual(shown(0, 19, 5), [0, 9, 14, 19]);
  });

  test('a window too narrow for four labels keeps its two ends and what fits between', () => {
    const cases = [
      { name: 'room for three', lo: 0, hi: 9, spacing: 4, want: [0, 4, 9] },
      { name: 'room for two and a half', lo: 0, hi: 9, spacing: 4.5, want: [0, 9] },
      { name: 'room for two', lo: 0, hi: 9, spacing: 9, want: [0, 9] },
      { name: 'room for none', lo: 0, hi: 9, spacing: 40, want: [0, 9] },
      { name: 'three days, room for all', lo: 5, hi: 7, spacing: 1, want: [5, 6, 7] }
    ];
    for (const c of cases) assert.deepEqual(shown(c.lo, c.hi, c.spacing), c.want, c.name);
  });

  test('the spacing of labels in indexes follows the pixels of a category', () => {
    const cases = [
      { name: '800 px, 100 bands, 60 px labels with 10 px gap', args: [800, 100, 60, 10, true], want: 8.75 },
      { name: 'no boundary gap: 99 steps', args: [792, 100, 60, 12, false], want: 9 },
      { name: 'an axis not laid out yet', args: [0, 100, 60, 10, true], want: 0 },
      { name: 'no labels measured', args: [800, 100, 0, 10, true], want: 0 }
    ];
    for (const c of cases) assert.equal(C.dateLabelSpacing(...c.args), c.want, c.name);
  });
});

const B = loadParts('chart', ['12_axis_bounds.js']);

describe('round value-axis bounds', () => {
  test('bounds and step fall on round values at or outside the data', () => {
    const cases = [
      // The margin chart: 0.9 of the smallest balance under the highest line, in yuan.
      { name: 'margin balances', args: [0.9 * 9.37e11, 1.62e12, 5, 1e8], want: { min: 8e11, max: 1.8e12, interval: 2e11 } },
      { name: 'already round', args: [1000, 2000, 5, 0], want: { min: 1000, max: 2000, interval: 200 } },
      { name: 'a narrow range', args: [843, 871, 5, 0], want: { min: 840, max: 880, interval: 10 } },
      { name: 'never below the unit', args: [843e8, 851e8, 5, 1e8], want: { min: 842e8, max: 852e8, interval: 2e8 } },
      { name: 'the unit wins', args: [843e8, 845e8, 5, 1e8], want: { min: 843e8, max: 845e8, interval: 1e8 } },
      { name: 'decimal steps print clean', args: [0.13, 0.71, 5, 0], want: { min: 0, max: 0.8, interval: 0.2 } },
      { name: 'below zero', args: [-37, 12, 5, 0], want: { min: -40, max: 20, interval: 10 } }
    ];
    for (const c of cases) {
      const got = JSON.parse(JSON.stringify(B.roundAxisBounds(...c.args)));
      assert.deepEqual(got, c.want, c.name);
      assert.ok(got.min <= c.args[0] && got.max >= c.args[1], `${c.name}: the data stay inside`);
      const k = (got.max - got.min) / got.interval;
      assert.ok(Math.abs(k - Math.round(k)) < 1e-9 && Math.round(k) <= 6, `${c.name}: whole steps (${k})`);
    }
  });

  test('values that give no range give no bounds', () => {
    for (const args of [[5, 5, 5, 0], [6, 5, 5, 0], [NaN, 5, 5, 0], [0, Infinity, 5, 0]]) {
      assert.equal(B.roundAxisBounds(...args), null, String(args));
    }
  });
});
