// The containers the layer injects, the card each belongs to, and what a
// card's text says about its target.

// Chart containers by id prefix; some prefixes are charts only on the views
// whose factor id holds the given text.
var CHART_PREFIXES = [
  { prefix: 'deck-echarts-' }, { prefix: 'deck-cc-' }, { prefix: 'deck-sh-' },
  { prefix: 'deck-capitalflow-chart-' }, { prefix: 'deck-indexdistortion-chart-' },
  { prefix: 'deck-mg-', fid: 'margin' }, { prefix: 'deck-es-', fid: 'sector_etf_share' }, { prefix: 'deck-cp-' }
];
var TABLE_PREFIXES = ['deck-table-', 'deck-sd-', 'deck-sh-table-', 'deck-mg-table-', 'deck-cc-table-'];
var CALENDAR_PREFIX = 'deck-calendar-';
// Only these containers show a card's own target.
var TARGET_PREFIXES = ['deck-echarts-', 'deck-es-', 'deck-cp-'];

// The card number n of an id "<prefix><n>", or -1.
function cardNumber(id, prefix) {
  if (typeof id !== 'string' || id.indexOf(prefix) !== 0) return -1;
  var rest = id.slice(prefix.length);
  return /^\d+$/.test(rest) ? Number(rest) : -1;
}

function prefixOf(id, prefixes) {
  for (var i = 0; i < prefixes.length; i++) if (cardNumber(id, prefixes[i]) >= 0) return prefixes[i];
  return null;
}

var ALL_PREFIXES = CHART_PREFIXES.map(function (p) { return p.prefix; })
  .concat(TABLE_PREFIXES, [CALENDAR_PREFIX]);

function containerNumber(el) {
  var id = el && el.id ? el.id : '';
  var p = prefixOf(id, ALL_PREFIXES);
  return p ? cardNumber(id, p) : -1;
}

function cardOf(container) {
  var n = containerNumber(container);
  return n >= 0 ? document.getElementById('deck-chart-card-' + n) : null;
}

function fidOf(container) {
  var card = cardOf(container);
  return card ? card.getAttribute('data-fid') || '' : '';
}

// What the layer itself or a chart put into a card is no part of its text:
// flags and tips carry user notes, a chart's tooltip carries whatever is
// under the mouse.
function skippedInText(el) {
  if (!el.classList) return false;
  return el.classList.contains('snap-annot-layer') || el.classList.contains('snap-coverage') ||
    el.hasAttribute('_echarts_instance_');
}

function cardText(card) {
  if (!card) return '';
  var parts = [];
  (function walk(node) {
    for (var c = node.firstChild; c; c = c.nextSibling) {
      if (c.nodeType === 3) parts.push(c.nodeValue);
      else if (c.nodeType === 1 && !skippedInText(c)) walk(c);
    }
  })(card);
  return parts.join('');
}

// The card's header: the first child of its composite view.
function headerOf(card) {
  var view = card ? card.querySelector('.composite-view') : null;
  return view ? view.firstElementChild : null;
}

// The card's title for its annotations, worked out once per card body.
function ownerOf(card) {
  if (!card) return '';
  var body = card.firstElementChild;
  if (card.__snapOwner && card.__snapOwner.body === body) return card.__snapOwner.owner;
  var owner = ownerFromText(cardText(card));
  card.__snapOwner = { body: body, owner: owner };
  return owner;
}

function seriesNamesOf(chart) {
  var opt = chart.getOption() || {};
  return (opt.series || []).map(function (s) { return s && s.name; }).filter(function (n) { return n != null && n !== ''; });
}

function legendNamesOf(chart) {
  var opt = chart.getOption() || {};
  var names = [];
  (opt.legend || []).forEach(function (l) {
    (l && l.data || []).forEach(function (d) {
      var n = d && typeof d === 'object' ? d.name : d;
      if (n != null && n !== '') names.push(String(n));
    });
  });
  return names;
}

function allCards() {
  return Array.prototype.slice.call(document.querySelectorAll('.deck-chart-card'));
}

// The indexes named in the headers of all cards.
function cardIndexCodes() {
  return unique(allCards().map(function (card) {
    return nameToCode(bracketAfter(cardText(card), ['成交金额通道图', '行业叠加对比图']));
  }).filter(function (c) { return !!c; }));
}

// The index codes a chart shows: its series names, else the indexes named in
// the headers of all cards.
function chartIndexCodes(chart) {
  var codes = codesOfNames(seriesNamesOf(chart));
  return codes.length ? codes : cardIndexCodes();
}

// The card's own target, only for the containers that show one; "" when its
// text names none.
function cardTarget(container) {
  if (!prefixOf(container.id, TARGET_PREFIXES)) return null;
  var name = bracketAfter(cardText(cardOf(container)), ['成交金额通道图', '波动拆分对比图', '行业ETF份额表', '行业筹码资金图']);
  return name ? name.trim() : '';
}

// The sectors of all cards, for a selection that brings none of its own.
function allCardSectors() {
  return unique(allCards().map(function (card) {
    var name = bracketAfter(cardText(card), ['成交金额通道图', '波动拆分对比图', '行业ETF份额表']);
    return name ? name.trim() : '';
  }).filter(function (n) { return n && !isIndexName(n); }));
}

// What the selection bar hands to the panels.
function selectionContext(chart, container) {
  var sel = chart.__snapSel;
  var fid = fidOf(container);
  var kind = viewKindOf(fid);
  var ctx = { chart: chart, container: container, fid: fid, sectors: null, cur: null,
    start: sel ? sel.dA : null, end: sel ? sel.dB : null };
  if (kind === 'sector') {
    ctx.sectors = sectorCurvesOfNames(seriesNamesOf(chart));
    ctx.cur = cardTarget(container);
  } else if (kind === 'index') {
    ctx.sectors = chartIndexCodes(chart);
  }
  return ctx;
}
