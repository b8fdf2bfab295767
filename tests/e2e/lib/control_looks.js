// How the page's form controls are drawn, read the same way in Chromium and
// in the program's window: check boxes, radios, number boxes and the custom
// range's date boxes, each as its engine appearance, its size and its colours
// as relative luminances.
'use strict';

const assert = require('node:assert/strict');

// Runs in the page: every shown control.
function readLooks() {
  const lum = (rgb) => {
    const parts = (rgb.match(/[\d.]+/g) || ['0', '0', '0']).slice(0, 3).map((v) => {
      const c = Number(v) / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return Number((0.2126 * parts[0] + 0.7152 * parts[1] + 0.0722 * parts[2]).toFixed(3));
  };
  const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
  const sel = 'input[type="checkbox"], input[type="radio"], input[type="number"], input.zq-custom-date';
  return Array.from(document.querySelectorAll(sel)).filter(shown).map((el) => {
    const cs = getComputedStyle(el);
    const box = el.getBoundingClientRect();
    const pick = el.classList.contains('zq-custom-date') ? document.getElementById(`${el.id}-pick`) : null;
    return {
      name: el.id || el.className || el.name || el.type,
      type: el.type,
      checked: !!el.checked,
      appearance: cs.webkitAppearance || cs.appearance,
      width: Math.round(box.width),
      height: Math.round(box.height),
      ground: lum(cs.backgroundColor),
      text: lum(cs.color),
      placeholder: el.placeholder || '',
      pick: pick ? { shown: shown(pick) && pick.getBoundingClientRect().width > 0, icon: /^url\(/.test(getComputedStyle(pick).backgroundImage) } : null
    };
  });
}

function controlLooks(page) {
  return page.evaluate(readLooks);
}

// Asserts that each control is drawn by the page in its dark look. `kinds`
// lists the types that must be among them.
function assertDrawnByPage(looks, kinds, where) {
  for (const kind of kinds) assert.ok(looks.some((l) => l.type === kind), `${where}: a ${kind} is shown`);
  for (const l of looks) {
    const what = `${where}: ${l.type} ${l.name}${l.checked ? ' (checked)' : ''}`;
    if (l.type === 'checkbox' || l.type === 'radio') {
      assert.equal(l.appearance, 'none', `${what} is drawn by the page`);
      // Checked or not, one size: the window drew unchecked boxes half as big.
      assert.deepEqual([l.width, l.height], [14, 14], `${what} is 14 px square`);
      if (!l.checked) assert.ok(l.ground < 0.06, `${what} has a dark ground (${l.ground})`);
      // A chosen radio shows its light dot; an unchosen one an empty ring.
      if (l.type === 'radio' && l.checked) assert.ok(l.ground > 0.2, `${what} shows its dot (${l.ground})`);
    } else if (l.type === 'number') {
      assert.ok(['textfield', 'none'].includes(l.appearance), `${what} has no native spinner (${l.appearance})`);
      assert.ok(l.ground < 0.06, `${what} has a dark ground (${l.ground})`);
      assert.ok((l.text + 0.05) / (l.ground + 0.05) >= 4.5, `${what} text stands out`);
    } else {
      // The custom range's boxes read YYYY-MM-DD whatever the locale, with
      // the page's picker beside them.
      assert.equal(l.type, 'text', `${what} is a text box, not the locale's date input`);
      assert.equal(l.placeholder, 'YYYY-MM-DD', `${what} says how to write a date`);
      assert.deepEqual(l.pick, { shown: true, icon: true }, `${what} has the picker button`);
      assert.ok(l.ground < 0.06 && (l.text + 0.05) / (l.ground + 0.05) >= 4.5, `${what} light text on a dark ground`);
    }
  }
}

module.exports = { controlLooks, assertDrawnByPage };
