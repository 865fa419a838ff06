// The scripts the application runs in the page's web view (src/native/,
// built into assets/native/), in headless Chromium around the built page:
// the page world's handler and error forwarding, the bridge world's size
// bound and origin check, the ordered receiving of pushed and fetched
// messages, the first-line probe, and the self-checks' probes.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import * as esbuild from 'esbuild';
import { launch, waitFor, WEB_DIR } from './harness.mjs';
import * as F from './fixtures.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const native = (name) => readFile(path.join(WEB_DIR, 'assets', 'native', `${name}.js`), 'utf8');

let env;
before(async () => { env = await launch(); });
after(async () => { await env?.close(); });

// A page of its own, with `scripts` run before any of the page's, as the
// application's user scripts are.
async function openWith(scripts, { url = 'index.html', bypassCSP = true } = {}) {
  const context = await env.browser.newContext({ viewport: { width: 1200, height: 800 }, bypassCSP });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  for (const content of scripts) await page.addInitScript({ content });
  await page.goto(env.server.url + url);
  return { page, problems, close: () => context.close() };
}

// Runs a built function body as the application calls it: bound to its
// arguments by name, awaited, its failure caught as text.
function call(page, body, args) {
  const names = Object.keys(args);
  const values = names.map((name) => JSON.stringify(args[name])).join(', ');
  return page.evaluate(`(async (${names.join(', ')}) => { ${body}\n })(${values})
    .then((value) => ({ value }), (error) => ({ error: String(error?.message ?? error) }))`);
}

// Collects the page world's messages as they cross to the bridge world.
const crossing = `window.__crossed = [];
window.addEventListener('quillet-native-bridge', (event) => window.__crossed.push(JSON.parse(event.detail)));`;

describe('the page world', () => {
  // Both tests look at one page, neither changing what the other looks at.
  let opened;
  before(async () => { opened = await openWith([crossing, await native('page-world')]); });
  after(async () => { await opened?.close(); });

  test('the page\'s ready and its errors cross to the bridge world as JSON text', async () => {
    const { page } = opened;
    await waitFor(page, () => window.__crossed.some((m) => m.type === 'ready' && m.version === 1));
    await page.evaluate(() => {
      // A notice about layout timing, which the page too lets pass, first:
      // the three after it arrive behind it.
      window.dispatchEvent(new ErrorEvent('error', {
        message: 'ResizeObserver loop completed with undelivered notifications.',
      }));
      console.error('boom', { a: 1 });
      setTimeout(() => { throw new Error('late'); });
      Promise.reject(new Error('nope'));
    });
    const consoleTexts = () => window.__crossed.filter((m) => m.type === 'console').map((m) => m.message);
    await waitFor(page, () => window.__crossed.filter((m) => m.type === 'console').length >= 3);
    const texts = await page.evaluate(consoleTexts);
    assert.ok(texts.includes('boom {"a":1}'), texts.join('\n'));
    assert.ok(texts.some((t) => t.startsWith('Error: late')), texts.join('\n'));
    assert.ok(texts.some((t) => t.startsWith('Unhandled rejection: Error: nope')), texts.join('\n'));
    assert.ok(!texts.some((t) => t.includes('ResizeObserver')), texts.join('\n'));
  });

  test('the page cannot replace its message handler', async () => {
    const { page } = opened;
    const kept = await page.evaluate(() => {
      const before = window.webkit.messageHandlers.review;
      try { window.webkit = {}; } catch { /* strict code throws; either way it stays */ }
      try { window.webkit.messageHandlers.review = null; } catch { /* frozen */ }
      return window.webkit.messageHandlers.review === before;
    });
    assert.equal(kept, true);
  });
});

