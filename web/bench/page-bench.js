// The diff page benchmark, run inside the page. This file is the body of an
// async function: the headless Chromium runner (bench.mjs) and the WebKitGTK
// runner (bench/diff_page.cpp) both evaluate it and print the rows it
// returns. It pushes synthetic reviews through window.nativeReview.receive
// exactly as the application does.
// Resolves with the frame's start time: the frame after the one that drew
// something starts once that drawing has been painted, whatever other work
// the new frame then does.
const nextFrame = () => new Promise((resolve) => requestAnimationFrame((time) => resolve(time)));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const all = (selector, root = document) => {
  const out = [...root.querySelectorAll(selector)];
  for (const element of root.querySelectorAll('*')) if (element.shadowRoot) out.push(...all(selector, element.shadowRoot));
  return out;
};
const settings = {
  syntaxTheme: 'pierre', font: 'system', fontSize: 13, lineSpacing: 'normal', ligatures: false,
  indicators: 'classic', inlineDiff: 'word', backgrounds: true, wrap: true, lineNumbers: true, minimizeComments: false,
};

function review(name, fileCount, changedPerFile) {
  const files = [];
  const parts = [];
  const half = Math.max(1, Math.floor(changedPerFile / 2));
  for (let i = 0; i < fileCount; i += 1) {
    const path = `src/module${String(Math.floor(i / 50)).padStart(3, '0')}/file${String(i).padStart(5, '0')}.ts`;
    files.push({ path, status: 'modified', binary: false, tooLarge: false, additions: half, deletions: half });
    const lines = [`diff --git a/${path} b/${path}`, 'index 1111111..2222222 100644', `--- a/${path}`, `+++ b/${path}`,
      `@@ -1,${half + 2} +1,${half + 2} @@`, ' // generated for the benchmark'];
    for (let l = 0; l < half; l += 1) lines.push(`-export function value${l}(input: number): number { return input + ${l}; }`);
    for (let l = 0; l < half; l += 1) lines.push(`+export function value${l}(input: number): number { return input * ${l} + 1; }`);
    lines.push(' export default {};');
    parts.push(lines.join('\n') + '\n');
  }
  const scopeKey = `s1-bench-${name}`;
  return {
    scope: { key: scopeKey, repoId: 'bench', prNumber: 1, headSha: 'h', baseSha: 'b', mergeBaseSha: 'm' },
    diff: { scopeKey, patch: parts.join(''), files }, contents: {}, threads: [], checks: [],
    version: 1, type: 'snapshot', diffStyle: 'split', theme: 'light', settings, hideWhitespace: false,
    notes: [], wholeFiles: files, rangeLabel: null, comments: [], canDraft: true, commentMode: 'full', questions: [],
    selectedPath: null, viewedPaths: [], savingViewedPaths: [], canSetViewed: true,
  };
}

const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];
const p95 = (values) => values.slice().sort((a, b) => a - b)[Math.min(values.length - 1, Math.ceil(values.length * 0.95) - 1)];

async function settledNodeCount() {
  let last = -1;
  let same = 0;
  for (let i = 0; i < 150 && same < 5; i += 1) {
    await sleep(200);
    const count = all('*').length;
    same = count === last ? same + 1 : 0;
    last = count;
  }
  return last;
}

async function focusAndPaint(scopeKey, path, sequence) {
  const start = performance.now();
  window.nativeReview.receive({ version: 1, type: 'focusFile', scopeKey, path, sequence });
  for (let i = 0; i < 3000; i += 1) {
    await nextFrame();
    const host = document.querySelector(`[data-file-header="${CSS.escape(path)}"]`)?.closest('diffs-container');
    const line = host?.shadowRoot?.querySelector('[data-line]');
    if (line != null) {
      const r = line.getBoundingClientRect();
      if (r.bottom > 0 && r.top < window.innerHeight) break;
    }
  }
  return (await nextFrame()) - start;
}

// How long the page stays idle before each of the second series of jumps.
const IDLE_BETWEEN_JUMPS_MS = 300;

const rows = [];
const scenarios = [['1,000 files x 50 changed lines', 1000, 50], ['1 file x 10,000 changed lines', 1, 10000], ['3,000 files', 3000, 10]];
for (let s = 0; s < scenarios.length; s += 1) {
  const [label, count, changed] = scenarios[s];
  // Start each review from an empty page.
  window.nativeReview.receive({ ...review(`empty${s}`, 0, 0) });
  while (all('[data-line]').length > 0) await nextFrame();
  await sleep(300);

  const message = review(`r${s}`, count, changed);
  const text = JSON.stringify(message);
  const floors = [];
  for (let i = 0; i < 5; i += 1) {
    const t = performance.now();
    JSON.parse(text);
    floors.push(performance.now() - t);
  }
  const start = performance.now();
  window.nativeReview.receive(JSON.parse(text));
  for (;;) {
    await nextFrame();
    if (all('[data-line]').length > 0) break;
  }
  const paint = (await nextFrame()) - start;
  const nodes = await settledNodeCount();
  // Jumps one after another, each as soon as the last one has painted (the
  // deferred work of one, such as highlighting, overlaps the next); then
  // jumps to other files with the page idle before each, as when the
  // reviewer reads a file before moving on.
  let focus = null;
  let focusMedian = null;
  let focusIdle = null;
  if (count > 1) {
    const pick = (i) => message.diff.files[Math.floor((((i * 7919) % 997) / 997) * count)].path;
    const times = [];
    for (let i = 0; i < 50; i += 1) times.push(await focusAndPaint(message.scope.key, pick(i), i + 1));
    focus = p95(times);
    focusMedian = median(times);
    const idle = [];
    for (let i = 50; i < 100; i += 1) {
      await sleep(IDLE_BETWEEN_JUMPS_MS);
      idle.push(await focusAndPaint(message.scope.key, pick(i), i + 1));
    }
    focusIdle = p95(idle);
  }
  rows.push({ label, megabytes: text.length / 1e6, floor: median(floors), paint, nodes, focus, focusMedian, focusIdle });
}
return rows;
