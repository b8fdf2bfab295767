// The warnings of a finished computation as the compute dialog lists them,
// loaded into node from the operations panel's rules: the system's causes in
// this program's words with the path kept, each warning once, and the done
// phase marked so the dialog waits for the user. Each table row names itself
// when it fails.
'use strict';

const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { loadParts } = require('./lib/page_parts');

const R = loadParts('pro_patch', ['05_rules.js']);
const plain = (value) => JSON.parse(JSON.stringify(value));

const DAILY = '/home/analyst/LanvueDesk/tradingdeskdata/hqdata/index/daily';
const READ_899050 = `读取北证50(899050)数据失败: open ${DAILY}/BJ#899050.txt: `;

describe('a warning in the program\'s words', () => {
  test('the system\'s causes are named as the program names them, the path stays', () => {
    const cases = [
      { name: 'missing file, English', text: READ_899050 + 'No such file or directory', want: READ_899050 + '文件不存在' },
      { name: 'missing file, Chinese locale', text: READ_899050 + '没有那个文件或目录', want: READ_899050 + '文件不存在' },
      { name: 'missing file, already ours', text: READ_899050 + '文件不存在', want: READ_899050 + '文件不存在' },
      { name: 'no access', text: 'read /a/b.txt: Permission denied', want: 'read /a/b.txt: 没有访问权限' },
      { name: 'no access, Chinese locale', text: 'read /a/b.txt: 权限不够', want: 'read /a/b.txt: 没有访问权限' },
      { name: 'not permitted', text: 'open /a: Operation not permitted', want: 'open /a: 操作不被允许' },
      { name: 'a folder in the file\'s place', text: 'read /a/BJ#899050.txt: Is a directory', want: 'read /a/BJ#899050.txt: 是目录，不是文件' },
      { name: 'a file in a folder\'s place', text: 'open /a/b/c.txt: Not a directory', want: 'open /a/b/c.txt: 路径中有一段不是目录' },
      { name: 'ours again, not wrapped twice', text: 'open /a/b/c.txt: 路径中有一段不是目录', want: 'open /a/b/c.txt: 路径中有一段不是目录' },
      { name: 'disk full', text: 'write /o/t.csv: No space left on device', want: 'write /o/t.csv: 磁盘空间不足' },
      { name: 'quota', text: 'write /o/t.csv: Disk quota exceeded', want: 'write /o/t.csv: 磁盘配额已用完' },
      { name: 'read-only', text: 'write /o/t.csv: Read-only file system', want: 'write /o/t.csv: 文件系统只读' },
      { name: 'device error', text: 'read /a.txt: Input/output error', want: 'read /a.txt: 读写出错' },
      { name: 'too many files', text: 'open /a.txt: Too many open files', want: 'open /a.txt: 打开的文件过多' },
      { name: 'long name', text: 'open /a.txt: File name too long', want: 'open /a.txt: 文件名过长' },
      { name: 'link loop', text: 'open /a.txt: Too many levels of symbolic links', want: 'open /a.txt: 符号链接层数过多' },
      { name: 'busy', text: 'rename /a.txt: Device or resource busy', want: 'rename /a.txt: 文件正被占用' },
      { name: 'refused', text: '行业筹码分布未更新: Connection refused', want: '行业筹码分布未更新: 连接被拒绝' },
      { name: 'timed out', text: '行业筹码分布未更新: Connection timed out', want: '行业筹码分布未更新: 连接超时' },
      { name: 'the program\'s own text', text: '读取北证50(899050)数据失败: 未找到指数文件: 899050', want: '读取北证50(899050)数据失败: 未找到指数文件: 899050' },
      { name: 'blanks at the ends', text: '  深证成指缺失 3 个交易日，已用前一交易日成交额兜底\n', want: '深证成指缺失 3 个交易日，已用前一交易日成交额兜底' },
      { name: 'not a text', text: 42, want: '42' },
      { name: 'nothing', text: null, want: '' }
    ];
    for (const c of cases) {
      assert.equal(R.warningText(c.text), c.want, c.name);
      assert.equal(R.warningText(R.warningText(c.text)), c.want, `${c.name}: a second pass changes nothing`);
    }
  });
});

describe('the warnings of a done record', () => {
  test('each once, in the record\'s order, whichever words the engine used', () => {
    const cases = [
      { name: 'the same warning twice', list: [READ_899050 + 'No such file or directory', READ_899050 + 'No such file or directory'],
        want: [READ_899050 + '文件不存在'] },
      { name: 'in the system\'s words and in ours', list: [READ_899050 + '文件不存在', READ_899050 + 'No such file or directory'],
        want: [READ_899050 + '文件不存在'] },
      { name: 'two warnings and a repeat between them', list: ['乙缺失', '甲缺失', '乙缺失 '], want: ['乙缺失', '甲缺失'] },
      { name: 'blank entries', list: ['', '  ', '甲缺失'], want: ['甲缺失'] },
      { name: 'an empty list', list: [], want: [] },
      { name: 'null, as a clean run says', list: null, want: [] },
      { name: 'not a list', list: '甲缺失', want: [] }
    ];
    for (const c of cases) assert.deepEqual(plain(R.warningLines(c.list)), c.want, c.name);
  });

  test('a done record with warnings is a warned done phase; without, it is the plain one', () => {
    const done = { running: false, step: 'done', success: true, message: '计算完成，报表数据已更新', latest_date: '2026-12-18' };
    const cases = [
      { name: 'one warning stored twice', rec: { ...done, warnings: [READ_899050 + 'No such file or directory', READ_899050 + 'No such file or directory'] },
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
