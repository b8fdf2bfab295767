  // ---- date boxes of the custom range ---------------------------------------
  //
  // A native date input writes its date in the machine's locale (mm/dd/yyyy
  // on an English system) and draws its picker as the engine likes: a dark
  // icon on the dark ground in Chromium, none in the window. These boxes are
  // text inputs that read YYYY-MM-DD whatever the locale, with a month picker
  // of the page's own. Their value is the text typed or picked; typedDate
  // tells whether it is a date yet.

  var DATE_BOX_PATTERN = '\\d{4}-\\d{2}-\\d{2}';
  var PICKER_WEEK = ['一', '二', '三', '四', '五', '六', '日'];
  var PICKER_STEPS = [['«', -12, '上一年'], ['‹', -1, '上个月'], ['›', 1, '下个月'], ['»', 12, '下一年']];
  var picker = { panel: null, input: null, shift: 0 };

  // {box, input}: the box with its text input (id `id`) and its picker button.
  function dateBox(id) {
    var input = make('input', 'zq-custom-date');
    input.type = 'text';
    input.id = id;
    input.placeholder = 'YYYY-MM-DD';
    input.pattern = DATE_BOX_PATTERN;
    input.maxLength = 10;
    input.autocomplete = 'off';
    input.spellcheck = false;
    input.setAttribute('inputmode', 'numeric');
    input.addEventListener('change', function () { markDateBox(input, true); });
    input.addEventListener('input', function () { markDateBox(input, false); });
    input.addEventListener('keydown', function (ev) {
      if (ev.key === 'ArrowDown' && (ev.altKey || !pickerOpenFor(input))) {
        ev.preventDefault();
        openPicker(input);
      }
    });
    var pick = make('button', 'zq-date-pick');
    pick.type = 'button';
    pick.id = id + '-pick';
    pick.title = '选择日期';
    pick.setAttribute('aria-label', '选择日期');
    pick.addEventListener('click', function (ev) {
      ev.preventDefault();
      if (pickerOpenFor(input)) closePicker();
      else openPicker(input);
    });
    var box = make('span', 'zq-date-box');
    box.appendChild(input);
    box.appendChild(pick);
    return { box: box, input: input };
  }

  // A text that is not a date is marked once it is finished: whole (ten
  // characters) while typing, or left.
  function markDateBox(input, left) {
    var text = input.value.trim();
    var bad = text !== '' && !typedDate(text) && (left || text.length >= 10);
    input.classList.toggle('zq-date-bad', bad);
    if (bad) input.setAttribute('aria-invalid', 'true');
    else input.removeAttribute('aria-invalid');
  }

  function todayText() {
    var now = new Date();
    return formatYmd({ y: now.getFullYear(), m: now.getMonth() + 1, d: now.getDate() });
  }

  function pickerOpenFor(input) {
    return !!picker.panel && picker.input === input;
  }

  function closePicker() {
    if (picker.panel && picker.panel.parentNode) picker.panel.parentNode.removeChild(picker.panel);
    picker.panel = null;
    picker.input = null;
  }

  function openPicker(input) {
    closePicker();
    picker.input = input;
    picker.shift = 0;
    picker.panel = make('div', 'zq-date-panel');
    picker.panel.id = 'zq-date-panel';
    picker.panel.setAttribute('role', 'dialog');
    // A press inside keeps the focus where it is and the panel open.
    picker.panel.addEventListener('mousedown', function (ev) { ev.preventDefault(); });
    document.body.appendChild(picker.panel);
    drawPicker();
    placePicker();
  }

  function drawPicker() {
    var input = picker.input;
    var panel = picker.panel;
    if (!input || !panel) return;
    var chosen = typedDate(input.value);
    var today = todayText();
    var month = pickerMonth(chosen, picker.shift, today);
    panel.textContent = '';
    var head = make('div', 'zq-date-head');
    PICKER_STEPS.forEach(function (step, i) {
      if (i === 2) head.appendChild(make('span', 'zq-date-title', month.title));
      var b = make('button', 'zq-date-step', step[0]);
      b.type = 'button';
      b.title = step[2];
      b.setAttribute('data-shift', String(step[1]));
      b.addEventListener('click', function () {
        picker.shift += step[1];
        drawPicker();
      });
      head.appendChild(b);
    });
    panel.appendChild(head);
    var grid = make('div', 'zq-date-grid');
    PICKER_WEEK.forEach(function (w) { grid.appendChild(make('span', 'zq-date-week', w)); });
    for (var i = 0; i < month.lead; i++) grid.appendChild(make('span', 'zq-date-gap'));
    month.days.forEach(function (day) {
      var b = make('button', 'zq-date-day', String(Number(day.slice(8))));
      b.type = 'button';
      b.setAttribute('data-date', day);
      b.title = day;
      if (day === chosen) b.classList.add('zq-date-chosen');
      if (day === today) b.classList.add('zq-date-today');
      b.addEventListener('click', function () { pickDate(day); });
      grid.appendChild(b);
    });
    panel.appendChild(grid);
  }

  // Under the box, kept inside the window.
  function placePicker() {
    var input = picker.input;
    var panel = picker.panel;
    if (!input || !panel) return;
    var box = (input.parentNode || input).getBoundingClientRect();
    var w = panel.offsetWidth || 240;
    var h = panel.offsetHeight || 260;
    var left = Math.max(4, Math.min(box.left, window.innerWidth - w - 4));
    var top = box.bottom + 4;
    if (top + h > window.innerHeight - 4) top = Math.max(4, box.top - h - 4);
    panel.style.left = left + 'px';
    panel.style.top = top + 'px';
  }

  // The picked day goes into the box as if typed, then the box is left.
  function pickDate(day) {
    var input = picker.input;
    closePicker();
    if (!input) return;
    input.value = day;
    input.dispatchEvent(new Event('input', { bubbles: true }));
    input.dispatchEvent(new Event('change', { bubbles: true }));
    input.focus();
  }

  document.addEventListener('mousedown', function (ev) {
    if (!picker.panel) return;
    var t = ev.target;
    if (picker.panel.contains(t)) return;
    var box = picker.input && picker.input.parentNode;
    if (box && box.contains(t)) return;
    closePicker();
  }, true);
  document.addEventListener('keydown', function (ev) {
    if (ev.key === 'Escape' && picker.panel) closePicker();
  }, true);
  window.addEventListener('resize', function () { if (picker.panel) placePicker(); });

