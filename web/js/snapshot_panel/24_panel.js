// The snapshot panel's box: its head with the title, export and close, the
// statistic blocks of its body, dragging by the head and the clicks that
// hide it. What goes into the blocks is 26_panel_show.js.

var PANEL_GRACE_MS = 350;

var snapPanel = null;
var panelShownAt = 0;

function panelPart(id) {
  return snapPanel ? snapPanel.querySelector('#' + id) : null;
}

// A control of the head; its click is the panel's own, not a click elsewhere.
function headControl(tag, id, text, title, css, action) {
  var el = make(tag, 'flex:none;cursor:pointer;' + css, text);
  if (tag === 'button') el.type = 'button';
  el.id = id;
  el.title = title;
  el.addEventListener('click', guarded(function (ev) {
    ev.stopPropagation();
    action();
  }));
  return el;
}

// The box of the statistics and chart panels: fixed beside the workspace,
// a head with the bar, the title, the given controls and the close mark, and
// a body. The head drags the box. ids: {panel, head, title, close, body}.
function panelShell(ids, titleText, controls, onClose, bodyCss) {
  var panel = make('div', 'position:fixed;top:96px;right:20px;width:340px;max-height:70vh;overflow:auto;' +
    'box-sizing:border-box;background:#0d1117;border:1px solid #30363d;border-radius:10px;' +
    'box-shadow:0 10px 28px rgba(0,0,0,.5);z-index:9999;font-size:12px;color:#c9d1d9;display:none;' +
    'font-family:' + PANEL_FONT + ';');
  panel.id = ids.panel;
  var head = make('div', 'display:flex;align-items:center;gap:8px;padding:10px 12px 6px;cursor:move;user-select:none;');
  head.id = ids.head;
  head.appendChild(make('span', 'flex:none;width:3px;height:14px;border-radius:2px;background:#58a6ff;'));
  var title = make('span', 'flex:1;min-width:0;font-size:13px;font-weight:600;color:#e6edf3;' +
    'line-height:1.4;overflow-wrap:anywhere;', '');
  title.id = ids.title;
  setPanelTitle(title, titleText);
  head.appendChild(title);
  var close = headControl('span', ids.close, '\u2715', '关闭', 'width:24px;height:24px;line-height:24px;' +
    'text-align:center;font-size:16px;color:#8b949e;border-radius:6px;', onClose);
  var all = controls.concat([close]);
  all.forEach(function (c) { head.appendChild(c); });
  panel.appendChild(head);
  var body = make('div', bodyCss);
  body.id = ids.body;
  panel.appendChild(body);
  bindPanelDrag(panel, head, all);
  document.body.appendChild(panel);
  return panel;
}

// The title wraps rather than being cut: the range's end date is what a
// reader looks for, and the Chinese fonts of the engines differ in width. It
// wraps only at its blanks, between the dates and the "~", never inside a
// date (an engine may break after a "-"); its text stays the given text.
function setPanelTitle(el, text) {
  el.textContent = '';
  var runs = [];
  String(text).split(' ').forEach(function (word, i) {
    if (i > 0) runs.push({ text: ' ', whole: false });
    if (word) runs.push({ text: word, whole: true });
  });
  appendRuns(el, runs);
}

function buildPanel() {
  var exporter = headControl('button', 'snap-export', '导出', '导出快照（图片）', 'background:transparent;' +
    'color:#c9d1d9;border:1px solid #30363d;border-radius:6px;padding:2px 8px;font-size:12px;', snapDoExport);
  var panel = panelShell({ panel: 'snap-panel', head: 'snap-head', title: 'snap-title', close: 'snap-close', body: 'snap-body' },
    '区间快照', [exporter], hidePanel, 'padding:8px 12px 12px;');
  document.addEventListener('click', guarded(onPanelOutsideClick), true);
  return panel;
}

function ensurePanel() {
  if (!snapPanel || !snapPanel.parentNode) snapPanel = buildPanel();
  return snapPanel;
}

function openPanel(title) {
  var panel = ensurePanel();
  setPanelTitle(panelPart('snap-title'), title);
  panelPart('snap-body').textContent = '';
  panel.style.display = 'block';
  panel.scrollTop = 0;
  panelShownAt = Date.now();
  return panel;
}

function hidePanel() {
  if (snapPanel) snapPanel.style.display = 'none';
}

function panelShown() {
  return !!snapPanel && snapPanel.style.display !== 'none';
}

