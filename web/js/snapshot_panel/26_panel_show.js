// Filling the snapshot panel: the view's mode picks the blocks and the
// tables; the pool names, the category map and the ETF share map are loaded
// once per page. A newer opening makes every result of an older one stale,
// so two quick selections show only the second's numbers.

var INDEX_TABLE = 'index_rhythm_compare.csv';
var CAPITAL_TABLE = 'market_capital_flow.csv';
var MARGIN_TABLE = 'margin_market.csv';
var CONCENTRATION_TABLE = 'market_sector_concentration.csv';
var SHARE_TABLE = 'market_sector_share.csv';
var DEVIATION_TABLE = 'market_sector_deviation.csv';
var ROTATION_TABLE = 'market_rotation_rhythm.csv';
var DISTORTION_TABLE = 'market_index_distortion.csv';
var ETF_CLOSE_TABLE = 'market_etf_close.csv';
var NO_SECTORS = '未解析到行业，请先勾选行业并生成视图';

function turnoverFile(code) { return 'turnover_rhythm_' + code + '.csv'; }
function poolFile(pool, n) { return 'pool_' + pool + '_data' + n + '.csv'; }
function sectorMarginFile(pool) { return 'margin_sector_' + pool + '.csv'; }

var panelGeneration = 0;

// ---- loaded once per page --------------------------------------------------------------

var poolNames = null;
var categoryMap = null;
var poolNamesLoading = null;

// A failed load leaves an empty list or map, kept as loaded: sector names
// are then used as they are.
function ensurePoolNames() {
  if (poolNames && categoryMap) return Promise.resolve();
  if (poolNamesLoading) return poolNamesLoading;
  var names = poolNames ? Promise.resolve(poolNames) : apiRequest('/data/sector_pools', { method: 'GET' })
    .then(function (data) {
      return ((data && data.pools) || []).map(function (p) { return String((p && p.name) || '').trim(); })
        .filter(Boolean);
    }, function () { return []; });
  poolNamesLoading = names.then(function (list) {
    poolNames = list;
    if (categoryMap) return categoryMap;
    return apiRequest('/data/sector_category_map', { method: 'GET' }).then(function (data) {
      return data && data.map && typeof data.map === 'object' ? data.map : {};
    }, function () { return {}; });
  }).then(function (map) {
    categoryMap = map;
    poolNamesLoading = null;
  });
  return poolNamesLoading;
}

function poolNameOf(name) {
  return poolNameIn(name, { pools: poolNames || [], map: categoryMap || {}, cached: cachedPoolNames() });
}

function poolOf(name) {
  return poolNameOf(name) || name;
}

// Research-industry names (the share and concentration views) go by their
// pool's files; the map is the market views' page global.
function poolNameOfSec(name) {
  var map = window.SHARE_881_TO_42;
  var n = String(name == null ? '' : name);
  return map && typeof map === 'object' && Object.prototype.hasOwnProperty.call(map, n) && map[n] ? String(map[n]) : n;
}

var etfShareMap = null;

function ensureEtfShareMap() {
  if (etfShareMap) return Promise.resolve(etfShareMap);
  return loadCatalogue().then(function (data) {
    etfShareMap = mergeEtfShareMaps(data && data.groups);
    return etfShareMap;
  });
}

function loadTopEtf(groups) {
  if (!nonEmptyList(groups)) return Promise.resolve(null);
  return loadRows(ETF_CLOSE_TABLE).then(function (rows) { return topEtfOf(rows, groups); }, function () { return null; });
}

// Net values per ETF code, asked for once; a failed request is asked again.
var navReplies = {};

function loadNav(code) {
  var key = String(code);
  if (!navReplies[key]) {
    navReplies[key] = apiRequest('/data/etf_nav?code=' + encodeURIComponent(key), { method: 'GET' });
    navReplies[key].catch(function () { delete navReplies[key]; });
  }
  return navReplies[key];
}

// name -> rows of every table, loaded together; a failed table is empty.
function loadTables(names) {
  var list = unique(names);
  return Promise.all(list.map(loadRows)).then(function (all) {
    var out = {};
    list.forEach(function (n, i) { out[n] = all[i]; });
    return out;
  });
}

// ---- one opening --------------------------------------------------------------------------

function fill(run, key, compute) {
  if (run.live() && run.stats) fillStat(run.stats[key], compute);
}

// A failure outside the blocks' own statistics still ends their waiting.
function failWaiting(run) {
  if (!run.live() || !run.stats) return;
  Object.keys(run.stats).forEach(function (key) {
    if (run.stats[key].textContent === '加载中…') renderStat(run.stats[key], message('计算失败', UP_COLOR));
  });
}

