// Requests to the local service, the raw-table cache and the plain CSV rows
// every view reads.

var RAW_CSV_CACHE_MS = 600000;
var __rawCsvCache = {};

// The parsed envelope of a service route; the caller checks `code`. Raw tables
// are kept for ten minutes so switching cards and ranges does not refetch them.
async function apiFetch(path, options) {
  var opts = options || {};
  var method = String(opts.method || 'GET').toUpperCase();
  var token = '';
  try { token = localStorage.getItem('ovn_token') || ''; } catch (e) { token = ''; }
  var headers = headersToRecord(opts.headers);
  headers['Authorization'] = 'Bearer ' + token;
  headers['Content-Type'] = 'application/json';
  var rawCsv = method === 'GET' && String(path).indexOf('/api/v1/data/raw_csv') >= 0;
  if (rawCsv) {
    var hit = __rawCsvCache[path];
    if (hit && Date.now() - hit.at < RAW_CSV_CACHE_MS) return hit.body;
  }
  var url = String(path).indexOf('/api/v1/') === 0 ? path : (window.OVN_API_BASE || '/api/v1') + path;
  var init = { method: method, headers: headers, cache: 'no-store' };
  if (opts.body !== undefined) init.body = opts.body;
  var resp = await fetch(url, init);
  if (resp.status === 401) throw expiredLogin('登录已过期，请重新登录');
  var body = await resp.json();
  if (rawCsv && body && body.code === 0 && body.data) __rawCsvCache[path] = { body: body, at: Date.now() };
  return body;
}

// Rows of a plain CSV text keyed by the header; no quoting, values trimmed.
function csvRows(text) {
  if (!text) return [];
  var s = String(text);
  if (s.charCodeAt(0) === 0xfeff) s = s.slice(1);
  var lines = s.split(/\r?\n/).filter(function (l) { return l.trim() !== ''; });
  if (lines.length < 2) return [];
  var header = lines[0].split(',').map(function (h) { return h.trim(); });
  return lines.slice(1).map(function (line) {
    var values = line.split(',');
    var row = {};
    header.forEach(function (name, i) {
      row[name] = values[i] === undefined ? '' : values[i].trim();
    });
    return row;
  });
}

function findFactor(id) {
  var cfg = window.__ovnCfg;
  if (!cfg || !Array.isArray(cfg.groups)) return null;
  for (var g = 0; g < cfg.groups.length; g++) {
    var factors = cfg.groups[g].factors || [];
    for (var f = 0; f < factors.length; f++) {
      if (factors[f].id === id) return factors[f];
    }
  }
  return null;
}

function notify(text, kind) {
  if (typeof showToast === 'function') showToast(text, kind);
  else window.alert(text);
}
