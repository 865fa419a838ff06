// The diff page against the application's side of the bridge, in headless
// Chromium. Each test pushes what the application would push and checks
// what the reviewer would see (computed styles) and what the page posts.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch } from './harness.mjs';
import * as F from './fixtures.mjs';
import { measureTextContrast } from './contrast.mjs';

let env;
before(async () => { env = await launch(); });
after(async () => { await env?.close(); });

// The file's page, reset (see harness.mjs); `fresh` for a page just loaded.
async function withPage(fn, { fresh = false, ...options } = {}) {
  const h = fresh ? await env.fresh() : await env.reuse(options);
  return h.run(fn);
}

// A page of the test's own (harness.mjs, open), closed after it.
async function withOwnPage(options, fn) {
  return (await env.open(options)).run(fn);
}

const lineCount = () => window.__all('[data-line]').length;

async function rendered(h, message = F.snapshot()) {
  await h.push(message);
  await h.waitFor(() => window.__all('[data-line]').length > 0);
  return h.settle(lineCount);
}

function luminance(rgb) {
  const m = rgb.match(/[\d.]+/g).map(Number);
  if (rgb.startsWith('lab')) return m[0] / 100;
  return (0.2126 * m[0] + 0.7152 * m[1] + 0.0722 * m[2]) / 255;
}

describe('start-up', () => {
  test('posts ready once, after window.nativeReview.receive exists', () => withPage(async (h) => {
    const ready = await h.posts('ready');
    assert.deepEqual(ready, [{ version: 1, type: 'ready' }]);
    assert.equal(await h.eval(() => window.__readyHadReceive), true);
  }, { fresh: true }));

  test('the page declares a content security policy without eval or frames', () => withPage(async (h) => {
    const csp = await h.eval(() => document.querySelector('meta[http-equiv="Content-Security-Policy"]')?.content ?? '');
    assert.match(csp, /script-src 'self'(;|$)/);
    assert.doesNotMatch(csp, /unsafe-eval/);
    assert.match(csp, /frame-src 'none'/);
    assert.match(csp, /default-src 'none'/);
    assert.match(csp, /img-src 'self'(;|$)/);
  }));

  test('images load only from the page\'s own files', () => withPage(async (h) => {
    await h.eval(() => {
      window.__refused = [];
      window.__settled = 0;
      document.addEventListener('securitypolicyviolation', (event) => window.__refused.push(event.blockedURI.split(':')[0]));
      for (const src of ['https://example.com/tracker.png', 'http://example.com/pixel.gif', 'data:image/gif;base64,R0lGODlhAQABAAAAACw=', 'assets/missing.png']) {
        const img = new Image();
        img.onload = img.onerror = () => { window.__settled += 1; };
        img.src = src;
      }
    });
    await h.waitFor(() => window.__settled === 4);
    const refused = await h.settle(() => [...window.__refused].sort());
    assert.deepEqual(refused, ['data', 'http', 'https']);
  }));
});

describe('highlighter workers', () => {
  // What the application tells the page of the cores it may run on (none:
  // an older application), and the workers the page then starts: one fewer,
  // three at most. The machine's count is the browser's.
  const rows = [
    { name: 'two cores of a bound process', told: 2, workers: () => 1 },
    { name: 'eight cores', told: 8, workers: () => 3 },
    { name: 'not told', told: undefined, workers: (machine) => Math.min(3, Math.max(1, machine - 1)) },
  ];
  for (const row of rows) {
    test(`the page starts its workers by the cores it is told: ${row.name}`, () => withOwnPage({
      init: (told) => { if (told != null) window.quilletProcessors = told; }, initArg: row.told,
    }, async (h) => {
      await rendered(h);
      await h.waitFor(() => window.__workersStarted > 0);
      const started = await h.settle(() => window.__workersStarted);
      assert.equal(started, row.workers(await h.eval(() => navigator.hardwareConcurrency || 2)));
    }));
  }
});

