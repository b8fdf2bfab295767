// The window harness with a program that does not come up: the driver alone
// would wait for it for good, so the harness must end the start itself and
// say why. The program here is a stand-in script over a root of the test's own.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startWindow } = require('./lib/window_host');

test('a program that ends before its session fails the start with its last lines', { timeout: 20000 }, async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lanvue-window-host-'));
  const program = path.join(dir, 'desk');
  fs.writeFileSync(program, '#!/bin/sh\necho "the first line of the program" >&2\n' +
    'echo "本地服务启动失败: 本地服务端口18080已被占用" >&2\nexit 1\n', { mode: 0o755 });
  const saved = { desk: process.env.LV_E2E_DESK, root: process.env.LV_E2E_ROOT };
  process.env.LV_E2E_DESK = program;
  process.env.LV_E2E_ROOT = dir;
  try {
    await assert.rejects(startWindow(), (e) => {
      assert.match(e.message, /the program ended before the session began/);
      assert.match(e.message, /the first line of the program\n本地服务启动失败: 本地服务端口18080已被占用/);
      return true;
    });
  } finally {
    for (const [name, value] of [['LV_E2E_DESK', saved.desk], ['LV_E2E_ROOT', saved.root]]) {
      if (value === undefined) delete process.env[name];
      else process.env[name] = value;
    }
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

// The program opens its page by itself; a test that loaded it again while
// that page was still signing in would see the page's retry of the sign-in
// refused as a console error. So a window comes with its first page started:
// signed in and its library drawn, with nothing for a test to wait for.
test('a window is handed over once the page the program opened has signed in and drawn its library', { timeout: 60000 }, async () => {
  const win = await startWindow();
  try {
    const started = await win.page.evaluate(() => ({
      url: location.href,
      signedIn: (localStorage.getItem('ovn_token') || '').startsWith('local-guest-'),
      boxes: document.querySelectorAll('#deck-factor-library input.target-checkbox').length
    }));
    assert.equal(started.url, 'lanvue://app/');
    assert.equal(started.signedIn, true);
    assert.ok(started.boxes > 0, `library boxes: ${started.boxes}`);
    assert.deepEqual(await win.page.takeErrors(), []);
  } finally {
    await win.stop();
  }
});
