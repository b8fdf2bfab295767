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

// Polls url until it answers with a success status, failing early when the
// child process that should answer it has ended. `what` names it in errors.
async function waitForAnswer(url, child, ms, what) {
  const until = Date.now() + ms;
  let lastError = null;
  while (Date.now() < until) {
    if (child && child.exitCode !== null) throw new Error(`${what} exited with ${child.exitCode}`);
    try {
      const resp = await fetch(url);
      if (resp.ok) return;
      lastError = new Error(`HTTP ${resp.status}`);
    } catch (e) {
      lastError = e;
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`${what} did not answer at ${url}: ${lastError && lastError.message}`);
}

// The settings a harness gives a data root before each start of the program
// there: its service on a free port the harness picked (the default 18080 may
// be held by anything else on the machine) and no update check (the program
// asks its update server at start-up unless client.ini switches that off, and
// no test may send a request off this machine). They go at the end, where the
// last occurrence of a key wins, behind a mark that lets the next start
// replace them rather than pile them up; the root's own lines before the mark
// stay. The file is replaced, not written through: a test's own root may link
// the shared root's client.ini. Answers the service port.
const HARNESS_MARK = '; set by the test harness at each start: a free service port, no update check\n';

async function useFreeServicePort(root) {
  const servicePort = await freePort();
  const ini = path.join(root, 'client.ini');
  let text = '';
  try {
    text = fs.readFileSync(ini, 'utf8');
  } catch (e) { /* no settings yet */ }
  const mark = text.indexOf(HARNESS_MARK);
  if (mark >= 0) text = text.slice(0, mark);
  else if (text && !text.endsWith('\n')) text += '\n';
  const tmp = `${ini}.${process.pid}.tmp`;
  fs.writeFileSync(tmp, `${text}${HARNESS_MARK}[server]\nlocal_port = ${servicePort}\n[update]\ncheck = off\n`);
  fs.renameSync(tmp, ini);
  return servicePort;
}

// The environment the program runs in. Every import it makes ends by starting
// the fund-data synchronisation, which asks the market-data services, and no
// test may send a request off this machine: the synchronisation is switched
// off, or pointed at the loopback fakes whose address `fundDataBase` gives.
function programEnv(fundDataBase) {
  const env = { ...process.env };
  delete env.LANVUE_FUNDDATA_BASE;
  delete env.QUANT_TEST_DISABLE_FUNDSYNC;
  if (fundDataBase) env.LANVUE_FUNDDATA_BASE = fundDataBase;
  else env.QUANT_TEST_DISABLE_FUNDSYNC = '1';
  return env;
}

module.exports = { artifactsDir, freePort, waitForAnswer, useFreeServicePort, programEnv };