describe('snapshot', () => {
  test('renders highlighted code with coloured tokens and change backgrounds', () => withPage(async (h) => {
    await rendered(h);
    const styles = await h.waitFor(() => {
      const spans = window.__all('[data-line] span').filter((s) => s.style.color !== '');
      if (spans.length === 0) return null;
      const lines = window.__all('[data-line]');
      const bg = (type) => lines.filter((l) => l.getAttribute('data-line-type') === type).map((l) => getComputedStyle(l).backgroundColor)[0];
      const colours = new Set(spans.map((s) => getComputedStyle(s).color));
      return { colours: [...colours], added: bg('change-addition'), deleted: bg('change-deletion'), context: bg('context') };
    });
    assert.ok(styles.colours.length >= 3, `token colours: ${styles.colours}`);
    assert.notEqual(styles.added, styles.context);
    assert.notEqual(styles.deleted, styles.context);
    assert.notEqual(styles.added, styles.deleted);
  }));

  test('carries the scope key, layout and theme on <main>', () => withPage(async (h) => {
    await rendered(h);
    const attrs = await h.eval(() => ({ ...document.querySelector('main').dataset }));
    assert.equal(attrs.scopeKey, F.SCOPE);
    assert.equal(attrs.layout, 'split');
    assert.equal(attrs.theme, 'light');
    assert.ok(await h.eval(() => window.__all('[data-diff-type=split]').length > 0));
  }));

  test('gives every file a header in the light tree of its host, binary files included', () => withPage(async (h) => {
    await rendered(h);
    const headers = await h.settle(() => [...document.querySelectorAll('[data-file-header]')].map((e) => ({
      path: e.getAttribute('data-file-header'),
      host: e.closest('diffs-container') != null,
      text: e.textContent,
    })));
    assert.deepEqual(headers.map((x) => x.path), ['src/app.ts', 'docs/notes.md', 'assets/logo.png']);
    assert.ok(headers.every((x) => x.host));
    assert.match(headers[2].text, /Binary file not shown/);
    const binaryLines = await h.eval(() => {
      const host = document.querySelector('[data-file-header="assets/logo.png"]').closest('diffs-container');
      return host.shadowRoot.querySelectorAll('[data-line]').length;
    });
    assert.equal(binaryLines, 0);
  }));

  test('after a commit range, all changes again show every hunk of every file with its cards', () => withPage(async (h) => {
    const { range, all } = F.rangeAndAll();
    const draft = F.draftCard('d1', F.selection('src/app.txt', 13), 'Anchored in the middle hunk.');
    const shown = () => [...document.querySelectorAll('[data-file-header]')].map((header) => {
      const host = header.closest('diffs-container');
      return {
        path: header.dataset.fileHeader,
        counts: header.querySelector('.counts')?.textContent ?? '',
        lines: [...(host?.shadowRoot?.querySelectorAll('[data-line]') ?? [])].map((l) => l.textContent.trim()).filter((t) => t !== ''),
        cards: [...host.querySelectorAll('.review-comment')].map((c) => c.dataset.commentId),
      };
    });
    const expectAll = async () => {
      await h.waitFor(() => window.__all('[data-line]').some((l) => l.textContent.includes('app line 31')));
      const files = await h.settle(shown);
      assert.deepEqual(files.map((f) => f.path), ['docs/guide.md', 'src/app.txt']);
      const app = files[1];
      assert.equal(app.counts, '+5\u22121');
      for (const text of ['new header 1', 'app line 10', 'app line ten', 'app line 31']) {
        assert.ok(app.lines.some((l) => l.includes(text)), `src/app.txt lacks "${text}": ${app.lines}`);
      }
      assert.ok(files[0].lines.some((l) => l.includes('guide line 3')));
      assert.deepEqual(app.cards, ['d1']);
    };
    await rendered(h, F.snapshot({ ...all, comments: [draft] }));
    await expectAll();
    await h.push(F.snapshot({ ...range, scopeKey: `${F.SCOPE}:range:c1` }));
    await h.waitFor(() => document.querySelector('[data-file-header="docs/guide.md"]') == null
      && !window.__all('[data-line]').some((l) => l.textContent.includes('app line ten')));
    await h.push(F.snapshot({ ...all, comments: [draft] }));
    await expectAll();
  }));

  test('with whitespace hidden and after a range, the binary file stays and no banner repeats the window\'s', () => withPage(async (h) => {
    const { range, all } = F.rangeAndAll();
    const logo = F.FILES[2];
    const binary = `diff --git a/${logo.path} b/${logo.path}\nnew file mode 100644\nindex 0000000..5555555\nBinary files /dev/null and b/${logo.path} differ\n`;
    const hidden = { hideWhitespace: true, commentMode: 'none' };
    const whole = { files: [logo, ...all.files], patch: binary + all.patch };
    const seen = () => {
      const scroller = document.querySelector('#diff').getBoundingClientRect();
      return {
        inView: [...document.querySelectorAll('[data-file-header]')].filter((header) => {
          const r = header.getBoundingClientRect();
          return r.height > 0 && r.top >= scroller.top && r.bottom <= scroller.bottom;
        }).map((header) => [header.dataset.fileHeader, ...[...header.querySelectorAll('.badge')].map((b) => b.innerText)].join(' ')),
        told: document.querySelector('main').innerText.match(/whitespace|line actions|showing changes/gi) ?? [],
      };
    };
    const expected = { inView: [`${logo.path} Binary file not shown`, 'docs/guide.md', 'src/app.txt'], told: [] };
    await rendered(h, F.snapshot({ ...whole, ...hidden, scopeKey: `${F.SCOPE}:whitespace:1` }));
    assert.deepEqual(await h.settle(seen), expected);
    await h.push(F.snapshot({ ...range, ...hidden, scopeKey: `${F.SCOPE}:range:c1`, rangeLabel: 'in the picked commits' }));
    await h.waitFor(() => document.querySelector('[data-file-header="docs/guide.md"]') == null);
    assert.deepEqual((await h.settle(seen)).told, []);
    await h.push(F.snapshot({ ...whole, ...hidden, scopeKey: `${F.SCOPE}:whitespace:1` }));
    await h.waitFor(() => document.querySelector('[data-file-header="docs/guide.md"]') != null);
    assert.deepEqual(await h.settle(seen), expected);
  }));

  const LONG_PATH = `${'deeply/nested/'.repeat(14)}src/the-file-at-the-end.ts`;
  const paths = {
    'a name that looks like an option': '--output=pwned.txt',
    'brackets and a trailing dot': 'docs/(draft) notes v2.',
    'a path longer than the header': LONG_PATH,
  };
  test('file paths are drawn in their own order, and a long one loses its start', () => withPage(async (h) => {
    const files = Object.values(paths).map((path) => ({ ...F.FILES[0], path }));
    await h.push(F.snapshot({ files, patch: '' }));
    for (const [name, path] of Object.entries(paths)) {
      const laid = await h.settle((p) => {
        const name = [...document.querySelectorAll('[data-file-header] .file-path')].find((b) => b.textContent === p);
        if (name == null) return null;
        const walker = document.createTreeWalker(name, NodeFilter.SHOW_TEXT);
        const text = walker.nextNode();
        const lefts = [];
        for (let i = 0; i < text.length; i += 1) {
          const range = document.createRange();
          range.setStart(text, i);
          range.setEnd(text, i + 1);
          lefts.push(range.getBoundingClientRect().left);
        }
        const box = name.getBoundingClientRect();
        const style = getComputedStyle(name);
        return {
          outOfOrder: lefts.findIndex((x, i) => i > 0 && !(x > lefts[i - 1])),
          startCut: lefts[0] < box.left + parseFloat(style.paddingLeft) - 1,
          endShown: (() => {
            const range = document.createRange();
            range.setStart(text, text.length - 1);
            range.setEnd(text, text.length);
            return range.getBoundingClientRect().right <= box.right;
          })(),
        };
      }, path);
      assert.ok(laid != null, `${name}: no header`);
      assert.equal(laid.outOfOrder, -1, `${name}: character ${laid.outOfOrder} of "${path}" is drawn out of order`);
      assert.equal(laid.endShown, true, `${name}: the end of the path is hidden`);
      assert.equal(laid.startCut, path === LONG_PATH, `${name}: start cut`);
    }
  }));

  test('a too-large file is shown as such, without code', () => withPage(async (h) => {
    const files = [{ ...F.FILES[0], tooLarge: true }];
    await h.push(F.snapshot({ files, patch: '' }));
    const text = await h.waitFor(() => document.querySelector('[data-file-header="src/app.ts"]')?.textContent);
    assert.match(text, /File too large to display/);
    assert.equal(await h.eval(lineCount), 0);
  }));

  test('untrusted text from the pull request never becomes markup', () => withPage(async (h) => {
    const body = '<img src=x onerror="window.__owned=1"><b>bold</b>';
    const path = 'src/<script>.ts';
    const files = [{ ...F.FILES[0], path }];
    const patch = F.APP_PATCH.replaceAll('src/app.ts', path);
    await rendered(h, F.snapshot({ files, patch, comments: [F.threadCard('t1', F.selection(path, 3), body)] }));
    const found = await h.settle(() => ({
      imgs: document.querySelectorAll('main img, main b, main script').length,
      card: document.querySelector('.review-comment .card-body')?.textContent,
      owned: window.__owned ?? null,
    }));
    assert.deepEqual(found, { imgs: 0, card: body, owned: null });
  }));
});

