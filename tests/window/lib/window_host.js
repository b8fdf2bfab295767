// The program's own window, driven through WebKitWebDriver.
//
// LV_E2E_DESK names the built program and LV_E2E_ROOT the data root it
// serves, as for the browser tests; the tests run under xvfb-run, so DISPLAY
// is set. Each session starts `LanvueDesk --automation --data-root ROOT` with
// a fresh profile (web storage, caches, crash log) in a temporary folder, so
// every session is a first visit.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { Builder, By } = require('selenium-webdriver');
const { freePort, waitForAnswer, useFreeServicePort, programEnv } = require('../../e2e/lib/env');
const { waitForLibrary } = require('../../e2e/lib/workspace_helpers');

// What a session's browsing context answers to; the program names itself so.
const BROWSER_NAME = 'LanvueDesk';

// A driven window writes the page's console to its standard streams, errors
// as "CONSOLE ERROR …" and uncaught ones as "… CONSOLE JS ERROR …", from the
// first script of the page on. WebKitWebDriver has no log of its own.
const CONSOLE_ERROR = /CONSOLE (JS )?ERROR/;
const CONSOLE_SETTLE_MS = 150;

// A session begins within a few seconds of the program's start. The driver
// itself does not notice a program that ends before it has connected, and
// would wait for it for good.
const SESSION_START_MS = 30000;
const SESSION_WATCH_MS = 100;

// The driver starts the program through a launcher that notes the process
// id in LAUNCHER.pid and then becomes the program (exec keeps the id), so
// that an end of the program, however quick, is seen. Both paths reach it in
// the environment the driver passes on.
function writeLauncher(dir, env) {
  const launcher = path.join(dir, 'launch-program');
  fs.writeFileSync(launcher, '#!/bin/sh\necho $$ > "$LV_WINDOW_PID_FILE"\nexec "$LV_WINDOW_PROGRAM" "$@"\n',
    { mode: 0o755 });
  env.LV_WINDOW_PID_FILE = `${launcher}.pid`;
  return launcher;
}

// The id of the program the launcher started, or null before it started.
function launchedPid(launcher) {
  try {
    const pid = Number(fs.readFileSync(`${launcher}.pid`, 'utf8').trim());
    return pid > 0 ? pid : null;
  } catch (e) { return null; }
}

// Whether the process runs (a zombie has ended and waits for its parent).
function runs(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    // pid (command) state …; the command may hold blanks and brackets.
    const state = stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3);
    return state !== 'Z' && state !== 'X';
  } catch (e) { return false; }
}

// Rejects once the program has ended again, the driver has ended, or no
// session began in time; `done()` stops the watch.
function watchSessionStart(driverProcess, launcher) {
  let timer = null;
  let stopped = false;
  const failed = new Promise((resolve, reject) => {
    const since = Date.now();
    const look = () => {
      if (stopped) return;
      if (driverProcess.exitCode !== null || driverProcess.signalCode !== null) {
        return reject(new Error(`WebKitWebDriver ended (${driverProcess.exitCode ?? driverProcess.signalCode}) before the session began`));
      }
      const pid = launchedPid(launcher);
      if (pid && !runs(pid)) return reject(new Error('the program ended before the session began'));
      if (Date.now() - since > SESSION_START_MS) {
        return reject(new Error(`no session began within ${SESSION_START_MS} ms` +
          (pid ? ' (the program runs but did not connect)' : ' (the driver did not start the program)')));
      }
      timer = setTimeout(look, SESSION_WATCH_MS);
    };
    look();
  });
  return { failed, done: () => { stopped = true; clearTimeout(timer); } };
}

// The few page operations the shared steps use, under the names and with the
// signatures Playwright's Page has, so one step serves both engines.
class WindowPage {
  constructor(driver, consoleErrors) {
    this.driver = driver;
    this.consoleErrors = consoleErrors;
  }

  // Runs fn(arg) in the page and returns its (awaited) result.
  evaluate(fn, arg) {
    return this.driver.executeScript(`return (${fn})(arguments[0]);`, arg === undefined ? null : arg);
  }

  // Waits until fn(arg) is truthy. Only its truth comes back: a DOM node or a
  // chart instance cannot cross the wire.
  async waitForFunction(fn, arg, options = {}) {
    const timeout = options.timeout || 30000;
    const script = `return Promise.resolve((${fn})(arguments[0])).then((v) => !!v, () => false);`;
    await this.driver.wait(() => this.driver.executeScript(script, arg === undefined ? null : arg), timeout,
      `page condition not met within ${timeout} ms: ${String(fn).slice(0, 160)}`);
  }

  goto(url) {
    return this.driver.get(url);
  }

  reload() {
    return this.driver.navigate().refresh();
  }

  url() {
    return this.driver.getCurrentUrl();
  }

  // A real pointer click at the element's centre, as a user makes it.
  async click(selector) {
    await (await this.driver.findElement(By.css(selector))).click();
  }

