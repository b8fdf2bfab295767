// Exporting a chart or the snapshot panel as a PNG: the picture in a frame
// with the export time, the product's watermark and the disclaimer, stored
// by the service's export route in the export folder beside the program.

var EXPORT_GROUND = '#0d1117';
var EXPORT_FONT = '"Microsoft YaHei", sans-serif';
var HTML2CANVAS_SRC = '/js/html2canvas.min.js';

// The name in the title bar, without its slogan.
function productName() {
  var block = document.querySelector('.title-main');
  if (!block) return '岚澈';
  var spans = block.querySelectorAll('span');
  for (var i = 0; i < spans.length; i++) {
    if (!spans[i].classList.contains('title-slogan')) return String(spans[i].textContent || '').trim();
  }
  return '';
}

// The source (an image or a canvas, w × h pixels) in its frame.
function frameCanvas(source, w, h, stamp) {
  var probe = document.createElement('canvas').getContext('2d');
  probe.font = '15px ' + EXPORT_FONT;
  var lines = wrapText(EXPORT_DISCLAIMER, w - 2 * EXPORT_MARGIN, function (t) { return probe.measureText(t).width; });
  var at = exportLayout(w, h, lines.length);
  var canvas = document.createElement('canvas');
  canvas.width = at.width;
  canvas.height = at.height;
  var g = canvas.getContext('2d');
  g.fillStyle = EXPORT_GROUND;
  g.fillRect(0, 0, at.width, at.height);

  g.font = '12px ' + EXPORT_FONT;
  g.fillStyle = '#8b949e';
  g.textAlign = 'right';
  g.textBaseline = 'alphabetic';
  g.fillText('导出时间：' + stamp, at.stamp.x, at.stamp.y);

  g.drawImage(source, at.image.x, at.image.y, w, h);

  var name = productName();
  g.save();
  g.globalAlpha = 0.09;
  g.fillStyle = '#58a6ff';
  g.font = 'bold 34px ' + EXPORT_FONT;
  g.textAlign = 'left';
  at.marks.forEach(function (m) {
    g.save();
    g.translate(m[0], m[1]);
    g.rotate(-0.5);
    g.fillText(name, 0, 0);
    g.restore();
  });
  g.restore();

  g.strokeStyle = '#30363d';
  g.lineWidth = 1;
  g.beginPath();
  g.moveTo(at.rule.x1, at.rule.y + 0.5);
  g.lineTo(at.rule.x2, at.rule.y + 0.5);
  g.stroke();
  g.font = '15px ' + EXPORT_FONT;
  g.fillStyle = '#c9d1d9';
  g.textAlign = 'left';
  lines.forEach(function (line, i) { g.fillText(line, EXPORT_MARGIN, at.baselines[i]); });
  return canvas;
}

function pngBase64(canvas) {
  return canvas.toDataURL('image/png').replace(/^data:image\/png;base64,/, '');
}

// Posts the file to the export route by the page's own route base, as every
// other request of the page goes, and says where it was stored.
function sendExport(fileName, base64) {
  var base = typeof window.OVN_API_BASE === 'string' && window.OVN_API_BASE ? window.OVN_API_BASE : '/api/v1';
  return fetch(base + '/export/snapshot', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ file_name: fileName, data: base64 })
  }).then(function (resp) { return resp.json(); }).then(function (reply) {
    if (reply && reply.code === 0 && reply.data && reply.data.path) {
      snapToast('ok', '文件已保存至：\n' + reply.data.path);
    } else {
      snapToast('fail', (reply && reply.message) || '未知错误');
    }
  }, function (err) {
    snapToast('fail', (err && err.message) || String(err));
  });
}

// The framed picture as a PNG file of the given kind ("图表", "快照").
function sendFramed(kind, source, w, h) {
  var stamp = exportStamp(new Date());
  return sendExport(kind + '_' + stamp + '.png', pngBase64(frameCanvas(source, w, h, stamp)));
}

function composeExport(image) {
  return sendFramed('图表', image, image.naturalWidth || image.width, image.naturalHeight || image.height);
}