describe('display', () => {
  test('layout, theme and settings follow the display message', () => withPage(async (h) => {
    await rendered(h);
    const lightBg = await h.eval(() => getComputedStyle(window.__all('[data-line-type=context]')[0]).backgroundColor);
    await h.push({ version: 1, type: 'display', diffStyle: 'unified', theme: 'dark',
      settings: { ...F.DISPLAY_SETTINGS, fontSize: 15, font: 'menlo', lineNumbers: true }, hideWhitespace: true });
    // The dark theme's styles arrive after the layout switch: wait for the
    // line background to leave the light one, then until nothing changes.
    const shown = () => {
      const main = document.querySelector('main');
      if (main.dataset.layout !== 'unified' || window.__all('[data-diff-type=single]').length === 0) return null;
      const line = window.__all('[data-line-type=context]')[0];
      const s = getComputedStyle(line);
      return { theme: main.dataset.theme, bg: s.backgroundColor, size: s.fontSize, family: s.fontFamily };
    };
    await h.waitFor((light) => {
      const main = document.querySelector('main');
      const line = window.__all('[data-line-type=context]')[0];
      return main.dataset.layout === 'unified' && line != null && getComputedStyle(line).backgroundColor !== light;
    }, lightBg);
    const state = await h.settle(shown);
    assert.equal(state.theme, 'dark');
    assert.ok(luminance(state.bg) < 0.3 && luminance(lightBg) > 0.7, `${lightBg} -> ${state.bg}`);
    assert.equal(state.size, '15px');
    assert.match(state.family, /Menlo/);
    assert.match(state.family, /DejaVu Sans Mono/);
  }));

  test('a change of appearance draws the tokens in the other theme\'s colours', () => withPage(async (h) => {
    await rendered(h);
    const tokens = () => {
      const spans = window.__all('[data-line] span').filter((s) => s.style.color !== '');
      return spans.length === 0 ? null : [...new Set(spans.map((s) => getComputedStyle(s).color))].sort();
    };
    await h.waitFor(tokens);
    const light = await h.settle(tokens);
    assert.ok(light != null && light.length >= 3, `light tokens: ${light}`);
    await h.push({ version: 1, type: 'display', diffStyle: 'split', theme: 'dark', settings: F.DISPLAY_SETTINGS, hideWhitespace: false });
    await h.waitFor((before) => {
      const spans = window.__all('[data-line] span').filter((s) => s.style.color !== '');
      return spans.length > 0 && JSON.stringify([...new Set(spans.map((s) => getComputedStyle(s).color))].sort()) !== before;
    }, JSON.stringify(light));
    const dark = await h.settle(tokens);
    const mean = (colours) => colours.reduce((sum, c) => sum + luminance(c), 0) / colours.length;
    assert.ok(mean(dark) > mean(light), `light ${light} -> dark ${dark}`);
  }));

  test('change backgrounds and line numbers can be switched off', () => withPage(async (h) => {
    await rendered(h, F.snapshot({ settings: { ...F.DISPLAY_SETTINGS, backgrounds: false, lineNumbers: false } }));
    const s = await h.settle(() => {
      const lines = window.__all('[data-line]');
      const added = lines.find((l) => l.getAttribute('data-line-type') === 'change-addition');
      const context = lines.find((l) => l.getAttribute('data-line-type') === 'context');
      const number = window.__all('[data-line-number-content]')[0];
      return { added: getComputedStyle(added).backgroundColor, context: getComputedStyle(context).backgroundColor,
        numbers: number == null ? 'none' : getComputedStyle(number).display };
    });
    assert.equal(s.added, s.context);
    assert.equal(s.numbers, 'none');
  }));
});

