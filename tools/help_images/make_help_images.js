#!/usr/bin/env node
// Draws the six pictures of the help manual's installation guide into
// web/assets/. They stand for windows of the trading terminal, which this
// machine does not have, so each is a plain diagram of that step at the size
// the page shows it: the window, the controls the step uses and a red frame
// around what the user clicks. The drawings are SVG, rendered to PNG by
// chromium (installed by scripts/setup) at one device pixel per pixel.
//
//   node tools/help_images/make_help_images.js [output folder]
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const OUT = path.resolve(process.argv[2] || path.join(__dirname, '..', '..', 'web', 'assets'));
const FONT = "'Noto Sans CJK SC', 'Microsoft YaHei', sans-serif";
const RED = '#e5484d';

function esc(text) {
  return String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

function text(x, y, s, opts = {}) {
  const size = opts.size || 12;
  const anchor = opts.anchor || 'start';
  const weight = opts.bold ? 'bold' : 'normal';
  return `<text x="${x}" y="${y}" font-size="${size}" font-weight="${weight}" text-anchor="${anchor}" ` +
    `fill="${opts.color || '#1f2328'}" font-family="${FONT}">${esc(s)}</text>`;
}

function rect(x, y, w, h, fill, stroke = 'none', r = 0, extra = '') {
  return `<rect x="${x}" y="${y}" width="${w}" height="${h}" rx="${r}" fill="${fill}" stroke="${stroke}" ${extra}/>`;
}

// A window of the terminal's classic style: title bar with its close mark.
function frame(w, h, title) {
  return [
    rect(0, 0, w, h, '#eef1f5'),
    rect(0.5, 0.5, w - 1, h - 1, 'none', '#7a8799'),
    rect(1, 1, w - 2, 28, '#2f5da8'),
    text(12, 20, title, { color: '#ffffff', size: 13, bold: true }),
    text(w - 16, 20, '×', { color: '#ffffff', size: 16, anchor: 'middle' })
  ].join('');
}

function tabs(x, y, labels, active) {
  let cx = x;
  const out = [];
  labels.forEach((label, i) => {
    const w = 18 + label.length * 13;
    const on = i === active;
    out.push(rect(cx, y, w, 24, on ? '#ffffff' : '#dfe4eb', '#9aa6b6'));
    out.push(text(cx + w / 2, y + 16, label, { anchor: 'middle', bold: on }));
    cx += w + 2;
  });
  return out.join('');
}

function panel(x, y, w, h) {
  return rect(x, y, w, h, '#ffffff', '#9aa6b6');
}

function checkbox(x, y, label, checked) {
  const mark = checked ? `<path d="M${x + 3} ${y + 7} l3 3 l6 -7" fill="none" stroke="#2f5da8" stroke-width="2"/>` : '';
  return rect(x, y, 13, 13, '#ffffff', '#55606e') + mark + text(x + 20, y + 11, label);
}

function button(x, y, w, label, primary) {
  return rect(x, y, w, 26, primary ? '#2f5da8' : '#f6f7f9', primary ? '#234a8a' : '#8c97a6', 3) +
    text(x + w / 2, y + 17, label, { anchor: 'middle', color: primary ? '#ffffff' : '#1f2328' });
}

function field(x, y, w, value) {
  return rect(x, y, w, 22, '#ffffff', '#8c97a6') + text(x + 6, y + 15, value);
}

// The red frame round what the step clicks, with its step number.
function mark(x, y, w, h, n) {
  const badge = n === undefined ? '' :
    `<circle cx="${x + w + 2}" cy="${y}" r="9" fill="${RED}"/>` + text(x + w + 2, y + 4, String(n), { anchor: 'middle', color: '#ffffff', size: 11, bold: true });
  return rect(x - 3, y - 3, w + 6, h + 6, 'none', RED, 3, 'stroke-width="2"') + badge;
}

function svg(w, h, body) {
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${w}" height="${h}" viewBox="0 0 ${w} ${h}">${body}</svg>`;
}

// ---- the pictures ------------------------------------------------------------

function tqSettings() {
  const w = 536;
  const h = 414;
  return svg(w, h, [
    frame(w, h, '系统设置'),
    tabs(12, 40, ['外观', '设置1', '设置2', '设置3', 'TQ策略', '其它'], 4),
    panel(12, 64, w - 24, 290),
    text(28, 92, 'TQ 策略与数据接口', { bold: true, size: 13 }),
    checkbox(32, 108, '启用 TQ 策略功能', true),
    mark(32, 108, 132, 13, 1),
    checkbox(32, 140, '开启本机 HTTP 服务', true),
    text(190, 151, '端口'),
    field(222, 136, 70, '17709'),
    mark(32, 136, 262, 22, 2),
    text(28, 196, '盘后数据', { bold: true, size: 13 }),
    checkbox(32, 212, '收盘后定时下载盘后数据', true),
    text(232, 223, '时间'),
    field(264, 208, 70, '16:30'),
    mark(32, 208, 304, 22, 3),
    checkbox(32, 244, '下载完成后保持终端运行', true),
    text(28, 290, '提示：本机程序通过 HTTP 端口读取终端中的行情数据。', { color: '#57606a' }),
    text(28, 312, '设置完成后点击「确定」保存。', { color: '#57606a' }),
    button(w - 196, h - 46, 80, '确定', true),
    button(w - 106, h - 46, 80, '取消', false)
  ].join(''));
}

// The after-hours download window; `variant` picks the step it shows.
function downloadWindow(variant) {
  const w = 562;
  const h = 417;
  const allChecked = variant === 'start';
  const parts = [
    frame(w, h, '盘后数据下载'),
    tabs(12, 40, ['日线和实时行情数据', '分钟线数据', '其它数据'], 0),
    panel(12, 64, w - 24, 284),
    checkbox(28, 82, '日线和实时行情数据', true),
    checkbox(28, 110, '沪深京全部A股', allChecked || variant === 'start'),
    checkbox(200, 110, '下载所有品种的日线数据', false),
    text(28, 150, '开始日期'),
    field(88, 136, 110, variant === 'date' ? '20 年前的日期' : (variant === 'start' ? '5 年前的日期' : '最近一年')),
    text(214, 150, '结束日期'),
    field(274, 136, 110, '今天')
  ];
  // The instrument list of the index steps.
  const listY = 192;
  parts.push(text(28, listY - 6, '自定义品种列表', { bold: true }));
  parts.push(rect(28, listY, 390, 126, '#ffffff', '#8c97a6'));
  const items = variant === 'untick' ? ['（当前列表）', '品种 1', '品种 2', '品种 3'] :
    (variant === 'date' ? ['上证指数', '深证成指', '沪深300', '创业板指', '科创50', '北证50'] : []);
  items.forEach((name, i) => parts.push(text(38, listY + 20 + i * 19, name, { color: '#424a53' })));
  parts.push(button(430, listY, 110, '添加品种', false));
  parts.push(button(430, listY + 36, 110, '清空', false));
  parts.push(rect(28, h - 76, 390, 12, '#dfe4eb', '#9aa6b6'));
  parts.push(text(28, h - 84, '下载进度', { color: '#57606a' }));
  parts.push(button(w - 196, h - 46, 80, '开始下载', true));
  parts.push(button(w - 106, h - 46, 80, '关闭', false));

  if (variant === 'start') {
    parts.push(mark(28, 82, 146, 13, 1));
    parts.push(mark(28, 110, 116, 13, 2));
    parts.push(mark(88, 136, 110, 22, 3));
    parts.push(mark(w - 196, h - 46, 80, 26, 4));
  } else if (variant === 'untick') {
    parts.push(mark(28, 110, 116, 13, 1));
    parts.push(text(160, 121, '← 取消勾选', { color: RED, bold: true }));
  } else if (variant === 'list') {
    parts.push(mark(430, listY + 36, 110, 26, 1));
    parts.push(mark(430, listY, 110, 26, 2));
    parts.push(text(38, listY + 72, '列表已清空，点击「添加品种」', { color: RED }));
  } else if (variant === 'date') {
    parts.push(mark(88, 136, 110, 22, 1));
    parts.push(mark(w - 196, h - 46, 80, 26, 2));
  }
  return svg(w, h, parts.join(''));
}

function indexPicker() {
  const w = 830;
  const h = 499;
  const groups = ['沪深京A股', '上证A股', '深证A股', '北证A股', '创业板', '科创板', '国内主要指数', '行业板块', '概念板块', '地区板块'];
  const indexes = ['上证指数', '深证成指', '沪深300', '上证50', '中证500', '中证1000', '创业板指', '科创50',
    '北证50', '深证100', '中证800', '上证180', '中小100', '国证2000', '中证2000', '上证380'];
  const parts = [
    frame(w, h, '选择品种'),
    text(20, 52, '分类', { bold: true }),
    rect(20, 60, 200, 380, '#ffffff', '#8c97a6')
  ];
  groups.forEach((g, i) => {
    const y = 66 + i * 26;
    if (g === '国内主要指数') parts.push(rect(22, y, 196, 24, '#d6e3f7'));
    parts.push(text(34, y + 17, g, { bold: g === '国内主要指数' }));
  });
  parts.push(mark(22, 66 + 6 * 26, 196, 24, 1));
  parts.push(text(240, 52, '品种', { bold: true }));
  parts.push(rect(240, 60, 570, 380, '#ffffff', '#8c97a6'));
  indexes.forEach((name, i) => {
    const col = i % 4;
    const row = Math.floor(i / 4);
    const x = 252 + col * 140;
    const y = 72 + row * 30;
    parts.push(rect(x, y, 128, 22, '#d6e3f7', '#aac0e3', 2));
    parts.push(text(x + 8, y + 15, name));
  });
  parts.push(text(252, 210, '已选中本分类的全部品种', { color: '#57606a' }));
  parts.push(button(240, h - 46, 90, '全选', false));
  parts.push(mark(240, h - 46, 90, 26, 2));
  parts.push(button(w - 196, h - 46, 80, '确定', true));
  parts.push(mark(w - 196, h - 46, 80, 26, 3));
  parts.push(button(w - 106, h - 46, 80, '取消', false));
  return svg(w, h, parts.join(''));
}

const PICTURES = [
  ['tq_settings.png', 536, 414, tqSettings],
  ['tdx_download.png', 562, 417, () => downloadWindow('start')],
  ['idx20_1.png', 562, 417, () => downloadWindow('untick')],
  ['idx20_2.png', 562, 417, () => downloadWindow('list')],
  ['idx20_3.png', 830, 499, indexPicker],
  ['idx20_4.png', 562, 417, () => downloadWindow('date')]
];

function pngSize(file) {
  const b = fs.readFileSync(file);
  return [b.readUInt32BE(16), b.readUInt32BE(20)];
}

function main() {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'lanvue-help-images-'));
  const args = ['--headless', '--disable-gpu', '--hide-scrollbars', '--force-device-scale-factor=1',
    '--no-first-run', '--disable-background-networking', '--disable-component-update'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  try {
    fs.mkdirSync(OUT, { recursive: true });
    for (const [name, w, h, draw] of PICTURES) {
      const src = path.join(work, name.replace(/\.png$/, '.svg'));
      fs.writeFileSync(src, draw());
      const out = path.join(OUT, name);
      execFileSync('chromium', [...args, `--window-size=${w},${h}`, `--screenshot=${out}`, 'file://' + src],
        { stdio: 'ignore', timeout: 60000 });
      const [gw, gh] = pngSize(out);
      if (gw !== w || gh !== h) throw new Error(`${name} came out ${gw} x ${gh}, not ${w} x ${h}`);
      console.log(`${name} ${w} x ${h}`);
    }
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}

main();
