// Range selection on a chart: the drag box, turning it into indexes of the
// x axis, the zoom actions, the selection bar and the right-click menu.

var MIN_BOX_PX = 4;
var BAR_GRACE_MS = 350;

function firstAxisModel(chart) {
  var model = chart.getModel();
  return model ? model.getComponent('xAxis', 0) : null;
}

function axisTypeOf(chart) {
  var axis = firstAxisModel(chart);
  return (axis && axis.get('type')) || 'category';
}

// The x values: the first x axis's data, else the x parts of the first
// series' points (pairs, or records holding a pair).
function xValuesOf(chart) {
  var axis = firstAxisModel(chart);
  var data = axis ? axis.get('data') : null;
  if (Array.isArray(data) && data.length) {
    return data.map(function (v) { return v !== null && typeof v === 'object' && !Array.isArray(v) ? v.value : v; });
  }
  var series = chart.getModel().getSeriesByIndex(0);
  var points = series ? series.get('data') : null;
  if (!Array.isArray(points)) return [];
  var xs = [];
  points.forEach(function (p) {
    var pair = Array.isArray(p) ? p : (p && Array.isArray(p.value) ? p.value : null);
    if (pair) xs.push(pair[0]);
  });
  return xs;
}

// The plot area of the first grid in chart pixels.
function gridRect(chart) {
  var grid = chart.getModel().getComponent('grid', 0);
  var rect = grid && grid.coordinateSystem ? grid.coordinateSystem.getRect() : null;
  return rect ? { x: rect.x, y: rect.y, width: rect.width, height: rect.height } : null;
}

function inGrid(chart, x, y) {
  var r = gridRect(chart);
  return !!r && x >= r.x && x <= r.x + r.width && y >= r.y && y <= r.y + r.height;
}

function removeBox(container) {
  if (!container) return;
  Array.prototype.slice.call(container.querySelectorAll('.snap-sel-box')).forEach(removeEl);
}

function drawBox(container, x1, y1, x2, y2) {
  var box = overlayChild(container, 'snap-sel-box', 'position:absolute;background:rgba(88,166,255,.18);' +
    'border:1px solid #58a6ff;box-sizing:border-box;z-index:99970;pointer-events:none;');
  box.style.left = Math.min(x1, x2) + 'px';
  box.style.top = Math.min(y1, y2) + 'px';
  box.style.width = Math.abs(x2 - x1) + 'px';
  box.style.height = Math.abs(y2 - y1) + 'px';
}

// The selection gone: marks, box, bar and panel.
function dropSelection(chart, container) {
  if (chart && chart.__clearSel) chart.__clearSel();
  else removeBox(container);
  hideToolBar();
  hidePanel();
}

// Turns the box (chart pixels) into the selected indexes of the x axis.
function selApply(chart, container, box) {
  var rect = gridRect(chart);
  var part = rect ? intersectBox(box, rect) : null;
  if (!part) { dropSelection(chart, container); return; }
  var c1, c2;
  try {
    c1 = chart.convertFromPixel({ gridIndex: 0 }, [part.x1, part.y1]);
    c2 = chart.convertFromPixel({ gridIndex: 0 }, [part.x2, part.y2]);
  } catch (e) {
    c1 = c2 = null;
  }
  if (!c1 || !c2 || c1[0] == null || c2[0] == null) { dropSelection(chart, container); return; }
  var xs = xValuesOf(chart);
  if (!xs.length) { dropSelection(chart, container); return; }
  var type = axisTypeOf(chart);
  var span;
  if (type === 'time' || typeof c1[0] === 'string' || typeof c2[0] === 'string') {
    var d1 = toYmd(c1[0]), d2 = toYmd(c2[0]);
    span = snapDates(xs.map(toYmd), d1 < d2 ? d1 : d2, d1 < d2 ? d2 : d1);
  } else {
    var last = xs.length - 1;
    var pixelOf = function (i) { return chart.convertToPixel({ xAxisIndex: 0 }, i); };
    span = snapNumeric(categoryPosition(part.x1, Number(c1[0]), pixelOf, last),
      categoryPosition(part.x2, Number(c2[0]), pixelOf, last), last);
  }
  // Nothing of the axis lies inside: the box stands for no selection.
  if (span.a > span.b) { dropSelection(chart, container); return; }
  chart.__snapSel = { a: span.a, b: span.b, len: xs.length, dA: toYmd(xs[span.a]), dB: toYmd(xs[span.b]),
    axisType: type === 'time' ? 'time' : 'category' };
  chart.__snapRange = [[part.x1, part.y1], [part.x2, part.y2]];
  chart.__snapCoord = [c1, c2];
  hidePanel();
  showToolBar(selectionContext(chart, container));
}