describe('messages from the application', () => {
  test('thread cards render once each and "Open discussion" activates the thread', () => withPage(async (h) => {
    await rendered(h, F.snapshot({ comments: [F.threadCard('t1', F.selection('src/app.ts', 3)), F.threadCard('t2', F.selection('src/app.ts', 1, 1, 'LEFT'))] }));
    assert.equal(await h.settle(() => window.__all('.review-comment.thread').length), 2);
    await h.eval(() => {
      const card = window.__all('.review-comment.thread').find((c) => c.dataset.commentId === 't1');
      [...card.querySelectorAll('button')].find((b) => b.textContent === 'Open discussion').click();
      [...card.querySelectorAll('button')].find((b) => b.textContent === 'Reply').click();
    });
    assert.deepEqual(await h.posts('activateComment'), [
      { version: 1, type: 'activateComment', scopeKey: F.SCOPE, kind: 'thread', id: 't1' },
      { version: 1, type: 'activateComment', scopeKey: F.SCOPE, kind: 'thread', id: 't1', reply: true },
    ]);
  }));

  // Line 3 is drawn by the hunk; line 40 lies outside every hunk.
  const undrawn = {
    'all changes place a card on an undrawn line at the file\'s top': { commentMode: 'full', shown: ['t-in', 't-out'] },
    'a commit range leaves out a card on a line its diff does not draw': { commentMode: 'new-side', shown: ['t-in'] },
  };
  for (const [name, row] of Object.entries(undrawn)) {
    test(name, () => withPage(async (h) => {
      await rendered(h, F.snapshot({ commentMode: row.commentMode, rangeLabel: row.commentMode === 'new-side' ? 'Since your last review' : null,
        comments: [F.threadCard('t-in', F.selection('src/app.ts', 3)), F.threadCard('t-out', F.selection('src/app.ts', 40))] }));
      const cards = await h.settle(() => window.__all('.review-comment').map((c) => c.dataset.commentId).sort());
      assert.deepEqual(cards, row.shown);
    }));
  }

  test('reviewComments replaces the cards, and a stale scope is dropped', () => withPage(async (h) => {
    await rendered(h, F.snapshot({ comments: [F.threadCard('t1', F.selection('src/app.ts', 3))] }));
    await h.push({ version: 1, type: 'reviewComments', scopeKey: 'stale', comments: [] });
    await h.push({ version: 1, type: 'reviewComments', scopeKey: F.SCOPE,
      comments: [F.draftCard('d1', F.selection('src/app.ts', 7)), F.noteCard('n1', F.selection('src/app.ts', 2, 3))] });
    await h.push({ version: 1, type: 'reviewComments', scopeKey: 'stale', comments: [] });
    const cards = await h.settle(() => window.__all('.review-comment').map((c) => `${c.classList[1]}:${c.dataset.commentId}`));
    assert.deepEqual(cards.sort(), ['draft:d1', 'note:n1']);
  }));

  test('notes and questions render in the light tree', () => withPage(async (h) => {
    await rendered(h);
    const q = { kind: 'question', id: 'p1', selection: F.selection('src/app.ts', 6, 7), question: 'What does count do?', answer: 'NATIVE_AGENT_OK it doubles.', status: 'Complete' };
    await h.push({ version: 1, type: 'questions', scopeKey: F.SCOPE, questions: [q] });
    await h.push({ version: 1, type: 'notes', scopeKey: F.SCOPE, notes: [{ id: 'an1', selection: F.selection('src/app.ts', 2), body: 'Agent says hi' }] });
    const seen = await h.settle(() => ({
      question: [...document.querySelectorAll('.inline-question')].map((e) => e.textContent),
      note: [...document.querySelectorAll('.agent-note')].map((e) => e.textContent),
    }));
    assert.equal(seen.question.length, 1);
    assert.match(seen.question[0], /NATIVE_AGENT_OK/);
    assert.match(seen.note[0], /Agent says hi/);
    await h.eval(() => [...document.querySelectorAll('.inline-question button')].find((b) => b.textContent === 'Show in Agent').click());
    assert.deepEqual((await h.posts('activateComment'))[0], { version: 1, type: 'activateComment', scopeKey: F.SCOPE, kind: 'question', id: 'p1' });
  }));

  test('focusLines marks the lines as selected and a repeated sequence is ignored', () => withPage(async (h) => {
    await rendered(h);
    await h.push({ version: 1, type: 'focusLines', scopeKey: 'stale', selection: F.selection('src/app.ts', 6, 7), sequence: 1 });
    await h.frames();
    assert.equal(await h.eval(() => window.__all('[data-selected-line]').length), 0);
    await h.push({ version: 1, type: 'focusLines', scopeKey: F.SCOPE, selection: F.selection('src/app.ts', 6, 7), sequence: 1 });
    const selected = await h.waitFor(() => {
      const lines = window.__all('[data-line][data-selected-line]');
      return lines.length > 0 ? lines.map((l) => l.textContent) : null;
    });
    assert.ok(selected.some((t) => t.includes('const count')));
    const bg = await h.eval(() => {
      const sel = window.__all('[data-line][data-selected-line]')[0];
      const plain = window.__all('[data-line]:not([data-selected-line])').find((l) => l.getAttribute('data-line-type') === sel.getAttribute('data-line-type'));
      return [getComputedStyle(sel).backgroundColor, getComputedStyle(plain).backgroundColor];
    });
    assert.notEqual(bg[0], bg[1]);
    assert.deepEqual(await h.posts('selectionChanged'), []);
  }));

  test('focusFile scrolls the file header into the viewport, also for a binary file', () => withPage(async (h) => {
    const many = F.manyFiles(60);
    const files = [...many.files, F.FILES[2]];
    await rendered(h, F.snapshot({ files, patch: many.patch + 'diff --git a/assets/logo.png b/assets/logo.png\nindex 4..5 100644\nBinary files a/assets/logo.png and b/assets/logo.png differ\n' }));
    for (const [seq, path] of [[1, 'assets/logo.png'], [2, 'pkg/file0030.ts'], [3, 'pkg/file0002.ts']]) {
      await h.push({ version: 1, type: 'focusFile', scopeKey: F.SCOPE, path, sequence: seq });
      const top = await h.waitFor((p) => {
        const header = document.querySelector(`[data-file-header="${p}"]`);
        if (header == null) return null;
        const t = header.getBoundingClientRect().top;
        return t >= 0 && t < window.innerHeight ? { top: t } : null;
      }, path);
      assert.ok(top.top >= 0);
    }
    const nodes = await h.eval(() => window.__all('*').length);
    assert.ok(nodes < 10000, `DOM nodes ${nodes}`);
  }));

  // Both show lines of a file the reviewer has marked viewed: the file opens
  // and its lines are drawn, with the lines selected.
  for (const row of [
    { name: 'focusLines', message: { type: 'focusLines', sequence: 1 } },
    { name: 'openComposer', message: { type: 'openComposer', body: 'Why?' } },
  ]) {
    test(`${row.name} opens a viewed file on its lines`, () => withPage(async (h) => {
      await rendered(h);
      await h.push({ version: 1, type: 'fileState', scopeKey: F.SCOPE, selectedPath: null, viewedPaths: ['src/app.ts'], savingViewedPaths: [], canSetViewed: true });
      await h.waitFor(() => document.querySelector('button[aria-label="Expand src/app.ts"]') != null);
      await h.push({ version: 1, scopeKey: F.SCOPE, selection: F.selection('src/app.ts', 6, 7), ...row.message });
      await h.waitFor(() => window.__all('[data-line][data-selected-line]').length > 0);
      const shown = await h.settle(() => {
        const host = document.querySelector('[data-file-header="src/app.ts"]').closest('diffs-container');
        const lines = [...host.shadowRoot.querySelectorAll('[data-line]')];
        return {
          drawn: lines.filter((l) => getComputedStyle(l).display !== 'none' && l.getBoundingClientRect().height > 0).length,
          collapse: document.querySelector('button[aria-label="Collapse src/app.ts"]') != null,
        };
      });
      assert.ok(shown.drawn > 0, JSON.stringify(shown));
      assert.equal(shown.collapse, true);
    }));
  }

  test('fileState collapses viewed files and the header toggles follow', () => withPage(async (h) => {
    await rendered(h);
    await h.push({ version: 1, type: 'fileState', scopeKey: F.SCOPE, selectedPath: 'src/app.ts', viewedPaths: ['src/app.ts'], savingViewedPaths: [], canSetViewed: true });
    const state = await h.waitFor(() => {
      const box = document.querySelector('input[aria-label="Viewed src/app.ts"]');
      const host = box.closest('diffs-container');
      const expand = document.querySelector('button[aria-label="Expand src/app.ts"]');
      return box.checked && expand != null && host.shadowRoot.querySelectorAll('[data-line]').length === 0 ? true : null;
    });
    assert.equal(state, true);
    await h.eval(() => document.querySelector('button[aria-label="Expand src/app.ts"]').click());
    await h.waitFor(() => document.querySelector('button[aria-label="Collapse src/app.ts"]') != null
      && document.querySelector('[data-file-header="src/app.ts"]').closest('diffs-container').shadowRoot.querySelectorAll('[data-line]').length > 0);
    await h.push({ version: 1, type: 'fileState', scopeKey: F.SCOPE, selectedPath: null, viewedPaths: [], savingViewedPaths: [], canSetViewed: false });
    const disabled = await h.waitFor(() => document.querySelector('input[aria-label="Viewed docs/notes.md"]').disabled);
    assert.equal(disabled, true);
  }));

  test('overview: generate, render the record, follow code references, return to the diff', () => withPage(async (h) => {
    await rendered(h);
    const state = (over) => ({ version: 1, type: 'overview', scopeKey: F.SCOPE, visible: true, state: { status: 'none', stale: false, canGenerate: true }, record: null, ...over });
    await h.push(state());
    await h.waitFor(() => !document.querySelector('.overview').hidden);
    await h.eval(() => [...document.querySelectorAll('.overview button')].find((b) => b.textContent === 'Generate overview').click());
    assert.deepEqual(await h.posts('generateOverview'), [{ version: 1, type: 'generateOverview', scopeKey: F.SCOPE }]);
    const record = { repoId: 'r1', prNumber: 7, headSha: 'h', agent: 'codex', createdAt: '2026-01-01T00:00:00Z', overview: {
      summary: 'Doubles the count.', sections: [{ title: 'Counting', body: 'See run().', files: [{ path: 'src/app.ts', startLine: 6, endLine: 7 }, { path: 'docs/notes.md' }] }],
      readingOrder: [{ path: 'src/app.ts', startLine: 1, why: 'Start here' }] } };
    await h.push(state({ state: { status: 'ready', stale: true, canGenerate: true }, record }));
    const text = await h.waitFor(() => document.querySelector('.overview').textContent.includes('Counting') && document.querySelector('.overview').textContent);
    assert.match(text, /Doubles the count/);
    assert.match(text, /New commits since/);
    await h.eval(() => document.querySelectorAll('.overview .code-ref').forEach((b) => b.click()));
    assert.deepEqual(await h.posts('openCodeRef'), [
      { version: 1, type: 'openCodeRef', scopeKey: F.SCOPE, path: 'src/app.ts', startLine: 6, endLine: 7 },
      { version: 1, type: 'openCodeRef', scopeKey: F.SCOPE, path: 'docs/notes.md' },
      { version: 1, type: 'openCodeRef', scopeKey: F.SCOPE, path: 'src/app.ts', startLine: 1 },
    ]);
    await h.push(state({ visible: false, state: { status: 'ready', stale: false, canGenerate: true }, record }));
    await h.waitFor(() => document.querySelector('.overview').hidden && window.__all('[data-line]').length > 0);
  }));
});

