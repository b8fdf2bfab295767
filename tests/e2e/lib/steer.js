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

// Moves the page's held clock by `ms` and waits until the fake has seen
// `want` requests of the steered route in all. A real pause first lets the
// page take the last answer and set its next timer; on a loaded machine 30 ms
// was seen to be too short, and a timer set after the clock moved waits a
// whole period more.
async function advanceTo(page, steered, want, ms) {
  await settle();
  await page.clock.runFor(ms);
  await until(() => steered.count >= want, `request ${want}`);
}

// A short real pause: enough for a request that was going to be sent to
// arrive, used to show that none was.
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
async function openHeld(suite, options = {}) {
  const opened = await openPage(suite.browser);
  const { page } = opened;
  await page.addInitScript(() => localStorage.setItem('ovn_declaration_seen', '1'));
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

module.exports = { DROP, steer, until, advanceTo, settle, fakeSuite, openHeld };
