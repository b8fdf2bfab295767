// Injecting a chart: the hidden zoom, the export button, the marks, and the
// mouse on its canvas (drag selection, right-click menu, wheel zoom, double
// click).

var SNAP_ZOOM_ID = 'snap-zoom';
var EXPORT_ICON = 'path://M12 3v11M7 9.5l5 5 5-5M4 16v4h16v-4';

// The element that holds the chart's canvas: chart pixels are offsets from it,
// and it goes away with the chart, so a chart later drawn into the same
// container gets handlers of its own instead of sharing stale ones.
function canvasRoot(chart) {
  var zr = chart.getZr && chart.getZr();
  var root = zr && zr.painter && zr.painter.getViewportRoot ? zr.painter.getViewportRoot() : null;
  return root || chart.getDom();
}

function offsetsIn(el, ev) {
  var r = el.getBoundingClientRect();
  return { x: ev.clientX - r.left, y: ev.clientY - r.top };
}

function injectChart(container) {
  if (typeof echarts === 'undefined' || !container) return;
  var chart = echarts.getInstanceByDom(container);
  if (!chart || chart.isDisposed() || chart.__snapInjected) return;
  // A chart without a tooltip of its own gets an axis tooltip when activated.
  var hadTooltip = ((chart.getOption() || {}).tooltip || []).length > 0;
  try {
    chart.setOption({
      dataZoom: [{ id: SNAP_ZOOM_ID, type: 'slider', xAxisIndex: 0, show: false }],
      tooltip: { show: false },
      toolbox: {
        feature: {
          myExport: {
            show: true,
            title: '导出',
            icon: EXPORT_ICON,
            onclick: guarded(function () { snapExportChart(chart, fidOf(container), container); })
          }
        }
      }
    });
  } catch (e) {
    return;
  }
  chart.__snapInjected = true;
  chart.__snapSel = null;
  chart.__snapTipAxis = !hadTooltip;
  chart.__clearSel = function () {
    chart.__snapSel = null;
    chart.__snapRange = null;
    chart.__snapCoord = null;
    removeBox(container);
  };
  tipRegister(chart, container);
  bindCanvas(chart, container);
  chart.on('finished', function () { scheduleDecorations(chart, container); });
  decorate(chart, container);
}

function decorate(chart, container) {
  if (chart.isDisposed()) return;
  guarded(renderAnnots)(chart, container);
  guarded(injectCoverage)(chart, container);
}

// The chart renders on every hover change too; its flags and coverage are
// brought up to date at most once a frame.
function scheduleDecorations(chart, container) {
  if (chart.__snapDecoPending) return;
  chart.__snapDecoPending = true;
  var run = function () {
    chart.__snapDecoPending = false;
    decorate(chart, container);
  };
  if (typeof window.requestAnimationFrame === 'function') window.requestAnimationFrame(run);
  else setTimeout(run, 16);
}

function bindCanvas(chart, container) {
  var root = canvasRoot(chart);
  var fid = function () { return fidOf(container); };
  var press = null;

  var onMove = guarded(function (ev) {
    if (!press || chart.isDisposed()) return;
    var p = offsetsIn(root, ev);
    press.x2 = p.x;
    press.y2 = p.y;
    drawBox(container, press.x1, press.y1, p.x, p.y);
  });
  var onUp = guarded(function (ev) {
    window.removeEventListener('mousemove', onMove, true);
    window.removeEventListener('mouseup', onUp, true);
    var box = press;
    press = null;
    if (!box || chart.isDisposed()) return;
    var p = offsetsIn(root, ev);
    box.x2 = p.x;
    box.y2 = p.y;
    if (Math.abs(box.x2 - box.x1) < MIN_BOX_PX || Math.abs(box.y2 - box.y1) < MIN_BOX_PX) {
      dropSelection(chart, container);
      return;
    }
    selApply(chart, container, box);
  });

  root.addEventListener('mousedown', guarded(function (ev) {
    if (chart.isDisposed()) return;
    hidePanel();
    hideToolBar();
    if (ev.button !== 0) return;
    var p = offsetsIn(root, ev);
    if (fid().indexOf('sector_chip') >= 0 && !inGrid(chart, p.x, p.y)) return;
    chart.__clearSel();
    press = { x1: p.x, y1: p.y, x2: p.x, y2: p.y };
    window.addEventListener('mousemove', onMove, true);
    window.addEventListener('mouseup', onUp, true);
  }));

  root.addEventListener('contextmenu', guarded(function (ev) {
    ev.preventDefault();
    if (chart.isDisposed()) return;
    var sel = chart.__snapSel;
    if (sel && sel.len > 1) snapZoomMenu(chart, container, ev.clientX, ev.clientY);
  }));

  root.addEventListener('wheel', guarded(function (ev) {
    ev.preventDefault();
    if (chart.isDisposed()) return;
    var now = currentZoom(chart);
    var width = chart.getWidth() || root.clientWidth || 1;
    var next = wheelWindow(now.start, now.end, ev.deltaY, offsetsIn(root, ev).x / width);
    if (!next) return;
    zoomTo(chart, next.start, next.end);
    dropSelection(chart, container);
  }), { passive: false });

  root.addEventListener('dblclick', guarded(function () {
    if (chart.isDisposed()) return;
    zoomOut(chart);
    dropSelection(chart, container);
  }));
}
