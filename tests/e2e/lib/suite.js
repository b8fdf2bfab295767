// The host and the browser a test file shares, made once before its tests
// and closed after them.
'use strict';

const { before, after, afterEach } = require('node:test');
const { launchBrowser, startHost, usesFake } = require('./harness');

// With fakeOnly, nothing is started on the real host (the file's tests skip
// there) and every test's steered routes of the fake are dropped after it.
function hostSuite({ fakeOnly = false } = {}) {
  const suite = { host: null, browser: null };
  before(async () => {
    if (fakeOnly && !usesFake) return;
    suite.host = await startHost();
    suite.browser = await launchBrowser();
  });
  after(async () => {
    if (suite.browser) await suite.browser.close();
    if (suite.host) await suite.host.stop();
  });
  if (fakeOnly) afterEach(() => { if (suite.host) suite.host.fake.clearOverrides(); });
  return suite;
}

module.exports = { hostSuite };
