// The row menu of the share, margin, concentration, deviation, rotation and
// ETF close tables, and the linked-data panels it opens in the statistics
// panel: 22 trading days up to the row's date.

var ROW_BAR_GRACE_MS = 350;
var LINK_TITLE = '联动数据（近22个交易日）· ';
var NO_ETF = '该行业无对应 ETF';

var rowBar = null;
var rowBarShownAt = 0;

function isSectorRowFid(fid) {
  return fid.indexOf('sector_margin') === 0 || fid === 'market_sector_share';
}

// What the two items of the row menu open for a row.
function rowLinkData(row) {
  if (row.fid === 'market_etf_close' && row.sector) return showEtfCloseLinkPanel(row.date, row.sector);
  if (row.fid === 'market_sector_concentration') return showConcentrationLinkPanel(row.date);
  if (isSectorRowFid(row.fid) && row.sector) return showMarginLinkPanel(row.date, row.sector);
  return showPanel(row.date, row.date, row.fid);
}

function rowLinkCharts(row) {
  if (row.fid === 'market_etf_close' && row.sector) {
    return showEtfCloseChartPanel(row.date, row.sector, row.etfCode, row.etfName);
  }
  if (isSectorRowFid(row.fid) && row.sector) return showMarginChartPanel(row.date, row.sector);
  return showRowDevChartPanel(row.date, row.fid);
}

function hideRowBar() {
  if (rowBar) rowBar.style.display = 'none';
}

function buildRowBar() {
  var bar = make('div', 'position:fixed;z-index:99991;display:none;align-items:center;gap:2px;padding:4px 6px;' +
    'background:#161b22;border:1px solid #30363d;border-radius:8px;font-size:12px;white-space:nowrap;' +
    'box-shadow:0 6px 18px rgba(0,0,0,.4);font-family:' + PANEL_FONT + ';');
  bar.id = 'snap-rowbar';
  [{ key: 'link', label: '联动数据', color: '#2f81f7', run: rowLinkData },
    { key: 'chart', label: '联动图形', color: '#c9d1d9', run: rowLinkCharts }].forEach(function (item) {
    bar.appendChild(barItemEl(item, function () {
      var row = bar.__row;
      hideRowBar();
      if (row) item.run(row);
    }));
  });
  document.addEventListener('click', guarded(function (ev) {
    if (bar.style.display === 'none' || bar.contains(ev.target)) return;
    if (Date.now() - rowBarShownAt < ROW_BAR_GRACE_MS) return;
    hideRowBar();
  }), true);
  document.body.appendChild(bar);
  return bar;
}

function showRowBar(x, y, date, fid, sector, etfCode, etfName) {
  announceCall('showRowBar', [x, y, date, fid, sector, etfCode, etfName]);
  if (!rowBar || !rowBar.parentNode) rowBar = buildRowBar();
  var row = { date: String(date || ''), fid: String(fid || ''), sector: sector ? String(sector).trim() : '',
    etfCode: etfCode ? String(etfCode).trim() : '', etfName: etfName ? String(etfName).trim() : '' };
  rowBar.__row = row;
  rowBar.querySelector('[data-act="chart"]').style.display = row.fid === 'market_sector_concentration' ? 'none' : '';
  rowBar.style.display = 'flex';
  var w = rowBar.offsetWidth || 160, h = rowBar.offsetHeight || 32;
  rowBar.style.left = Math.round(Math.max(4, Math.min(Number(x) || 0, window.innerWidth - w - 4))) + 'px';
  rowBar.style.top = Math.round(Math.max(4, Math.min(Number(y) || 0, window.innerHeight - h - 4))) + 'px';
  rowBarShownAt = Date.now();
}

// ---- linked data ----------------------------------------------------------------------------