function showPanel(start, end, fid, sectors, cur) {
  var gen = ++panelGeneration;
  var a = String(start == null ? '' : start);
  var b = end == null || end === '' ? a : String(end);
  var run = {
    live: function () { return gen === panelGeneration; },
    a: a, b: b, fid: String(fid || ''),
    sectors: Array.isArray(sectors) ? sectors.map(function (s) { return String(s); }) : null,
    cur: cur ? String(cur).trim() : null,
    stats: null
  };
  openPanel(panelTitle(a, b));
  try {
    document.dispatchEvent(new CustomEvent('snap-panel-show', { detail: { start: start, end: end, fid: fid,
      sectors: sectors === undefined ? null : sectors, cur: cur === undefined ? null : cur } }));
  } catch (e) { /* nothing listens */ }
  var mode = panelMode(run.fid);
  var job = mode === 'table' ? tableMode : mode === 'sector' ? sectorMode : mode === 'market' ? marketMode : indexMode;
  Promise.resolve().then(function () { return job(run); }).catch(function () { failWaiting(run); });
}

function indexMode(run) {
  var keys = panelBlocks(run.fid);
  run.stats = drawBlocks(keys);
  var codes = nonEmptyList(run.sectors) ? run.sectors : cardIndexCodes();
  if (!codes.length) codes = allIndexCodes();
  var files = [];
  if (keys.indexOf('index_tendency') >= 0) files.push(INDEX_TABLE);
  if (keys.indexOf('market_capital_flow') >= 0) files.push(CAPITAL_TABLE);
  if (keys.indexOf('g_margin') >= 0) files.push(MARGIN_TABLE);
  if (keys.indexOf('g_rot3') >= 0) files.push(ROTATION_TABLE);
  return loadTables(files.concat(codes.map(turnoverFile))).then(function (t) {
    var a = run.a, b = run.b;
    fill(run, 'index_tendency', function () { return perIndex(t[INDEX_TABLE], a, b, codes); });
    fill(run, 'index_turnover', function () {
      return perTurnover(function (c) { return t[turnoverFile(c)]; }, a, b, codes);
    });
    fill(run, 'market_capital_flow', function () { return capitalLine(t[CAPITAL_TABLE], a, b); });
    fill(run, 'g_margin', function () { return marginLine(t[MARGIN_TABLE], a, b); });
    fill(run, 'g_rot3', function () { return rotAbove3(t[ROTATION_TABLE], a, b); });
  });
}

// The four large indexes' trend, turnover and the capital line, shared by
// the market and sector modes.
function fillLargeIndexes(run, t) {
  var a = run.a, b = run.b;
  fill(run, 'm_idx_trend', function () { return perIndex(t[INDEX_TABLE], a, b, LARGE_INDEXES); });
  fill(run, 'm_idx_turnover', function () {
    return perTurnover(function (c) { return t[turnoverFile(c)]; }, a, b, LARGE_INDEXES);
  });
  fill(run, 'm_capital', function () { return capitalLine(t[CAPITAL_TABLE], a, b); });
}

function marketMode(run) {
  run.stats = drawBlocks(panelBlocks(run.fid));
  var ticked = run.fid === 'market_index_distortion' ? distortionCodes(window.__idxDistChecked) : [];
  return ensurePoolNames().then(function () {
    return loadTables([CAPITAL_TABLE, MARGIN_TABLE, INDEX_TABLE, CONCENTRATION_TABLE, SHARE_TABLE, DEVIATION_TABLE,
      ROTATION_TABLE, DISTORTION_TABLE].concat(unique(LARGE_INDEXES.concat(ticked)).map(turnoverFile)));
  }).then(function (t) {
    var a = run.a, b = run.b;
    fillLargeIndexes(run, t);
    fill(run, 'm_di_trend', function () { return perIndex(t[INDEX_TABLE], a, b, ticked); });
    fill(run, 'm_di_turnover', function () {
      return perTurnover(function (c) { return t[turnoverFile(c)]; }, a, b, ticked);
    });
    fill(run, 'm_margin_total', function () { return marginLine(t[MARGIN_TABLE], a, b); });
    fill(run, 'g_rot3', function () { return rotAbove3(t[ROTATION_TABLE], a, b); });
  });
}

