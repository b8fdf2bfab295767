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
const steps = require('../e2e/lib/workspace_helpers');
const smoke = require('../e2e/lib/view_smoke');

const TIMEOUT = { timeout: 60000 };
const HOME = 'lanvue://app/';

let win;
let page;

before(async () => {
  win = await startWindow();
  page = win.page;
  await page.driver.manage().window().setRect({ x: 0, y: 0, ...smoke.SMOKE_SIZE });
});

after(async () => {
  if (win) await win.stop();
});

describe('the window', () => {
  test('loads the page with the token, answers through the bound object and closes the disclaimer', TIMEOUT, async () => {
    await page.goto(HOME);
    assert.equal(await page.url(), HOME);
    await steps.waitForLibrary(page);
    await steps.assertSignedIn(page);
    const bound = await page.evaluate(async () => {
      const app = window.go && window.go.main && window.go.main.App;
      return app ? typeof (await app.X6946a209()) : 'missing';
    });
    assert.equal(bound, 'string');
    await steps.closeDisclaimer(page);
    assert.deepEqual(await page.takeErrors(), []);
  });

  for (const family of smoke.FAMILIES) {
    test(`draws every card of the ${family.name} family`, TIMEOUT, async (t) => {
      const reason = await smoke.skipReason(page, family);
      if (reason) return t.skip(reason);
      await smoke.smokeFamily(page, family, path.join(artifactsDir(), `window-${family.name}.png`));
      assert.deepEqual(await page.takeErrors(), []);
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

  test('an uncaught error in the page is seen', TIMEOUT, async () => {
    await page.takeErrors();
    await page.evaluate(() => { setTimeout(() => { throw new Error('window smoke probe'); }, 0); });
    const errors = await page.takeErrors();
    assert.equal(errors.length, 1, errors.join('\n'));
    assert.match(errors[0], /window smoke probe/);
  });
});
