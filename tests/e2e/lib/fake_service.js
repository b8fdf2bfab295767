// A stand-in for the program's headless host: serves the embedded page folder
// with the token put into the page, and answers the service routes the page
// needs with canned envelopes. Every request is recorded for the tests.
'use strict';

const http = require('node:http');
const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { URL } = require('node:url');
const data = require('./fake_data');
const { WEB_ROOT, joinedScript, isScriptPart } = require('./web_sources');

// Files the build copies into the embedded folder from the npm packages.
const LIBRARY_FILES = {
  '/js/echarts.min.js': path.join(WEB_ROOT, 'node_modules', 'echarts', 'dist', 'echarts.min.js'),
  '/js/html2canvas.min.js': path.join(WEB_ROOT, 'node_modules', 'html2canvas', 'dist', 'html2canvas.min.js')
};

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'application/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.json': 'application/json; charset=utf-8'
};

function envelope(res, status, body) {
  const text = JSON.stringify(body) + '\n';
  res.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8', 'Cache-Control': 'no-store' });
  res.end(text);
}

function ok(res, payload) {
  envelope(res, 200, { code: 0, data: payload, message: 'success' });
}

class FakeService {
  constructor(options = {}) {
    this.token = options.token === undefined ? crypto.randomBytes(32).toString('hex') : options.token;
    this.injectToken = options.injectToken !== false;
    this.tables = data.buildTables();
    this.requests = [];
    this.overrides = new Map();
    this.server = http.createServer((req, res) => this.handle(req, res));
  }

  async start() {
    await new Promise((resolve) => this.server.listen(0, '127.0.0.1', resolve));
    this.port = this.server.address().port;
    this.baseUrl = `http://127.0.0.1:${this.port}`;
    return this;
  }

  async stop() {
    this.server.closeAllConnections?.();
    await new Promise((resolve) => this.server.close(resolve));
  }

  // handler(req, res, url, body) answers a route instead of the canned reply;
  // returning false falls back to the canned reply.
  override(route, handler) {
    this.overrides.set(route, handler);
  }

  clearOverrides() {
    this.overrides.clear();
  }

  seen(route) {
    return this.requests.filter((r) => r.path === route);
  }

  handle(req, res) {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const url = new URL(req.url, this.baseUrl);
      const body = Buffer.concat(chunks).toString('utf8');
      this.requests.push({ method: req.method, path: url.pathname, query: url.search, headers: req.headers, body });
      Promise.resolve(this.route(req, res, url, body)).catch((err) => {
        if (!res.headersSent) envelope(res, 500, { code: 500, message: String(err && err.message) });
      });
    });
  }

  async route(req, res, url, body) {
    const p = url.pathname;
    if (p.startsWith('/api/v1/')) return this.api(req, res, url, body);
    if (p === '/' || p.endsWith('index.html')) {
      let page = fs.readFileSync(path.join(WEB_ROOT, 'index.html'), 'utf8');
      if (this.injectToken && this.token) page = page.replace('__OVN_AUTH_TOKEN__', this.token);
      res.writeHead(200, { 'Content-Type': TYPES['.html'], 'Cache-Control': 'no-cache, no-store, must-revalidate' });
      return res.end(page);
    }
    const joined = joinedScript(p);
    if (joined) {
      res.writeHead(200, { 'Content-Type': TYPES['.js'], 'Cache-Control': 'no-store' });
      return res.end(joined);
    }
    if (isScriptPart(p)) {
      res.writeHead(404);
      return res.end();
    }
    let file = LIBRARY_FILES[p];
    if (!file) {
      const rel = path.normalize(decodeURIComponent(p)).replace(/^([/\\])+/, '');
      file = path.join(WEB_ROOT, rel);
      if (!file.startsWith(WEB_ROOT + path.sep) || file.includes(`${path.sep}node_modules${path.sep}`)) {
        res.writeHead(404);
        return res.end();
      }
    }
    fs.readFile(file, (err, bytes) => {
      if (err) {
        res.writeHead(404, { 'Content-Type': 'text/plain' });
        return res.end('not found');
      }
      res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream', 'Cache-Control': 'no-store' });
      res.end(bytes);
    });
  }

  async api(req, res, url, body) {
    const p = url.pathname;
    if (!(req.method === 'GET' && p === '/api/v1/health') && this.token && req.headers['x-zq-auth'] !== this.token) {
      return envelope(res, 401, { code: 401, message: '本地服务访问令牌缺失或无效' });
    }
    const custom = this.overrides.get(p);
    if (custom) {
      const handled = await custom(req, res, url, body);
      if (handled !== false) return undefined;
    }
    switch (p) {
      case '/api/v1/health':
        return ok(res, { status: 'ok', version: '1.1.9' });
      case '/api/v1/auth/guest':
        return ok(res, {
          expire_at: 0,
          token: `local-guest-${Math.floor(Date.now() / 1000)}`,
          user_info: { username: 'guest_local', role: 'guest', guest_mode: true, expire_at: 0 }
        });
      case '/api/v1/data/factor_display_config':
        return ok(res, data.catalogue(this.tables));
      case '/api/v1/data/sector_pools':
        return ok(res, { count: data.POOLS.length, pools: data.POOLS });
      case '/api/v1/data/display_settings':
        return ok(res, { sector_whitelist: [], index_whitelist: [], max_sector: 31, max_index: 8, default_time_range: '1y' });
      case '/api/v1/data/default_chart_time_range':
        return ok(res, { default_time_range: '1y' });
      case '/api/v1/data/raw_csv': {
        const name = url.searchParams.get('file') || '';
        if (!name) return envelope(res, 400, { code: 400, message: 'file参数不能为空' });
        const text = this.tables.get(name);
        if (!text) return envelope(res, 404, { code: 404, message: `文件不存在: ${name}` });
        return ok(res, text);
      }
      case '/api/v1/data/factor_chart_batch': {
        let parsed;
        try {
          parsed = JSON.parse(url.searchParams.get('selections') || '');
        } catch (e) {
          return envelope(res, 400, { code: 400, message: '参数错误' });
        }
        const selections = (parsed && parsed.selections) || [];
        if (!selections.length) return envelope(res, 400, { code: 400, message: '请至少选择一个因子' });
        const cfg = data.catalogue(this.tables);
        const charts = selections.map((s) => data.buildChart(cfg, this.tables, s));
        return ok(res, { charts, count: charts.length, debug: { selections_count: selections.length, results_count: charts.length } });
      }
      default:
        // The service's catch-all answers success without data.
        return envelope(res, 200, { code: 0, message: 'success' });
    }
  }
}

module.exports = { FakeService, LIBRARY_FILES, WEB_ROOT };
