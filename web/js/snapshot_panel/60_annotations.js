// Annotations: review notes on a date range of a card, kept in the browser's
// local storage and shown as flags above the chart.

var ANNOT_KEY = 'ovn_annotations_v1';

function readAnnotRaw() {
  try { return localStorage.getItem(ANNOT_KEY); } catch (e) { return null; }
}

function loadAnnots() {
  return parseAnnotList(readAnnotRaw()).list;
}

function storageReason(e) {
  var name = e && e.name ? String(e.name) : '';
  if (name === 'QuotaExceededError' || name === 'NS_ERROR_DOM_QUOTA_REACHED') return '浏览器存储空间已满';
  return '浏览器存储不可写' + (e && e.message ? '（' + e.message + '）' : '');
}

// Writes the whole list. A stored value that cannot be read is first copied
// aside under a key of its own, so that notes in a damaged list can still be
// recovered by hand instead of being overwritten. {ok} or {ok: false, reason}.
function saveAnnots(list) {
  try {
    var raw = localStorage.getItem(ANNOT_KEY);
    if (parseAnnotList(raw).bad) localStorage.setItem(ANNOT_KEY + '_bad_' + Date.now(), raw);
    localStorage.setItem(ANNOT_KEY, JSON.stringify(list));
    return { ok: true };
  } catch (e) {
    return { ok: false, reason: storageReason(e) };
  }
}

function closeAnnotDialog() {
  removeEl(document.getElementById(ANNOT_DIALOG_ID));
}

function dialogButton(text, css) {
  var b = make('button', 'border-radius:6px;padding:5px 16px;font-size:13px;cursor:pointer;' + css, text);
  b.type = 'button';
  return b;
}

