// The export's body cap on the window's own path: the page's fetch goes
// through the scheme handler, which reads the body before the proxy hands it
// to the service. It holds the export's cap (48 Mi characters of data), not
// the frame's 32 MiB, and answers a body over it with the service's envelope.
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startWindow } = require('./lib/window_host');
const steps = require('../e2e/lib/workspace_helpers');

const TIMEOUT = { timeout: 60000 };
const MiB = 1 << 20;

let win;
let page;
let saved = null;

before(async () => {
  win = await startWindow();
  page = win.page;
  await page.goto('lanvue://app/');
  await steps.waitForLibrary(page);
});

after(async () => {
  if (saved) fs.rmSync(saved, { force: true });
  if (win) await win.stop();
});

// Posts an export of `chars` Base64 characters as the page does (through its
// wrapped fetch, which adds the token); the status and the reply's text.
function postExport(chars, fileName) {
  return page.evaluate(async (a) => {
    const body = JSON.stringify({ file_name: a.fileName, data: 'A'.repeat(a.chars) });
    const resp = await fetch(window.OVN_API_BASE + '/export/snapshot', {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body
    });
    return { status: resp.status, text: await resp.text() };
  }, { chars, fileName });
}

describe('the export through the window', () => {
  test('an export of 40 MiB of data is stored', TIMEOUT, async () => {
    const name = `window_export_${process.pid}.png`;
    const r = await postExport(40 * MiB, name);
    assert.equal(r.status, 200, r.text.slice(0, 200));
    const reply = JSON.parse(r.text);
    assert.equal(reply.code, 0, r.text);
    saved = reply.data.path;
    assert.equal(path.basename(saved), name);
    assert.equal(fs.statSync(saved).size, 40 * MiB / 4 * 3);
    assert.deepEqual(await page.takeErrors(), []);
  });

  test('an export over the cap gets the service\'s refusal', TIMEOUT, async () => {
    const r = await postExport(50 * MiB, `window_refused_${process.pid}.png`);
    assert.equal(r.status, 413, r.text.slice(0, 200));
    assert.deepEqual(JSON.parse(r.text), { code: 413, message: '请求体过大' });
  });
});
