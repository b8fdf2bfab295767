// Scripted answers of the fake service for the tests that steer a job, and
// the waits that go with a page whose clock the test holds.
'use strict';

const { openPage } = require('./harness');
const { hostSuite } = require('./suite');

const DROP = Symbol('drop');

function send(res, envelope) {
  res.writeHead(200, { 'Content-Type': 'application/json; charset=utf-8', 'Cache-Control': 'no-store' });
  res.end(JSON.stringify(envelope) + '\n');
}

// Answers `route` with the entries of `answers` in turn, the last one again
// and again. An entry is the `data` of a success envelope, { envelope } for a
// whole envelope, DROP for a failed request, or a
// function (url, body, n) returning one of these.
function steer(fake, route, answers) {
  const state = { count: 0, answers: answers.slice() };
  fake.override(route, (req, res, url, body) => {
    const i = Math.min(state.count, state.answers.length - 1);
    state.count += 1;
    let entry = state.answers[i];
    if (typeof entry === 'function') entry = entry(url, body, state.count);
    if (entry === DROP) {
      // Not a cut connection: the browser silently sends a GET again when a
      // kept-alive connection closes without an answer, which would throw the
      // test's count of requests off. A reply that is no JSON fails the
      // page's request just the same.
      res.writeHead(502, { 'Content-Type': 'text/plain' });
      res.end('bad gateway');
      return true;
    }
    if (entry && entry.envelope) send(res, entry.envelope);
    else send(res, { code: 0, data: entry, message: 'success' });
    return true;
  });
  return {
    get count() { return state.count; },
    // Replaces the script; answering goes on from its first entry.
    set(next) {
      state.answers = next.slice();
      state.count = 0;
    }
  };
}

// Polls `cond` in real time until it holds.
async function until(cond, what, ms = 10000) {
  const end = Date.now() + ms;
  for (;;) {
    if (await cond()) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 15));
  }
}

// Runs in the page before its own scripts: counts the requests whose answers
// the page has not yet taken. A request is open from the call of fetch until
// its body has been read or its reading has failed; a request whose body the
// page does not read (a status it refuses) closes at the end of the task in
// which its answer came. The handlers the page hangs on an answer run in the
// same turn as the read's end, so once none is open the page has done with
// every answer what it does at once: drawn its texts and set its next timers.
function countOpenRequests() {
  const realFetch = window.fetch;
  let open = 0;
  Object.defineProperty(window, '__lvOpenRequests', { get: () => open });
  // A message, not setTimeout: the page's timers belong to the held clock.
  const afterThisTask = (fn) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = fn;
    channel.port2.postMessage(null);
  };
  window.fetch = function (...args) {
    open += 1;
    let closed = false;
    const close = () => {
      if (!closed) {
        closed = true;
        open -= 1;
      }
    };
    return realFetch.apply(window, args).then((resp) => {
      let reading = false;
      for (const name of ['json', 'text', 'arrayBuffer', 'blob', 'formData']) {
        const read = resp[name];
        resp[name] = function () {
          reading = true;
          return read.call(this).finally(close);
        };
      }
      afterThisTask(() => { if (!reading) close(); });
      return resp;
    }, (err) => {
      close();
      throw err;
    });
  };
}

// Waits in real time until the page has no open request: every request it
// has sent has been counted by the fake and its answer taken. Looked at every
// 5 ms rather than every frame: a long run of steps waits here twice a step.
async function quiet(page, ms = 10000) {
  try {
    await page.waitForFunction(() => window.__lvOpenRequests === 0, null, { timeout: ms, polling: 5 });
  } catch (err) {
    const open = await page.evaluate(() => window.__lvOpenRequests).catch(() => undefined);
    if (open === undefined) throw new Error('the page counts no requests: open it with openHeld');
    throw new Error(`timed out waiting for the page's ${open} open request(s) to be answered`);
  }
}

// Moves the page's held clock by `ms`, only once the page has taken every
// answer it was sent (or a timer it sets after the clock moved would fall
// due a whole period late), and waits until it has taken the answers to what
// the step made it send. Afterwards the fake's counts are final: a request
// the step did not make the page send was not sent.
async function advance(page, ms) {
  await quiet(page);
  await page.clock.runFor(ms);
  await quiet(page);
}

// Moves the held clock by `ms` as `advance` does and checks that the fake has
// seen `want` requests of the steered route in all.
async function advanceTo(page, steered, want, ms) {
  await advance(page, ms);
  await until(() => steered.count >= want, `request ${want}`);
}

// A short real pause, to show that something the held clock does not rule
// (an image's error event, a request of a page whose clock runs) did not
// happen. On a held page `advance` and `quiet` show that a request was not
// sent, without a guess at how long it could take.
function settle(ms = 150) {
  return new Promise((r) => setTimeout(r, ms));
}

// The fake service and a browser for a test file that steers it; on the
// real host the suite has neither (its tests skip).
function fakeSuite() {
  return hostSuite({ fakeOnly: true });
}

// The page with its clock held: timers run only when the test moves it. The
// operations panel starts 800 ms after the document, so that much is run at
// once, and the page is handed over once the panel has cut the library to
// its whitelists. Charts draw only on a running clock: `free` leaves it be.
// The page counts its open requests for `quiet` either way.
async function openHeld(suite, options = {}) {
  const opened = await openPage(suite.browser);
  const { page } = opened;
  await page.addInitScript(() => localStorage.setItem('ovn_declaration_seen', '1'));
  await page.addInitScript(countOpenRequests);
  if (options.init) await options.init(page);
  if (!options.free) {
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 1000);
  }
  await page.goto(suite.host.baseUrl + '/');
  await page.waitForSelector('#deck-factor-library input.target-checkbox', { timeout: 20000 });
  if (!options.free) await page.clock.runFor(800);
  await page.waitForSelector('#pro-download-btn');
  await page.waitForSelector('#deck-factor-library[data-whitelist-filter]', { state: 'attached' });
  return opened;
}

module.exports = { DROP, steer, until, quiet, advance, advanceTo, settle, fakeSuite, openHeld };
