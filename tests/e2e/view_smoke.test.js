// The view smoke in Chromium: the families and steps of lib/view_smoke.js,
// which tests/window runs in the program's own window as well.
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { launchBrowser, startHost, openPage, artifactsDir, usesFake } = require('./lib/harness');
const steps = require('./lib/workspace_helpers');
const smoke = require('./lib/view_smoke');

const TIMEOUT = { timeout: 60000 };

let browser;
let host;
let opened;

before(async () => {
  host = await startHost();
  browser = await launchBrowser();
  opened = await openPage(browser, { viewport: smoke.SMOKE_SIZE });
});

after(async () => {
  if (opened) await opened.context.close();
  if (browser) await browser.close();
  if (host) await host.stop();
});

describe('view smoke in chromium', () => {
  test('the page loads with the token and the disclaimer closes', TIMEOUT, async () => {
    await opened.page.goto(host.baseUrl + '/');
    await steps.waitForLibrary(opened.page);
    await steps.assertSignedIn(opened.page);
    await steps.closeDisclaimer(opened.page);
    assert.deepEqual(opened.errors, []);
  });

  for (const family of smoke.FAMILIES) {
    const skip = family.realOnly && usesFake ? 'needs the tables of the computed market' : false;
    test(`draws every card of the ${family.name} family`, { ...TIMEOUT, skip }, async (t) => {
      const reason = await smoke.skipReason(opened.page, family);
      if (reason) return t.skip(reason);
      await smoke.smokeFamily(opened.page, family, path.join(artifactsDir(), `smoke-${family.name}.png`));
      assert.deepEqual(opened.errors, []);
    });
  }
});