function sectorMode(run) {
  var plan = sectorPlan(run.fid, run.sectors, run.cur, allCardSectors());
  var concentration = run.fid === 'market_sector_concentration';
  if (!concentration && !plan.all.length) {
    panelMessage(NO_SECTORS);
    return null;
  }
  run.stats = drawBlocks(panelBlocks(run.fid));
  // The concentration view's sectors are the busiest of its table's range.
  var ready = concentration ? loadTables([CONCENTRATION_TABLE, SHARE_TABLE]).then(function (t) {
    plan.all = concentrationSectors(t[CONCENTRATION_TABLE], t[SHARE_TABLE], run.a, run.b);
    plan.listed = plan.all;
  }) : Promise.resolve();
  return ready.then(function () {
    if (!run.live()) return null;
    if (!plan.all.length) {
      run.stats = null;
      panelMessage(NO_SECTORS);
      return null;
    }
    var files = [CONCENTRATION_TABLE, SHARE_TABLE, DEVIATION_TABLE, ROTATION_TABLE, INDEX_TABLE, CAPITAL_TABLE]
      .concat(LARGE_INDEXES.map(turnoverFile));
    if (plan.cur) files.push(sectorMarginFile(poolNameOfSec(plan.cur)));
    plan.all.concat(plan.listed).forEach(function (s) {
      var p = poolNameOfSec(s);
      files.push(poolFile(p, 1), poolFile(p, 2), sectorMarginFile(p));
    });
    return loadTables(files).then(function (t) {
      var a = run.a, b = run.b;
      var table = function (name) { return function (s) { return t[name(poolNameOfSec(s))]; }; };
      fill(run, 's_overlay', function () {
        return perSectorOverlay(table(function (p) { return poolFile(p, 1); }), a, b, plan.all, plan.one);
      });
      fill(run, 's_turnover', function () {
        return perSectorTurnover(table(function (p) { return poolFile(p, 2); }), a, b, plan.all, plan.one);
      });
      fill(run, 's_margin', function () { return sectorMarginLines(table(sectorMarginFile), a, b, plan.listed); });
      fillLargeIndexes(run, t);
      fill(run, 's_rotation', function () {
        return plan.many ? rotAbove3Multi(t[ROTATION_TABLE], a, b, plan.all) : rotAbove3One(t[ROTATION_TABLE], a, b, plan.cur);
      });
      return fillEtfNav(run, plan.listed);
    });
  });
}

// Each listed sector's top ETF and its net values; the block waits for all.
function fillEtfNav(run, sectors) {
  if (!run.stats || !run.stats.s_etf_nav) return null;
  var a = run.a, b = run.b;
  return ensureEtfShareMap().then(function (map) {
    return Promise.all(sectors.map(function (s) {
      var groups = Object.prototype.hasOwnProperty.call(map, poolNameOfSec(s)) ? map[poolNameOfSec(s)] : [];
      return loadTopEtf(groups).then(function (etf) {
        if (!etf || !etf.code) return etfNavLine(s, null, null, false, a, b);
        return loadNav(etf.code).then(function (nav) { return etfNavLine(s, etf, nav, false, a, b); },
          function () { return etfNavLine(s, etf, null, true, a, b); });
      });
    }));
  }).then(function (lines) {
    fill(run, 's_etf_nav', function () { return lines; });
  }, function () {
    fill(run, 's_etf_nav', function () { return message('加载失败', UP_COLOR); });
  });
}

function tableMode(run) {
  run.stats = drawBlocks(panelBlocks(run.fid));
  var d = run.a;
  var deviation = run.fid === 'market_sector_deviation';
  var t;
  // The day's sectors are read from the tables, so those come first.
  return ensurePoolNames().then(function () {
    return loadTables([DEVIATION_TABLE, ROTATION_TABLE, INDEX_TABLE, CAPITAL_TABLE]);
  }).then(function (tables) {
    t = tables;
    var day = deviation
      ? rowsOfDay(t[DEVIATION_TABLE], d).map(function (r) { return String(r.sector_name || '').trim(); })
      : rowsOfDay(t[ROTATION_TABLE], d).map(function (r) { return String(r.sectorName || '').trim(); });
    var labels = day.filter(Boolean);
    var pools = labels.map(function (n) { return deviation ? n : poolOf(n); });
    return loadTables(pools.map(function (p) { return poolFile(p, 2); })).then(function (p) {
      fill(run, 't_dev_self', function () { return devDaySelf(t[DEVIATION_TABLE], d); });
      fill(run, 't_rot_self', function () { return rotDaySelf(t[ROTATION_TABLE], d); });
      fill(run, 't_rot_link', function () { return devLinkRot(t[DEVIATION_TABLE], t[ROTATION_TABLE], d, poolNameOf); });
      fill(run, 't_idx', function () { return idxDay(t[INDEX_TABLE], d, LARGE_INDEXES); });
      fill(run, 't_cap', function () { return capDay(t[CAPITAL_TABLE], d); });
      fill(run, 't_top5', function () {
        return listShareDay(d, pools, labels, t[CAPITAL_TABLE], function (pool) { return p[poolFile(pool, 2)]; });
      });
    });
  });
}
