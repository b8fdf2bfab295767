// Text downloads with their cache and the quoted CSV reader.
/* global API_BASE, expiredLogin */

var TEXT_CACHE_MS = 600000;
var __textCache = {};

function textAuthHeaders() {
  var headers = { 'Content-Type': 'application/json', 'X-Client-Type': 'browser' };
  var token = null;
  try { token = localStorage.getItem('ovn_token'); } catch (e) { token = null; }
  if (token) headers['Authorization'] = 'Bearer ' + token;
  return headers;
}

async function fetchText(path) {
  var hit = __textCache[path];
  if (hit && Date.now() - hit.at < TEXT_CACHE_MS) return hit.text;
  var resp = await fetch(API_BASE + path, { method: 'GET', headers: textAuthHeaders() });
  if (resp.status === 401) throw expiredLogin('登录已过期');
  if (!resp.ok) {
    var message = '';
    try {
      var body = await resp.json();
      message = body && body.message ? String(body.message) : '';
    } catch (e) { message = ''; }
    throw new Error(message || ('加载失败: HTTP ' + resp.status));
  }
  var text = await resp.text();
  __textCache[path] = { text: text, at: Date.now() };
  return text;
}

// One CSV line: commas inside double quotes stay in the field, a doubled quote
// inside quotes is one quote. Fields keep their blanks.
function splitCsvLine(line) {
  var fields = [];
  var field = '';
  var quoted = false;
  for (var i = 0; i < line.length; i++) {
    var ch = line.charAt(i);
    if (quoted) {
      if (ch === '"') {
        if (line.charAt(i + 1) === '"') {
          field += '"';
          i++;
        } else {
          quoted = false;
        }
      } else {
        field += ch;
      }
    } else if (ch === '"') {
      quoted = true;
    } else if (ch === ',') {
      fields.push(field);
      field = '';
    } else {
      field += ch;
    }
  }
  fields.push(field);
  return fields;
}

function parseCSV(text) {
  if (text === null || text === undefined || text === '') return null;
  var lines = String(text).split(/\r?\n/).filter(function (l) { return l.trim() !== ''; });
  if (!lines.length) return { headers: [], rows: [] };
  return {
    headers: splitCsvLine(lines[0]),
    rows: lines.slice(1).map(splitCsvLine)
  };
}
