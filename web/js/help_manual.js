// The help window: four tabs (design ideas, installation guide, user manual,
// frequently asked questions) in one modal, opened from the activity bar, the
// empty workspace's link and the operations panel. At most one window exists;
// opening it again replaces it.
(function () {
  'use strict';

  var MODAL_ID = 'lanvue-help-modal';
  var TABS = [
    ['design', '设计理念'],
    ['install', '安装指南'],
    ['manual', '使用手册'],
    ['faq', '常见问题']
  ];

  // el('p', 'cls', ['text', node, ...]): texts become text nodes, never markup.
  function el(tag, className, children) {
    var node = document.createElement(tag);
    if (className) node.className = className;
    append(node, children);
    return node;
  }

  function append(node, children) {
    if (children === undefined || children === null) return;
    if (!Array.isArray(children)) children = [children];
    children.forEach(function (c) {
      if (c === null || c === undefined) return;
      node.appendChild(typeof c === 'string' ? document.createTextNode(c) : c);
    });
  }

  function h3(text) { return el('h3', 'zqh-h3', text); }
  function h4(text) { return el('h4', 'zqh-h4', text); }
  function p(children) { return el('p', 'zqh-p', children); }
  function b(text) { return el('b', null, text); }
  function list(tag, items) {
    return el(tag, 'zqh-list', items.map(function (item) { return el('li', null, item); }));
  }

  function figure(src, width, height, caption) {
    var img = el('img', 'zqh-img');
    img.src = src;
    img.alt = caption;
    img.width = width;
    img.height = height;
    return el('figure', 'zqh-figure', [img, el('figcaption', 'zqh-caption', caption)]);
  }

  function siteLine() {
    var link = el('a', 'zqh-site', '公司官网');
    link.href = '#';
    link.addEventListener('click', function (ev) {
      if (typeof window.openOfficialSite === 'function') window.openOfficialSite(ev);
      else ev.preventDefault();
    });
    return el('p', 'zqh-more', ['更多信息，请访问', link]);
  }

  // ---- 设计理念 -------------------------------------------------------------

  function flowBox(className, children) { return el('div', 'zqh-flow-box ' + className, children); }
  function flowNotes(a, bText) { return el('div', 'zqh-flow-notes', [el('div', null, a), el('div', null, bText)]); }

  function buildDesign() {
    var schools = ['基本面', '技术分析', '程序化交易', '政策消息', '市场情绪', '突发事件'];
    var aspects = [['节奏', '涨落的快慢与轮动'], ['强度', '成交额的放大与收缩'], ['环境', '整体的冷暖与偏离'],
      ['结构', '板块之间的集中与分散'], ['方向', '资金净流入或流出']];
    var flow = el('div', 'zqh-flow', [
      el('div', 'zqh-flow-step', [
        el('div', 'zqh-flow-schools', schools.map(function (s) { return flowBox('zqh-flow-school', s); })),
        flowNotes('各流派的分析角度不同，结论常常相互矛盾', '但任何逻辑最终都要靠真金白银的买卖来兑现')
      ]),
      el('div', 'zqh-flow-arrow', '→'),
      el('div', 'zqh-flow-step', [
        el('div', 'zqh-flow-core', [
          flowBox('zqh-flow-money', '资金'),
          el('div', 'zqh-flow-aspects', aspects.map(function (a) {
            return el('div', 'zqh-flow-aspect', [b(a[0]), el('span', null, '：' + a[1])]);
          }))
        ]),
        flowNotes('资金是各种逻辑的交汇点，是因', '价格只是资金博弈之后的结果，是果')
      ]),
      el('div', 'zqh-flow-arrow', '→'),
      el('div', 'zqh-flow-step', [
        flowBox('zqh-flow-decision', '用户决策'),
        flowNotes('工具只呈现资金状态的统计事实', '判断与决策始终由用户自己做出')
      ])
    ]);

    var cards = [
      ['痛点', ['信息太多，消息真假难辨', '指标太多，信号相互打架', '只盯个股，看不清整体环境', '追涨杀跌，节奏总是慢半拍',
        '复盘费时，难以形成体系']],
      ['深度洞察', ['行情由资金推动而非消息推动', '资金有节奏，强弱交替出现', '板块轮动背后是资金的迁移',
        '极端值往往出现在转折附近', '历史统计能给出相对位置的参照']],
      ['新视角', ['从资金的角度看市场', '用统计代替猜测', '先看环境，再看结构', '看相对位置，不追绝对价格',
        '少而精，只看关键的几张图']]
    ];

    return [
      h3('一、思路和角度：盯住「资金」'),
      p('市场上的交易流派很多，角度各有不同，但它们最终都要通过资金的流动体现出来。本工具不替代任何一种方法，而是把目光放在它们的交汇点——资金上。'),
      flow,
      h3('二、用户痛点与应对思路'),
      el('div', 'zqh-cards', cards.map(function (c) {
        return el('div', 'zqh-card', [el('div', 'zqh-card-title', c[0]), list('ul', c[1])]);
      })),
      el('blockquote', 'zqh-quote', '「资金是因，价格是果。」看清资金的节奏与结构，比预测价格更可靠。'),
      h3('三、工具定位'),
      list('ol', [
        [b('专注、精准、小巧：'), '只做资金状态的统计这一件事，界面简洁，打开即用。'],
        [b('纯统计：'), '所有窗口只呈现统计结果，不出现任何股票代码、名称或价格，不做任何推荐。'],
        [b('不提供原始数据看板：'), '行情原始数据请在券商软件中查看，本工具只呈现加工后的统计视图。']
      ]),
      h3('四、多工具搭配（各司其职）'),
      el('div', 'zqh-tiles', [
        el('div', 'zqh-tile', [el('div', 'zqh-tile-title', '券商软件'), el('div', null, '实时行情与交易下单')]),
        el('div', 'zqh-tile zqh-tile-hot', [el('div', 'zqh-tile-title', '本工具'), el('div', null, '资金状态数据与统计视图')]),
        el('div', 'zqh-tile', [el('div', 'zqh-tile-title', 'AI 大模型'), el('div', null, '资讯整理与个股分析')])
      ])
    ];
  }

  // ---- 安装指南 -------------------------------------------------------------

  function buildInstall() {
    return [
      h3('一、系统要求'),
      list('ul', ['Windows 10 或更高版本（64 位）', '已安装通达信金融终端（用于下载本地行情数据）']),
      h3('二、安装步骤'),
      list('ol', [
        '运行安装程序 LanvueDesk_Setup.exe，按提示选择安装目录（建议不要放在系统盘的受保护目录下）。',
        '安装完成后，从桌面快捷方式「岚澈·观潮台」启动程序。',
        '首次启动会弹出免责声明，阅读后点击「我知道了」即可进入主界面。'
      ]),
      h3('三、安装通达信终端并下载行情'),
      p(['从通达信官网（www.tdx.com.cn）下载并安装通达信金融终端，登录后按下面的步骤设置：']),
      list('ol', [
        ['打开「系统设置」，开启 ', b('TQ 策略'), ' 功能和 ', b('HTTP 端口'), '，并勾选盘后数据的', b('定时下载'), '（见附图 1）。'],
        ['打开「盘后数据下载」，勾选「日线和实时行情数据」，下载', b('沪深京全部 A 股'), '的日线数据；首次使用请把开始日期设为 ', b('5 年前'), '（见附图 2）。'],
        '下载完成后请保持终端运行，本工具会从本机终端读取行情数据。'
      ]),
      figure('/assets/tq_settings.png', 536, 414, '附图 1：TQ 系统设置窗口'),
      figure('/assets/tdx_download.png', 562, 417, '附图 2：盘后数据下载窗口'),
      h3('四、一次性下载 20 年指数历史'),
      p('指数类视图需要更长的历史。只需做一次：'),
      list('ol', [
        '在「盘后数据下载」窗口中取消勾选「沪深京全部 A 股」（见附图 3）。',
        '点击「清空」清除品种列表，再点击「添加品种」（见附图 4）。',
        '在品种选择窗口中选择「国内主要指数」，点击「全选」后确定（见附图 5）。',
        '把开始日期设为 20 年前，点击「开始下载」（见附图 6）。'
      ]),
      figure('/assets/idx20_1.png', 562, 417, '附图 3：取消勾选沪深京全部 A 股'),
      figure('/assets/idx20_2.png', 562, 417, '附图 4：清空品种列表后添加品种'),
      figure('/assets/idx20_3.png', 830, 499, '附图 5：选择国内主要指数并全选'),
      figure('/assets/idx20_4.png', 562, 417, '附图 6：设置 20 年前的开始日期并开始下载'),
      h3('五、首次使用三步'),
      list('ol', [
        ['左侧「系统设置」→ ', b('同步本地行情数据'), '。'],
        ['「系统设置」→ ', b('刷新行业池和样本股'), '。'],
        ['标题栏 → ', b('计算最新报表数据'), '。']
      ]),
      h3('六、自动升级'),
      p('有新版本时，程序右下角会出现升级提示；下载完成并校验通过后，可选择立即重启安装或下次启动生效。升级只替换程序文件，已有的行情数据和报表数据都会保留。'),
      h3('七、数据使用说明'),
      p('行情数据由您本机的通达信终端下载，仅供您本人在本机使用，请勿传播或转售。')
    ];
  }

  // ---- 使用手册 -------------------------------------------------------------

  function buildManual() {
    var interactions = [
      ['双击图表', '开启十字准线和数值提示，直到右键、按 Esc 键或点击图表以外的区域为止'],
      ['按住左键拖动', '选择一个时间区间，随后可点击「联动数据」或「联动图形」查看该区间的统计'],
      ['在表格行上右键', '对该行的标的同样提供「联动数据」和「联动图形」']
    ];
    var table = el('table', 'zqh-table', [
      el('thead', null, el('tr', null, [el('th', null, '操作'), el('th', null, '效果')])),
      el('tbody', null, interactions.map(function (r) {
        return el('tr', null, [el('td', null, r[0]), el('td', null, r[1])]);
      }))
    ]);
    return [
      h3('日常操作（三步上手）'),
      h4('第一步：同步本地行情'),
      p('收盘后先在通达信终端中下载盘后数据，再打开本工具左侧「系统设置」，点击「同步本地行情数据」，约需 2～3 分钟。'),
      h4('第二步：计算最新报表数据'),
      p('点击标题栏的「计算最新报表数据」。每次更新行情之后、以及刷新行业池之后，都需要计算一次。'),
      h4('第三步：视图库与图表'),
      el('div', 'zqh-sub', [
        h4('3.1 页面区域'),
        p('左侧是活动栏和视图选择库，右侧上方是时间范围与「↻ 刷新数据」，中间是图表导航和图表区，每张图表下方是统计数据明细。'),
        h4('3.2 收起、清空勾选与保存勾选'),
        p('视图选择库可以点击「◀」收起；「清空勾选」一次取消所有勾选；勾选底部的「保存勾选」后，下次打开会自动恢复上次的选择并生成图表。'),
        h4('3.3 图表交互'),
        table,
        h4('3.4 导出与刷新'),
        p('图表可导出为两倍尺寸的 PNG 图片，图片带导出时间、水印和免责声明；数据更新后点击「↻ 刷新数据」重新加载图表。')
      ]),
      h4('第四步：系统设置'),
      list('ul', [
        '同步本地行情数据：每日执行。',
        '刷新行业池和样本股：每季度执行一次，约需 2 分钟。',
        '选择视图库中显示的行业（最多 21 个）和指数（最多 8 个）。',
        '设置视图默认显示的时间范围。',
        '未能自动找到通达信数据目录时，可手动指定行情目录作为兜底。',
        '改好后点击「保存并刷新」。'
      ]),
      h4('第五步：帮助中心与关于'),
      p('活动栏的「帮助」打开本手册；盾牌图标查看免责声明；「关于」显示当前版本，并可在其中检查更新。'),
      el('div', 'zqh-note', [
        b('数据与隐私：'),
        '所有数据都保存在本机的本地目录中，不上传任何数据，也不收集任何个人信息或交易信息。'
      ])
    ];
  }

  // ---- 常见问题 -------------------------------------------------------------

  function buildFaq() {
    var qa = [
      ['这个工具是什么？', '一款基于本地历史行情的资金状态统计工具，把成交额、资金流向和板块轮动等数据整理成图表和统计表。'],
      ['适合哪些人使用？', '适合希望从资金角度理解市场、愿意自己做判断的投资者和研究者；不适合希望直接得到买卖点的用户。'],
      ['和券商软件有什么不同？', '券商软件提供实时的时间序列行情；本工具提供非实时的横截面统计数据，两者互为补充。'],
      ['和 MACD、均线等技术指标有什么不同？', '技术指标多由单一品种的价格计算而来；本工具统计的是资金在指数、板块之间的分布与节奏。'],
      ['会推荐股票或给出买卖点吗？', '不会。所有窗口都不出现股票代码、名称或价格，也不给出任何交易点位。'],
      ['是自动交易或 AI 交易系统吗？', '不是。本工具不连接交易账户，不下单，也不做任何自动决策。'],
      ['数据从哪里来？', '日线行情来自您本机的通达信终端；ETF 份额、两融等公开资金数据由工具从交易所等公开渠道获取。'],
      ['覆盖哪些市场？', '沪深 A 股，以及北证50 等北交所指数；不包含港股和美股。']
    ];
    return qa.map(function (x, i) {
      return el('div', 'zqh-qa', [el('div', 'zqh-q', 'Q' + (i + 1) + '：' + x[0]), el('div', 'zqh-a', x[1])]);
    });
  }

  var BUILDERS = { design: buildDesign, install: buildInstall, manual: buildManual, faq: buildFaq };

  // ---- the window -----------------------------------------------------------

  function closeHelp() {
    var modal = document.getElementById(MODAL_ID);
    if (!modal) return;
    if (modal.__onKey) document.removeEventListener('keydown', modal.__onKey);
    if (modal.parentNode) modal.parentNode.removeChild(modal);
  }

  function activate(modal, key) {
    Array.prototype.forEach.call(modal.querySelectorAll('.zqh-tab'), function (tab) {
      tab.classList.toggle('zqh-active', tab.getAttribute('data-tab') === key);
    });
    Array.prototype.forEach.call(modal.querySelectorAll('.zqh-body'), function (body) {
      body.style.display = body.getAttribute('data-body') === key ? 'block' : 'none';
    });
  }

  function buildHelpModal() {
    closeHelp();
    var modal = el('div', 'zqh-overlay');
    modal.id = MODAL_ID;
    var close = el('button', 'zqh-close', '×');
    close.type = 'button';
    close.title = '关闭';
    close.addEventListener('click', closeHelp);
    var card = el('div', 'zqh-card-window', [el('div', 'zqh-head', [el('span', 'zqh-title', '帮助'), close])]);
    var tabs = el('div', 'zqh-tabs');
    TABS.forEach(function (t) {
      var tab = el('button', 'zqh-tab', t[1]);
      tab.type = 'button';
      tab.setAttribute('data-tab', t[0]);
      tab.addEventListener('click', function () { activate(modal, t[0]); });
      tabs.appendChild(tab);
    });
    card.appendChild(tabs);
    TABS.forEach(function (t) {
      var body = el('div', 'zqh-body', BUILDERS[t[0]]());
      body.setAttribute('data-body', t[0]);
      body.appendChild(siteLine());
      card.appendChild(body);
    });
    modal.appendChild(card);
    modal.addEventListener('click', function (ev) { if (ev.target === modal) closeHelp(); });
    modal.__onKey = function (ev) { if (ev.key === 'Escape') closeHelp(); };
    document.addEventListener('keydown', modal.__onKey);
    document.body.appendChild(modal);
    activate(modal, 'design');
    return modal;
  }

  function isTab(key) {
    return TABS.some(function (t) { return t[0] === key; });
  }

  window.showHelpModal = function () { buildHelpModal(); };
  window.openDesignGuide = window.showHelpModal;
  window.openHelpTab = function (tab) {
    var modal = buildHelpModal();
    if (isTab(tab)) activate(modal, tab);
  };
})();
