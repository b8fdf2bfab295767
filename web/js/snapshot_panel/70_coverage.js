// The coverage line in a card's header: how much history the card's data file
// holds, from its first and last rows.

var factorFiles = null;          // factor id -> { data_file, target_data_files }

// The factor-to-file map of the display catalogue, made once per page; a
// failed load leaves it empty.
function loadFactorFiles() {
  if (factorFiles) return Promise.resolve(factorFiles);
  return loadCatalogue().then(function (data) {
    if (factorFiles) return factorFiles;
    var map = {};
    ((data && data.groups) || []).forEach(function (g) {
      ((g && g.factors) || []).forEach(function (f) {
        if (!f || !f.id) return;
        map[f.id] = { data_file: f.data_file || '', target_data_files: f.target_data_files || {} };
      });
    });
    factorFiles = map;
    return map;
  });
}

function own(obj, key) {
  return obj && key !== null && key !== undefined && Object.prototype.hasOwnProperty.call(obj, key) ? obj[key] : null;
}

// The card's data file: the factor's own, else the per-target file named by
// the card's bracketed target (or its index code), else one named by a legend
// entry or the first series.
function coverageFile(entry, card, chart) {
  if (!entry) return null;
  if (entry.data_file) return entry.data_file;
  var files = entry.target_data_files || {};
  var m = /[（(]([^（）()]*)[）)]/.exec(cardText(card));
  if (m) {
    var hit = own(files, m[1]) || own(files, m[1].trim()) || own(files, nameToCode(m[1]));
    if (hit) return hit;
  }
  var names = legendNamesOf(chart);
  var first = seriesNamesOf(chart)[0];
  if (first !== undefined) names.push(String(first));
  for (var i = 0; i < names.length; i++) {
    var f = own(files, names[i]);
    if (f) return f;
  }
  return null;
}

function coverageHolder(header) {
  return header.querySelector('.factor-header-box') || header;
}

// One load per header: the chart renders on every hover change, and a file
// that failed once is not asked for again until the card is rebuilt.
function injectCoverage(chart, container) {
  var card = cardOf(container);
  var header = headerOf(card);
  if (!header || header.__snapCoverage || header.querySelector('.snap-coverage')) return;
  var fid = fidOf(container);
  if (!fid) return;
  loadFactorFiles().then(function (map) {
    if (header.__snapCoverage || chart.isDisposed()) return null;
    var file = coverageFile(own(map, fid), card, chart);
    // Without a file yet (a chart still empty) a later rendering looks again.
    if (!file) return null;
    header.__snapCoverage = true;
    return loadCSV(file).then(function (text) {
      var line = coverageText(parseCSV(text));
      if (!line) return;
      // The line belongs to the header it was started for; a replaced card
      // gets its own on its next rendering.
      removeEl(header.querySelector('.snap-coverage'));
      var span = setUnbrokenText(make('span', 'color:#8b949e;margin-left:8px;'), line);
      span.className = 'snap-coverage';
      coverageHolder(header).appendChild(span);
    });
  }).catch(function () { /* the header stays without a coverage line */ });
}
