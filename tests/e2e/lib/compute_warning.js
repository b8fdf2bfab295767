// A computation on the real program that passes over a missing index file,
// started from the page, and what the compute dialog must then show: shared
// by the Chromium test (ops_warning.test.js) and the window test
// (tests/window/compute_warning.test.js). `page` is a Playwright Page or a
// WindowPage; the steps use only evaluate, waitForFunction, click and
// screenshot.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

// The index the missing quote file belongs to.
const MISSING_CODE = '899050';
const WARNED_PREFIX = '计算完成，但有数据警告：';
// How long after the start the warning must still stand.
const HOLD_MS = 10000;
const COMPUTE_TIMEOUT = 120000;
const SUCCESS_COLOUR = 'rgb(63, 185, 80)';
const WARNING_COLOUR = 'rgb(210, 153, 34)';

// A copy of the shared computed market (LV_E2E_ROOT) without the daily quote
// file of MISSING_CODE: removed, or (`dangling`) in its place a link to
// nothing, which the engine finds in the folder and then fails to open, in
// the system's words. A copy, not links: the computation rewrites the served
// tables, which the other tests read from the shared root. The lock file
// stays the market's own. Answers {dir, root, file (the quote file's path)}.
function rootWithoutIndexFile(dangling = false) {
  const src = process.env.LV_E2E_ROOT;
  if (!src) throw new Error('needs LV_E2E_ROOT, the computed market');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lanvue-missing-index-'));
  const root = path.join(dir, 'root');
  fs.cpSync(src, root, { recursive: true, filter: (from) => path.basename(from) !== '.lanvue.lock' });
  const daily = path.join(root, 'hqdata', 'index', 'daily');
  const gone = fs.readdirSync(daily).filter((name) => name.includes(MISSING_CODE));
  assert.ok(gone.length > 0, `the market has a daily file of ${MISSING_CODE}`);
  for (const name of gone) fs.rmSync(path.join(daily, name));
  if (dangling) fs.symlinkSync(path.join(dir, 'nowhere', gone[0]), path.join(daily, gone[0]));
  return { dir, root, file: path.join(daily, gone[0]) };
}

function removeRoot(copy) {
  if (copy) fs.rmSync(copy.dir, { recursive: true, force: true });
}

// The dialog's lines and how they look, read in one go.
function dialogState(page) {
  return page.evaluate(() => {
    const t = (id) => (document.getElementById(id) || { textContent: '' }).textContent.trim();
    const modal = document.getElementById('pro-download-modal');
    const status = document.getElementById('pro-dl-status');
    return {
      shown: !!modal && getComputedStyle(modal).display !== 'none',
      status: t('pro-dl-status'),
      colour: status ? getComputedStyle(status).color : '',
      sub: t('pro-dl-sub'),
      elapsed: t('pro-dl-elapsed'),
      samePage: window.__lvSamePage === true
    };
  });
}

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// Opens the dialog, starts the computation and waits for its end. Answers
// when the start was clicked (this process's clock).
async function startComputation(page) {
  await page.evaluate(() => { window.__lvSamePage = true; });
  await page.click('#pro-download-btn');
  await page.waitForFunction(() => {
    const hq = document.getElementById('pro-dl-hq');
    const start = document.getElementById('pro-dl-start');
    return !!hq && hq.textContent !== '读取中…' && !!start && !start.disabled;
  }, null, { timeout: 20000 });
  await page.click('#pro-dl-start');
  const startedAt = Date.now();
  await page.waitForFunction(() => /^计算(完成|失败)/.test(document.getElementById('pro-dl-status').textContent.trim()),
    null, { timeout: COMPUTE_TIMEOUT });
  return startedAt;
}

// Ten seconds after the start: the warning naming the missing index is on
// the screen, in the warning colour, each warning once; the time taken no
// longer moves; the page has not reloaded. `names` are further texts the
// status must hold. Then the close reloads the page.
async function assertWarningHeld(page, startedAt, shotPath, names = []) {
  await pause(Math.max(0, startedAt + HOLD_MS - Date.now()));
  const held = await dialogState(page);
  await page.screenshot({ path: shotPath });
  assert.equal(held.samePage, true, 'the page did not reload over the warning');
  assert.equal(held.shown, true, 'the dialog stands');
  assert.ok(held.status.startsWith(WARNED_PREFIX), held.status);
  assert.ok(held.status.includes(MISSING_CODE), held.status);
  assert.notEqual(held.colour, SUCCESS_COLOUR, 'not in the success colour');
  assert.equal(held.colour, WARNING_COLOUR);
  assert.equal(held.sub, '已完成');
  const lines = held.status.slice(WARNED_PREFIX.length).split('；');
  assert.deepEqual(lines.filter((l, i) => lines.indexOf(l) !== i), [], `no warning stands twice: ${held.status}`);
  assert.doesNotMatch(held.status, /No such file or directory/);
  for (const name of names) assert.ok(held.status.includes(name), `${name} in ${held.status}`);
  // The time taken stands still at the end of the run.
  await pause(1500);
  const later = await dialogState(page);
  assert.equal(later.elapsed, held.elapsed, 'the time taken stopped');
  assert.equal(later.status, held.status);

  await page.click('#pro-download-modal .pro-modal-close');
  await waitForReload(page);
}

// Waits until the page has loaded anew and drawn its library. While the page
// is being left a window driver may fail a script outright: that is a look
// that saw nothing yet.
async function waitForReload(page, ms = 30000) {
  const end = Date.now() + ms;
  for (;;) {
    const fresh = await page.evaluate(() => window.__lvSamePage !== true &&
      !!document.querySelector('#deck-factor-library input.target-checkbox')).catch(() => false);
    if (fresh) return;
    if (Date.now() > end) throw new Error('the page did not reload after the dialog was closed');
    await pause(100);
  }
}

module.exports = { MISSING_CODE, rootWithoutIndexFile, removeRoot, startComputation, assertWarningHeld, dialogState };