// The head moves the panel; from then on it is placed by its left edge.
function bindPanelDrag(panel, head, controls) {
  head.addEventListener('mousedown', guarded(function (ev) {
    if (ev.button !== 0 || controls.some(function (c) { return c.contains(ev.target); })) return;
    ev.preventDefault();
    var box = panel.getBoundingClientRect();
    var dx = ev.clientX - box.left, dy = ev.clientY - box.top;
    var moved = false;
    var onMove = guarded(function (e) {
      moved = true;
      panel.style.right = 'auto';
      panel.style.left = Math.max(0, e.clientX - dx) + 'px';
      panel.style.top = Math.max(0, e.clientY - dy) + 'px';
    });
    var onUp = function () {
      window.removeEventListener('mousemove', onMove, true);
      window.removeEventListener('mouseup', onUp, true);
      if (moved) swallowDragClick();
    };
    window.addEventListener('mousemove', onMove, true);
    window.addEventListener('mouseup', onUp, true);
  }));
}

// A drag released away from where it was pressed makes the browser send a
// click to the common ancestor, often <html>: to the outside-click handlers
// of the panels and bars that would read as a click elsewhere. That click
// comes in the same turn as the mouse-up, so it is stopped before any of
// them sees it, and a release that sends none leaves nothing behind.
function swallowDragClick() {
  var swallow = function (e) {
    e.stopPropagation();
    done();
  };
  var done = function () { window.removeEventListener('click', swallow, true); };
  window.addEventListener('click', swallow, true);
  setTimeout(done, 0);
}

// A click elsewhere hides the panel, but not the click that opened it, one
// inside it, or one in the workspace (a new selection there replaces it).
function onPanelOutsideClick(ev) {
  if (!panelShown() || Date.now() - panelShownAt < PANEL_GRACE_MS) return;
  var target = ev.target;
  if (snapPanel.contains(target)) return;
  for (var el = target; el && el.nodeType === 1; el = el.parentElement) {
    if (el.id && el.id.indexOf('deck-') === 0) return;
  }
  hidePanel();
}

// ---- blocks ------------------------------------------------------------------------------

function panelMessage(text) {
  var body = panelPart('snap-body');
  body.textContent = '';
  var el = make('div', 'padding:10px 2px;color:#8b949e;line-height:1.6;', text);
  el.className = 'snap-empty';
  body.appendChild(el);
}

// The blocks of keys, each showing "加载中…"; their stat elements by key.
// `looks` gives titles and colours of the panels' own where they differ.
function drawBlocks(keys, looks) {
  var body = panelPart('snap-body');
  body.textContent = '';
  var stats = {};
  keys.forEach(function (key) {
    var look = (looks && looks[key]) || BLOCK_LOOKS[key] || [key, '#58a6ff'];
    var block = make('div', 'margin-top:10px;padding:8px 10px;background:#161b22;border:1px solid #30363d;' +
      'border-radius:8px;');
    block.className = 'snap-block';
    block.setAttribute('data-key', key);
    var head = make('div', 'display:flex;align-items:center;gap:6px;margin-bottom:4px;');
    head.appendChild(make('span', 'flex:none;width:3px;height:11px;border-radius:2px;background:' + look[1] + ';'));
    var title = make('span', 'color:#e6edf3;font-weight:600;');
    appendUnits(title, look[0]);
    title.className = 'snap-block-title';
    head.appendChild(title);
    block.appendChild(head);
    var stat = make('div', 'line-height:1.6;overflow-wrap:anywhere;', '加载中…');
    stat.className = 'snap-stat';
    block.appendChild(stat);
    body.appendChild(block);
    stats[key] = stat;
  });
  return stats;
}

// Text into el in the pieces of lineUnits: those that must not break inside
// stay on one line, the blanks between them are where the line may wrap.
function appendUnits(el, text) {
  appendRuns(el, lineUnits(text).map(function (u) { return { text: u.t, whole: u.keep }; }));
}

// Lines of segments into a stat element, as text.
function renderStat(stat, lines) {
  stat.textContent = '';
  if (!lines || !lines.length) {
    stat.textContent = MISSING;
    return;
  }
  lines.forEach(function (line) {
    var row = make('div', '');
    row.className = 'snap-line';
    line.forEach(function (s) {
      var css = (s.c ? 'color:' + s.c + ';' : '') + (s.b ? 'font-weight:600;' : '');
      var units = lineUnits(s.t);
      if (units.length === 1 && units[0].keep) {
        row.appendChild(make('span', css + 'white-space:nowrap;', s.t));
        return;
      }
      var span = make('span', css);
      appendUnits(span, s.t);
      row.appendChild(span);
    });
    stat.appendChild(row);
  });
}

// One block's statistic, computed alone: an exception shows "计算失败" in
// this block and leaves the others be.
function fillStat(stat, compute) {
  if (!stat) return;
  var lines;
  try {
    lines = compute();
  } catch (e) {
    lines = message('计算失败', UP_COLOR);
  }
  renderStat(stat, lines);
}
