// Browser and host for the page tests.
//
// The host the pages come from is chosen by the environment:
//   LV_E2E_URL=http://127.0.0.1:PORT/   a host that is already running;
//   LV_E2E_DESK=/path/LanvueDesk LV_E2E_ROOT=/path/root
//                                       starts `LanvueDesk --headless` on a free port over that data root;
//   neither                             the fake service of this folder.
// Tests that need to steer the service's answers run only on the fake.
'use strict';

const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { chromium } = require('playwright-core');
const { FakeService } = require('./fake_service');

function findOnPath(names) {
  const dirs = (process.env.PATH || '').split(path.delimiter).filter(Boolean);
  for (const name of names) {
    for (const dir of dirs) {
      const file = path.join(dir, name);
      try {
        fs.accessSync(file, fs.constants.X_OK);
        return file;
      } catch (e) { /* next */ }
    }
  }
  return null;
}

function artifactsDir() {
  const dir = process.env.LV_E2E_ARTIFACTS || path.join(os.tmpdir(), 'lanvue-e2e-artifacts');
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

async function launchBrowser() {
  const executablePath = process.env.LV_E2E_CHROMIUM || findOnPath(['chromium', 'chromium-browser']);
  if (!executablePath) throw new Error('chromium not found on PATH');
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return chromium.launch({ executablePath, args, headless: true });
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

async function waitForPage(url, child, ms) {
  const until = Date.now() + ms;
  let lastError = null;
  while (Date.now() < until) {
    if (child && child.exitCode !== null) throw new Error(`host exited with ${child.exitCode}`);
    try {
      const resp = await fetch(url);
      if (resp.ok) return;
      lastError = new Error(`HTTP ${resp.status}`);
    } catch (e) {
      lastError = e;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`host did not answer at ${url}: ${lastError && lastError.message}`);
}

// The program asks its update server at start-up unless the data root's
// client.ini switches the check off, and no test may send a request off this
// machine. The last occurrence of a key wins, so the switch goes at the end.
function switchOffUpdateCheck(root) {
  const ini = path.join(root, 'client.ini');
  const block = '[update]\ncheck = off\n';
  let text = '';
  try {
    text = fs.readFileSync(ini, 'utf8');
  } catch (e) { /* no settings yet */ }
  if (text.endsWith(block)) return;
  fs.writeFileSync(ini, text + (text && !text.endsWith('\n') ? '\n' : '') + block);
}

// {baseUrl, fake (the FakeService or null), stop()}
async function startHost(fakeOptions) {
  if (process.env.LV_E2E_URL) {
    const baseUrl = process.env.LV_E2E_URL.replace(/\/+$/, '');
    return { baseUrl, fake: null, stop: async () => {} };
  }
  if (process.env.LV_E2E_DESK) {
    const root = process.env.LV_E2E_ROOT;
    if (!root) throw new Error('LV_E2E_DESK needs LV_E2E_ROOT, the data root to serve');
    switchOffUpdateCheck(root);
    const port = await freePort();
    const child = spawn(process.env.LV_E2E_DESK, ['--headless', '--shell-port', String(port), '--data-root', root],
      { stdio: ['ignore', 'ignore', 'pipe'] });
    let log = '';
    child.stderr.on('data', (c) => { log = (log + c.toString()).slice(-4000); });
    const baseUrl = `http://127.0.0.1:${port}`;
    try {
      await waitForPage(baseUrl + '/', child, 30000);
    } catch (e) {
      child.kill('SIGTERM');
      throw new Error(`${e.message}\n${log}`);
    }
    return {
      baseUrl,
      fake: null,
      stop: () => new Promise((resolve) => {
        if (child.exitCode !== null) return resolve();
        child.once('exit', () => resolve());
        child.kill('SIGTERM');
      })
    };
  }
  const fake = await new FakeService(fakeOptions).start();
  return { baseUrl: fake.baseUrl, fake, stop: () => fake.stop() };
}

const usesFake = !process.env.LV_E2E_URL && !process.env.LV_E2E_DESK;

// A fresh page of its own context (own storage), collecting console errors
// and uncaught exceptions.
async function openPage(browser, options = {}) {
  const context = await browser.newContext({ viewport: options.viewport || { width: 1440, height: 900 } });
  const page = await context.newPage();
  const errors = [];
  page.on('console', (msg) => { if (msg.type() === 'error') errors.push(msg.text()); });
  page.on('pageerror', (err) => errors.push(String(err && err.stack ? err.stack : err)));
  return { context, page, errors };
}

// Loads the page and waits until the view library has drawn its tree.
async function openWorkspace(browser, baseUrl, options = {}) {
  const opened = await openPage(browser, options);
  if (options.init) await options.init(opened.page);
  await opened.page.goto(baseUrl + '/' + (options.query || ''));
  await opened.page.waitForSelector('#deck-factor-library input.target-checkbox', { timeout: 20000 });
  return opened;
}

module.exports = { launchBrowser, startHost, openPage, openWorkspace, artifactsDir, usesFake };
