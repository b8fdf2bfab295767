// Index names and codes, the bracketed target after a card title, and what a
// chart's series names stand for. No page access: node loads this file alone.

// In the order the name search tries them: the broad market first.
var INDEX_NAMES = [
  ['999999', '上证综指'], ['399001', '深证成指'], ['399006', '创业板指'], ['000300', '沪深300'],
  ['000688', '科创50'], ['000016', '上证50'], ['000852', '中证1000'], ['000905', '中证500'],
  ['000015', '红利指数'], ['399363', '国证算力'], ['000510', '中证A500'], ['000685', '科创芯片'],
  ['000991', '全指医药'], ['000992', '全指金融'], ['399438', '绿色电力']
];

// Names that only the reverse lookup knows.
var INDEX_NAME_ALIASES = [['上证指数', '999999']];

function exactIndexCode(name) {
  for (var i = 0; i < INDEX_NAMES.length; i++) if (INDEX_NAMES[i][1] === name) return INDEX_NAMES[i][0];
  for (var j = 0; j < INDEX_NAME_ALIASES.length; j++) if (INDEX_NAME_ALIASES[j][0] === name) return INDEX_NAME_ALIASES[j][1];
  return null;
}

function isIndexName(name) {
  return exactIndexCode(String(name == null ? '' : name)) !== null;
}

// A column or series key such as "t_000300" or "diff_399006" names its code.
function idxName(code) {
  var c = String(code == null ? '' : code).replace(/^(t_|diff_)/, '');
  for (var i = 0; i < INDEX_NAMES.length; i++) if (INDEX_NAMES[i][0] === c) return INDEX_NAMES[i][1];
  return c;
}

function nameToCode(name) {
  var text = String(name == null ? '' : name);
  var code = exactIndexCode(text);
  if (code) return code;
  var bare = text.replace(/[\s()（）[\]【】]/g, '');
  code = exactIndexCode(bare);
  if (code) return code;
  if (/^\d{6}$/.test(bare)) return bare;
  if (!bare) return null;
  for (var i = 0; i < INDEX_NAMES.length; i++) {
    var known = INDEX_NAMES[i][1];
    if (known.indexOf(bare) >= 0 || bare.indexOf(known) >= 0) return INDEX_NAMES[i][0];
  }
  return null;
}

function escapeRegExp(text) {
  return String(text).replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

// The name inside the first pair of brackets that follows one of the titles
// directly or after one colon, the earliest such place in the text; brackets
// and colon full-width or ASCII. null when there is none.
function bracketAfter(text, titles) {
  if (!text || !titles || !titles.length) return null;
  var re = new RegExp('(?:' + titles.map(escapeRegExp).join('|') + ')\\s*[：:]?\\s*[（(]([^（）()]*)[）)]');
  var m = re.exec(String(text));
  return m ? m[1] : null;
}

// The card's title as annotations store it: its text with white space runs
// collapsed, cut at the first colon.
function ownerFromText(text) {
  var s = String(text == null ? '' : text).replace(/\s+/g, ' ').trim();
  var cut = s.search(/[：:]/);
  return (cut >= 0 ? s.slice(0, cut) : s).trim();
}

function unique(list) {
  var out = [];
  list.forEach(function (v) { if (out.indexOf(v) < 0) out.push(v); });
  return out;
}

// Index codes named by series names; names that name none are dropped.
function codesOfNames(names) {
  return unique((names || []).map(nameToCode).filter(function (c) { return !!c; }));
}

// Curves drawn beside the sector curves themselves.
var AUXILIARY_CURVES = ['当前值', '上轨', '下轨', '中轨', '线性回归', '回归上轨', '回归下轨', '通道', '上涨日振荡值',
  '下跌日震荡值', '上涨日', '下跌日', '波动强度', '上偏离线', '下偏离线', '趋势线'];

function sectorCurvesOfNames(names) {
  return unique((names || []).map(function (n) { return String(n == null ? '' : n); }).filter(function (n) {
    if (!n || isIndexName(n)) return false;
    return !AUXILIARY_CURVES.some(function (p) { return n.indexOf(p) === 0; });
  }));
}

var SECTOR_VIEW_IDS = ['sector_position', 'sector_heat', 'sector_elasticity', 'sector_margin', 'sector_etf_share',
  'market_sector_share'];
var MARKET_VIEW_IDS = ['market_capital_flow', 'market_index_distortion', 'market_margin', 'market_sector_concentration'];

// What a selection on a view hands on: sector curves, nothing, or index codes.
function viewKindOf(fid) {
  var id = String(fid || '');
  if (SECTOR_VIEW_IDS.indexOf(id) >= 0 || id.indexOf('sector_chip') >= 0) return 'sector';
  if (MARKET_VIEW_IDS.indexOf(id) >= 0) return 'market';
  return 'index';
}