// ---- zoom ------------------------------------------------------------------

function zoomTo(chart, start, end) {
  chart.dispatchAction({ type: 'dataZoom', dataZoomIndex: 0, start: start, end: end });
}

function zoomToSelection(chart) {
  var sel = chart.__snapSel;
  if (!sel || !(sel.len > 0)) return;
  var w = selectionWindow(sel.a, sel.b, sel.len);
  zoomTo(chart, w.start, w.end);
}

function zoomOut(chart) {
  zoomTo(chart, 0, 100);
}

function currentZoom(chart) {
  var opt = chart.getOption() || {};
  var dz = (opt.dataZoom || [])[0];
  return { start: dz && dz.start != null ? dz.start : 0, end: dz && dz.end != null ? dz.end : 100 };
}

// ---- selection bar -----------------------------------------------------------

var BAR_ITEMS = [
  { key: 'link', label: '联动数据', color: '#2f81f7',
    run: function (ctx) { showPanel(ctx.start, ctx.end, ctx.fid, ctx.sectors, ctx.cur); } },
  { key: 'chart', label: '联动图形', color: '#c9d1d9', run: function (ctx) { showChartPanel(ctx); } },
  { key: 'zoom', label: '放大此区间', color: '#c9d1d9', run: function (ctx) { zoomToSelection(ctx.chart); } },
  { key: 'annot', label: '添加标注', color: '#c9d1d9', run: function (ctx) { annotDialog(null, ctx.chart, ctx.container); } },
  { key: 'reset', label: '还原', color: '#c9d1d9', run: function (ctx) { zoomOut(ctx.chart); } }
];
var MENU_KEYS = ['zoom', 'annot', 'reset'];

var toolBar = null;
var toolBarContext = null;
var toolBarShownAt = 0;

function barItem(key) {
  for (var i = 0; i < BAR_ITEMS.length; i++) if (BAR_ITEMS[i].key === key) return BAR_ITEMS[i];
  return null;
}

// A bar or menu action, then the box goes: the action still sees the selection.
function runAction(key, ctx) {
  var item = barItem(key);
  if (item && ctx) {
    try { item.run(ctx); } catch (e) { /* the page stays usable */ }
  }
  if (ctx && ctx.chart && ctx.chart.__clearSel) ctx.chart.__clearSel();
}

// An item of the selection bar or the row menu; its click is its own.
function barItemEl(item, action) {
  var el = make('span', 'pointer-events:auto;cursor:pointer;padding:4px 10px;border-radius:6px;color:' + item.color + ';' +
    (item.key === 'link' ? 'font-weight:600;' : ''), item.label);
  el.setAttribute('data-act', item.key);
  el.addEventListener('mouseenter', function () { el.style.background = '#21262d'; });
  el.addEventListener('mouseleave', function () { el.style.background = ''; });
  el.addEventListener('click', guarded(function (ev) {
    ev.stopPropagation();
    action();
  }));
  return el;
}

function buildToolBar() {
  var bar = make('div', 'position:fixed;z-index:99990;display:none;align-items:center;gap:2px;padding:4px 6px;' +
    'background:#161b22;border:1px solid #30363d;border-radius:8px;font-size:12px;white-space:nowrap;' +
    'pointer-events:none;box-shadow:0 6px 18px rgba(0,0,0,.4);' +
    'font-family:' + PANEL_FONT + ';');
  bar.id = 'snap-toolbar';
  BAR_ITEMS.forEach(function (item) {
    bar.appendChild(barItemEl(item, function () {
      var ctx = toolBarContext;
      hideToolBar();
      runAction(item.key, ctx);
    }));
  });
  document.body.appendChild(bar);
  return bar;
}

function hideToolBar() {
  if (toolBar) toolBar.style.display = 'none';
  toolBarContext = null;
}