describe('the bridge world', () => {
  let install;
  before(async () => {
    const built = await esbuild.build({
      absWorkingDir: path.join(here, '..'),
      entryPoints: ['src/native/bridgeWorld.ts'],
      bundle: true,
      format: 'iife',
      globalName: 'bridgeWorld',
      write: false,
      logLevel: 'silent',
    });
    install = `${built.outputFiles[0].text}\nwindow.bridgeWorld = bridgeWorld;`;
  });

  const handlerStub = `window.__handed = [];
window.webkit = { messageHandlers: { review: { postMessage: (m) => window.__handed.push(m) } } };`;

  test('on any other origin it hands nothing over', async () => {
    // A file of the page's server without the page's own scripts.
    const { page, close } = await openWith([handlerStub, await native('bridge-world')], { url: 'assets/page.css' });
    try {
      const handed = await page.evaluate(() => {
        window.dispatchEvent(new CustomEvent('quillet-native-bridge', { detail: '{"version":1}' }));
        // The listener would have run synchronously within the dispatch.
        return window.__handed;
      });
      assert.deepEqual(handed, []);
    } finally {
      await close();
    }
  });

  test('on the page\'s origin it hands over texts within the bound and only the size of longer ones', async () => {
    const { page, close } = await openWith([handlerStub], { url: 'assets/page.css' });
    try {
      await page.evaluate(install);
      const rows = [
        { name: 'short', detail: 'abc', handed: 'abc' },
        { name: 'too many units', detail: 'x'.repeat(11), handed: 11 },
        { name: 'too many bytes', detail: '€€€€', handed: 12 },
        { name: 'surrogate pairs within the bound', detail: '😀😀', handed: '😀😀' },
        { name: 'at the bound', detail: 'é'.repeat(5), handed: 'é'.repeat(5) },
        { name: 'not text', detail: 12, handed: undefined },
      ];
      for (const row of rows) {
        const handed = await page.evaluate(({ detail }) => {
          window.__handed.length = 0;
          const handler = window.webkit.messageHandlers.review;
          const target = new EventTarget();
          bridgeWorld.installBridgeWorld(target, { protocol: 'quillet:', host: 'bundle' }, handler, 10);
          target.dispatchEvent(new CustomEvent('quillet-native-bridge', { detail }));
          return window.__handed;
        }, row);
        assert.deepEqual(handed, row.handed === undefined ? [] : [row.handed], row.name);
      }
    } finally {
      await close();
    }
  });

  test('counts UTF-8 bytes as an encoder writes them, lone surrogates included', async () => {
    const { page, close } = await openWith([], { url: 'assets/page.css' });
    try {
      await page.evaluate(install);
      const texts = ['', 'plain', 'é', '€', '😀', 'a\ud800b', '\udc00', '\ud83d', 'mixed é€😀 text'];
      const counts = await page.evaluate((all) => all.map((text) => [bridgeWorld.utf8Length(text),
        new TextEncoder().encode(text).length]), texts);
      counts.forEach(([counted, encoded], index) => assert.equal(counted, encoded, JSON.stringify(texts[index])));
    } finally {
      await close();
    }
  });
});