describe('large reviews', () => {
  // The request comes while only the file's head is parsed: the page's work
  // ahead of need is held, as while another window is in use, so the rest
  // waits for the request to need it. A warm page has shown the same file in
  // another review before.
  const farRequests = {
    focusLines: (far) => ({ version: 1, type: 'focusLines', scopeKey: F.SCOPE, selection: far, sequence: 1 }),
    openComposer: (far) => ({ version: 1, type: 'openComposer', scopeKey: F.SCOPE, selection: far, body: 'On line 2400' }),
  };
  for (const fresh of [true, false]) {
    for (const [request, message] of Object.entries(farRequests)) {
      test(`a long file shows its head first, and ${request} past the head draws its whole diff, lines and cards included, on a ${fresh ? 'fresh' : 'warm'} page`, () => withPage(async (h) => {
        if (!fresh) await rendered(h, F.snapshot({ ...F.longFile(), scopeKey: 'another-review' }));
        const long = F.longFile();
        const far = F.selection('src/generated.ts', 2400);
        await h.eval(() => window.nativeReview.windowActive(false));
        await rendered(h, F.snapshot({ ...long, comments: [F.threadCard('t-far', F.selection('src/generated.ts', 2450))] }));
        await h.waitFor(() => window.__all('[data-line]').some((l) => /new head 1\b/.test(l.textContent)));
        await h.push(message(far));
        const selected = await h.waitFor(() => {
          const lines = window.__all('[data-line][data-selected-line]');
          return lines.length > 0 ? lines.map((l) => l.textContent).join(' ') : null;
        });
        assert.match(selected, /new line 2400 changed/);
        await h.waitFor(() => window.__all('.review-comment').length === 1);
        if (request === 'openComposer') {
          const composer = await h.waitFor(() => {
            const area = document.querySelector('.review-composer textarea');
            return area != null && document.activeElement === area
              && { text: area.value, inHost: area.closest('diffs-container') != null, shown: getComputedStyle(area).display !== 'none' };
          });
          assert.deepEqual(composer, { text: 'On line 2400', inHost: true, shown: true });
        }
        await h.eval(() => window.nativeReview.windowActive(true));
        await h.push({ version: 1, type: 'focusFile', scopeKey: F.SCOPE, path: 'src/after.ts', sequence: 2 });
        await h.waitFor(() => window.__all('[data-line]').some((l) => l.textContent.includes('const after = 2')));
      }, { fresh }));
    }
  }

  test('lines asked for while the overview covers the diff are shown once the overview goes', () => withPage(async (h) => {
    await rendered(h, F.snapshot(F.longFile()));
    const overview = (visible) => ({ version: 1, type: 'overview', scopeKey: F.SCOPE, visible, state: { status: 'none', stale: false, canGenerate: true }, record: null });
    await h.push(overview(true));
    await h.waitFor(() => !document.querySelector('.overview').hidden);
    await h.push({ version: 1, type: 'focusLines', scopeKey: F.SCOPE, selection: F.selection('src/generated.ts', 2400), sequence: 1 });
    await h.push(overview(false));
    const selected = await h.waitFor(() => {
      const lines = window.__all('[data-line][data-selected-line]');
      return lines.length > 0 ? lines.map((l) => l.textContent).join(' ') : null;
    });
    assert.match(selected, /new line 2400 changed/);
  }));

  test('while another window is in use the files below the first screen wait, and follow once it is not', () => withPage(async (h) => {
    const height = () => document.getElementById('diff').scrollHeight;
    // Past the moment background parsing starts after the first paint (two
    // frames, then an idle turn with a shorter deadline than this one).
    const idleRound = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() =>
      requestIdleCallback(() => resolve(), { timeout: 3000 }))));
    await h.eval(() => window.nativeReview.windowActive(false));
    await rendered(h, F.snapshot(F.manyFiles(300)));
    await h.eval(idleRound);
    const held = await h.settle(height);
    await h.eval(() => window.nativeReview.windowActive(true));
    // The files below follow once work ahead of need may run: a move to a
    // file or lines just before (an earlier test's, on a shared page) puts
    // it off for the page's pause after a move.
    await h.waitFor((limit) => document.getElementById('diff').scrollHeight > limit, held * 4);
    const whole = await h.settle(height);
    assert.ok(whole > held * 4, `the list grew from ${held} px to ${whole} px only`);
    // Taken out of use again, nothing already shown goes.
    await h.eval(() => window.nativeReview.windowActive(false));
    await h.eval(idleRound);
    assert.equal(await h.settle(height), whole);
  }));

  test('while another window is in use the workers highlight only the files drawn, and the rest once it is not', () => withOwnPage({
    height: 400, init: () => { window.__holdWorkers = true; },
  }, async (h) => {
    // Each file taller than the window, so that one or two are drawn.
    const many = F.manyFiles(60, 30);
    // While the workers are still starting (held), the page draws plain
    // lines and parses the files below the first screen on an idle turn,
    // after its first look for files to highlight ahead of need. The first
    // screen's files fill twice the larger of the window and 600 px, and a
    // file runs to some 600 px: a list past 5,000 px holds files below it.
    await h.push(F.snapshot(many));
    await h.waitFor(() => window.__all('[data-line]').length > 0);
    await h.waitFor(() => document.getElementById('diff').scrollHeight > 5000);
    await h.eval(() => window.nativeReview.windowActive(false));
    await h.eval(() => window.__releaseWorkers());
    // The first job waits for its grammar to load; then what follows it.
    await h.waitFor(() => window.__jobs.length > 0);
    const jobs = await h.settle(() => [...new Set(window.__jobs)]);
    const drawn = await h.eval(() => [...document.querySelectorAll('[data-file-header]')].map((header) => header.dataset.fileHeader));
    assert.deepEqual(jobs.filter((path) => !drawn.includes(path)), [], `drawn: ${drawn.join(', ')}`);
    // In use again, the files below are highlighted ahead of need.
    await h.eval(() => window.nativeReview.windowActive(true));
    await h.waitFor((shown) => window.__jobs.some((path) => !shown.includes(path)), drawn);
  }));

  test('a highlight job in flight when another window comes into use stops with its worker, and is highlighted once the window is back', () => withOwnPage({
    init: () => { window.__holdJobs = true; },
  }, async (h) => {
    await h.push(F.snapshot());
    await h.waitFor(() => window.__all('[data-line]').length > 0);
    // The workers have started and hold the jobs as a long one would run.
    await h.waitFor(() => window.__jobsHeld > 0);
    await h.eval(() => window.nativeReview.windowActive(false));
    await h.waitFor(() => window.__workersEnded > 0);
    const stopped = await h.eval(() => ({ started: window.__workersStarted, jobs: window.__jobs.length }));
    // What the stopped workers held never reaches a worker.
    await h.eval(() => window.__releaseWorkers());
    await h.frames();
    await h.eval(() => window.nativeReview.windowActive(true));
    await h.waitFor((count) => window.__workersStarted > count, stopped.started);
    const jobs = await h.eval(() => window.__jobs.length);
    assert.ok(jobs > stopped.jobs, 'no job was handed to a worker again');
    // Highlighted: the tokens take the theme's colours.
    await h.waitFor((min) => new Set(window.__all('[data-line] span').filter((s) => s.style.color !== '')
      .map((s) => getComputedStyle(s).color)).size >= min, 3);
  }));

  // A review's first job of a language has the worker compile the grammar,
  // which holds a core for a second or more: the reviewer's steps need it.
  for (const row of [
    { name: 'in flight when the steps start', inFlight: true, active: true },
    { name: 'handed over while the steps go on', inFlight: false, active: true },
    // The page's files are what it asks for while another window is in use.
    { name: 'while another window is in use', inFlight: false, active: false },
  ]) {
    test(`a job that first brings the workers a language waits while the reviewer steps, and runs once the steps stop: ${row.name}`, () => withOwnPage({
      init: (hold) => { window.__holdJobs = hold; }, initArg: row.inFlight,
    }, async (h) => {
      const many = F.manyFiles(60);
      let sequence = 0;
      const focus = () => {
        sequence += 1;
        return { version: 1, type: 'focusFile', scopeKey: F.SCOPE, path: many.files[1 + (sequence % 2)].path, sequence };
      };
      // The page's clock stands still but for the test's own moves, so every
      // step comes well within the page's pause for the next one; the test
      // moves it on until what it waits for has happened, or a deadline.
      if (!row.active) await h.eval(() => window.nativeReview.windowActive(false));
      await h.page.clock.install();
      await h.page.clock.pauseAt(Date.now() + 60_000);
      const until = Date.now() + 15_000;
      const moveUntil = async (what, condition, step, arg) => {
        while (!(await h.eval(condition, arg))) {
          assert.ok(Date.now() < until, `timed out waiting for ${what}`);
          if (step) await h.push(focus());
          await h.page.clock.runFor(50);
        }
      };
      let ended = 0;
      if (row.inFlight) {
        // The first job reaches a worker, which holds it as it would while
        // compiling the grammar. One move alone (a file picked from the
        // list) leaves it running; a second one in a row stops it.
        await h.push(F.snapshot(many));
        await moveUntil('the first job', () => window.__jobsHeld > 0, false);
        // Counted from here: on a busy machine the wait above can move the
        // page's clock past the pool's start time-out, and the pool then
        // retires workers still starting, which no move caused.
        ended = await h.eval(() => window.__workersEnded);
        await h.push(focus());
        await h.page.clock.runFor(100);
        assert.equal(await h.eval(() => window.__workersEnded), ended, 'one move stopped the worker');
      } else {
        // The reviewer steps as the review arrives, before any job is handed over.
        await h.eval((messages) => { for (const m of messages) window.nativeReview.receive(m); }, [F.snapshot(many), focus(), focus()]);
      }
      const started = await h.eval(() => window.__workersStarted);
      await moveUntil('the worker with the job to stop', (before) => window.__workersEnded > before, true, ended);
      // What the stopped worker held never reaches a worker, and none starts
      // again while the steps go on, though the pool has files waiting.
      await h.eval(() => window.__releaseWorkers());
      for (let i = 0; i < 4; i += 1) {
        await h.push(focus());
        await h.page.clock.runFor(100);
      }
      assert.deepEqual(await h.eval(() => ({ jobs: window.__jobs.length, started: window.__workersStarted })), { jobs: 0, started });
      // Once the steps stop, a worker starts and the files are highlighted:
      // the tokens take the theme's colours.
      await h.page.clock.resume();
      await h.waitFor((count) => window.__workersStarted > count && window.__jobs.length > 0, started);
      await h.waitFor((min) => new Set(window.__all('[data-line] span').filter((s) => s.style.color !== '')
        .map((s) => getComputedStyle(s).color)).size >= min, 3);
    }));
  }

  test('while the reviewer steps from file to file the files below wait, and follow once the steps stop', () => withPage(async (h) => {
    const height = () => document.getElementById('diff').scrollHeight;
    const many = F.manyFiles(600);
    const step = (i) => h.push({ version: 1, type: 'focusFile', scopeKey: F.SCOPE, path: many.files[1 + (i % 2)].path, sequence: i });
    // Held back to the first screen first, so nothing is parsed ahead yet.
    await h.eval(() => window.nativeReview.windowActive(false));
    await rendered(h, F.snapshot(many));
    const first = await h.settle(height);
    // The page's clock stands still but for the test's own moves, so the
    // steps come as close together as the test says, on any machine: back
    // and forth between two files of the first screen, each step well
    // within the page's pause for the next one (half a second), with the
    // frames and queued work of that time run in between. The window comes
    // into use with the first step: the clock, running before, may still
    // turn once on its own and run what is due at once, which the window's
    // return alone would have let start.
    await h.page.clock.install();
    await h.page.clock.pauseAt(Date.now() + 60_000);
    for (let i = 1; i <= 6; i += 1) {
      await step(i);
      if (i === 1) await h.eval(() => window.nativeReview.windowActive(true));
      await h.page.clock.runFor(300);
      assert.equal(await h.eval(height), first, `the list grew by step ${i}`);
    }
    await h.page.clock.resume();
    // The page's pause after the last step runs out, then the list grows.
    await h.waitFor((limit) => document.getElementById('diff').scrollHeight > limit, first * 4);
  }));

  test('while the reviewer types into the composer the files below wait, and follow once the typing pauses', () => withPage(async (h) => {
    const height = () => document.getElementById('diff').scrollHeight;
    const many = F.manyFiles(600);
    // Held back to the first screen first, so nothing is parsed ahead yet.
    await h.eval(() => window.nativeReview.windowActive(false));
    await rendered(h, F.snapshot(many));
    await h.push({ version: 1, type: 'openComposer', scopeKey: F.SCOPE, selection: F.selection(many.files[0].path, 2), body: '' });
    await h.waitFor(() => document.activeElement === document.querySelector('.review-composer textarea'));
    const first = await h.settle(height);
    // The page's clock stands still but for the test's own moves: a key
    // every 200 ms, a brisk typist's pace, with the frames and queued work
    // of that time run in between. The window comes into use with the first
    // key: the clock, running before, may still turn once on its own and
    // run what is due at once, which the window's return alone would have
    // let start.
    await h.page.clock.install();
    await h.page.clock.pauseAt(Date.now() + 60_000);
    const text = 'looks off';
    for (const [index, key] of [...text].entries()) {
      await h.page.keyboard.type(key);
      if (index === 0) await h.eval(() => window.nativeReview.windowActive(true));
      await h.page.clock.runFor(200);
      assert.equal(await h.eval(height), first, `the list grew by the key "${key}"`);
    }
    assert.equal(await h.eval(() => document.querySelector('.review-composer textarea').value), text);
    await h.page.clock.resume();
    // The page's pause after the last key runs out, then the list grows.
    await h.waitFor((limit) => document.getElementById('diff').scrollHeight > limit, first * 4);
  }));

  test('a step to a file far down parses the screen below it at once, and highlights them ahead, while the steps go on', () => withOwnPage({
    height: 400,
  }, async (h) => {
    const many = F.manyFiles(600);
    const path = (i) => many.files[i].path;
    const step = (i) => h.push({ version: 1, type: 'focusFile', scopeKey: F.SCOPE, path: path(100 + (i % 2)), sequence: i });
    // Held back to the first screen, as while another window is in use; the
    // workers have started once its files are highlighted.
    await h.eval(() => window.nativeReview.windowActive(false));
    await rendered(h, F.snapshot(many));
    await h.waitFor(() => window.__all('[data-line] span').some((span) => span.style.color !== ''));
    // The page's clock stands still but for the test's own moves, so every
    // step comes well within the page's pause for the next one.
    await h.page.clock.install();
    await h.page.clock.pauseAt(Date.now() + 60_000);
    await h.eval(() => window.nativeReview.windowActive(true));
    await step(1);
    await h.page.clock.runFor(100);
    const shown = await h.eval((paths) => {
      const top = (p) => document.querySelector(`[data-file-header="${CSS.escape(p)}"]`)?.closest('diffs-container')
        ?.getBoundingClientRect().top ?? null;
      return { target: top(paths[0]), next: top(paths[1]) };
    }, [path(101), path(102)]);
    assert.equal(shown.target, 0, 'the file moved to is not at the top');
    assert.ok(shown.next != null && shown.next > 0 && shown.next < 400, `the next file is not beneath it: ${shown.next}`);
    // A file of the screen below, which nothing draws yet, is handed
    // to a worker while the reviewer goes on stepping: the workers answer in
    // their own time, so the steps go on until one is seen or a deadline.
    const ahead = [104].map(path);
    const until = Date.now() + 15_000;
    let seen = false;
    for (let i = 2; !seen; i += 1) {
      assert.ok(Date.now() < until, 'timed out waiting for a file below the screen to be handed to a worker');
      await step(i);
      await h.page.clock.runFor(100);
      seen = await h.eval((paths) => window.__jobs.some((p) => paths.includes(p)), ahead);
    }
  }));

  test('a change of the selected file alone leaves the file headers untouched', () => withPage(async (h) => {
    const many = F.manyFiles(40);
    await rendered(h, F.snapshot({ ...many, viewedPaths: [many.files[3].path] }));
    const state = (selectedPath, viewedPaths = [many.files[3].path]) => ({ version: 1, type: 'fileState', scopeKey: F.SCOPE,
      selectedPath, viewedPaths, savingViewedPaths: [], canSetViewed: true });
    const changes = await h.eval(async (messages) => {
      const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
      let count = 0;
      const observer = new MutationObserver((records) => { count += records.length; });
      for (const header of document.querySelectorAll('[data-file-header]')) {
        observer.observe(header, { subtree: true, childList: true, attributes: true, characterData: true });
      }
      for (const message of messages) window.nativeReview.receive(message);
      await frame();
      await frame();
      observer.disconnect();
      return count + observer.takeRecords().length;
    }, [state(many.files[1].path), state(many.files[2].path)]);
    assert.equal(changes, 0);
    // A viewed mark that does change still reaches its header.
    await h.push(state(many.files[2].path, []));
    await h.waitFor((p) => !document.querySelector(`[data-file-header="${p}"]`).classList.contains('is-viewed'), many.files[3].path);
  }));

  test('the file list and the patch may differ in order', () => withPage(async (h) => {
    const many = F.manyFiles(3);
    await rendered(h, F.snapshot({ files: [...many.files].reverse(), patch: many.patch }));
    const shown = await h.settle(() => [...document.querySelectorAll('[data-file-header]')].map((header) => {
      const host = header.closest('diffs-container');
      return [header.dataset.fileHeader, host?.shadowRoot?.querySelectorAll('[data-line]').length ?? 0];
    }));
    assert.deepEqual(shown.map(([path]) => path), many.files.map((f) => f.path).reverse());
    for (const [path, lines] of shown) assert.ok(lines > 0, `${path} shows no lines`);
  }));
});

