// A computation on the real program that passes over an index quote file,
// started from the page: its warning stays in sight until the user closes
// the dialog, in the warning colour, each once and in the program's words,
// and the page reloads then. Runs only against the real headless host
// (LV_E2E_DESK), each case on a copy of the computed market of its own. The
// same check in the program's window is tests/window/compute_warning.test.js.
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { launchBrowser, startHost, openPage, artifactsDir } = require('./lib/harness');
const { waitForLibrary } = require('./lib/workspace_helpers');
const { rootWithoutIndexFile, removeRoot, startComputation, assertWarningHeld } = require('./lib/compute_warning');

const desk = process.env.LV_E2E_DESK;
const opts = { timeout: 180000, skip: desk ? false : 'needs the real headless host (LV_E2E_DESK)' };

let browser;

before(async () => {
  if (desk) browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
});

describe('a computation with a data warning', () => {
  const cases = [
    { name: 'removed', dangling: false, names: () => [] },
    // Found in the folder, then not there when opened: a cause the system
    // names, which the dialog gives in the program's words.
    { name: 'a link to nothing', dangling: true, names: () => ['文件不存在'] }
  ];
  for (const c of cases) {
    test(`the index file ${c.name}: the warning stays until it is closed, then the page reloads`, opts, async () => {
      const copy = rootWithoutIndexFile(c.dangling);
      let host = null;
      let context = null;
      try {
        host = await startHost(undefined, { root: copy.root });
        const opened = await openPage(browser);
        context = opened.context;
        const { page, errors } = opened;
        await page.addInitScript(() => localStorage.setItem('ovn_declaration_seen', '1'));
        await page.goto(host.baseUrl + '/');
        await waitForLibrary(page);
        const startedAt = await startComputation(page);
        await assertWarningHeld(page, startedAt, path.join(artifactsDir(), `ops_warning_${c.dangling ? 'link' : 'removed'}.png`),
          c.names(copy));
        assert.deepEqual(errors, []);
      } finally {
        if (context) await context.close();
        if (host) await host.stop();
        removeRoot(copy);
      }
    });
  }
});