var LINK_LOOKS = {
  l_index: ['行业指数', '#58a6ff'],
  l_channel: ['成交额通道', '#f0883e'],
  l_margin: ['融资余额', '#3fb950'],
  l_etf_share: ['ETF份额(TOP1)', '#a371f7'],
  l_etf_nav: ['ETF净值(TOP1)', '#d29922'],
  s_overlay: ['行业指数走势', '#58a6ff'],
  s_turnover: ['成交金额数据', '#f0883e'],
  s_margin: ['融资余额数据', '#3fb950'],
  s_etf_nav: ['ETF净值数据（成交额TOP1）', '#a371f7'],
  m_idx_trend: ['4大指数走势', '#58a6ff'],
  m_idx_turnover: ['4大指数成交额', '#f0883e'],
  m_capital: ['两市总交易额', '#3fb950'],
  s_rotation: ['行业上榜重叠度数据（10日/20日>=3）', '#d29922']
};
var SECTOR_LINK_KEYS = ['l_index', 'l_channel', 'l_margin', 'l_etf_share', 'l_etf_nav'];
var MARKET_LINK_KEYS = ['s_overlay', 's_turnover', 's_margin', 's_etf_nav', 'm_idx_trend', 'm_idx_turnover', 'm_capital',
  's_rotation'];

function etfShareFile(industry) { return 'etf_share_' + industry + '.csv'; }

// An opening of the statistics panel that a newer one makes stale.
function linkRun(title) {
  var gen = ++panelGeneration;
  openPanel(title);
  return { live: function () { return gen === panelGeneration; }, a: '', b: '', stats: null };
}

function setWindow(run, win) {
  run.a = win ? win.start : '';
  run.b = win ? win.end : '';
}

// The panel cannot show anything: its pill, and no block left waiting.
function linkFailed(run, text) {
  if (!run.live()) return;
  failWaiting(run);
  snapToast('warn', text, true);
}

function linkMessage(run, text) {
  if (!run.live()) return;
  run.stats = null;
  panelMessage(text);
}

// The top ETF of a pool by the ETF share map, or null.
function topEtfOfPool(pool) {
  return ensureEtfShareMap().then(function (map) {
    return loadTopEtf(Object.prototype.hasOwnProperty.call(map, pool) ? map[pool] : []);
  });
}

// A block whose table is asked for by itself: "加载失败" when the request
// fails, "计算失败" when the line cannot be worked out.
function fillLoaded(run, key, load, line) {
  return load.then(function (value) {
    fill(run, key, function () { return line(value); });
  }, function () {
    fill(run, key, function () { return message('加载失败', UP_COLOR); });
  });
}

// What the linked data and charts of a sector row read: the pool its name
// goes by, the pool's two tables and its margin table (t) and its top ETF.
function loadSectorRow(name) {
  return ensurePoolNames().then(function () {
    var p = poolNameOfSec(name);
    return Promise.all([loadTables([poolFile(p, 1), poolFile(p, 2), sectorMarginFile(p)]), topEtfOfPool(p)])
      .then(function (got) { return { p: p, t: got[0], etf: got[1] }; });
  });
}

function showMarginLinkPanel(date, sector) {
  var name = String(sector || '').trim();
  var run = linkRun(LINK_TITLE + name);
  run.stats = drawBlocks(SECTOR_LINK_KEYS, LINK_LOOKS);
  return loadSectorRow(name).then(function (got) {
    var p = got.p, t = got.t, etf = got.etf;
    var win = window22(t[poolFile(p, 2)], date);
    setWindow(run, win);
    var a = run.a, b = run.b;
    fill(run, 'l_index', function () { return sectorStatLine(name, t[poolFile(p, 1)], a, b, 'thisIndex', '', 0, 2); });
    fill(run, 'l_channel', function () { return sectorStatLine(name, t[poolFile(p, 2)], a, b, 'curIndex', '', 0, 2); });
    fill(run, 'l_margin', function () {
      return sectorStatLine(name, t[sectorMarginFile(p)], a, b, '融资余额', '亿元', HUNDRED_MILLION, 2);
    });
    if (!etf || !etf.code) {
      fill(run, 'l_etf_share', function () { return message(NO_ETF); });
      fill(run, 'l_etf_nav', function () { return message(NO_ETF); });
      return null;
    }
    var label = etf.name || etf.code;
    return Promise.all([
      fillLoaded(run, 'l_etf_share', loadCSV(etfShareFile(etf.industry)).then(parseCSV), function (rows) {
        return sectorStatLine(label, rows, a, b, etf.code, '亿份', HUNDRED_MILLION, 2);
      }),
      fillLoaded(run, 'l_etf_nav', loadNav(etf.code), function (nav) {
        return sectorStatLine(label, navRows(nav), a, b, 'nav', '元', 0, 3);
      })
    ]);
  }).catch(function () { linkFailed(run, '联动数据加载失败'); });
}