function snapExportChart(chart, fid, container) {
  announceCall('snapExportChart', [chart, fid, container]);
  try {
    var url = chart.getDataURL({ type: 'png', pixelRatio: 2, backgroundColor: EXPORT_GROUND, excludeComponents: ['toolbox'] });
    var image = new Image();
    image.onload = function () {
      try { composeExport(image); } catch (e) { snapToast('fail', e && e.message ? e.message : String(e)); }
    };
    image.onerror = function () {
      try {
        var own = chart.getDom().querySelector('canvas');
        if (own && own.width > 0) sendFramed('图表', own, own.width, own.height);
        else snapToast('fail', '图表渲染数据生成失败');
      } catch (e) { snapToast('fail', e && e.message ? e.message : String(e)); }
    };
    image.src = url;
  } catch (e) {
    snapToast('fail', e && e.message ? e.message : String(e));
  }
}

// html2canvas comes with the first panel export; a failed load is tried
// again at the next one.
var html2canvasLoading = null;

function ensureHtml2canvas() {
  if (typeof window.html2canvas === 'function') return Promise.resolve(window.html2canvas);
  if (html2canvasLoading) return html2canvasLoading;
  html2canvasLoading = new Promise(function (resolve, reject) {
    var s = document.createElement('script');
    s.src = HTML2CANVAS_SRC;
    s.onload = function () {
      if (typeof window.html2canvas === 'function') resolve(window.html2canvas);
      else reject(new Error('导出组件未就绪'));
    };
    s.onerror = function () { reject(new Error('导出组件加载失败')); };
    (document.head || document.documentElement).appendChild(s);
  });
  html2canvasLoading.catch(function () { html2canvasLoading = null; });
  return html2canvasLoading;
}

// html2canvas lays text out in the page but draws it on a canvas, and a
// canvas resolves a generic family without the page's language: where no
// named family of the panel is installed, the page's Chinese sans-serif and
// the canvas's Latin one differ in width and the drawn words overlap. The
// copy therefore names a Chinese family that either side finds.
var EXPORT_PANEL_FONT = '"Microsoft YaHei", "Noto Sans CJK SC", "PingFang SC", sans-serif';

// The panel's own controls, which the picture leaves out: they do nothing
// on paper. They keep their room, so the head is as high and its title
// wraps as on the screen.
var EXPORT_LEFT_OUT = ['snap-export', 'snap-close'];

// In the copy html2canvas draws, the panel is as tall as its contents and in
// the flow, so the whole panel is drawn and not only its visible part, and
// its head shows the title alone.
function unclipPanel(doc) {
  var panel = doc.getElementById('snap-panel');
  var body = doc.getElementById('snap-body');
  EXPORT_LEFT_OUT.forEach(function (id) {
    var control = doc.getElementById(id);
    if (control) control.style.visibility = 'hidden';
  });
  if (panel) {
    panel.style.fontFamily = EXPORT_PANEL_FONT;
    panel.style.maxHeight = 'none';
    panel.style.overflow = 'visible';
    panel.style.position = 'static';
    panel.style.top = 'auto';
    panel.style.right = 'auto';
  }
  if (body) {
    body.style.maxHeight = 'none';
    body.style.overflow = 'visible';
  }
}

function snapDoExport() {
  announceCall('snapDoExport', []);
  var body = panelPart('snap-body');
  if (!body || !body.firstElementChild) {
    snapToast('fail', '快照面板无数据可导出');
    return null;
  }
  snapPanel.style.display = 'block';
  return ensureHtml2canvas().then(function (draw) {
    var panel = document.getElementById('snap-panel');
    var inner = document.getElementById('snap-body');
    if (!panel || !inner || !inner.firstElementChild) {
      snapToast('fail', '快照渲染失败：面板无内容');
      return null;
    }
    return draw(panel, { backgroundColor: EXPORT_GROUND, scale: 2, logging: false, useCORS: true, onclone: unclipPanel })
      .then(function (canvas) {
        return sendFramed('快照', canvas, canvas.width, canvas.height);
      });
  }).catch(function (e) {
    alert('导出失败：' + (e && e.message ? e.message : String(e)));
  });
}