describe('malformed and stale messages', () => {
  const bad = {
    'not an object': 'hello',
    null: null,
    'an array': [1, 2],
    'version as a string': { version: '1', type: 'reviewComments', scopeKey: F.SCOPE, comments: [] },
    'version 2': { version: 2, type: 'reviewComments', scopeKey: F.SCOPE, comments: [] },
    'no type': { version: 1, scopeKey: F.SCOPE, comments: [] },
    'unknown type': { version: 1, type: 'launchMissiles', scopeKey: F.SCOPE },
    'comments not a list': { version: 1, type: 'reviewComments', scopeKey: F.SCOPE, comments: 'none' },
    'card with a bad side': { version: 1, type: 'reviewComments', scopeKey: F.SCOPE, comments: [{ ...F.draftCard('x', F.selection('src/app.ts', 2)), selection: { path: 'src/app.ts', startLine: 2, endLine: 2, side: 'MIDDLE' } }] },
    'card with a fractional line': { version: 1, type: 'reviewComments', scopeKey: F.SCOPE, comments: [F.draftCard('x', F.selection('src/app.ts', 2.5))] },
    'scope key missing': { version: 1, type: 'reviewComments', comments: [] },
    'stale scope key': { version: 1, type: 'reviewComments', scopeKey: 'stale', comments: [] },
    'display with an unknown layout': { version: 1, type: 'display', diffStyle: 'sideways', theme: 'dark', settings: F.DISPLAY_SETTINGS, hideWhitespace: false },
    'display without settings': { version: 1, type: 'display', diffStyle: 'unified', theme: 'dark', hideWhitespace: false },
    'snapshot with mismatched scope keys': { ...F.snapshot({ scopeKey: 'other' }), diff: { scopeKey: 'x', patch: '', files: [] } },
    'snapshot with a file missing binary': F.snapshot({ scopeKey: 'other', files: [{ path: 'a', status: 'added', tooLarge: false, additions: 1, deletions: 0 }] }),
    'fileState with viewed paths as a string': { version: 1, type: 'fileState', scopeKey: F.SCOPE, selectedPath: null, viewedPaths: 'src/app.ts', savingViewedPaths: [], canSetViewed: true },
    'stale fileState': { version: 1, type: 'fileState', scopeKey: 'stale', selectedPath: null, viewedPaths: ['src/app.ts'], savingViewedPaths: [], canSetViewed: true },
    'focusFile with a numeric path': { version: 1, type: 'focusFile', scopeKey: F.SCOPE, path: 7, sequence: 1 },
    'overview with an unknown status': { version: 1, type: 'overview', scopeKey: F.SCOPE, visible: true, state: { status: 'maybe', stale: false, canGenerate: true }, record: null },
    'stale overview': { version: 1, type: 'overview', scopeKey: 'stale', visible: true, state: { status: 'none', stale: false, canGenerate: true }, record: null },
    'openComposer with startLine 0': { version: 1, type: 'openComposer', scopeKey: F.SCOPE, selection: F.selection('src/app.ts', 0), body: 'x' },
    'stale openComposer': { version: 1, type: 'openComposer', scopeKey: 'stale', selection: F.selection('src/app.ts', 2), body: 'x' },
    'actionResult for no request': { version: 1, type: 'actionResult', scopeKey: F.SCOPE, requestId: 'nobody' },
  };
  const observe = () => ({
    scope: document.querySelector('main').dataset.scopeKey, cards: window.__all('.review-comment').length,
    layout: document.querySelector('main').dataset.layout, theme: document.querySelector('main').dataset.theme,
    composer: document.querySelectorAll('.review-composer').length,
    overview: document.querySelector('.overview').hidden,
    viewed: document.querySelector('input[aria-label="Viewed src/app.ts"]').checked,
    lines: window.__all('[data-line]').length,
  });

  test('each is dropped without changing the page, which keeps working', () => withPage(async (h) => {
    await rendered(h, F.snapshot({ comments: [F.threadCard('t1', F.selection('src/app.ts', 3))] }));
    const before = await h.settle(observe);
    for (const [name, message] of Object.entries(bad)) {
      await h.push(message);
      assert.deepEqual(await h.settle(observe, undefined, { stable: 2 }), before, name);
    }
    await h.push({ version: 1, type: 'reviewComments', scopeKey: F.SCOPE, comments: [] });
    await h.waitFor(() => window.__all('.review-comment').length === 0);
  }));
});

