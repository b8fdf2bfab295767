// The crosshair tooltip: off until the user double-clicks a chart, on one
// chart at a time, off again with a right click on it, a click elsewhere or
// Escape.

var activeTip = null;   // { chart, container }

function tipOff(chart) {
  if (!chart || chart.isDisposed()) return;
  chart.setOption({ tooltip: { show: false } });
  chart.dispatchAction({ type: 'hideTip' });
}

function tipOn(chart) {
  var tip = {
    show: true,
    triggerOn: 'mousemove|click',
    axisPointer: {
      type: 'cross',
      lineStyle: { color: '#8b949e', type: 'dashed' },
      crossStyle: { color: '#8b949e', type: 'dashed' }
    }
  };
  if (chart.__snapTipAxis) tip.trigger = 'axis';
  chart.setOption({ tooltip: tip });
}

function deactivateTip() {
  var was = activeTip;
  activeTip = null;
  if (was) guarded(tipOff)(was.chart);
}

function activateTip(chart, container) {
  if (activeTip && activeTip.chart === chart) return;
  deactivateTip();
  tipOn(chart);
  activeTip = { chart: chart, container: container };
}

function tipRegister(chart, container) {
  if (chart.__tipBound) return;
  chart.__tipBound = true;
  guarded(tipOff)(chart);
  var root = canvasRoot(chart);
  root.addEventListener('dblclick', guarded(function () {
    if (!chart.isDisposed()) activateTip(chart, container);
  }));
  root.addEventListener('contextmenu', guarded(function () {
    if (activeTip && activeTip.chart === chart) deactivateTip();
  }));
}

// Seen in the capture phase, before any handler of the page can stop it.
function onTipOutsideClick(ev) {
  if (!activeTip) return;
  var c = activeTip.container;
  if (activeTip.chart.isDisposed() || !c || !c.isConnected || !c.contains(ev.target)) deactivateTip();
}

function onTipKey(ev) {
  if (ev.key === 'Escape' || ev.key === 'Esc') deactivateTip();
}

// The linked charts of the panels get the same tooltip mode.
function registerPanelTips() {
  if (typeof echarts === 'undefined') return;
  Array.prototype.forEach.call(document.querySelectorAll('[id^="snap-chart-"]'), function (el) {
    var holders = [el].concat(Array.prototype.slice.call(el.querySelectorAll('[_echarts_instance_]')));
    holders.forEach(function (h) {
      var chart = echarts.getInstanceByDom(h);
      if (chart && !chart.isDisposed()) guarded(tipRegister)(chart, h);
    });
  });
}