// Left and right of the selection in chart pixels, from its data corners
// (they follow a zoom) or else from the drawn rectangle; top and bottom from
// the rectangle, else from the plot area.
function selectionPixels(chart) {
  var out = { left: null, right: null, top: null, bottom: null };
  var range = chart.__snapRange;
  try {
    if (chart.__snapCoord) {
      var p1 = chart.convertToPixel({ gridIndex: 0 }, chart.__snapCoord[0]);
      var p2 = chart.convertToPixel({ gridIndex: 0 }, chart.__snapCoord[1]);
      if (p1 && p2 && isFinite(p1[0]) && isFinite(p2[0])) {
        out.left = Math.min(p1[0], p2[0]);
        out.right = Math.max(p1[0], p2[0]);
      }
    }
  } catch (e) { /* fall back to the rectangle */ }
  if (out.left === null && range) {
    out.left = Math.min(range[0][0], range[1][0]);
    out.right = Math.max(range[0][0], range[1][0]);
  }
  if (range) {
    out.top = Math.min(range[0][1], range[1][1]);
    out.bottom = Math.max(range[0][1], range[1][1]);
  } else {
    var r = gridRect(chart);
    if (r) { out.top = r.y; out.bottom = r.y + r.height; }
  }
  return out;
}

function showToolBar(ctx) {
  if (!toolBar || !toolBar.parentNode) toolBar = buildToolBar();
  toolBarContext = ctx;
  toolBar.style.visibility = 'hidden';
  toolBar.style.display = 'flex';
  var bw = toolBar.offsetWidth || 280;
  var bh = toolBar.offsetHeight || 36;
  var c = ctx.container.getBoundingClientRect();
  var px = selectionPixels(ctx.chart);
  var centre = px.left !== null ? (px.left + px.right) / 2 : c.width / 2;
  var left = Math.min(Math.max(c.left + centre - bw / 2, c.left + 4), c.right - bw - 4);
  var winH = window.innerHeight;
  var top;
  if (px.top !== null) {
    top = c.top + px.top + 10;
    if (top + bh > winH - 4) top = c.top + px.top - 10 - bh;
    top = Math.min(Math.max(top, 4), winH - bh - 4);
  } else {
    top = c.top + 10;
  }
  toolBar.style.left = Math.round(left) + 'px';
  toolBar.style.top = Math.round(top) + 'px';
  toolBar.style.visibility = 'visible';
  toolBarShownAt = Date.now();
}

// ---- right-click menu ------------------------------------------------------------

var zoomMenu = null;

function hideZoomMenu() {
  removeEl(zoomMenu);
  zoomMenu = null;
}

function snapZoomMenu(chart, container, x, y) {
  hideZoomMenu();
  var ctx = selectionContext(chart, container);
  var menu = make('div', 'position:fixed;z-index:99999;min-width:130px;padding:4px 0;background:#161b22;' +
    'border:1px solid #30363d;border-radius:8px;font-size:13px;color:#c9d1d9;box-shadow:0 6px 18px rgba(0,0,0,.45);' +
    'font-family:' + PANEL_FONT + ';');
  menu.id = 'snap-zoom-menu';
  menu.style.left = x + 'px';
  menu.style.top = y + 'px';
  MENU_KEYS.forEach(function (key) {
    var item = barItem(key);
    var el = make('div', 'padding:6px 14px;cursor:pointer;white-space:nowrap;', item.label);
    el.setAttribute('data-act', key);
    el.addEventListener('mouseenter', function () { el.style.background = '#21262d'; });
    el.addEventListener('mouseleave', function () { el.style.background = ''; });
    el.addEventListener('click', guarded(function (ev) {
      ev.stopPropagation();
      hideZoomMenu();
      runAction(key, ctx);
    }));
    menu.appendChild(el);
  });
  document.body.appendChild(menu);
  zoomMenu = menu;
}

// Clicks elsewhere close the bar (but not the click that ends the drag which
// opened it) and the menu.
function onOutsideClick(ev) {
  var target = ev.target;
  if (toolBar && toolBar.style.display !== 'none' && !toolBar.contains(target) &&
      Date.now() - toolBarShownAt >= BAR_GRACE_MS) {
    hideToolBar();
  }
  if (zoomMenu && !zoomMenu.contains(target)) hideZoomMenu();
}
