// Diff page benchmark in headless Chromium. The measurements themselves are
// in page-bench.js, shared with the WebKitGTK runner (bench/diff_page.cpp):
// time from the snapshot message to the first painted code line beside the
// floor of parsing that message, the DOM size after rendering, and
// focusFile-to-painted-line times (p95 over 50 files, jumping back to back
// and with the page idle before each jump). With --cards it runs
// cards-bench.js instead: a review with twenty 64 KB comment cards beside the
// same review without them.
//
//   node bench/bench.mjs [--cards]  (uses ./dist, or QUILLET_WEB_DIR)
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { launch } from '../test/harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const cards = process.argv.includes('--cards');
const body = readFileSync(path.join(here, cards ? 'cards-bench.js' : 'page-bench.js'), 'utf8');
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

if (cards) {
  const none = rows[0].settled;
  console.log('Comment card benchmark (headless Chromium)');
  console.log('| review | cards | snapshot -> first card painted | snapshot -> settled | settled beyond no cards |');
  console.log('|---|---|---|---|---|');
  for (const r of rows) {
    const beyond = r.settled == null || none == null ? 'n/a' : ms(r.settled - none);
    console.log(`| ${r.label} | ${r.cards} | ${ms(r.shown)} | ${ms(r.settled)} | ${beyond} |`);
  }
  process.exit(0);
}
console.log('Diff page benchmark (headless Chromium)');
console.log('| review | message | JSON.parse floor | snapshot -> first painted line | ratio | DOM nodes | focusFile median | focusFile p95 (50 files) | focusFile p95, idle page |');
console.log('|---|---|---|---|---|---|---|---|---|');
for (const r of rows) {
  console.log(`| ${r.label} | ${r.megabytes.toFixed(1)} MB | ${ms(r.floor)} | ${ms(r.paint)} | ${(r.paint / Math.max(r.floor, 0.001)).toFixed(1)}x | ${r.nodes} | ${ms(r.focusMedian)} | ${ms(r.focus)} | ${ms(r.focusIdle)} |`);
}
