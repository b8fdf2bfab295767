// Browser and host for the page tests.
//
// The host the pages come from is chosen by the environment:
//   LV_E2E_URL=http://127.0.0.1:PORT/   a host that is already running;
//   LV_E2E_DESK=/path/LanvueDesk LV_E2E_ROOT=/path/root
//                                       starts `LanvueDesk --headless` over that data root, its page
//                                       host and its service each on a free port;
//   neither                             the fake service of this folder.
// Tests that need to steer the service's answers run only on the fake.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { chromium } = require('playwright-core');
const { FakeService } = require('./fake_service');
const { artifactsDir, freePort, waitForAnswer, useFreeServicePort, programEnv } = require('./env');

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

async function launchBrowser() {
  const executablePath = process.env.LV_E2E_CHROMIUM || findOnPath(['chromium', 'chromium-browser']);
  if (!executablePath) throw new Error('chromium not found on PATH');
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return chromium.launch({ executablePath, args, headless: true });
}

// {baseUrl, fake (the FakeService or null), stop()}. hostOptions.root serves
// another data root than LV_E2E_ROOT (a test's own copy) on the real host;
// hostOptions.fundDataBase points its fund-data synchronisation at loopback
// fakes (off without it).
async function startHost(fakeOptions, hostOptions = {}) {
  if (process.env.LV_E2E_URL) {
    const baseUrl = process.env.LV_E2E_URL.replace(/\/+$/, '');
    return { baseUrl, fake: null, stop: async () => {} };
  }
  if (process.env.LV_E2E_DESK) {
    const root = hostOptions.root || process.env.LV_E2E_ROOT;
    if (!root) throw new Error('LV_E2E_DESK needs LV_E2E_ROOT, the data root to serve');
    await useFreeServicePort(root);
    const port = await freePort();
    const child = spawn(process.env.LV_E2E_DESK, ['--headless', '--shell-port', String(port), '--data-root', root],
      { stdio: ['ignore', 'ignore', 'pipe'], env: programEnv(hostOptions.fundDataBase) });
    let log = '';
    child.stderr.on('data', (c) => { log = (log + c.toString()).slice(-4000); });
    const baseUrl = `http://127.0.0.1:${port}`;
    try {
      await waitForAnswer(baseUrl + '/', child, 30000, 'host');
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
// and uncaught exceptions. A failed load names the address it failed on.
async function openPage(browser, options = {}) {
  const context = await browser.newContext({ viewport: options.viewport || { width: 1440, height: 900 } });
  const page = await context.newPage();
  const errors = [];
  page.on('console', (msg) => {
    if (msg.type() !== 'error') return;
    const text = msg.text();
    const url = msg.location() && msg.location().url;
    errors.push(text.startsWith('Failed to load resource') && url ? `${text} ${url}` : text);
  });
  page.on('pageerror', (err) => errors.push(String(err && err.stack ? err.stack : err)));
  return { context, page, errors };
}

// Loads the page and waits until the view library has drawn its tree and the
// operations panel has started and cut the library to the whitelists.
async function openWorkspace(browser, baseUrl, options = {}) {
  const opened = await openPage(browser, options);
  if (options.init) await options.init(opened.page);
  await opened.page.goto(baseUrl + '/' + (options.query || ''));
  await opened.page.waitForSelector('#deck-factor-library input.target-checkbox', { timeout: 20000 });
  await opened.page.waitForSelector('#deck-factor-library[data-whitelist-filter]', { state: 'attached', timeout: 20000 });
  return opened;
}

// The errors but the 404s of tables the host lacks: a view or panel counts a
// missing table as an empty one, while the browser still reports the load.
function withoutMissingTables(errors) {
  return errors.filter((e) => !/status of 404 .*\/api\/v1\/data\/raw_csv\?file=/.test(e));
}

module.exports = { launchBrowser, startHost, openPage, openWorkspace, artifactsDir, usesFake, withoutMissingTables };