// The market blocks of the concentration and ETF close panels over the
// sectors (pools) found for the row.
function fillMarketLink(run, t, sectors) {
  var a = run.a, b = run.b;
  var table = function (name) { return function (s) { return t[name(poolNameOfSec(s))]; }; };
  fill(run, 's_overlay', function () {
    return perSectorOverlay(table(function (p) { return poolFile(p, 1); }), a, b, sectors);
  });
  fill(run, 's_turnover', function () {
    return perSectorTurnover(table(function (p) { return poolFile(p, 2); }), a, b, sectors);
  });
  fillLargeIndexes(run, t);
  fill(run, 's_rotation', function () { return rotAbove3Multi(t[ROTATION_TABLE], a, b, sectors); });
  fill(run, 's_margin', function () {
    var lines = sectorMarginLines(table(sectorMarginFile), a, b, sectors);
    return lines.length ? lines : message(NO_RANGE_DATA);
  });
  return fillEtfNav(run, sectors);
}

function marketLinkTables(sectors, extra) {
  var files = [INDEX_TABLE, CAPITAL_TABLE, ROTATION_TABLE].concat(extra || [], LARGE_INDEXES.map(turnoverFile));
  sectors.forEach(function (s) {
    var p = poolNameOfSec(s);
    files.push(poolFile(p, 1), poolFile(p, 2), sectorMarginFile(p));
  });
  return loadTables(files);
}

// The sectors of a concentration row: its Top5 names.
function top5Of(row) {
  return row ? unique(String(row.top5_names || '').split('|').map(function (s) { return s.trim(); }).filter(Boolean)) : [];
}

// The row dated `date`, else the table's last.
function rowOnOrLast(rows, date) {
  var list = rows || [];
  for (var i = 0; i < list.length; i++) if (rowDay(list[i]) === date) return list[i];
  return list.length ? list[list.length - 1] : null;
}

function showConcentrationLinkPanel(date) {
  var run = linkRun(LINK_TITLE + '行业资金集中度');
  run.stats = drawBlocks(MARKET_LINK_KEYS, LINK_LOOKS);
  return ensurePoolNames().then(function () {
    return loadTables([CONCENTRATION_TABLE]);
  }).then(function (c) {
    var conc = c[CONCENTRATION_TABLE];
    var row = rowOnOrLast(conc, String(date || ''));
    setWindow(run, window22(conc, row ? rowDay(row) : date));
    var sectors = top5Of(row);
    if (!sectors.length) return linkMessage(run, '该日期无 Top5 行业数据');
    return marketLinkTables(sectors).then(function (t) { return fillMarketLink(run, t, sectors); });
  }).catch(function () { linkFailed(run, '联动数据加载失败'); });
}

// The pools whose ETF industries hold the industry.
function poolsOfIndustry(map, industry) {
  var want = String(industry || '').trim();
  return unique(Object.keys(map).filter(function (k) {
    return Array.isArray(map[k]) && map[k].some(function (g) { return String(g).trim() === want; });
  }).map(poolNameOfSec));
}

function showEtfCloseLinkPanel(date, industry) {
  var name = String(industry || '').trim();
  var run = linkRun(LINK_TITLE + name);
  run.stats = drawBlocks(MARKET_LINK_KEYS, LINK_LOOKS);
  return ensurePoolNames().then(ensureEtfShareMap).then(function (map) {
    var pools = poolsOfIndustry(map, name);
    if (!pools.length) return linkMessage(run, '该行业类别无对应行业池数据');
    return marketLinkTables(pools, [ETF_CLOSE_TABLE]).then(function (t) {
      var win = window22(t[poolFile(pools[0], 2)], date);
      if (!win) {
        linkMessage(run, '该行业无通道数据');
        snapToast('warn', '该行业无通道数据', true);
        return null;
      }
      setWindow(run, win);
      return fillMarketLink(run, t, pools);
    });
  }).catch(function () { linkFailed(run, '联动数据加载失败'); });
}
