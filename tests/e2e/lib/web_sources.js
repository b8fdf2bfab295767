// The page scripts as the program serves them. A script whose sources sit in
// web/js/<name>/ as numbered parts (NN_what.js) is served as js/<name>.js, the
// parts joined in name order, exactly as the build's embedding joins them.
'use strict';

const fs = require('node:fs');
const path = require('node:path');

const WEB_ROOT = path.resolve(__dirname, '..', '..', '..', 'web');
const PART = /^[0-9][0-9]_.+\.js$/;

// The numbered parts of js/<name>/ in serving order, or null when the script
// is a single file.
function scriptParts(name) {
  const dir = path.join(WEB_ROOT, 'js', name);
  let entries;
  try {
    entries = fs.readdirSync(dir);
  } catch (e) {
    return null;
  }
  const parts = entries.filter((f) => PART.test(f)).sort();
  return parts.length ? parts.map((f) => path.join(dir, f)) : null;
}

// The bytes served for a path under the web folder such as "/js/x.js", or
// null when it is not a joined script.
function joinedScript(urlPath) {
  const m = /^\/js\/([^/]+)\.js$/.exec(urlPath);
  if (!m) return null;
  const parts = scriptParts(m[1]);
  if (!parts) return null;
  return Buffer.from(parts.map((f) => {
    const text = fs.readFileSync(f, 'utf8');
    return text.endsWith('\n') ? text : text + '\n';
  }).join(''), 'utf8');
}

// True for a source part, which is never served on its own.
function isScriptPart(urlPath) {
  return /^\/js\/[^/]+\/[0-9][0-9]_[^/]+\.js$/.test(urlPath);
}

module.exports = { WEB_ROOT, scriptParts, joinedScript, isScriptPart };
