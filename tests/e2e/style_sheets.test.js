// The page's style sheets are whole: every block closes, and no rule opens
// inside another (the sheets use no nesting). A lost closing brace would
// otherwise swallow every rule after it without a word from the browser.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { WEB_ROOT } = require('./lib/web_sources');

// The first problem of a sheet's text, or '' when it is whole.
function blockProblem(css) {
  const text = css.replace(/\/\*[\s\S]*?\*\//g, (c) => c.replace(/[^\n]/g, ' '));
  const open = [];
  let start = 0;
  let line = 1;
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (ch === '\n') line++;
    if (ch === '{') {
      const prelude = text.slice(start, i).trim();
      const atRule = prelude.startsWith('@');
      if (open.length && open[open.length - 1] === 'rule') return `line ${line}: "${prelude}" opens inside a rule`;
      open.push(atRule ? 'at' : 'rule');
      start = i + 1;
    } else if (ch === '}') {
      if (!open.length) return `line ${line}: a brace closes nothing`;
      open.pop();
      start = i + 1;
    } else if (ch === ';') {
      start = i + 1;
    }
  }
  return open.length ? `${open.length} block(s) left open at the end` : '';
}

test('every style sheet closes each block it opens', () => {
  const dir = path.join(WEB_ROOT, 'css');
  const sheets = fs.readdirSync(dir).filter((f) => f.endsWith('.css'));
  assert.ok(sheets.length >= 2);
  for (const name of sheets) assert.equal(blockProblem(fs.readFileSync(path.join(dir, name), 'utf8')), '', name);
  assert.match(blockProblem('.a {\n  color: red;\n\n.b { color: blue; }\n'), /opens inside a rule/);
  assert.equal(blockProblem('@keyframes spin { from { opacity: 0; } to { opacity: 1; } }\n.a { b: c; }'), '');
});
