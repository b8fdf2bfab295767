// The warnings of a finished computation as the compute dialog lists them,
// loaded into node from the operations panel's rules: each warning once, in
// the engine's own words, and the done phase marked so the dialog waits for
// the user. Each table row names itself when it fails.
'use strict';

const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { loadParts } = require('./lib/page_parts');

const R = loadParts('pro_patch', ['05_rules.js']);
const plain = (value) => JSON.parse(JSON.stringify(value));

const DAILY = '/home/analyst/LanvueDesk/tradingdeskdata/hqdata/index/daily';
const READ_899050 = `读取北证50(899050)数据失败: open ${DAILY}/BJ#899050.txt: `;

describe('the warnings of a done record', () => {
  // The engine words every warning itself; the dialog only trims them and
  // tells each once.
  test('each once, in the record\'s order, as the engine worded it', () => {
    const cases = [
      { name: 'the same warning twice', list: [READ_899050 + '文件不存在', READ_899050 + '文件不存在'],
        want: [READ_899050 + '文件不存在'] },
      { name: 'a repeat with blanks at its ends', list: ['  ' + READ_899050 + '文件不存在\n', READ_899050 + '文件不存在'],
        want: [READ_899050 + '文件不存在'] },
      { name: 'two warnings and a repeat between them', list: ['乙缺失', '甲缺失', '乙缺失 '], want: ['乙缺失', '甲缺失'] },
      { name: 'repeats of several, far apart', list: ['甲缺失', '乙缺失', '丙缺失', '乙缺失', '甲缺失', '丁缺失', '丙缺失'],
        want: ['甲缺失', '乙缺失', '丙缺失', '丁缺失'] },
      { name: 'texts that differ inside are two', list: ['读取 /a/b.txt 失败', '读取 /a/c.txt 失败', '读取 /a/b.txt  失败'],
        want: ['读取 /a/b.txt 失败', '读取 /a/c.txt 失败', '读取 /a/b.txt  失败'] },
      { name: 'a path and a cause stand as written', list: ['read /a/BJ#899050.txt: 是一个目录', 'open /a.txt: Input/output error'],
        want: ['read /a/BJ#899050.txt: 是一个目录', 'open /a.txt: Input/output error'] },
      { name: 'blank entries', list: ['', '  ', '\n', '甲缺失'], want: ['甲缺失'] },
      { name: 'entries that are no text', list: [42, null, undefined, 42, '42'], want: ['42'] },
      { name: 'an empty list', list: [], want: [] },
      { name: 'null, as a clean run says', list: null, want: [] },
      { name: 'not a list', list: '甲缺失', want: [] }
    ];
    for (const c of cases) {
      const lines = plain(R.warningLines(c.list));
      assert.deepEqual(lines, c.want, c.name);
      assert.deepEqual(plain(R.warningLines(lines)), c.want, `${c.name}: a second pass changes nothing`);
    }
  });

  test('a done record with warnings is a warned done phase; without, it is the plain one', () => {
    const done = { running: false, step: 'done', success: true, message: '计算完成，报表数据已更新', latest_date: '2026-12-18' };
    const cases = [
      { name: 'one warning stored twice', rec: { ...done, warnings: [READ_899050 + '文件不存在', ' ' + READ_899050 + '文件不存在'] },
        want: { phase: 'done', message: `计算完成，但有数据警告：${READ_899050}文件不存在`, detail: '最新交易日 2026-12-18', warned: true } },
      { name: 'two warnings', rec: { ...done, warnings: ['读取北证50(899050)数据失败: 未找到指数文件: 899050', '深证成指缺失 3 个交易日，已用前一交易日成交额兜底'] },
        want: { phase: 'done', message: '计算完成，但有数据警告：读取北证50(899050)数据失败: 未找到指数文件: 899050；深证成指缺失 3 个交易日，已用前一交易日成交额兜底',
          detail: '最新交易日 2026-12-18', warned: true } },
      { name: 'only blank warnings', rec: { ...done, warnings: [''] }, want: { phase: 'done', message: '计算完成，报表数据已更新', detail: '最新交易日 2026-12-18' } },
      { name: 'null warnings', rec: { ...done, warnings: null }, want: { phase: 'done', message: '计算完成，报表数据已更新', detail: '最新交易日 2026-12-18' } }
    ];
    for (const c of cases) {
      const phase = plain(R.computeToModal(c.rec));
      assert.deepEqual(phase, c.want, c.name);
      const view = plain(R.modalView(phase, 30));
      assert.equal(view.warned, c.want.warned === true, `${c.name}: the dialog's view`);
      assert.equal(view.status, c.want.message, `${c.name}: the status line`);
    }
  });
});
