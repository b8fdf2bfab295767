  // ---- about box, the makers' website, disclaimer button --------------------

  var DEFAULT_OFFICIAL_URL = 'https://www.lanvuedesk.com';

  // The window shell's bound object, when the page runs inside the window.
  function boundApp() {
    var app = window.go && window.go.main && window.go.main.App;
    return app || null;
  }

  // The site's address for anything that shows it; opening it goes through
  // the window shell, which holds the configured address itself.
  window.__officialURL = DEFAULT_OFFICIAL_URL;
  (function askOfficialURL() {
    var app = boundApp();
    if (!app || typeof app.X6946a209 !== 'function') return;
    try {
      Promise.resolve(app.X6946a209()).then(function (url) {
        if (url) window.__officialURL = String(url);
      }, function () { /* the default stays */ });
    } catch (e) { /* the default stays */ }
  })();

  function rejectionText(err) {
    if (err && err.message) return String(err.message);
    if (typeof err === 'string' && err) return err;
    return '未知错误';
  }

  // Page windows are blocked, so without the window shell nothing opens.
  function openOfficialSite(ev) {
    if (ev && typeof ev.preventDefault === 'function') ev.preventDefault();
    var app = boundApp();
    if (!app || typeof app.X43e552d3 !== 'function') return;
    var failed = function (err) { toast('打开官网失败：' + rejectionText(err), 'error'); };
    try {
      Promise.resolve(app.X43e552d3()).catch(failed);
    } catch (e) {
      failed(e);
    }
  }
  window.openOfficialSite = openOfficialSite;

  var SHIELD_PATHS = [
    { fill: 'none', stroke: 'currentColor', 'stroke-width': '1.8', 'stroke-linejoin': 'round',
      d: 'M12 2.5 4.5 5.5v5.6c0 4.6 3.1 8.6 7.5 10.4 4.4-1.8 7.5-5.8 7.5-10.4V5.5z' },
    { fill: 'none', stroke: 'currentColor', 'stroke-width': '2', 'stroke-linecap': 'round', 'stroke-linejoin': 'round',
      d: 'M8.5 12.2l2.4 2.4 4.6-4.8' }
  ];
  var INFO_PATHS = [
    { fill: 'none', stroke: 'currentColor', 'stroke-width': '1.8', d: 'M12 2.8a9.2 9.2 0 1 0 0 18.4 9.2 9.2 0 0 0 0-18.4z' },
    { fill: 'currentColor', d: 'M11 10.5h2V17h-2zM11 7h2v2h-2z' }
  ];

  function activityBar() {
    return document.querySelector('.deck-activity-bar');
  }

  function addDisclaimerButton() {
    var bar = activityBar();
    if (!bar || $('pro-disclaimer-btn')) return;
    bar.appendChild(activityButton('pro-disclaimer-btn', '免责声明', '0 0 24 24', SHIELD_PATHS, function () {
      if (typeof window.showDeclarationModal === 'function') window.showDeclarationModal();
    }));
  }

  function addAboutButton() {
    var bar = activityBar();
    if (!bar || $('pro-about-btn')) return;
    bar.appendChild(activityButton('pro-about-btn', '关于', '0 0 24 24', INFO_PATHS, showAboutModal));
  }

  function bindLogo() {
    var logo = document.querySelector('.deck-title-bar .title .logo');
    if (!logo || logo.getAttribute('data-zq-site') === '1') return;
    logo.setAttribute('data-zq-site', '1');
    logo.style.cursor = 'pointer';
    logo.title = '访问官网';
    logo.addEventListener('click', function (ev) {
      ev.stopPropagation();
      openOfficialSite(ev);
    });
  }

  function showAboutModal() {
    var modal = openModal('pro-about-modal', 'pro-about-mask', 'pro-about-card', '关于', true);
    var card = modal.card, close = modal.close;
    var logo = make('img', 'pro-about-logo');
    logo.alt = '';
    logo.addEventListener('error', function () { logo.style.display = 'none'; });
    logo.src = '/assets/logo.png';
    card.appendChild(logo);
    card.appendChild(make('div', 'pro-about-name', '岚澈·观潮台'));
    var version = make('div', 'pro-about-version', '版本获取中…');
    version.id = 'pro-about-version';
    card.appendChild(version);
    var site = make('a', 'pro-link pro-about-site', '访问公司官网');
    site.id = 'pro-about-site';
    site.href = '#';
    site.addEventListener('click', openOfficialSite);
    card.appendChild(site);
    card.appendChild(button('pro-about-check', 'pro-btn pro-btn-primary pro-about-check', '检查更新', function () {
      close();
      checkUpdate(true);
    }));
    card.appendChild(make('div', 'pro-about-note', '本工具所有数据仅供研究学习，不构成任何投资建议。'));

    api('GET', '/health').then(function (reply) {
      var d = okData(reply);
      if (d && d.version) setLine(version, '版本 v' + d.version);
    }, function () { /* the line stays as it is */ });
  }

  extraStarts.push(addDisclaimerButton, addAboutButton, bindLogo);
