// The page shell in a real browser against the fake service, whose answers
// these tests steer: the token wrapper, JSON requests and their failures,
// toasts and alerts, the disclaimer, the watermark and the request caches.
'use strict';

const { describe, test, before, after, beforeEach, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const { launchBrowser, openPage, usesFake } = require('./lib/harness');
const { FakeService } = require('./lib/fake_service');
const { assertPageFace } = require('./lib/layout_checks');

const opts = { timeout: 60000, skip: usesFake ? false : 'needs the fake service' };

let browser;
let fake;

before(async () => {
  if (!usesFake) return;
  fake = await new FakeService().start();
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (fake) await fake.stop();
});

beforeEach(() => {
  if (fake) fake.requests.length = 0;
});

afterEach(() => {
  if (fake) fake.clearOverrides();
});

function reply(res, status, body) {
  res.writeHead(status, { 'Content-Type': 'application/json' });
  res.end(typeof body === 'string' ? body : JSON.stringify(body));
}

// The main page after its guest session, the disclaimer already seen.
async function shellPage(options = {}) {
  const opened = await openPage(browser, options);
  if (!options.firstVisit) await opened.page.addInitScript(() => localStorage.setItem('ovn_declaration_seen', '1'));
  if (options.before) await options.before(opened.page);
  await opened.page.goto((options.base || fake.baseUrl) + '/' + (options.query || ''));
  if (!options.noWait) await opened.page.waitForFunction(() => !!localStorage.getItem('ovn_token'));
  return opened;
}

describe('access token', () => {
  test('the wrapper adds the token to the page\'s own route base only, keeping the caller\'s headers', opts, async () => {
    const { context, page } = await shellPage();
    try {
      // Another site, and whatever else listens on the port the service once had.
      const outside = [];
      for (const origin of ['http://other.invalid', 'http://127.0.0.1:18080', 'http://localhost:18080']) {
        await page.route(origin + '/**', (route) => {
          outside.push({ url: route.request().url(), headers: route.request().headers() });
          route.fulfill({ status: 200, headers: { 'Access-Control-Allow-Origin': '*', 'Access-Control-Allow-Headers': '*' }, body: '{}' });
        });
      }
      const cases = [
        { name: 'no options', call: "fetch('/api/v1/probe/a')", path: '/api/v1/probe/a', want: {} },
        { name: 'header list', call: "fetch('/api/v1/probe/b', { headers: new Headers({ 'X-Probe': 'one' }) })",
          path: '/api/v1/probe/b', want: { 'x-probe': 'one' } },
        { name: 'plain record', call: "fetch('/api/v1/probe/c', { method: 'POST', body: '{}', headers: { 'X-Probe': 'two' } })",
          path: '/api/v1/probe/c', want: { 'x-probe': 'two' } },
        { name: 'absolute address of this host', call: "fetch(location.origin + '/api/v1/probe/d')", path: '/api/v1/probe/d', want: {} }
      ];
      for (const c of cases) {
        await page.evaluate((call) => eval(call).then((r) => r.status), c.call);
        const seen = fake.seen(c.path);
        assert.equal(seen.length, 1, c.name);
        assert.equal(seen[0].headers['x-zq-auth'], fake.token, c.name);
        for (const [k, v] of Object.entries(c.want)) assert.equal(seen[0].headers[k], v, `${c.name}: ${k}`);
        assert.equal(seen[0].headers['x-probe'], c.want['x-probe'], `${c.name}: no stray headers`);
      }

      // This host, but outside the route base: a path beside it and one that
      // only looks like it.
      for (const p of ['/probe/beside', '/api/v1x/probe', '/api/v1/../x/probe']) {
        await page.evaluate((target) => fetch(target).then((r) => r.status), p);
      }
      for (const p of ['/probe/beside', '/api/v1x/probe', '/api/x/probe']) {
        const seen = fake.seen(p);
        assert.equal(seen.length, 1, p);
        assert.equal(seen[0].headers['x-zq-auth'], undefined, `no token to ${p}`);
      }

      await page.evaluate(() => fetch('http://other.invalid/x', { headers: { 'X-Probe': 'three' } }).then((r) => r.status));
      await page.evaluate(() => fetch('http://127.0.0.1:18080/api/v1/export/snapshot', { method: 'POST', body: '{}' }).then((r) => r.status));
      await page.evaluate(() => fetch('http://localhost:18080/api/v1/export/snapshot', { headers: { 'X-Probe': 'four' } }).then((r) => r.status));
      const sent = outside.filter((o) => o.url.endsWith('/x') || o.url.endsWith('/export/snapshot'));
      assert.deepEqual(sent.map((o) => o.url), [
        'http://other.invalid/x',
        'http://127.0.0.1:18080/api/v1/export/snapshot',
        'http://localhost:18080/api/v1/export/snapshot'
      ]);
      for (const o of sent) assert.equal(o.headers['x-zq-auth'], undefined, `no token to ${o.url}`);
      assert.equal(sent[0].headers['x-probe'], 'three');
      assert.equal(sent[2].headers['x-probe'], 'four');
    } finally {
      await context.close();
    }
  });

  test('the route base from the address is taken only as a path on this host', opts, async () => {
    const cases = [
      ['', '/api/v1'],
      ['?api=/alt/v2', '/alt/v2'],
      ['?api=//evil.invalid/api', '/api/v1'],
      ['?api=/%5Cevil.invalid/api', '/api/v1'],
      ['?api=https://evil.invalid/api', '/api/v1'],
      ['?api=', '/api/v1']
    ];
    for (const [query, want] of cases) {
      const { context, page } = await shellPage({ query, noWait: true });
      try {
        await page.waitForFunction(() => typeof window.API_BASE === 'string');
        assert.deepEqual(await page.evaluate(() => [window.OVN_API_BASE, window.API_BASE]), [want, want], query);
      } finally {
        await context.close();
      }
    }
  });

  test('a route base from the address is the one that gets the token', opts, async () => {
    const { context, page } = await shellPage({ query: '?api=/alt/v2', noWait: true });
    try {
      await page.evaluate(() => Promise.all([fetch('/alt/v2/probe'), fetch('/api/v1/probe/default')]));
      assert.equal(fake.seen('/alt/v2/probe')[0].headers['x-zq-auth'], fake.token);
      assert.equal(fake.seen('/api/v1/probe/default')[0].headers['x-zq-auth'], undefined);
    } finally {
      await context.close();
    }
  });

  test('a page served without the token installs no wrapper and gives up after two reloads', opts, async () => {
    const bare = await new FakeService({ injectToken: false, token: fake.token }).start();
    const { context, page } = await shellPage({ base: bare.baseUrl, noWait: true });
    try {
      await page.waitForFunction(() => document.getElementById('main-page').style.display === 'none'
        && sessionStorage.getItem('ovn_401_reload') === null, null, { timeout: 20000 });
      // Long enough for a further reload to have started, had one been asked for.
      await page.evaluate(() => new Promise((r) => setTimeout(r, 500)));
      const loads = bare.requests.filter((r) => r.path === '/').length;
      assert.equal(loads, 3, 'the first load and two reloads');
      const guests = bare.seen('/api/v1/auth/guest');
      assert.ok(guests.length >= 3);
      assert.ok(guests.every((g) => g.headers['x-zq-auth'] === undefined));
      assert.equal(await page.evaluate(() => window.OVN_AUTH_TOKEN), '__OVN_AUTH_TOKEN__');
    } finally {
      await context.close();
      await bare.stop();
    }
  });
});

describe('apiRequest', () => {
  test('answers with data and turns a non-zero code into the envelope\'s message', opts, async () => {
    const answers = {
      '/api/v1/probe/data': [200, { code: 0, message: 'success', data: { n: 1 } }],
      '/api/v1/probe/nodata': [200, { code: 0, message: 'success' }],
      '/api/v1/probe/refused': [400, { code: 400, message: '参数错误' }],
      '/api/v1/probe/bare': [200, { code: 3 }],
      '/api/v1/probe/text': [200, 'not json']
    };
    for (const [p, [status, body]] of Object.entries(answers)) fake.override(p, (req, res) => reply(res, status, body));
    const { context, page } = await shellPage();
    try {
      const got = await page.evaluate(async (paths) => {
        const out = {};
        for (const p of paths) {
          try {
            const v = await apiRequest(p.replace('/api/v1', ''), { headers: { 'X-Probe': 'p' }, noJSON: p.endsWith('bare') });
            out[p] = { ok: v === undefined ? 'undefined' : v };
          } catch (e) {
            out[p] = { error: e.message, silent: !!e.isSilent };
          }
        }
        return out;
      }, Object.keys(answers));
      assert.deepEqual(got['/api/v1/probe/data'], { ok: { n: 1 } });
      assert.deepEqual(got['/api/v1/probe/nodata'], { ok: 'undefined' });
      assert.deepEqual(got['/api/v1/probe/refused'], { error: '参数错误', silent: false });
      assert.deepEqual(got['/api/v1/probe/bare'], { error: '请求失败', silent: false });
      assert.ok(got['/api/v1/probe/text'].error, 'a body that is not JSON rejects');

      const sent = fake.seen('/api/v1/probe/data')[0].headers;
      assert.equal(sent['x-client-type'], 'browser');
      assert.equal(sent['x-probe'], 'p');
      assert.equal(sent['content-type'], 'application/json');
      assert.match(sent.authorization, /^Bearer local-guest-\d+$/);
      assert.equal(fake.seen('/api/v1/probe/bare')[0].headers['content-type'], undefined, 'noJSON leaves the type out');
    } finally {
      await context.close();
    }
  });

  test('a 401 forgets the session and reloads, twice at most, then hides the main page', opts, async () => {
    fake.override('/api/v1/probe/expired', (req, res) => reply(res, 401, { code: 401, message: '本地服务访问令牌缺失或无效' }));
    const { context, page } = await shellPage();
    try {
      const reloaded = page.waitForEvent('load');
      const first = await page.evaluate(() => apiRequest('/probe/expired').catch((e) => ({ message: e.message, silent: e.isSilent })));
      assert.deepEqual(first, { message: '登录已过期', silent: true });
      await reloaded;
      assert.equal(await page.evaluate(() => sessionStorage.getItem('ovn_401_reload')), '1');

      await page.waitForFunction(() => !!localStorage.getItem('ovn_token'));
      await page.evaluate(() => sessionStorage.setItem('ovn_401_reload', '2'));
      const loadsBefore = fake.requests.filter((r) => r.path === '/').length;
      // Two failing together still give up once, without a reload.
      const both = await page.evaluate(() => Promise.all([
        apiRequest('/probe/expired').catch((e) => e.message),
        apiRequest('/probe/expired').catch((e) => e.message)
      ]));
      assert.deepEqual(both, ['登录已过期', '登录已过期']);
      const state = await page.evaluate(() => ({
        hidden: document.getElementById('main-page').style.display === 'none',
        active: document.getElementById('main-page').classList.contains('active'),
        counter: sessionStorage.getItem('ovn_401_reload'),
        token: localStorage.getItem('ovn_token'),
        user: localStorage.getItem('ovn_user'),
        toasts: document.querySelectorAll('.toast').length
      }));
      assert.deepEqual(state, { hidden: true, active: false, counter: null, token: null, user: null, toasts: 0 });
      await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
      assert.equal(fake.requests.filter((r) => r.path === '/').length, loadsBefore, 'no reload after giving up');
    } finally {
      await context.close();
    }
  });

  test('the guest session is asked for twice before the main page is hidden', opts, async () => {
    fake.override('/api/v1/auth/guest', (req, res) => reply(res, 200, { code: 500, message: 'down' }));
    const { context, page } = await shellPage({ noWait: true });
    try {
      await page.waitForFunction(() => document.getElementById('main-page').style.display === 'none');
      assert.equal(fake.seen('/api/v1/auth/guest').length, 2);
      assert.equal(fake.seen('/api/v1/data/factor_display_config').length, 0);
    } finally {
      await context.close();
    }
  });
});

describe('view requests', () => {
  test('raw tables are cached per path, failed replies are not; a 401 is silent', opts, async () => {
    fake.override('/api/v1/data/raw_csv', (req, res, url) => {
      if (url.searchParams.get('file') === 'broken.csv') return reply(res, 200, { code: 1, message: 'later' });
      if (url.searchParams.get('file') === 'locked.csv') return reply(res, 401, { code: 401, message: 'no' });
      return false;
    });
    const { context, page } = await shellPage();
    try {
      const got = await page.evaluate(async () => {
        const a = await apiFetch('/api/v1/data/raw_csv?file=market_rotation_rhythm.csv');
        const b = await apiFetch('/api/v1/data/raw_csv?file=market_rotation_rhythm.csv');
        const c = await apiFetch('/api/v1/data/raw_csv?file=broken.csv');
        const d = await apiFetch('/api/v1/data/raw_csv?file=broken.csv');
        let locked;
        try {
          await apiFetch('/api/v1/data/raw_csv?file=locked.csv');
        } catch (e) {
          locked = { message: e.message, silent: e.isSilent, status: e.status };
        }
        return { same: a === b, code: [c.code, d.code], locked, hidden: document.getElementById('main-page').style.display === 'none' };
      });
      const asked = (name) => fake.requests.filter((r) => r.path === '/api/v1/data/raw_csv' && r.query.includes(name)).length;
      assert.equal(got.same, true);
      assert.equal(asked('market_rotation_rhythm.csv'), 1);
      assert.deepEqual(got.code, [1, 1]);
      assert.equal(asked('broken.csv'), 2);
      assert.deepEqual(got.locked, { message: '登录已过期，请重新登录', silent: true, status: 401 });
      assert.equal(got.hidden, true);
    } finally {
      await context.close();
    }
  });

  test('fetchText caches text and names the failure', opts, async () => {
    fake.override('/api/v1/probe/text', (req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/plain' });
      res.end('a,b\n1,2\n');
    });
    fake.override('/api/v1/probe/gone', (req, res) => reply(res, 404, { code: 404, message: '文件不存在: x' }));
    fake.override('/api/v1/probe/crash', (req, res) => reply(res, 500, '<html>oops</html>'));
    const { context, page } = await shellPage();
    try {
      const got = await page.evaluate(async () => {
        const fail = (p) => fetchText(p).then(() => 'resolved', (e) => e.message);
        return [await fetchText('/probe/text'), await fetchText('/probe/text'), await fail('/probe/gone'), await fail('/probe/crash')];
      });
      assert.deepEqual(got, ['a,b\n1,2\n', 'a,b\n1,2\n', '文件不存在: x', '加载失败: HTTP 500']);
      assert.equal(fake.seen('/api/v1/probe/text').length, 1);
    } finally {
      await context.close();
    }
  });
});

describe('toasts and alerts', () => {
  test('alert shows an error toast for failure words and an info toast otherwise', opts, async () => {
    const { context, page } = await shellPage();
    try {
      const cases = [
        ['保存失败', 'error'], ['发生错误', 'error'], ['不能为空', 'error'], ['请输入名称', 'error'], ['至少选择一项', 'error'],
        ['两次不一致', 'error'], ['登录已过期', 'error'], ['访问被拒绝', 'error'], ['禁止访问', 'error'],
        ['保存成功', 'info'], ['已完成', 'info'], [42, 'info']
      ];
      const got = await page.evaluate((cases) => cases.map(([text]) => {
        window.alert(text);
        const all = document.querySelectorAll('#toast-container .toast');
        const last = all[all.length - 1];
        return { classes: last.className, text: last.querySelector('span').textContent };
      }), cases);
      cases.forEach(([text, kind], i) => {
        assert.equal(got[i].classes.split(' ').includes(kind), true, `${text}: ${got[i].classes}`);
        assert.equal(got[i].text, String(text));
      });
      const silent = await page.evaluate(() => {
        const before = document.querySelectorAll('.toast').length;
        const err = new Error('x');
        err.isSilent = true;
        showToast(err, 'error');
        showToast('<b>不是标记</b>', 'success', 50);
        const all = document.querySelectorAll('.toast');
        return { added: all.length - before, markup: all[all.length - 1].querySelector('b') === null };
      });
      assert.deepEqual(silent, { added: 1, markup: true });
      await page.waitForFunction(() => !Array.from(document.querySelectorAll('.toast')).some((t) => t.textContent === '<b>不是标记</b>'));
    } finally {
      await context.close();
    }
  });
});

describe('disclaimer', () => {
  test('on the first visit it opens 800 ms after load and, once closed, only on request', opts, async () => {
    const { context, page } = await shellPage({
      firstVisit: true,
      noWait: true,
      before: async (p) => {
        await p.clock.install();
        await p.clock.pauseAt(Date.now() + 1000);
      }
    });
    try {
      await page.waitForFunction(() => !!localStorage.getItem('ovn_token'));
      assert.equal(await page.isVisible('#declaration-modal'), false);
      await page.clock.runFor(799);
      assert.equal(await page.isVisible('#declaration-modal'), false);
      await page.clock.runFor(1);
      assert.equal(await page.isVisible('#declaration-modal'), true);

      // The overlay itself does not close it.
      await page.mouse.click(5, 5);
      assert.equal(await page.isVisible('#declaration-modal'), true);
      await page.click('#declaration-confirm-btn');
      assert.equal(await page.isVisible('#declaration-modal'), false);
      assert.equal(await page.evaluate(() => localStorage.getItem('ovn_declaration_seen')), '1');

      await page.reload();
      await page.waitForFunction(() => !!localStorage.getItem('ovn_token'));
      await page.clock.runFor(2000);
      assert.equal(await page.isVisible('#declaration-modal'), false);
      await page.evaluate(() => showDeclarationModal());
      assert.equal(await page.isVisible('#declaration-modal'), true);
      await page.click('#declaration-close-x');
      assert.equal(await page.isVisible('#declaration-modal'), false);
    } finally {
      await context.close();
    }
  });

  test('the full disclaimer always shows the built-in text', opts, async () => {
    const { context, page } = await shellPage();
    try {
      await page.evaluate(() => {
        document.getElementById('full-disclaimer-content').innerHTML = '<p id="stale">old</p>';
        showDeclarationModal();
      });
      await page.click('#declaration-full-link');
      const text = await page.textContent('#full-disclaimer-content');
      assert.ok(text.startsWith('【岚澈 · 数据与免责声明】'));
      for (const title of ['一、数据来源', '二、数据使用范围', '三、不构成投资建议', '四、准确性免责', '五、投资者自主决策', '六、知识产权与法律适用']) {
        assert.ok(text.includes(title), title);
      }
      assert.equal(await page.$('#stale'), null);
      assert.equal(await page.isVisible('#full-disclaimer-modal'), true);
      await page.click('#full-disclaimer-confirm-btn');
      assert.equal(await page.isVisible('#full-disclaimer-modal'), false);
      assert.equal(await page.isVisible('#declaration-modal'), true);
    } finally {
      await context.close();
    }
  });
});

describe('watermark', () => {
  test('tiles the window and follows a resize', opts, async () => {
    const { context, page } = await shellPage({ viewport: { width: 1440, height: 900 } });
    try {
      const labels = () => page.evaluate(() => Array.from(document.querySelectorAll('#app-watermark .app-watermark-label'))
        .map((l) => [parseFloat(l.style.left), parseFloat(l.style.top), l.textContent]));
      const big = await labels();
      assert.equal(big.length, 9);
      assert.deepEqual(big.map(([l, t]) => [l, t]), [
        [0, 20], [640, 20], [1280, 20],
        [-320, 410], [320, 410], [960, 410],
        [0, 800], [640, 800], [1280, 800]
      ]);
      assert.ok(big.every(([, , text]) => text === '岚澈·观潮台'));
      const layer = await page.evaluate(() => {
        const el = document.getElementById('app-watermark');
        const s = getComputedStyle(el);
        return [el.getAttribute('aria-hidden'), s.pointerEvents, s.zIndex, s.position];
      });
      assert.deepEqual(layer, ['true', 'none', '999999', 'fixed']);

      await page.setViewportSize({ width: 700, height: 400 });
      await page.waitForFunction(() => document.querySelectorAll('#app-watermark .app-watermark-label').length === 4);
      assert.equal(await page.evaluate(() => document.querySelectorAll('#app-watermark').length), 1);
    } finally {
      await context.close();
    }
  });
});

describe('fonts', () => {
  // The window's own engine runs the same check (tests/window/page_looks).
  test('text is drawn in the page\'s face, Latin letters and digits as well as Chinese', opts, async () => {
    const { context, page } = await shellPage();
    try {
      await page.waitForSelector('#deck-factor-library .deck-factor-item label');
      await page.evaluate(() => {
        const probe = document.createElement('span');
        probe.id = 'face-probe';
        probe.textContent = '2026-12-18 ETF 上证50';
        document.querySelector('.deck-footer').appendChild(probe);
      });
      await assertPageFace(page, ['#face-probe', '.title-main span', '.title-slogan', '#deck-confirm-btn', '.deck-sidebar-title',
        '#deck-factor-library .deck-factor-item label', '.deck-footer'], 'chromium');
    } finally {
      await context.close();
    }
  });

  // The headings carry pictographs; without a colour emoji font they come out
  // as empty boxes, drawn in the text colour only.
  test('the pictographs of the headings render in colour', opts, async () => {
    const { context, page } = await shellPage();
    try {
      await page.waitForSelector('.deck-empty-icon');
      const coloured = await page.evaluate(() => {
        const icon = document.querySelector('.deck-empty-icon');
        const style = getComputedStyle(icon);
        const canvas = document.createElement('canvas');
        canvas.width = 96;
        canvas.height = 96;
        const ctx = canvas.getContext('2d');
        ctx.font = `64px ${style.fontFamily}`;
        ctx.fillStyle = '#000';
        ctx.textBaseline = 'top';
        const out = {};
        for (const text of [icon.textContent.trim(), '📊', '⚠️']) {
          ctx.clearRect(0, 0, 96, 96);
          ctx.fillText(text, 8, 8);
          const px = ctx.getImageData(0, 0, 96, 96).data;
          let n = 0;
          for (let i = 0; i < px.length; i += 4) {
            if (px[i + 3] > 128 && Math.max(px[i], px[i + 1], px[i + 2]) - Math.min(px[i], px[i + 1], px[i + 2]) > 60) n += 1;
          }
          out[text] = n;
        }
        return out;
      });
      for (const [text, n] of Object.entries(coloured)) assert.ok(n > 100, `${text}: ${n} coloured pixels`);
    } finally {
      await context.close();
    }
  });
});