describe('receiving', () => {
  // The real page with the harness's message handler, and a record of the
  // kinds it receives, in order.
  async function receivingPage() {
    const opened = await openWith([`window.__posts = [];
window.webkit = { messageHandlers: { review: { postMessage: (m) => window.__posts.push(m) } } };`]);
    await waitFor(opened.page, () => window.__posts.some((m) => m.type === 'ready'));
    await opened.page.evaluate(() => {
      window.__received = [];
      const original = window.nativeReview.receive;
      window.nativeReview.receive = (message) => {
        window.__received.push(message.type);
        return original(message);
      };
    });
    return opened;
  }

  test('a fetched message and those after it are taken in the order they were sent', async () => {
    const { page, problems, close } = await receivingPage();
    try {
      const body = await native('receive');
      let release;
      const released = new Promise((resolve) => { release = resolve; });
      await page.route('**/.messages/1.json', async (route) => {
        await released;
        await route.fulfill({ contentType: 'application/json', body: JSON.stringify(F.snapshot()) });
      });
      await page.route('**/.messages/2.json', (route) => route.fulfill({ status: 404, body: '' }));
      const fetched = call(page, body, { json: '', url: `${env.server.url}.messages/1.json` });
      const notes = { version: 1, type: 'notes', scopeKey: F.SCOPE, notes: [] };
      const after = call(page, body, { json: JSON.stringify(notes), url: '' });
      const missing = call(page, body, { json: '', url: `${env.server.url}.messages/2.json` });
      const last = call(page, body, { json: JSON.stringify({ ...notes, type: 'reviewComments', comments: [] }), url: '' });
      // Nothing overtakes the message still on its way.
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve))));
      assert.deepEqual(await page.evaluate(() => window.__received), []);
      release();
      assert.equal((await fetched).error, undefined);
      assert.equal((await after).error, undefined);
      assert.match((await missing).error ?? '', /^The message could not be read \(404\)\.$/);
      assert.equal((await last).error, undefined);
      assert.deepEqual(await page.evaluate(() => window.__received), ['snapshot', 'notes', 'reviewComments']);
      assert.equal(await page.evaluate(() => window.quilletNativeReviewTail), undefined);
      assert.deepEqual(problems, []);
    } finally {
      await close();
    }
  });

  test('a message in slices is read whole, characters cut between slices included', async () => {
    const { page, problems, close } = await receivingPage();
    try {
      const message = F.snapshot({ rangeLabel: 'in the café — picked commits' });
      const bytes = Buffer.from(JSON.stringify(message));
      // Cut inside the two bytes of "é" and the three of the dash.
      const first = bytes.indexOf(Buffer.from('é')) + 1;
      const second = bytes.indexOf(Buffer.from('—')) + 2;
      const slices = [bytes.subarray(0, first), bytes.subarray(first, second), bytes.subarray(second)];
      const address = `${env.server.url}.messages/3.json`;
      const asked = [];
      await page.route((url) => url.pathname.endsWith('/.messages/3.json'), (route) => {
        const index = Number(new URL(route.request().url()).searchParams.get('slice') ?? 0);
        asked.push(index);
        const headers = index + 1 < slices.length ? { 'Quillet-Next-Slice': `${address}?slice=${index + 1}` } : {};
        return route.fulfill({ contentType: 'application/json', headers, body: slices[index] });
      });
      await page.evaluate(() => {
        const inner = window.nativeReview.receive;
        window.__labels = [];
        window.nativeReview.receive = (m) => {
          window.__labels.push(m.rangeLabel);
          return inner(m);
        };
      });
      const outcome = await call(page, await native('receive'), { json: '', url: address });
      assert.equal(outcome.error, undefined);
      assert.deepEqual(asked, [0, 1, 2]);
      assert.deepEqual(await page.evaluate(() => window.__labels), [message.rangeLabel]);
      assert.deepEqual(await page.evaluate(() => window.__received), ['snapshot']);
      assert.deepEqual(problems, []);
    } finally {
      await close();
    }
  });

  test('a page without its receiver fails the push', async () => {
    const { page, close } = await openWith([], { url: 'assets/page.css' });
    try {
      const outcome = await call(page, await native('receive'), { json: '{"version":1}', url: '' });
      assert.ok(outcome.error, JSON.stringify(outcome));
    } finally {
      await close();
    }
  });
});

describe('the first-line probe', () => {
  test('answers once a code line is on screen, with the page\'s start milestones', async () => {
    const { page, close } = await openWith([`window.__posts = [];
window.webkit = { messageHandlers: { review: { postMessage: (m) => window.__posts.push(m) } } };`,
    await native('trace-on')]);
    try {
      await waitFor(page, () => window.__posts.some((m) => m.type === 'ready'));
      assert.equal(await page.evaluate(() => window.quilletTrace), true);
      await page.evaluate((m) => window.nativeReview.receive(m), F.snapshot());
      const answer = await call(page, await native('code-line'), { path: '', marks: 'page' });
      const parsed = JSON.parse(answer.value);
      assert.equal(parsed.shown, true);
      const names = parsed.marks.map(([name]) => name);
      assert.ok(names.includes('document') && names.includes('ready'), names.join(', '));
      const file = await call(page, await native('code-line'), { path: F.FILES[0].path, marks: '' });
      assert.deepEqual(JSON.parse(file.value).marks, []);
      // A step to a file is handed over by the probe of that file's line,
      // once, with the frame that showed it and the files built for it.
      const path = F.FILES[1].path;
      await page.evaluate(([p, scopeKey]) => window.nativeReview.receive({ version: 1, type: 'focusFile', scopeKey, path: p, sequence: 1 }),
        [path, F.SCOPE]);
      await waitFor(page, (p) => performance.getEntriesByType('mark')
        .some((m) => m.name.startsWith(`quillet:step:${encodeURIComponent(p)}:`)), path);
      const step = JSON.parse((await call(page, await native('code-line'), { path, marks: '' })).value);
      assert.equal(step.marks.length, 1, JSON.stringify(step.marks));
      assert.match(step.marks[0][0], /^step:[^ ]+:frame-after-[\d.]+ms,held-[\d.]+ms,built-\d+$/);
      assert.ok(step.marks[0][0].startsWith(`step:${encodeURIComponent(path)}:`), step.marks[0][0]);
      const again = JSON.parse((await call(page, await native('code-line'), { path, marks: '' })).value);
      assert.deepEqual(again.marks, []);
    } finally {
      await close();
    }
  });
});

