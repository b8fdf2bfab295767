// A page script kept as numbered parts in web/js/<name>/ reaches the browser
// as one file, js/<name>.js, whose bytes are the parts joined in name order:
// the same on the program's host as on the fake, so a view tested on one is
// the view shipped by the other.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startHost } = require('./lib/harness');
const { WEB_ROOT, joinedScript, scriptParts } = require('./lib/web_sources');

let host;

before(async () => { host = await startHost(); });
after(async () => { if (host) await host.stop(); });

const joinedNames = fs.readdirSync(path.join(WEB_ROOT, 'js'), { withFileTypes: true })
  .filter((e) => e.isDirectory() && scriptParts(e.name)).map((e) => e.name);

test('every script kept as parts is served as its parts joined in name order', { timeout: 30000 }, async () => {
  for (const name of joinedNames) {
    const resp = await fetch(`${host.baseUrl}/js/${name}.js`);
    assert.equal(resp.status, 200, name);
    const served = Buffer.from(await resp.arrayBuffer());
    assert.ok(served.equals(joinedScript(`/js/${name}.js`)), `${name}.js differs from its joined parts`);
  }
});
