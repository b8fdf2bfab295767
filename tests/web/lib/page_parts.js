// Loads page code that only computes into a node context of its own: the
// shared helpers of page_util.js and chosen numbered parts of a joined page
// script, run as the browser runs them but without a page. A part that
// touches the page at load time fails here, which is the point.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { WEB_ROOT } = require('../../e2e/lib/web_sources');

// The context's globals: every top-level declaration of the loaded files.
function loadParts(script, parts) {
  const context = vm.createContext({});
  context.window = context;
  const files = [path.join(WEB_ROOT, 'js', 'page_util.js')]
    .concat(parts.map((p) => path.join(WEB_ROOT, 'js', script, p)));
  for (const file of files) {
    vm.runInContext(fs.readFileSync(file, 'utf8'), context, { filename: file });
  }
  return context;
}

module.exports = { loadParts };
