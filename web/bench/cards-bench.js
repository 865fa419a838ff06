// The comment-card benchmark, run inside the page (the body of an async
// function, as page-bench.js): one file with twenty cards on its lines,
// each card's body 64 KB of prose or one 64 KB word (a pasted blob), beside
// the same review without cards. For each it measures the time from the
// snapshot message to the first code line and card painted (the page draws
// only the cards near the screen), and to the page settled (ten frames in a
// row each within 100 ms of the last). Before and after
// each review it posts a "benchMark" message, at which the WebKitGTK runner
// reads the web process's CPU time.
const nextFrame = () => new Promise((resolve) => requestAnimationFrame((time) => resolve(time)));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const all = (selector, root = document) => {
  const out = [...root.querySelectorAll(selector)];
  for (const element of root.querySelectorAll('*')) if (element.shadowRoot) out.push(...all(selector, element.shadowRoot));
  return out;
};
const mark = (label) => window.webkit?.messageHandlers?.review?.postMessage({ type: 'benchMark', label });
const settings = {
  syntaxTheme: 'pierre', font: 'system', fontSize: 13, lineSpacing: 'normal', ligatures: false,
  indicators: 'classic', inlineDiff: 'word', backgrounds: true, wrap: true, lineNumbers: true, minimizeComments: false,
};
const CARDS = 20;
const BODY = 65536;
const CHANGED = 40;

function prose(seed) {
  const words = ['the', 'reviewer', 'pasted', 'a', 'long', 'log', 'of', 'output', 'here', 'with', 'numbers', String(seed)];
  const parts = [];
  let length = 0;
  for (let i = 0; length < BODY; i += 1) {
    const word = words[(i * 7 + seed) % words.length] + ((i % 11) === 10 ? '\n' : ' ');
    parts.push(word);
    length += word.length;
  }
  return parts.join('').slice(0, BODY);
}

function review(name, bodies) {
  const path = 'src/cards/reviewed.ts';
  const files = [{ path, status: 'modified', binary: false, tooLarge: false, additions: CHANGED, deletions: CHANGED }];
  const lines = [`diff --git a/${path} b/${path}`, 'index 1111111..2222222 100644', `--- a/${path}`, `+++ b/${path}`,
    `@@ -1,${CHANGED} +1,${CHANGED} @@`];
  for (let l = 0; l < CHANGED; l += 1) lines.push(`-export const value${l} = ${l};`);
  for (let l = 0; l < CHANGED; l += 1) lines.push(`+export const value${l} = ${l} * 2;`);
  const scopeKey = `s1-cards-${name}`;
  const comments = bodies.map((body, i) => ({
    id: `c${i}`, kind: 'thread', body, author: 'octocat', status: 'Open', commentCount: 1,
    selection: { path, startLine: i + 2, endLine: i + 2, side: 'RIGHT' },
  }));
  return {
    scope: { key: scopeKey, repoId: 'bench', prNumber: 1, headSha: 'h', baseSha: 'b', mergeBaseSha: 'm' },
    diff: { scopeKey, patch: lines.join('\n') + '\n', files }, contents: {}, threads: [], checks: [],
    version: 1, type: 'snapshot', diffStyle: 'split', theme: 'light', settings, hideWhitespace: false,
    notes: [], wholeFiles: files, rangeLabel: null, comments, canDraft: true, commentMode: 'full', questions: [],
    selectedPath: null, viewedPaths: [], savingViewedPaths: [], canSetViewed: true,
  };
}

// A review without files, shown between the measured ones so that each
// starts from a page without lines.
function blank(name) {
  const out = review(name, []);
  out.diff = { ...out.diff, patch: '', files: [] };
  out.wholeFiles = [];
  return out;
}

// Waits for ten frames in a row, each within 100 ms of the one before, and
// returns when the first of them started.
async function settled(deadline) {
  let last = await nextFrame();
  let quietSince = last;
  let quiet = 0;
  while (quiet < 10 && performance.now() < deadline) {
    const now = await nextFrame();
    if (now - last <= 100) quiet += 1;
    else { quiet = 0; quietSince = now; }
    last = now;
  }
  return quiet >= 10 ? quietSince : null;
}

const rows = [];
const scenarios = [
  ['no cards', []],
  ['20 cards x 64 KB prose', Array.from({ length: CARDS }, (_, i) => prose(i))],
  ['20 cards x one 64 KB word', Array.from({ length: CARDS }, (_, i) => String.fromCharCode(97 + i).repeat(BODY))],
];
for (let s = 0; s < scenarios.length; s += 1) {
  const [label, bodies] = scenarios[s];
  window.nativeReview.receive(blank(`empty${s}`));
  while (all('[data-line]').length > 0) await nextFrame();
  await sleep(500);
  mark(`${label}:start`);
  const start = performance.now();
  const deadline = start + 60000;
  window.nativeReview.receive(review(`r${s}`, bodies));
  let shown = null;
  for (;;) {
    await nextFrame();
    if (performance.now() > deadline) break;
    if (all('[data-line]').length > 0 && (bodies.length === 0 || all('.review-comment').length > 0)) {
      shown = (await nextFrame()) - start;
      break;
    }
  }
  const quiet = await settled(deadline);
  mark(`${label}:end`);
  rows.push({ label, cards: bodies.length, shown, settled: quiet == null ? null : quiet - start });
}
return rows;
