  // ---- custom date range ---------------------------------------------------

  var CUSTOM_CHART_PREFIX = 'deck-echarts-';
  var CUSTOM_TABLE_SELECTOR = '[id^="deck-table-"],[id^="deck-indexdistortion-table-"],[id^="deck-sd-"]';
  var CUSTOM_ZOOM_ID = 'zq-custom-range';
  var CUSTOM_RETRY_MS = 500;
  var CUSTOM_RETRIES = 9;
  var CUSTOM_SETTLE_MS = 300;
  // Rows this piece hid carry this attribute, so leaving the range shows them again.
  var CUSTOM_HIDDEN_ATTR = 'data-zq-range-hidden';

  if (window.customRange === undefined) window.customRange = null;
  if (window.__zqCustomRangeInjected === undefined) window.__zqCustomRangeInjected = false;

  var cr = {
    waiting: {},      // chart container ids with a retry pending
    settle: null      // the timer after the last change of the chart area
  };

  function activeRange() {
    var r = window.customRange;
    if (!r || !r.start || !r.end || window.currentTimeRange !== 'all') return null;
    return r;
  }

  function rangeKey(r) {
    return r.start + '~' + r.end;
  }

  // Zooms one chart to the range; a chart already zoomed to it is left as
  // the user may have moved it since. Charts that are not of dates are left
  // alone.
  function zoomChart(chart, r, again) {
    if (!chart || (chart.isDisposed && chart.isDisposed()) || chart.__zqZooming) return;
    if (!again && chart.__zqRangeKey === rangeKey(r)) return;
    var opt = chart.getOption() || {};
    var axis = Array.isArray(opt.xAxis) ? opt.xAxis[0] : opt.xAxis;
    if (!axis || axis.type !== 'category' || !datedLabels(axis.data)) return;
    var w = customZoomWindow(axis.data, r.start, r.end);
    chart.__zqZooming = true;
    try {
      // The range layer's own drag and wheel stay in charge of the mouse.
      chart.setOption({
        dataZoom: [{
          id: CUSTOM_ZOOM_ID, type: 'inside', xAxisIndex: 0, startValue: w.startValue, endValue: w.endValue,
          zoomOnMouseWheel: false, moveOnMouseMove: false, moveOnMouseWheel: false
        }]
      });
      chart.__zqRangeKey = rangeKey(r);
    } catch (e) {
      flashLog('custom range zoom failed: ' + (e && e.message));
    } finally {
      chart.__zqZooming = false;
    }
  }

  function unzoomChart(chart) {
    if (!chart || (chart.isDisposed && chart.isDisposed()) || !chart.__zqRangeKey) return;
    chart.__zqRangeKey = '';
    chart.__zqZooming = true;
    try {
      chart.setOption({ dataZoom: [{ id: CUSTOM_ZOOM_ID, start: 0, end: 100 }] });
    } catch (e) { /* the chart keeps its window */ } finally {
      chart.__zqZooming = false;
    }
  }

  function chartContainers() {
    return document.querySelectorAll('[id^="' + CUSTOM_CHART_PREFIX + '"]');
  }

  function zoomContainer(el, r) {
    var chart = typeof echarts !== 'undefined' ? echarts.getInstanceByDom(el) : null;
    if (chart) {
      zoomChart(chart, r, false);
      return;
    }
    if (cr.waiting[el.id]) return;
    cr.waiting[el.id] = true;
    var tries = 0;
    var retry = function () {
      var now = activeRange();
      var c = now && typeof echarts !== 'undefined' ? echarts.getInstanceByDom(el) : null;
      tries += 1;
      if (c) zoomChart(c, now, false);
      if (c || !now || tries >= CUSTOM_RETRIES) {
        delete cr.waiting[el.id];
        return;
      }
      setTimeout(retry, CUSTOM_RETRY_MS);
    };
    setTimeout(retry, CUSTOM_RETRY_MS);
  }

  function rangeTables() {
    var seen = [];
    Array.prototype.forEach.call(document.querySelectorAll(CUSTOM_TABLE_SELECTOR), function (el) {
      var table = el.tagName === 'TABLE' ? el : el.querySelector('table');
      if (table && seen.indexOf(table) < 0) seen.push(table);
    });
    return seen;
  }

  function bodyRows(table) {
    return Array.prototype.filter.call(table.rows, function (row) {
      var part = row.parentNode && row.parentNode.tagName;
      return part !== 'THEAD' && part !== 'TFOOT';
    });
  }

  function filterTable(table, r) {
    bodyRows(table).forEach(function (row) {
      var cell = row.cells[0];
      var shown = cell ? dateRowVisible(cell.textContent, r.start, r.end) : null;
      if (shown === null) return;
      row.style.display = shown ? '' : 'none';
      if (shown) row.removeAttribute(CUSTOM_HIDDEN_ATTR);
      else row.setAttribute(CUSTOM_HIDDEN_ATTR, '1');
    });
  }

  function applyCustomRange() {
    var r = activeRange();
    if (!r) return;
    Array.prototype.forEach.call(chartContainers(), function (el) { zoomContainer(el, r); });
    rangeTables().forEach(function (t) { filterTable(t, r); });
  }

  // Leaving the range: the charts it zoomed show their whole data again and
  // the rows it hid come back, also where the cards are not rebuilt.
  function releaseCustomRange() {
    if (typeof echarts !== 'undefined') {
      Array.prototype.forEach.call(document.querySelectorAll('[_echarts_instance_]'), function (el) {
        unzoomChart(echarts.getInstanceByDom(el));
      });
    }
    Array.prototype.forEach.call(document.querySelectorAll('[' + CUSTOM_HIDDEN_ATTR + ']'), function (row) {
      row.style.display = '';
      row.removeAttribute(CUSTOM_HIDDEN_ATTR);
    });
  }

  // Every chart made from now on takes the range again after each of its
  // option updates.
  function wrapChartCreation() {
    if (typeof echarts === 'undefined' || typeof echarts.init !== 'function') return;
    var init = echarts.init;
    echarts.init = function () {
      var chart = init.apply(this, arguments);
      var setOption = chart.setOption;
      chart.setOption = function () {
        var out = setOption.apply(this, arguments);
        if (!chart.__zqZooming) {
          var r = activeRange();
          if (r) zoomChart(chart, r, true);
        }
        return out;
      };
      return chart;
    };
  }

  function watchChartArea() {
    var area = $('deck-chart-content');
    if (!area || typeof MutationObserver === 'undefined') return;
    new MutationObserver(function () {
      if (!activeRange()) return;
      if (cr.settle) clearTimeout(cr.settle);
      cr.settle = setTimeout(function () {
        cr.settle = null;
        applyCustomRange();
      }, CUSTOM_SETTLE_MS);
    }).observe(area, { childList: true, subtree: true });
  }

  // The views are built once more: the library skips a rebuild whose cards
  // look the same, and the tables that honour the range themselves would
  // otherwise keep the days of the last one.
  function rebuildViews() {
    window.__cardSig = '';
    var refresh = $('deck-refresh-all') || $('deck-confirm-btn');
    if (refresh) refresh.click();
    applyCustomRange();
  }

  function setupCustomDateRange() {
    if (window.__zqCustomRangeInjected) return;
    var select = $('deck-top-time-range');
    if (!select) return;
    window.__zqCustomRangeInjected = true;

    if (!select.querySelector('option[value="custom"]')) {
      var opt = make('option', null, '自定义');
      opt.value = 'custom';
      select.appendChild(opt);
    }
    var span = make('span', 'zq-custom-range');
    span.style.display = 'none';
    var startBox = dateBox('zq-custom-start');
    var endBox = dateBox('zq-custom-end');
    var startIn = startBox.input;
    var endIn = endBox.input;
    var clear = make('a', 'pro-link zq-custom-clear', '清除');
    clear.id = 'zq-custom-clear';
    clear.href = '#';
    span.appendChild(startBox.box);
    span.appendChild(make('span', 'zq-custom-to', '至'));
    span.appendChild(endBox.box);
    span.appendChild(clear);
    select.parentNode.insertBefore(span, select.nextSibling);

    // Capture on the choice itself runs ahead of the library's listener.
    select.addEventListener('change', function (ev) {
      if (select.value === 'custom') {
        ev.stopImmediatePropagation();
        span.style.display = '';
        return;
      }
      span.style.display = 'none';
      closePicker();
      // Coming back to the same dates applies them again.
      handled = '';
      if (window.customRange) {
        window.customRange = null;
        window.__cardSig = '';
        releaseCustomRange();
      }
    }, true);

    // A typed date counts once it is whole, as a date input's does; leaving
    // the box afterwards is no second change, and neither is leaving it by
    // choosing another range, which hides the boxes.
    var handled = '';
    var onDates = function () {
      if (select.value !== 'custom') return;
      var start = typedDate(startIn.value);
      var end = typedDate(endIn.value);
      var key = rangeKey({ start: start, end: end });
      if (key === handled) return;
      handled = key;
      var choice = customRangeChoice(start, end);
      if (choice.kind === 'refuse') {
        window.alert(choice.text);
        return;
      }
      if (choice.kind !== 'apply') return;
      window.currentTimeRange = 'all';
      window.customRange = choice.range;
      flashLog('custom range ' + rangeKey(choice.range));
      rebuildViews();
    };
    [startIn, endIn].forEach(function (input) {
      input.addEventListener('input', onDates);
      input.addEventListener('change', onDates);
    });

    clear.addEventListener('click', function (ev) {
      ev.preventDefault();
      startIn.value = '';
      endIn.value = '';
      handled = '';
      closePicker();
      window.customRange = null;
      span.style.display = 'none';
      releaseCustomRange();
      select.value = '1y';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });

    wrapChartCreation();
    watchChartArea();
    applyCustomRange();
  }

  setupCustomDateRange();