// The add dialog (record null: the chart's selected range) and the edit dialog.
function annotDialog(record, chart, container) {
  var editing = !!record;
  var card = cardOf(container);
  var draft;
  if (editing) {
    draft = record;
  } else {
    var sel = chart && chart.__snapSel;
    if (!sel || !sel.dA) {
      snapToast('warn', '请先框选区间再添加标注', true);
      return;
    }
    draft = { fid: fidOf(container), owner: ownerOf(card), dA: sel.dA, dB: sel.dB && sel.dB !== sel.dA ? sel.dB : null };
  }
  closeAnnotDialog();

  var overlay = make('div', 'position:fixed;left:0;top:0;right:0;bottom:0;z-index:99998;background:rgba(0,0,0,.55);' +
    'display:flex;align-items:center;justify-content:center;' +
    'font-family:' + PANEL_FONT + ';');
  overlay.id = ANNOT_DIALOG_ID;
  var box = make('div', 'width:440px;max-width:92vw;box-sizing:border-box;background:#161b22;border:1px solid #30363d;' +
    'border-radius:10px;padding:16px 18px;box-shadow:0 12px 32px rgba(0,0,0,.5);');
  var title = make('div', 'font-size:15px;font-weight:600;color:#e6edf3;margin-bottom:6px;', editing ? '编辑标注' : '添加标注');
  title.id = 'snap-annot-title';
  var where = make('div', 'font-size:12px;color:#8b949e;margin-bottom:10px;word-break:break-all;',
    (draft.owner || '未命名视图') + '\u3000' + rangeText(draft.dA, draft.dB));
  where.id = 'snap-annot-range';
  box.appendChild(title);
  box.appendChild(where);
  var area = make('textarea', 'width:100%;height:96px;box-sizing:border-box;resize:vertical;background:#0d1117;' +
    'color:#c9d1d9;border:1px solid #30363d;border-radius:6px;padding:8px;font-size:13px;line-height:1.5;' +
    'font-family:inherit;');
  area.id = 'snap-annot-text';
  area.placeholder = '写下你的复盘备注…';
  if (editing) area.value = String(record.text || '');
  box.appendChild(area);

  var buttons = make('div', 'display:flex;justify-content:flex-end;gap:8px;margin-top:12px;');
  var del = null;
  if (editing) {
    del = dialogButton('删除', 'background:transparent;color:#f85149;border:1px solid #30363d;');
    del.id = 'snap-annot-delete';
    buttons.appendChild(del);
  }
  var cancel = dialogButton('取消', 'background:transparent;color:#8b949e;border:1px solid #30363d;');
  cancel.id = 'snap-annot-cancel';
  var save = dialogButton('保存', 'background:#238636;color:#fff;border:1px solid #2ea043;');
  save.id = 'snap-annot-save';
  buttons.appendChild(cancel);
  buttons.appendChild(save);
  box.appendChild(buttons);
  overlay.appendChild(box);
  document.body.appendChild(overlay);
  area.focus();

  // A failed write keeps the dialog and its text, so nothing typed is lost.
  var finish = function (list, done) {
    var result = saveAnnots(list);
    if (!result.ok) {
      snapToast('fail', '标注保存失败：' + result.reason + '，本次修改未保存。', false);
      return;
    }
    closeAnnotDialog();
    guarded(renderAnnots)(chart, container);
    snapToast('ok', done, true);
  };

  cancel.addEventListener('click', closeAnnotDialog);
  save.addEventListener('click', guarded(function () {
    var text = area.value.replace(/\s+$/, '');
    if (!text) {
      snapToast('warn', '备注不能为空', true);
      return;
    }
    var now = Date.now();
    var list = loadAnnots();
    if (!editing) {
      list.push({ id: newAnnotId(now), fid: draft.fid, owner: draft.owner, dA: draft.dA, dB: draft.dB,
        text: text, created: now, updated: now });
      finish(list, '标注已添加');
      return;
    }
    var found = false;
    list.forEach(function (r) {
      if (r && r.id === record.id) {
        r.text = text;
        r.updated = now;
        found = true;
      }
    });
    // Removed meanwhile (another window): the edited note is kept all the same.
    if (!found) {
      var copy = {};
      Object.keys(record).forEach(function (k) { copy[k] = record[k]; });
      copy.text = text;
      copy.updated = now;
      list.push(copy);
    }
    finish(list, '标注已更新');
  }));
  if (del) {
    del.addEventListener('click', guarded(function () {
      finish(loadAnnots().filter(function (r) { return !(r && r.id === record.id); }), '标注已删除');
    }));
  }
}

// ---- flags -------------------------------------------------------------------

function annotLayer(card) {
  return overlayChild(card, 'snap-annot-layer', 'position:absolute;left:0;top:0;width:100%;height:100%;' +
    'overflow:hidden;pointer-events:none;z-index:5;');
}

// The flag's x in chart pixels, or null when the record has no place on the
// axis or its place lies outside the shown window.
function annotX(chart, type, dates, record, plot) {
  var px = function (date) {
    var at = type === 'time' ? ymdTime(date) : annotIndex(dates, date);
    if (type === 'time' ? !isFinite(at) : at < 0) return null;
    var x = chart.convertToPixel({ xAxisIndex: 0 }, at);
    return isFinite(x) ? x : null;
  };
  var a = px(String(record.dA || ''));
  var x = a;
  if (record.dB && record.dB !== record.dA) {
    var b = px(String(record.dB));
    if (a !== null && b !== null) x = (a + b) / 2;
  }
  if (x === null) return null;
  if (plot && (x < plot.x - 1 || x > plot.x + plot.width + 1)) return null;
  return x;
}

