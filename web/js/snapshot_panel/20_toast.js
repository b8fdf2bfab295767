// The layer's one message at a time: a pill that fades by itself, or a dialog
// that waits for "知道了". Messages are texts, never markup.

var TOAST_LOOKS = { ok: ['#3fb950', '操作成功'], fail: ['#f85149', '操作失败'] };
var TOAST_OTHER = ['#58a6ff', '提示'];
var ANNOT_DIALOG_ID = 'snap-annot-dialog';
var toastTimer = null;

function dropToast() {
  if (toastTimer) clearTimeout(toastTimer);
  toastTimer = null;
  removeEl(document.getElementById('snap-toast'));
}

function snapToast(kind, message, pill) {
  dropToast();
  var look = TOAST_LOOKS[kind] || TOAST_OTHER;
  // A message about the open annotation dialog must not hide behind it.
  var layer = document.getElementById(ANNOT_DIALOG_ID) ? 99999 : 20000;
  var box = document.createElement('div');
  box.id = 'snap-toast';
  box.setAttribute('data-kind', String(kind || ''));
  var mark, label, text;
  if (pill) {
    box.style.cssText = 'position:fixed;left:50%;top:50%;transform:translate(-50%,-50%);z-index:' + layer + ';' +
      'background:#1c2128;border:1px solid #30363d;border-radius:999px;padding:16px 36px;box-sizing:border-box;' +
      'min-width:340px;max-width:620px;display:flex;align-items:center;gap:10px;' +
      'box-shadow:0 8px 24px rgba(0,0,0,.45);font-family:' + PANEL_FONT + ';';
    mark = make('span', 'flex:none;width:10px;height:10px;border-radius:50%;background:' + look[0] + ';');
    label = make('span', 'flex:none;font-size:16px;color:#e6edf3;font-weight:600;', look[1]);
    text = make('span', 'font-size:16px;color:#c9d1d9;word-break:break-all;', String(message == null ? '' : message));
    text.className = 'snap-toast-msg';
    box.appendChild(mark);
    box.appendChild(label);
    box.appendChild(text);
    document.body.appendChild(box);
    toastTimer = setTimeout(function () { if (box.parentNode) dropToast(); }, 2000);
    return box;
  }
  box.style.cssText = 'position:fixed;left:50%;top:38%;transform:translateX(-50%);z-index:' + layer + ';' +
    'background:#161b22;border:1px solid #30363d;border-radius:10px;padding:16px 18px 14px;box-sizing:border-box;' +
    'min-width:360px;max-width:540px;box-shadow:0 8px 24px rgba(0,0,0,.45);' +
    'font-family:' + PANEL_FONT + ';';
  var head = make('div', 'display:flex;align-items:center;gap:8px;margin-bottom:8px;');
  head.appendChild(make('span', 'width:8px;height:8px;border-radius:50%;background:' + look[0] + ';'));
  head.appendChild(make('span', 'font-size:14px;color:#e6edf3;font-weight:600;', look[1]));
  text = make('div', 'font-size:13px;line-height:1.65;color:#c9d1d9;white-space:pre-wrap;word-break:break-all;' +
    'max-height:260px;overflow:auto;', String(message == null ? '' : message));
  text.className = 'snap-toast-msg';
  var foot = make('div', 'display:flex;justify-content:flex-end;margin-top:12px;');
  var ok = make('button', 'background:#21262d;color:#c9d1d9;border:1px solid #30363d;border-radius:6px;' +
    'padding:4px 16px;font-size:13px;cursor:pointer;', '知道了');
  ok.type = 'button';
  ok.className = 'snap-toast-ok';
  ok.addEventListener('click', function () { if (box.parentNode) dropToast(); });
  foot.appendChild(ok);
  box.appendChild(head);
  box.appendChild(text);
  box.appendChild(foot);
  document.body.appendChild(box);
  if (kind === 'ok') toastTimer = setTimeout(function () { if (box.parentNode) dropToast(); }, 4000);
  return box;
}
