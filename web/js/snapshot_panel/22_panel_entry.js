// Entry points of the linked panels and the exports, which the selection
// bar, the menus and the tables call, and the layer's raw table cache. Until
// those panels exist each entry point only tells the page it was called, as a
// "snap-stub" event on the document carrying its name and arguments.

function announceCall(name, args) {
  try {
    document.dispatchEvent(new CustomEvent('snap-stub', { detail: { name: name, args: args } }));
  } catch (e) { /* nothing listens */ }
}

function showChartPanel(context) {
  announceCall('showChartPanel', [context]);
}

function showRowBar(x, y, date, fid, sector, etfCode, etfName) {
  announceCall('showRowBar', [x, y, date, fid, sector, etfCode, etfName]);
}

function snapExportChart(chart, fid, container) {
  announceCall('snapExportChart', [chart, fid, container]);
}

function snapDoExport() {
  announceCall('snapDoExport', []);
}

// The share view's sector rows and the ETF close table's rows open the row
// menu through these page globals.
window.__snapShareRow = function (x, y, date, fid, sector) {
  guarded(showRowBar)(x, y, date, fid, sector);
};

window.__snapEtfCloseRow = function (x, y, date, industry, etfCode, etfName) {
  guarded(showRowBar)(x, y, date, 'market_etf_close', industry, etfCode, etfName);
};

// The layer's own cache of raw tables, kept for the life of the page apart
// from the view library's timed cache: a file is read once. A failed load
// stores nothing, so a later call tries again; loads of one file that overlap
// share one request.
var rawCsvTexts = {};
var rawCsvLoading = {};

function loadCSV(name) {
  var key = String(name);
  if (Object.prototype.hasOwnProperty.call(rawCsvTexts, key)) return Promise.resolve(rawCsvTexts[key]);
  if (rawCsvLoading[key]) return rawCsvLoading[key];
  var p = apiRequest('/data/raw_csv?file=' + encodeURIComponent(key), { method: 'GET' }).then(function (data) {
    delete rawCsvLoading[key];
    rawCsvTexts[key] = data === undefined || data === null ? '' : String(data);
    return rawCsvTexts[key];
  }, function (err) {
    delete rawCsvLoading[key];
    throw new Error((err && err.message) || '加载失败');
  });
  rawCsvLoading[key] = p;
  return p;
}

// Rows keyed by the header, split at plain commas, as the views read tables.
function parseCSV(text) {
  return typeof csvRows === 'function' ? csvRows(text) : [];
}

// The rows of a cached table, split once: the panels read the same large
// tables (the share table has a column per sector) on every opening. A table
// that fails to load is empty this time and asked for again next time.
var rawCsvRows = {};

function loadRows(name) {
  var key = String(name);
  return loadCSV(key).then(function (text) {
    var hit = rawCsvRows[key];
    if (hit && hit.text === text) return hit.rows;
    var rows = parseCSV(text);
    rawCsvRows[key] = { text: text, rows: rows };
    return rows;
  }, function () { return []; });
}

// The pool names whose first table is in the cache.
function cachedPoolNames() {
  var out = [];
  Object.keys(rawCsvTexts).forEach(function (k) {
    var m = /^pool_(.+)_data1\.csv$/.exec(k);
    if (m) out.push(m[1]);
  });
  return out;
}

// The display catalogue as the layer reads it (the coverage line's files, the
// panel's ETF share map), asked for once per page; a failed load counts as an
// empty catalogue and is not asked again.
var catalogueLoading = null;

function loadCatalogue() {
  if (!catalogueLoading) {
    catalogueLoading = apiRequest('/data/factor_display_config', { method: 'GET' })
      .then(function (data) { return data || {}; }, function () { return {}; });
  }
  return catalogueLoading;
}
