// The shared page helpers that only compute, loaded into node: how a line is
// cut into runs that must not wrap inside. Each table row names itself when
// it fails.
'use strict';

const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { loadParts } = require('./lib/page_parts');

const U = loadParts('factor_library', []);
const runs = (text) => JSON.parse(JSON.stringify(U.unbrokenRuns(text)));
const whole = (text) => runs(text).filter((r) => r.whole).map((r) => r.text);

describe('unbroken runs', () => {
  test('dates and numbers with their units stay whole; the runs give the text back', () => {
    const cases = [
      { name: 'the coverage line', text: '数据覆盖：2021-12-20 ~ 2026-12-18，约 5 年 / 1218 个交易日。',
        whole: ['2021-12-20', '2026-12-18', '约 5 年', '1218 个交易日'] },
      { name: 'years with a decimal', text: '数据覆盖：2025-01-20 ~ 2026-12-18，约 2.1 年 / 500 个交易日。',
        whole: ['2025-01-20', '2026-12-18', '约 2.1 年', '500 个交易日'] },
      { name: 'no number', text: '暂无数据', whole: [] },
      { name: 'a number without a unit', text: '共 12', whole: [] },
      { name: 'empty', text: '', whole: [] },
      { name: 'nothing', text: null, whole: [] }
    ];
    for (const c of cases) {
      assert.deepEqual(whole(c.text), c.whole, c.name);
      assert.equal(runs(c.text).map((r) => r.text).join(''), c.text === null ? '' : c.text, `${c.name}: the text is kept`);
    }
  });
});
