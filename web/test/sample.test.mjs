// The application's sample review, pushed as the preview window pushes it:
// what the offline self-check looks for must be there.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch } from './harness.mjs';
import { DISPLAY_SETTINGS } from './fixtures.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const samplePath = process.env.QUILLET_SAMPLE_REVIEW ?? path.join(here, '..', '..', 'resources', 'sample-review.json');

function loadSample() {
  try {
    const sample = JSON.parse(readFileSync(samplePath, 'utf8'));
    return sample?.scope?.key && sample?.diff?.files ? sample : null;
  } catch {
    return null;
  }
}

// Thread cards as the review data model makes them: current threads with a
// line and at least one comment, in a file of the diff.
function threadCards(sample) {
  const paths = new Set(sample.diff.files.map((f) => f.path));
  return (sample.threads ?? [])
    .filter((t) => !t.isOutdated && t.line != null && t.comments?.length > 0 && paths.has(t.path))
    .map((t) => ({
      id: t.id, kind: 'thread', selection: { path: t.path, startLine: t.startLine ?? t.line, endLine: t.line, side: t.side },
      body: t.comments[0].body, author: t.comments[0].author, status: t.isResolved ? 'Resolved' : 'Open',
      commentCount: t.comments.length, thread: t,
    }));
}

const sample = loadSample();
let env;
before(async () => { if (sample) env = await launch(); });
after(async () => { await env?.close(); });

test('the sample review renders what the offline self-check needs', { skip: sample == null && 'no sample review yet' }, async () => {
  const h = await env.open();
  try {
    await h.push({
      ...sample, threads: sample.threads ?? [], checks: sample.checks ?? [],
      version: 1, type: 'snapshot', diffStyle: 'split', theme: 'system', settings: DISPLAY_SETTINGS, hideWhitespace: false,
      notes: [], wholeFiles: sample.diff.files, rangeLabel: null, comments: threadCards(sample), canDraft: false,
      commentMode: 'full', questions: [], selectedPath: null, viewedPaths: [], savingViewedPaths: [], canSetViewed: false,
    });
    await h.waitFor(() => window.__all('[data-line]').length > 0);
    await h.waitFor(() => window.__all('[data-line] span').some((s) => s.style.color !== ''));
    assert.equal(await h.settle(() => window.__all('.review-comment.thread').length), 2);
    const open = await h.eval(() => {
      const card = window.__all('.review-comment.thread').find((c) => c.dataset.commentId === 'sample-open');
      return card != null && [...card.querySelectorAll('button')].some((b) => b.textContent === 'Open discussion');
    });
    assert.equal(open, true);
    assert.ok(await h.eval(() => window.__all('[data-column-number="5"]').length > 0), 'a gutter cell numbered 5');
    await h.push({ version: 1, type: 'focusFile', scopeKey: sample.scope.key, path: 'Assets/AppIcon.png', sequence: 1 });
    await h.waitFor(() => {
      const header = document.querySelector('[data-file-header="Assets/AppIcon.png"]');
      const top = header?.getBoundingClientRect().top;
      return top != null && top >= 0 && top < window.innerHeight;
    });
    assert.deepEqual(h.problems, []);
  } finally {
    await h.close();
  }
});
