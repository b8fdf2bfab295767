// A data root of a test's own for the fund views: the computed market
// (LV_E2E_ROOT) linked in, with fund-data tables the test writes as plain
// CSV into its own hqdata/funddata. The market's own fund-data containers
// are linked beside them, but for the twins of the tables written: the
// service reads a table's container before a plain table of the same name.
'use strict';

const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

// The container name of a table: the first 8 bytes of the SHA-256 of its
// file name, in hex, with ".dat".
function containerName(table) {
  return crypto.createHash('sha256').update(table).digest('hex').slice(0, 16) + '.dat';
}

function linkAllBut(from, to, skip) {
  for (const entry of fs.readdirSync(from)) {
    if (!skip(entry)) fs.symlinkSync(path.join(from, entry), path.join(to, entry));
  }
}

// tables: [file name, text] pairs (a Map or a list). Answers the root.
function fundRoot(tables) {
  const src = process.env.LV_E2E_ROOT;
  const entries = Array.from(tables);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lv-fund-root-'));
  // The lock file stays the market's: a root's lock file is its own, and the
  // program refuses a link in its place.
  linkAllBut(src, dir, (e) => e === 'hqdata' || e === '.lanvue.lock');
  fs.mkdirSync(path.join(dir, 'hqdata'));
  linkAllBut(path.join(src, 'hqdata'), path.join(dir, 'hqdata'), (e) => e === 'funddata');
  const fund = path.join(dir, 'hqdata', 'funddata');
  fs.mkdirSync(fund);
  const own = path.join(src, 'hqdata', 'funddata');
  const twins = new Set(entries.map(([name]) => containerName(name)));
  if (fs.existsSync(own)) linkAllBut(own, fund, (e) => twins.has(e));
  for (const [name, text] of entries) fs.writeFileSync(path.join(fund, name), text);
  return dir;
}

function removeRoot(dir) {
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
}

module.exports = { fundRoot, removeRoot, containerName };