  async isVisible(selector) {
    const found = await this.driver.findElements(By.css(selector));
    return found.length > 0 && found[0].isDisplayed();
  }

  textContent(selector) {
    return this.evaluate((s) => {
      const el = document.querySelector(s);
      return el ? el.textContent : null;
    }, selector);
  }

  async screenshot(options) {
    const png = Buffer.from(await this.driver.takeScreenshot(), 'base64');
    if (options && options.path) fs.writeFileSync(options.path, png);
    return png;
  }

  // The page's console errors and uncaught errors since the last call (or
  // the session's start). The window writes them to its standard error,
  // which reaches us through a pipe, so the last lines get a moment to arrive.
  async takeErrors() {
    await new Promise((r) => setTimeout(r, CONSOLE_SETTLE_MS));
    return this.consoleErrors.splice(0);
  }
}

// Starts the driver and a session in a new program window; options.root
// serves another data root than LV_E2E_ROOT (a test's own copy).
// {page, log() (the driver's and the program's standard error), stop()}
async function startWindow(options = {}) {
  const desk = process.env.LV_E2E_DESK;
  const root = options.root || process.env.LV_E2E_ROOT;
  if (!desk || !root) throw new Error('the window tests need LV_E2E_DESK and LV_E2E_ROOT');
  if (!process.env.DISPLAY) throw new Error('the window tests need a display: run them under xvfb-run');
  await useFreeServicePort(root);

  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'lanvue-window-'));
  // The driver starts the program, which inherits this environment.
  const env = {
    ...programEnv(),
    XDG_DATA_HOME: path.join(profile, 'data'),
    XDG_CACHE_HOME: path.join(profile, 'cache'),
    XDG_CONFIG_HOME: path.join(profile, 'config'),
    APPDATA: path.join(profile, 'appdata'),
    LV_WINDOW_PROGRAM: desk
  };
  const launcher = writeLauncher(profile, env);
  const port = await freePort();
  const child = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  let partial = '';
  const consoleErrors = [];
  child.stderr.on('data', (c) => {
    const text = c.toString();
    log = (log + text).slice(-8000);
    const lines = (partial + text).split('\n');
    partial = lines.pop();
    for (const line of lines) if (CONSOLE_ERROR.test(line)) consoleErrors.push(line);
  });
  const spawned = new Promise((resolve, reject) => {
    child.once('spawn', resolve);
    child.once('error', (e) => reject(new Error(`WebKitWebDriver cannot start (package webkit2gtk-driver): ${e.message}`)));
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const server = `http://127.0.0.1:${port}`;

  let driver = null;
  const running = () => child.exitCode === null && child.signalCode === null;
  // Should this process end without stop(), the driver must not outlive it.
  const killOnExit = () => { if (running()) child.kill('SIGKILL'); };
  process.once('exit', killOnExit);
  const stop = async () => {
    // Ending the session closes the window, and the program with it.
    if (driver) await driver.quit().catch(() => {});
    driver = null;
    if (running()) {
      child.kill('SIGTERM');
      const late = setTimeout(() => child.kill('SIGKILL'), 5000);
      await exited;
      clearTimeout(late);
    }
    process.removeListener('exit', killOnExit);
    fs.rmSync(profile, { recursive: true, force: true });
  };
  try {
    await spawned;
    await waitForAnswer(server + '/status', child, 10000, 'WebKitWebDriver');
    const session = new Builder()
      .usingServer(server)
      .withCapabilities({
        browserName: BROWSER_NAME,
        'webkitgtk:browserOptions': { binary: launcher, args: ['--automation', '--data-root', root] }
      })
      .build();
    // Once the watch has failed, stop() ends the driver and this request with it.
    session.catch(() => {});
    const watch = watchSessionStart(child, launcher);
    try {
      driver = await Promise.race([session, watch.failed]);
    } finally {
      watch.done();
    }
    await driver.manage().setTimeouts({ script: 60000, pageLoad: 30000 });
    // The program opens its page by itself, and the session begins once that
    // page has fired its load event, which may be before its sign-in has
    // answered. A test that loads the page again then cuts the sign-in short;
    // the page, still running while it is left, sends it once more, and the
    // engine refuses a request of a page being left with a console error
    // ("Fetch API cannot load lanvue://app/api/v1/auth/guest due to access
    // control checks"). The page draws its library only once its sign-in has
    // answered, so the window is handed over then. The whitelist filter's
    // mark on the library is no such sign: the filter sets it on an answer of
    // its own, asked for 800 ms after the content loaded, sign-in or not.
    await waitForLibrary(new WindowPage(driver, []));
  } catch (e) {
    // A program that runs without a session would outlive the driver.
    const pid = launchedPid(launcher);
    if (pid && runs(pid)) process.kill(pid, 'SIGKILL');
    await stop();
    throw new Error(`${e.message}\n${log}`);
  }
  return { page: new WindowPage(driver, consoleErrors), log: () => log, stop };
}

module.exports = { startWindow, WindowPage };
