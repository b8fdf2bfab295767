// A computation in the program's own window that passes over a missing index
// quote file: its warning stays in sight until the user closes the dialog, in
// the warning colour and each once, and the page reloads then. On a copy of
// the computed market of its own; the same check in Chromium is
// tests/e2e/ops_warning.test.js.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { startWindow } = require('./lib/window_host');
const { artifactsDir } = require('../e2e/lib/env');
const steps = require('../e2e/lib/workspace_helpers');
const { MISSING_CODE, rootWithoutIndexFile, removeRoot, startComputation, assertWarningHeld } = require('../e2e/lib/compute_warning');

// Longer than its waits together: the window's start, the computation's
// (up to two minutes) and the reload after the close.
test(`a computation without the ${MISSING_CODE} index file keeps its warning until it is closed`, { timeout: 240000 }, async () => {
  const copy = rootWithoutIndexFile();
  let win = null;
  try {
    win = await startWindow({ root: copy.root });
    const page = win.page;
    await steps.closeDisclaimer(page);
    const startedAt = await startComputation(page);
    await assertWarningHeld(page, startedAt, path.join(artifactsDir(), 'window-compute-warning.png'));
    assert.deepEqual(await page.takeErrors(), []);
  } finally {
    if (win) await win.stop();
    removeRoot(copy);
  }
});