describe('the self-checks\' probes', () => {
  const APP = 'src/app.ts';
  const cards = [
    F.threadCard('t1', F.selection(APP, 3)),
    F.threadCard('t2', F.selection(APP, 1, 1, 'LEFT')),
    F.draftCard('d1', F.selection(APP, 5)),
  ];

  // The real page with the harness's message handler, showing the review
  // with two threads and a draft.
  async function shownReview(overrides = {}) {
    const opened = await openWith([`window.__posts = [];
window.webkit = { messageHandlers: { review: { postMessage: (m) => window.__posts.push(m) } } };`]);
    await waitFor(opened.page, () => window.__posts.some((m) => m.type === 'ready'));
    await opened.page.evaluate((m) => window.nativeReview.receive(m), F.snapshot({ comments: cards, ...overrides }));
    const body = await native('self-check');
    const probe = async (name, args = {}) => {
      const outcome = await call(opened.page, body, { probe: name, args: JSON.stringify(args) });
      if (outcome.error !== undefined) throw new Error(`${name}: ${outcome.error}`);
      return outcome.value;
    };
    // Until the probe answers `expected`, or fails naming it.
    const until = async (name, args, expected) => {
      const end = Date.now() + 15000;
      let answer;
      while (Date.now() < end) {
        answer = await probe(name, args);
        if (JSON.stringify(answer) === JSON.stringify(expected)) return;
        await opened.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
      }
      assert.fail(`${name} ${JSON.stringify(args)} still answers ${JSON.stringify(answer)}`);
    };
    // The first message posted of `type` whose members `fields` hold those values.
    const posted = (type, fields = {}) => waitFor(opened.page, (wanted) => window.__posts.find((m) => m.type === wanted.type
      && Object.entries(wanted.fields).every(([key, value]) => JSON.stringify(m[key]) === JSON.stringify(value))), { type, fields });
    await until('codeRendered', {}, true);
    return { ...opened, body, probe, until, posted };
  }

  // What each looking probe answers on that review, once it has settled.
  const looks = [
    { name: 'code lines drawn', probe: 'codeRendered', args: {}, answer: true },
    { name: 'tokens highlighted', probe: 'highlighted', args: {}, answer: true },
    { name: 'two thread cards', probe: 'twoThreadCards', args: {}, answer: true },
    { name: 'the layout and theme shown', probe: 'layoutAndTheme', args: { layout: 'split', theme: 'light', diffType: 'split' }, answer: true },
    { name: 'a layout not shown', probe: 'layoutAndTheme', args: { layout: 'unified', theme: 'dark', diffType: 'single' }, answer: false },
    { name: 'split and light', probe: 'splitAndLight', args: {}, answer: true },
    { name: 'the first header in view', probe: 'headerInView', args: { path: APP }, answer: true },
    { name: 'no header of another file', probe: 'headerInView', args: { path: 'src/none.ts' }, answer: false },
    { name: 'rendered in its review', probe: 'rendered', args: { scopeKey: F.SCOPE, needsCode: true }, answer: true },
    { name: 'not rendered in another review', probe: 'rendered', args: { scopeKey: 's0-old', needsCode: false }, answer: false },
    { name: 'a draft card with its text', probe: 'cardShown', args: { id: 'd1', kind: 'draft', scopeKey: F.SCOPE, body: 'Consider' }, answer: true },
    { name: 'a draft card that is there', probe: 'cardShown', args: { id: 'd1', kind: 'draft', scopeKey: F.SCOPE, body: null }, answer: false },
    { name: 'a card that is gone', probe: 'cardShown', args: { id: 'd9', kind: 'draft', scopeKey: F.SCOPE, body: null }, answer: true },
    { name: 'a card of another kind', probe: 'cardShown', args: { id: 'd1', kind: 'note', scopeKey: F.SCOPE, body: 'Consider' }, answer: false },
    { name: 'no lines selected', probe: 'selectedLines', args: {}, answer: false },
    { name: 'no answer shown', probe: 'answerShown', args: { mark: 'NATIVE_AGENT_OK' }, answer: false },
    { name: 'a file not viewed', probe: 'viewedShown', args: { path: APP, viewed: false }, answer: true },
    { name: 'a file not marked viewed', probe: 'viewedShown', args: { path: APP, viewed: true }, answer: false },
    { name: 'no file contents yet', probe: 'contentsArrived', args: { path: APP }, answer: false },
  ];

  test('the looking probes answer what the page shows', async () => {
    const { until, problems, close } = await shownReview();
    try {
      for (const row of looks) await until(row.probe, row.args, row.answer).catch((error) => assert.fail(`${row.name}: ${error.message}`));
      assert.deepEqual(problems, []);
    } finally {
      await close();
    }
  });

  test('the diagnostic says what the page shows', async () => {
    const { probe, close } = await shownReview();
    try {
      const text = await probe('diagnostic');
      assert.equal(typeof text, 'string');
      assert.ok(text.includes('data-line'), text.slice(0, 300));
    } finally {
      await close();
    }
  });

  test('every probe the self-checks call by name is one the page has', async () => {
    const header = await readFile(path.join(here, '..', '..', 'src', 'selfcheck', 'PageScript.h'), 'utf8');
    const named = [...header.matchAll(/inline constexpr char (\w+)\[\] = "(\w+)";/g)];
    assert.ok(named.length > 20, `only ${named.length} probe names in PageScript.h`);
    const body = await native('self-check');
    const { page, close } = await openWith([], { url: 'assets/page.css' });
    try {
      for (const [, constant, name] of named) {
        assert.equal(constant, name, 'a probe\'s constant is spelled as its name');
        const outcome = await call(page, body, { probe: name, args: '{}' });
        assert.doesNotMatch(outcome.error ?? '', /no self-check probe/, name);
      }
    } finally {
      await close();
    }
  });

  test('a probe the page does not have fails with its name', async () => {
    const { page, body, close } = await shownReview();
    try {
      const outcome = await call(page, body, { probe: 'toString', args: '{}' });
      assert.equal(outcome.error, 'The page has no self-check probe "toString".');
    } finally {
      await close();
    }
  });

  test('acting probes post what a reviewer\'s actions post', async () => {
    const { page, probe, until, posted, problems, close } = await shownReview();
    try {
      assert.equal(await probe('openDiscussion', { thread: 't1' }), true);
      await posted('activateComment', { kind: 'thread', id: 't1' });
      await assert.rejects(probe('openDiscussion', { thread: 't9' }), /No card for the thread t9/);

      assert.equal(await probe('postStaleSelection', { selection: F.selection(APP, 5) }), true);
      await posted('selectionChanged', { scopeKey: 'stale', selection: F.selection(APP, 5) });

      assert.equal(await probe('clickGutter'), true);
      const gutter = await posted('selectionChanged', { scopeKey: F.SCOPE });
      assert.deepEqual([gutter.selection?.startLine, gutter.selection?.endLine], [5, 5]);

      await until('clickViewed', { path: APP, viewed: true }, true);
      await posted('setViewed', { path: APP, viewed: true });

      assert.equal(await probe('requestContents', { scopeKey: F.SCOPE, path: APP }), true);
      await posted('getFileContents', { requestId: 'live-smoke', scopeKey: F.SCOPE, path: APP });
      await page.evaluate((m) => window.nativeReview.receive(m), {
        version: 1, type: 'fileContents', requestId: 'live-smoke', scopeKey: F.SCOPE,
        contents: { path: APP, oldText: F.APP_OLD, newText: F.APP_OLD },
      });
      await until('contentsArrived', { path: APP }, true);
      assert.deepEqual(problems, []);
    } finally {
      await close();
    }
  });

  const composerText = (page) => page.evaluate(() => document.querySelector('.review-composer textarea')?.value);

  test('the composer opens, takes text and submits through the probes', async () => {
    const { page, probe, until, posted, close } = await shownReview();
    try {
      assert.equal(await probe('openComposer', { selection: F.selection(APP, 5), body: 'Opened' }), true);
      await waitFor(page, () => document.querySelector('.review-composer textarea')?.value === 'Opened');
      // A review that takes drafts lets its composer submit.
      assert.equal(await probe('composerOffline', { body: 'Opened' }), false);
      await until('typeComposer', { body: 'Typed' }, true);
      assert.equal(await composerText(page), 'Typed');
      await until('pressComposerButton', { button: 'Add draft' }, true);
      const action = await posted('inlineAction', { action: 'draft', body: 'Typed', selection: F.selection(APP, 5) });
      assert.equal(action.scopeKey, F.SCOPE);
    } finally {
      await close();
    }
  });

  // The "+" follows the pointer to any line outside the selection; another
  // test's pointer may rest on the page (one display serves them all).
  test('the gutter "+" probe opens the composer on the lines asked for wherever the pointer rests', async () => {
    const { page, until: untilProbe, posted, close } = await shownReview();
    try {
      const asked = F.selection(APP, 2, 3);
      await page.evaluate((m) => window.nativeReview.receive(m),
        { version: 1, type: 'focusLines', scopeKey: F.SCOPE, selection: asked, sequence: 1 });
      // The number cell of a line of the new text, and whether it is the
      // end of the selection, and whether it shows the "+".
      const cell = (line) => page.evaluate((n) => {
        const root = document.querySelector('diffs-container')?.shadowRoot;
        const found = [...(root?.querySelectorAll(`[data-column-number="${n}"]`) ?? [])]
          .find((element) => element.closest('[data-additions]') != null);
        if (found == null) return null;
        const box = found.getBoundingClientRect();
        const slot = found.querySelector('[data-gutter-utility-slot]');
        return { x: box.left + box.width / 2, y: box.top + box.height / 2, selected: found.getAttribute('data-selected-line'),
          plus: slot != null && slot.style.visibility !== 'hidden' };
      }, line);
      const until = async (line, holds) => {
        const end = Date.now() + 15000;
        for (let shown = await cell(line); !holds(shown); shown = await cell(line)) {
          assert.ok(Date.now() < end, `line ${line} still shows ${JSON.stringify(shown)}`);
          await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
        }
      };
      await until(3, (shown) => shown?.selected === 'last');
      // The pointer comes to rest on line 6, and the "+" with it.
      const away = await cell(6);
      await page.mouse.move(away.x, away.y);
      await until(6, (shown) => shown?.plus === true);
      await untilProbe('pressGutterPlus', asked, true);
      await untilProbe('typeComposer', { body: 'Asked here' }, true);
      await untilProbe('pressComposerButton', { button: 'Add draft' }, true);
      await posted('inlineAction', { action: 'draft', body: 'Asked here', selection: asked });
    } finally {
      await close();
    }
  });

  test('a composer that cannot submit reads as the offline one', async () => {
    const { page, probe, until, close } = await shownReview({ canDraft: false });
    try {
      assert.equal(await probe('openComposer', { selection: F.selection(APP, 5), body: 'Opened' }), true);
      await until('composerOffline', { body: 'Opened' }, true);
      assert.equal(await probe('composerOffline', { body: 'Other' }), false);
      assert.equal(await probe('pressComposerButton', { button: 'Add draft' }), false);
      // The first button is Cancel, which works in any review.
      assert.equal(await probe('clickFirstComposerButton'), true);
      await waitFor(page, () => {
        const composer = document.querySelector('.review-composer');
        return composer == null || getComputedStyle(composer).display === 'none';
      });
    } finally {
      await close();
    }
  });

  test('a draft card is edited and saved through the probes', async () => {
    const { probe, until, posted, close } = await shownReview();
    try {
      assert.equal(await probe('pressEdit', { id: 'd1' }), true);
      await until('typeCard', { id: 'd1', body: 'A named constant.' }, true);
      await until('pressSave', { id: 'd1' }, true);
      await posted('artifactAction', { kind: 'draft', id: 'd1', action: 'save', body: 'A named constant.' });
    } finally {
      await close();
    }
  });
});
