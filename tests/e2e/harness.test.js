// What the harness promises the tests on the real host: the program's service
// gets a free port, written into the data root it serves, and a program that
// does not come up fails the start with its last lines. No browser and no
// real program: the program here is a stand-in script.
'use strict';

const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { useFreeServicePort } = require('./lib/env');
const { startHost } = require('./lib/harness');

function tempDir() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'lanvue-harness-'));
}

// Every value of a key, in file order; the program takes the last.
function valuesOf(text, key) {
  return [...text.matchAll(new RegExp(`^${key} = (.*)$`, 'gm'))].map((m) => m[1]);
}

function canListen(port) {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.once('error', () => resolve(false));
    s.listen(port, '127.0.0.1', () => s.close(() => resolve(true)));
  });
}

// A program that writes two lines and ends at once, as one whose port is taken does.
function endingProgram(dir) {
  const file = path.join(dir, 'desk');
  fs.writeFileSync(file, '#!/bin/sh\necho "the first line of the program" >&2\n' +
    'echo "本地服务启动失败: 本地服务端口18080已被占用" >&2\nexit 1\n', { mode: 0o755 });
  return file;
}

describe('the service port of a data root the harness serves', () => {
  test('a free port after the root\'s own lines, replaced at the next start, never written through a link', async () => {
    const cases = [
      { name: 'no client.ini', own: null },
      { name: 'own lines without a last line break', own: '[site]\nofficial_url = https://site.example' },
      { name: 'own port and update check', own: '[server]\nlocal_port = 18080\n[update]\ncheck = on\n' },
      { name: 'linked to the shared root\'s', own: '[server]\nlocal_port = 18080\n', link: true }
    ];
    for (const c of cases) {
      const dir = tempDir();
      try {
        const root = path.join(dir, 'root');
        fs.mkdirSync(root);
        const ini = path.join(root, 'client.ini');
        const shared = path.join(dir, 'shared.ini');
        if (c.own !== null) fs.writeFileSync(c.link ? shared : ini, c.own);
        if (c.link) fs.symlinkSync(shared, ini);

        await useFreeServicePort(root);
        const port = await useFreeServicePort(root);
        const text = fs.readFileSync(ini, 'utf8');
        const own = c.own || '';
        assert.ok(text.startsWith(own), `${c.name}: the root's own lines stay`);
        const added = text.slice(own.length);
        assert.deepEqual(valuesOf(added, 'local_port'), [String(port)], `${c.name}: one port of the harness`);
        assert.equal(valuesOf(text, 'local_port').pop(), String(port), `${c.name}: the harness's port is the last`);
        assert.equal(valuesOf(text, 'check').pop(), 'off', `${c.name}: no update check`);
        assert.ok(await canListen(port), `${c.name}: port ${port} is free`);
        if (c.link) {
          assert.equal(fs.lstatSync(ini).isSymbolicLink(), false, `${c.name}: the root has a file of its own`);
          assert.equal(fs.readFileSync(shared, 'utf8'), c.own, `${c.name}: the linked file stays as it was`);
        }
      } finally {
        fs.rmSync(dir, { recursive: true, force: true });
      }
    }
  });
});

describe('a program that does not come up', () => {
  const skip = process.env.LV_E2E_URL ? 'the host is one already running (LV_E2E_URL)' : false;
  test('fails the start with the program\'s last lines', { skip, timeout: 20000 }, async () => {
    const dir = tempDir();
    const saved = process.env.LV_E2E_DESK;
    process.env.LV_E2E_DESK = endingProgram(dir);
    try {
      await assert.rejects(startHost(undefined, { root: dir }), (e) => {
        assert.match(e.message, /host exited with 1/);
        assert.match(e.message, /the first line of the program\n本地服务启动失败: 本地服务端口18080已被占用/);
        return true;
      });
    } finally {
      if (saved === undefined) delete process.env.LV_E2E_DESK;
      else process.env.LV_E2E_DESK = saved;
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});