// Every text the page draws reaches WCAG AA on what is drawn beneath it:
// code tokens of each syntax theme on context, added, deleted, changed-word
// and selected lines, line numbers, file headers, cards and the composer.
describe('contrast', () => {
  const PUNCTUATED = F.APP_PATCH.replace('const name = "quillet";', 'const name = `quillet`; // note (x) {a}[b];');
  for (const theme of ['light', 'dark']) {
    for (const syntaxTheme of ['pierre', 'github', 'minimal']) {
      for (const diffStyle of ['split', 'unified']) {
        test(`${theme}, ${syntaxTheme} syntax, ${diffStyle}`, () => withPage(async (h) => {
          await rendered(h, F.snapshot({
            theme, diffStyle, patch: PUNCTUATED, settings: { ...F.DISPLAY_SETTINGS, syntaxTheme },
            comments: [F.threadCard('t1', F.selection('src/app.ts', 3)), F.draftCard('d1', F.selection('src/app.ts', 7))],
          }));
          await h.push({ version: 1, type: 'openComposer', scopeKey: F.SCOPE, selection: F.selection('src/app.ts', 5), body: 'x' });
          await h.push({ version: 1, type: 'focusLines', scopeKey: F.SCOPE, selection: F.selection('src/app.ts', 2, 4), sequence: 1 });
          await h.settle(() => [window.__all('[data-line] span').length, window.__all('[data-selected-line]').length,
            document.querySelectorAll('.review-comment').length]);
          const measured = await h.eval(measureTextContrast);
          assert.ok(measured.length > 20, `too little text measured: ${measured.length}`);
          assert.deepEqual(measured.filter((m) => m.ratio < m.need), []);
        }, { colorScheme: theme }));
      }
    }
  }
});

// The application's sample review, pushed as the preview window pushes it:
// what the offline self-check looks for must be there.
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

describe('the sample review', () => {
  const sample = loadSample();
  test('renders what the offline self-check needs', { skip: sample == null && 'no sample review yet' }, () => withPage(async (h) => {
    await h.push({
      ...sample, threads: sample.threads ?? [], checks: sample.checks ?? [],
      version: 1, type: 'snapshot', diffStyle: 'split', theme: 'system', settings: F.DISPLAY_SETTINGS, hideWhitespace: false,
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
  }));
});
