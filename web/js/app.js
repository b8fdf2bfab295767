// The page shell: toasts, the replaced alert, JSON requests to the local
// service, the guest session at start-up and the disclaimer notices.
/* global OVN_API_BASE, headersToRecord */

var API_BASE = (typeof OVN_API_BASE === 'string' && OVN_API_BASE) ? OVN_API_BASE : '/api/v1';

var TOAST_TYPES = ['info', 'success', 'warning', 'error'];

function showToast(message, type, duration) {
  if (message && message.isSilent) return;
  var host = document.getElementById('toast-container');
  if (!host) return;
  var kind = TOAST_TYPES.indexOf(type) >= 0 ? type : 'info';
  var ms = typeof duration === 'number' && duration >= 0 ? duration : 3000;
  var toast = document.createElement('div');
  toast.className = 'toast ' + kind;
  var span = document.createElement('span');
  span.textContent = message instanceof Error ? message.message : String(message);
  toast.appendChild(span);
  host.appendChild(toast);
  requestAnimationFrame(function () { toast.classList.add('show'); });
  setTimeout(function () {
    toast.classList.remove('show');
    setTimeout(function () {
      if (toast.parentNode) toast.parentNode.removeChild(toast);
    }, 300);
  }, ms);
  return toast;
}

// Words that mark an alert as a failure; everything else is plain information.
var ALERT_ERROR_WORDS = ['失败', '错误', '不能', '请输入', '至少', '不一致', '过期', '拒绝', '禁止'];

window.alert = function (message) {
  var text = String(message);
  var isError = ALERT_ERROR_WORDS.some(function (w) { return text.indexOf(w) >= 0; });
  showToast(text, isError ? 'error' : 'info');
};

function silentError(text, status) {
  var err = new Error(text);
  err.isSilent = true;
  if (status) err.status = status;
  return err;
}

// The 401 of the text downloads and of the view library's own requests,
// which unlike apiRequest's do not reload the page: the stored sign-in is
// dropped and the sign-in page shown. The error, with the caller's text, is
// silent.
function expiredLogin(text) {
  try {
    localStorage.removeItem('ovn_token');
    localStorage.removeItem('ovn_user');
  } catch (e) { /* ignore */ }
  if (typeof showLoginPage === 'function') showLoginPage();
  return silentError(text, 401);
}

// A 401 reloads the page at most twice per window session (the service drew a
// new token); several requests failing together must not count as several
// reloads, and once the page has given up it stays put.
var authReloadPending = false;
var authGivenUp = false;

function handleUnauthorized() {
  try {
    localStorage.removeItem('ovn_token');
    localStorage.removeItem('ovn_user');
  } catch (e) { /* storage unavailable */ }
  if (authReloadPending || authGivenUp) return;
  var count = 0;
  try { count = parseInt(sessionStorage.getItem('ovn_401_reload') || '0', 10) || 0; } catch (e) { count = 0; }
  if (count >= 2) {
    try { sessionStorage.removeItem('ovn_401_reload'); } catch (e) { /* ignore */ }
    authGivenUp = true;
    showLoginPage();
    return;
  }
  try { sessionStorage.setItem('ovn_401_reload', String(count + 1)); } catch (e) { /* ignore */ }
  authReloadPending = true;
  window.location.reload();
}

async function apiRequest(path, options) {
  var opts = options || {};
  var token = null;
  try { token = localStorage.getItem('ovn_token'); } catch (e) { token = null; }
  var headers = Object.assign({ 'X-Client-Type': 'browser' }, headersToRecord(opts.headers));
  if (!opts.noJSON) headers['Content-Type'] = 'application/json';
  if (token) headers['Authorization'] = 'Bearer ' + token;
  var init = Object.assign({}, opts, { headers: headers });
  delete init.noJSON;

  var resp = await fetch(API_BASE + path, init);
  if (resp.status === 401) {
    try { await resp.json(); } catch (e) { /* the message is not needed */ }
    handleUnauthorized();
    throw silentError('登录已过期', 401);
  }
  var body = await resp.json();
  if (!body || body.code !== 0) {
    throw new Error((body && body.message) || '请求失败');
  }
  return body.data;
}

function showLoginPage() {
  var page = document.getElementById('main-page');
  if (!page) return;
  page.classList.remove('active');
  page.style.display = 'none';
}

function showMainPage() {
  var page = document.getElementById('main-page');
  if (!page) return;
  page.classList.add('active');
  page.style.display = 'flex';
}

function setHidden(id, hidden) {
  var el = document.getElementById(id);
  if (el) el.classList.toggle('hidden', hidden);
}

