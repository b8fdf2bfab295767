// The update test build of the program, installed in a folder of its own,
// and the fake update server offering it one signed release: the pair the
// page's update flow is tested against. The program serves its own empty data
// root (its folder) on a service port of its own, and its update folder lies
// in the test's folder, so nothing of the shared market or the user's files
// is touched.
//
// Needs LV_E2E_UPDATE_DESK (LanvueDesk_update_test), LV_E2E_FAKE_UPDATE
// (fake_update_release) and LV_E2E_UPDATE_ANCHORS (the folder of the trust
// anchors the build made for that pair); CTest sets them for the real-host run.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { spawn } = require('node:child_process');
const { freePort, waitForAnswer } = require('./env');

const updateEnv = {
  program: process.env.LV_E2E_UPDATE_DESK,
  fake: process.env.LV_E2E_FAKE_UPDATE,
  anchors: process.env.LV_E2E_UPDATE_ANCHORS
};
const haveUpdatePair = !!(updateEnv.program && updateEnv.fake && updateEnv.anchors);

// The fake server as a child: {baseUrl, command(line) -> answer, count(path), release(), stop()}.
async function startFakeRelease(release, marker) {
  const args = ['--anchors', updateEnv.anchors, '--version', release.version, '--marker', marker];
  if (release.note !== undefined) args.push('--note', release.note);
  if (release.force) args.push('--force');
  if (release.hold) args.push('--hold');
  if (release.pad) args.push('--pad', String(release.pad));
  const child = spawn(updateEnv.fake, args, { stdio: ['pipe', 'pipe', 'pipe'] });
  let err = '';
  child.stderr.on('data', (c) => { err += c.toString(); });
  const lines = readline.createInterface({ input: child.stdout });
  const waiting = [];
  const early = [];
  lines.on('line', (line) => {
    const next = waiting.shift();
    if (next) next.resolve(line);
    else early.push(line);
  });
  const ended = () => new Error(`fake update server ended: ${err}`);
  child.once('exit', () => { while (waiting.length) waiting.shift().reject(ended()); });
  const nextLine = () => new Promise((resolve, reject) => {
    if (early.length) return resolve(early.shift());
    if (child.exitCode !== null) return reject(ended());
    waiting.push({ resolve, reject });
  });
  const baseUrl = await nextLine();
  if (!/^https:\/\/127\.0\.0\.1:\d+$/.test(baseUrl)) throw new Error(`fake update server said ${baseUrl}: ${err}`);
  const command = async (line) => {
    child.stdin.write(line + '\n');
    return nextLine();
  };
  return {
    baseUrl,
    command,
    count: async (p) => Number(await command(`count ${p}`)),
    release: () => command('release'),
    stop: () => new Promise((resolve) => {
      if (child.exitCode !== null) return resolve();
      child.once('exit', () => resolve());
      child.stdin.end();
    })
  };
}

// Ends every program running from `folder`. The install scripts start a
// program in the installed one's place (the new version, or the old one
// again after a failed install) that is no child of the test: without this a
// test whose install failed would leave a program running for good.
function endProgramsIn(folder) {
  for (const pid of fs.readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    let exe;
    try {
      exe = fs.readlinkSync(`/proc/${pid}/exe`);
    } catch {
      continue;  // gone, or not ours to look at
    }
    if (!exe.startsWith(folder + path.sep)) continue;
    try {
      process.kill(Number(pid), 'SIGTERM');
    } catch {
      // ended meanwhile
    }
  }
}

// Installs the program, starts the fake with `release` ({version, note,
// force, hold, pad}) and the program's headless host against it.
// {baseUrl, server, dir, program, marker, updateDir, exited(), stop()}.
// `relaunch` is how an update starts the program again: its data root and
// the options of this start.
async function startUpdateHost(release) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lanvue-update-e2e-'));
  const install = path.join(dir, 'install');
  fs.mkdirSync(install, { recursive: true });
  const program = path.join(install, 'LanvueDesk');
  fs.copyFileSync(updateEnv.program, program);
  fs.chmodSync(program, 0o755);
  const marker = path.join(dir, 'started_by_update');
  const server = await startFakeRelease(release, marker);
  const servicePort = await freePort();
  fs.writeFileSync(path.join(install, 'client.ini'),
    `[server]\nlocal_port = ${servicePort}\n[update]\nserver_url = ${server.baseUrl}\n`);
  const port = await freePort();
  const env = {
    ...process.env,
    APPDATA: path.join(dir, 'appdata'),
    XDG_DATA_HOME: path.join(dir, 'xdg-data'),
    XDG_CACHE_HOME: path.join(dir, 'xdg-cache')
  };
  const launch = () => spawn(program, ['--headless', '--shell-port', String(port)], { cwd: dir, env, stdio: ['ignore', 'ignore', 'pipe'] });
  const child = launch();
  let log = '';
  child.stderr.on('data', (c) => { log = (log + c.toString()).slice(-4000); });
  const exit = new Promise((resolve) => child.once('exit', (code) => resolve(code)));
  const baseUrl = `http://127.0.0.1:${port}`;
  try {
    await waitForAnswer(baseUrl + '/', child, 30000, 'update host');
  } catch (e) {
    child.kill('SIGTERM');
    await server.stop();
    throw new Error(`${e.message}\n${log}`);
  }
  return {
    baseUrl,
    server,
    dir,
    program,
    relaunch: `--data-root ${install} --headless --shell-port ${port}`,
    marker,
    updateDir: path.join(dir, 'appdata', 'LanvueDesk', 'update'),
    log: () => log,
    // Resolves with the exit code once the program has ended.
    exited: () => exit,
    // Starts the installed program once more (after the first has ended);
    // resolves with its exit code, or null when it is still running after ms.
    startAgain: (ms) => new Promise((resolve) => {
      const again = launch();
      const timer = setTimeout(() => { again.kill('SIGTERM'); resolve(null); }, ms);
      again.once('exit', (code) => { clearTimeout(timer); resolve(code); });
    }),
    // Ends the program as a user closing it would.
    terminate: async () => {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      return exit;
    },
    stop: async () => {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        await exit;
      }
      await server.stop();
      endProgramsIn(install);
      fs.rmSync(dir, { recursive: true, force: true });
    }
  };
}

module.exports = { haveUpdatePair, startUpdateHost };
