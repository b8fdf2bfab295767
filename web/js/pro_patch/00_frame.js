// The operations panel: the title-bar compute button and its dialog, the
// start-up readiness check, the guard on the generate button, the sidebar and
// navigation state, the whitelist filter of the view library, and the system
// settings panel behind the gear button. Then the page extras: the update
// banner and its download, the about box, the link to the makers' website,
// the disclaimer button and the custom date range.
//
// One strict closure holds all of it; other scripts see only the four ZQ_*
// flags, openOfficialSite, __officialURL, customRange (with the view
// library's currentTimeRange) and __zqCustomRangeInjected.
(function () {
  'use strict';

  // Limits and defaults shared by the filter and the settings panel.
  var SECTOR_CAP = 21;
  var INDEX_CAP = 8;
  var DEFAULT_SECTOR_COUNT = 15;
  var DEFAULT_INDEX_CODES = ['399001', '999999', '000300', '399006', '000688', '000685', '000991', '000992'];
  var DEFAULT_TIME_RANGE = '1y';

  var COLOR_RED = '#f85149';
  var COLOR_AMBER = '#d29922';
  var COLOR_GREEN = '#3fb950';
  var COLOR_GREY = '#8b949e';

  // Functions of later pieces (the update banner, the about box) that the
  // start sequence runs after its own steps.
  var extraStarts = [];

  function apiBase() {
    if (typeof window.OVN_API_BASE === 'string' && window.OVN_API_BASE) return window.OVN_API_BASE;
    return '/api/v1';
  }

  // Resolves with the parsed reply whatever the HTTP status, so callers can
  // read the envelope's code and message; only a failed connection or a body
  // that is not JSON rejects. The page's fetch wrapper adds the token.
  function api(method, path, body) {
    var init = { method: method, headers: {} };
    if (body !== undefined) {
      init.headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(body);
    }
    return fetch(apiBase() + path, init).then(function (resp) { return resp.json(); });
  }

  // The envelope's data when the reply says success, else null.
  function okData(reply) {
    return reply && reply.code === 0 && reply.data && typeof reply.data === 'object' ? reply.data : null;
  }

  function flashLog(text) {
    try {
      var app = window.go && window.go.main && window.go.main.App;
      if (app && typeof app.Xcc40b836 === 'function') {
        var p = app.Xcc40b836(String(text));
        if (p && typeof p.catch === 'function') p.catch(function () {});
        return;
      }
      console.log('[flash-debug] ' + text);
    } catch (e) { /* the log never breaks the page */ }
  }

  function $(id) { return document.getElementById(id); }

  // Every text from a record, a setting or a file name goes in as text.
  function make(tag, className, text) {
    var el = document.createElement(tag);
    if (className) el.className = className;
    if (text !== undefined && text !== null) el.textContent = String(text);
    return el;
  }

  function button(id, className, text, onClick) {
    var b = make('button', className, text);
    b.type = 'button';
    if (id) b.id = id;
    if (onClick) b.addEventListener('click', onClick);
    return b;
  }

  // An icon button of the activity bar: an SVG of the given paths.
  function activityButton(id, title, viewBox, paths, onClick) {
    var btn = button(id, 'activity-icon', null, onClick);
    btn.title = title;
    var ns = 'http://www.w3.org/2000/svg';
    var svg = document.createElementNS(ns, 'svg');
    svg.setAttribute('viewBox', viewBox);
    svg.setAttribute('width', '26');
    svg.setAttribute('height', '26');
    svg.setAttribute('aria-hidden', 'true');
    paths.forEach(function (p) {
      var path = document.createElementNS(ns, 'path');
      Object.keys(p).forEach(function (k) { path.setAttribute(k, p[k]); });
      svg.appendChild(path);
    });
    btn.appendChild(svg);
    return btn;
  }

  function setLine(el, text, color) {
    if (!el) return;
    el.textContent = text || '';
    el.style.color = color || '';
  }

  function show(el, shown) {
    if (el) el.style.display = shown ? '' : 'none';
  }

  // The toast's element, or null when none is shown.
  function toast(text, type) {
    return typeof window.showToast === 'function' ? window.showToast(text, type) || null : null;
  }

  // No page may open a second window: external addresses go through the
  // window shell's own method.
  window.open = function (url) {
    flashLog('window.open blocked: ' + String(url));
    return null;
  };
  document.addEventListener('click', function (ev) {
    var link = ev.target && ev.target.closest ? ev.target.closest('a') : null;
    if (link && link.getAttribute('target') === '_blank') {
      ev.preventDefault();
      ev.stopPropagation();
      flashLog('blank link blocked: ' + (link.getAttribute('href') || ''));
    }
  }, true);

  window.ZQ_SYNC_RUNNING = false;
  window.ZQ_FUND_BG = false;
  window.ZQ_FUND_TOAST_SHOWN = false;
  window.ZQ_FUND_EXPECT_TOAST = false;
