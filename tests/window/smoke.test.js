// The view smoke in the program's own window: the WebKitGTK view with its
// scheme handler, its proxy to the local service and its bound object, on the
// computed synthetic market. The same families and steps run in Chromium in
// tests/e2e/view_smoke.test.js, so a view that draws there and not here
// points at the window.
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { startWindow } = require('./lib/window_host');
const { artifactsDir } = require('../e2e/lib/env');
const smoke = require('../e2e/lib/view_smoke');

const TIMEOUT = { timeout: 60000 };
const HOME = 'lanvue://app/';

let win;
let page;

before(async () => {
  win = await startWindow();
  page = win.page;
});

after(async () => {
  if (win) await win.stop();
});

describe('the window', () => {
  test('loads the page with the token, answers through the bound object and closes the disclaimer', TIMEOUT, async () => {
    await page.goto(HOME);
    assert.equal(await page.url(), HOME);
    await smoke.waitForLibrary(page);
    await smoke.assertSignedIn(page);
    const bound = await page.evaluate(async () => {
      const app = window.go && window.go.main && window.go.main.App;
      return app ? typeof (await app.X6946a209()) : 'missing';
    });
    assert.equal(bound, 'string');
    await smoke.closeDisclaimer(page);
    assert.deepEqual(await page.errors(), []);
  });

  for (const family of smoke.FAMILIES) {
    test(`draws every card of the ${family.name} family`, TIMEOUT, async () => {
      await smoke.smokeFamily(page, family, path.join(artifactsDir(), `window-${family.name}.png`));
      assert.deepEqual(await page.errors(), []);
    });
  }

  test('the check fails on a card whose chart stays empty', TIMEOUT, async () => {
    const family = smoke.FAMILIES[0];
    await smoke.generateFamily(page, family);
    await smoke.waitForCardCharts(page, 0);
    await page.evaluate(() => {
      for (const el of document.querySelectorAll('#deck-chart-card-0 [_echarts_instance_]')) {
        window.echarts.getInstanceByDom(el).setOption({ series: [] }, { replaceMerge: ['series'] });
      }
    });
    await assert.rejects(smoke.assertCardDrawn(page, 0, family.name), /has series/);
  });
});