function showDeclarationModal() {
  setHidden('declaration-modal', false);
}

function closeDeclarationModal() {
  setHidden('declaration-modal', true);
  try { localStorage.setItem('ovn_declaration_seen', '1'); } catch (e) { /* ignore */ }
}

var FULL_DISCLAIMER_TEXT = [
  '【岚澈 · 数据与免责声明】',
  '',
  '一、数据来源',
  '本工具使用的日线行情来自您本机安装的通达信（TDX）终端；ETF份额、净值等公开资金数据由本工具从上海、深圳两家交易所等公开渠道获取。',
  '',
  '二、数据使用范围',
  '全部数据仅保存在您的本机，仅供您本人学习研究使用。因滥用、传播或转售行情数据引起的一切后果，由使用者自行承担。',
  '',
  '三、不构成投资建议',
  '本工具展示的任何数据、图表与统计结果均不构成投资建议、推荐或对未来走势的预测。',
  '',
  '四、准确性免责',
  '本工具不保证数据的准确性、完整性与及时性；如有出入，以交易所公布的官方数据为准。',
  '',
  '五、投资者自主决策',
  '投资有风险，决策需谨慎。使用者应独立判断、自主决策并自行承担投资风险；历史数据不代表未来表现。',
  '',
  '六、知识产权与法律适用',
  '本工具的软件、算法与界面设计受著作权等法律保护；本声明的解释与争议处理适用中华人民共和国法律。',
  '',
  '本声明自发布之日起生效。您使用本工具，即视为已阅读并接受本声明的全部内容。'
].join('\n');

function showFullDisclaimer() {
  var box = document.getElementById('full-disclaimer-content');
  if (box) box.textContent = FULL_DISCLAIMER_TEXT;
  setHidden('full-disclaimer-modal', false);
}

function closeFullDisclaimer() {
  setHidden('full-disclaimer-modal', true);
}

function onClick(id, handler) {
  var el = document.getElementById(id);
  if (!el) return;
  el.addEventListener('click', function (ev) {
    if (el.tagName === 'A') ev.preventDefault();
    handler(ev);
  });
}

// Functions of scripts that may not be part of this build yet.
function callIfPresent(name) {
  var fn = window[name];
  if (typeof fn === 'function') fn();
}

function wirePage() {
  onClick('declaration-close-x', closeDeclarationModal);
  onClick('declaration-confirm-btn', closeDeclarationModal);
  onClick('declaration-full-link', showFullDisclaimer);
  onClick('full-disclaimer-close-x', closeFullDisclaimer);
  onClick('full-disclaimer-confirm-btn', closeFullDisclaimer);
  onClick('privacy-link', function () { setHidden('privacy-modal', false); });
  onClick('terms-link', function () { setHidden('terms-modal', false); });
  Array.prototype.forEach.call(document.querySelectorAll('[data-close]'), function (btn) {
    btn.addEventListener('click', function () { setHidden(btn.getAttribute('data-close'), true); });
  });
  onClick('sidebar-help-btn', function () { callIfPresent('showHelpModal'); });
  onClick('deck-design-guide-link', function () { callIfPresent('openDesignGuide'); });
  onClick('deck-clear-selection', function () {
    var lib = window.__factorLib;
    if (lib && typeof lib.clearAllSelections === 'function') lib.clearAllSelections();
  });

  var seen = null;
  try { seen = localStorage.getItem('ovn_declaration_seen'); } catch (e) { seen = null; }
  if (!seen) setTimeout(showDeclarationModal, 800);
}

function requestGuest() {
  return apiRequest('/auth/guest', { method: 'POST', body: JSON.stringify({}) });
}

async function startGuestSession() {
  var data;
  try {
    data = await requestGuest();
  } catch (first) {
    try {
      data = await requestGuest();
    } catch (second) {
      showLoginPage();
      return false;
    }
  }
  try {
    if (data && data.token) localStorage.setItem('ovn_token', data.token);
    if (data && data.user_info) localStorage.setItem('ovn_user', JSON.stringify(data.user_info));
  } catch (e) { /* the session still works without storage */ }
  return true;
}

async function startPage() {
  wirePage();
  if (!(await startGuestSession())) return;
  showMainPage();
  var lib = window.__factorLib;
  if (lib && typeof lib.loadFactorConfig === 'function') {
    try { await lib.loadFactorConfig(); } catch (e) { /* the library shows its own failure */ }
  }
  if (lib && typeof lib.restoreSelection === 'function') lib.restoreSelection();
}

document.addEventListener('DOMContentLoaded', function () { startPage(); });
