// Diff page benchmark in headless Chromium. The measurements themselves are
// in page-bench.js, shared with the WebKitGTK runner (bench/diff_page.cpp):
// time from the snapshot message to the first painted code line beside the
// floor of parsing that message, the DOM size after rendering, and
// focusFile-to-painted-line times (p95 over 50 files, jumping back to back
// and with the page idle before each jump).
//
//   node bench/bench.mjs            (uses ./dist, or QUILLET_WEB_DIR)
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch, sleep } from '../test/harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const body = readFileSync(path.join(here, 'page-bench.js'), 'utf8');
const ms = (v) => (v == null ? 'n/a' : `${v.toFixed(1)} ms`);

const env = await launch();
let rows;
try {
  const h = await env.open({ width: 1400, height: 900 });
  // Let the highlighter workers start, as they do while the application
  // loads the review.
  await sleep(1500);
  rows = await h.eval(`(async () => {\n${body}\n})()`);
  await h.close();
} finally {
  await env.close();
}

console.log('Diff page benchmark (headless Chromium)');
console.log('| review | message | JSON.parse floor | snapshot -> first painted line | ratio | DOM nodes | focusFile median | focusFile p95 (50 files) | focusFile p95, idle page |');
console.log('|---|---|---|---|---|---|---|---|---|');
for (const r of rows) {
  console.log(`| ${r.label} | ${r.megabytes.toFixed(1)} MB | ${ms(r.floor)} | ${ms(r.paint)} | ${(r.paint / Math.max(r.floor, 0.001)).toFixed(1)}x | ${r.nodes} | ${ms(r.focusMedian)} | ${ms(r.focus)} | ${ms(r.focusIdle)} |`);
}
