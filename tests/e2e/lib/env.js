// Small helpers of the test environment that need no browser, shared by the
// Playwright tests and the window tests (tests/window).
'use strict';

const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

// The folder for screenshots and other evidence of a run.
function artifactsDir() {
  const dir = process.env.LV_E2E_ARTIFACTS || path.join(os.tmpdir(), 'lanvue-e2e-artifacts');
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

module.exports = { artifactsDir, freePort };
