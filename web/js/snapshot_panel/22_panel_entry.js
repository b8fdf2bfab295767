// Entry points of the statistics panel, the linked panels and the export,
// which the selection bar, the menus and the tables call. Until those panels
// exist each entry point only tells the page it was called, as a "snap-stub"
// event on the document carrying its name and arguments.

function announceCall(name, args) {
  try {
    document.dispatchEvent(new CustomEvent('snap-stub', { detail: { name: name, args: args } }));
  } catch (e) { /* nothing listens */ }
}

function showPanel(start, end, fid, sectors, cur) {
  announceCall('showPanel', [start, end, fid, sectors === undefined ? null : sectors, cur === undefined ? null : cur]);
}

function hidePanel() { /* no panel is open yet */ }

function showChartPanel(context) {
  announceCall('showChartPanel', [context]);
}

function showRowBar(x, y, date, fid, sector, etfCode, etfName) {
  announceCall('showRowBar', [x, y, date, fid, sector, etfCode, etfName]);
}

function snapExportChart(chart, fid, container) {
  announceCall('snapExportChart', [chart, fid, container]);
}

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