function renderAnnots(chart, container) {
  var card = cardOf(container);
  if (!card || chart.isDisposed()) return;
  var fid = fidOf(container);
  var owner = ownerOf(card);
  var records = loadAnnots().filter(function (r) {
    return r && typeof r === 'object' && r.fid === fid && (!owner || r.owner === owner) && r.dA;
  });
  var type = axisTypeOf(chart) === 'time' ? 'time' : 'category';
  var xs = xValuesOf(chart);
  var dates = xs.map(toYmd);
  var plot = gridRect(chart);
  var cardBox = card.getBoundingClientRect();
  var chartBox = container.getBoundingClientRect();
  var header = headerOf(card);
  if (header) watchHeader(header, chart, container);
  var left0 = chartBox.left - cardBox.left - card.clientLeft;
  var top = (header ? header.getBoundingClientRect().bottom : chartBox.top) - cardBox.top - card.clientTop;
  var flags = [];
  records.forEach(function (r) {
    var x = annotX(chart, type, dates, r, plot);
    if (x !== null) flags.push({ r: r, x: left0 + x });
  });
  var layer = annotLayer(card);
  // Redrawn only when something it shows has changed, so a tip under the
  // mouse survives the chart's hover renders. The flags act on the chart that
  // drew them: a view that draws a new chart into the card (the tendency card
  // on every show) gets flags of its own, or an edit would redraw through the
  // disposed chart and the card would keep showing the old note.
  var key = JSON.stringify([chart.id, Math.round(top), layer.clientWidth, flags.map(function (f) {
    return [f.r.id, Math.round(f.x), f.r.text, f.r.dA, f.r.dB];
  })]);
  if (layer.__snapKey === key && layer.isConnected) return;
  layer.__snapKey = key;
  layer.textContent = '';
  flags.forEach(function (f) { layer.appendChild(annotFlag(f.r, f.x, top, layer, chart, container)); });
}

// The flags stand on the header's bottom edge, and the header can grow after
// the chart has drawn: the coverage line arrives later and may wrap it onto
// another line. Whenever the header's size changes, the flags of the chart
// that last drew them are placed again.
function watchHeader(header, chart, container) {
  header.__snapAnnotFor = { chart: chart, container: container };
  if (header.__snapAnnotWatch || typeof window.ResizeObserver !== 'function') return;
  header.__snapAnnotWatch = new window.ResizeObserver(guarded(function () {
    var last = header.__snapAnnotFor;
    if (!header.isConnected) {
      header.__snapAnnotWatch.disconnect();
      return;
    }
    if (last && !last.chart.isDisposed()) renderAnnots(last.chart, last.container);
  }));
  header.__snapAnnotWatch.observe(header);
}

function annotFlag(record, x, top, layer, chart, container) {
  var flag = make('div', 'position:absolute;width:10px;height:12px;border-radius:2px 2px 3px 3px;background:#f85149;' +
    'pointer-events:auto;cursor:pointer;box-shadow:0 0 0 1px rgba(0,0,0,.35);');
  flag.className = 'snap-annot-flag';
  flag.setAttribute('data-annot-id', String(record.id || ''));
  flag.style.left = Math.round(x - 5) + 'px';
  flag.style.top = Math.round(top) + 'px';
  flag.title = String(record.text || '');
  var tip = null;
  flag.addEventListener('mouseenter', function () {
    removeEl(tip);
    tip = make('div', 'position:absolute;max-width:260px;box-sizing:border-box;padding:6px 8px;background:#161b22;' +
      'border:1px solid #30363d;border-radius:6px;color:#c9d1d9;font-size:12px;line-height:1.5;pointer-events:none;' +
      'box-shadow:0 4px 12px rgba(0,0,0,.4);');
    tip.className = 'snap-annot-tip';
    tip.style.left = Math.round(Math.min(x, Math.max(0, layer.clientWidth - 280))) + 'px';
    tip.style.top = Math.round(top + 28) + 'px';
    tip.appendChild(make('div', 'color:#8b949e;font-size:11px;margin-bottom:2px;', rangeText(record.dA, record.dB)));
    tip.appendChild(make('div', 'white-space:pre-wrap;word-break:break-all;', String(record.text || '')));
    layer.appendChild(tip);
  });
  flag.addEventListener('mouseleave', function () { removeEl(tip); tip = null; });
  flag.addEventListener('click', guarded(function (ev) {
    ev.stopPropagation();
    removeEl(tip);
    annotDialog(record, chart, container);
  }));
  return flag;
}
