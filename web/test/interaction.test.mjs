// What the page posts when the reviewer acts on it: selections, the inline
// composer, viewed marks, card actions, file expansion, keys and links.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launch } from './harness.mjs';
import * as F from './fixtures.mjs';

let env;
before(async () => { env = await launch(); });
after(async () => { await env?.close(); });

// The file's page, reset (see harness.mjs); `alone` for a page of the
// test's own: the pointer a real click moved stays over what it clicked.
async function withPage(fn, { allowErrors = false, alone = false } = {}) {
  const h = alone ? await env.open() : await env.reuse();
  return h.run(fn, { allowErrors });
}

async function rendered(h, message = F.snapshot()) {
  await h.push(message);
  await h.waitFor(() => window.__all('[data-line]').length > 0);
  await h.settle(() => window.__all('[data-line]').length);
}

// Pointer press and release as the application's self-check sends them.
function press(element, pointerId) {
  const r = element.getBoundingClientRect();
  const init = { bubbles: true, composed: true, pointerId, button: 0, clientX: r.left + 2, clientY: r.top + 2 };
  element.dispatchEvent(new PointerEvent('pointerdown', { ...init, buttons: 1 }));
  element.dispatchEvent(new PointerEvent('pointerup', { ...init, buttons: 0 }));
}

function typeInto(area, text) {
  Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(area, text);
  area.dispatchEvent(new Event('input', { bubbles: true }));
}

const helpers = `${press.toString()}\n${typeInto.toString()}`;
function inPage(h, body, arg) {
  return h.eval(({ source, body: b, arg: a }) => new Function('arg', `${source}\n${b}`)(a), { source: helpers, body, arg });
}

function checkRequestId(id) {
  assert.equal(typeof id, 'string');
  assert.ok(id.length > 0 && id.length < 200, id);
}

describe('selection', () => {
  test('a press on a new-side line number posts selectionChanged with the scope', () => withPage(async (h) => {
    await rendered(h);
    await inPage(h, `
      const cells = window.__all('[data-column-number="5"]');
      const cell = cells.find((c) => c.closest('[data-additions]')) ?? cells[cells.length - 1];
      press(cell, 1);`);
    const posted = await h.waitForPost('selectionChanged');
    assert.deepEqual(posted, { version: 1, type: 'selectionChanged', scopeKey: F.SCOPE,
      selection: { path: 'src/app.ts', startLine: 5, endLine: 5, side: 'RIGHT' } });
  }));

  test('clicking a file name posts navigateFile', () => withPage(async (h) => {
    await rendered(h);
    await h.eval(() => document.querySelector('[data-file-header="docs/notes.md"] .file-path').click());
    assert.deepEqual(await h.posts('navigateFile'), [{ version: 1, type: 'navigateFile', scopeKey: F.SCOPE, path: 'docs/notes.md' }]);
  }));
});

describe('inline composer', () => {
  test('the gutter "+" opens the composer, "Add draft" posts inlineAction and a success closes it', () => withPage(async (h) => {
    await rendered(h);
    await h.push({ version: 1, type: 'focusLines', scopeKey: F.SCOPE, selection: F.selection('src/app.ts', 6, 7), sequence: 1 });
    await h.waitFor(() => {
      const host = document.querySelector('[data-file-header="src/app.ts"]')?.closest('diffs-container');
      return host?.shadowRoot?.querySelector('[data-gutter-utility-slot] button') != null;
    });
    await inPage(h, `
      const host = document.querySelector('[data-file-header="src/app.ts"]').closest('diffs-container');
      press(host.shadowRoot.querySelector('[data-gutter-utility-slot] button'), 37);`);
    await h.waitFor(() => document.querySelector('textarea[aria-label="Comment, question, or note"]') != null);
    await inPage(h, `typeInto(document.querySelector('textarea[aria-label="Comment, question, or note"]'), 'Native inline draft — local only');`);
    const enabled = await h.eval(() => [...document.querySelector('.review-composer').querySelectorAll('button')]
      .filter((b) => !b.disabled).map((b) => b.textContent));
    assert.deepEqual(enabled.sort(), ['Add draft', 'Ask agent', 'Cancel', 'Open in editor', 'Save note']);
    await h.eval(() => [...document.querySelector('.review-composer').querySelectorAll('button')].find((b) => b.textContent === 'Add draft').click());
    const posted = await h.waitForPost('inlineAction');
    checkRequestId(posted.requestId);
    assert.deepEqual({ ...posted, requestId: 'x' }, { version: 1, type: 'inlineAction', requestId: 'x', scopeKey: F.SCOPE,
      action: 'draft', body: 'Native inline draft — local only', selection: F.selection('src/app.ts', 6, 7) });
    await h.push({ version: 1, type: 'actionResult', requestId: posted.requestId, scopeKey: F.SCOPE });
    await h.waitFor(() => document.querySelector('.review-composer')?.isConnected !== true);
  }));

  test('a failed action keeps the composer open and shows the error', () => withPage(async (h) => {
    await rendered(h);
    await h.push({ version: 1, type: 'openComposer', scopeKey: F.SCOPE, selection: F.selection('src/app.ts', 2), body: 'Why?' });
    await h.waitFor(() => document.querySelector('.review-composer')?.isConnected);
    await h.eval(() => [...document.querySelectorAll('.review-composer button')].find((b) => b.textContent === 'Ask agent').click());
    const posted = await h.waitForPost('inlineAction');
    assert.equal(posted.action, 'ask');
    await h.push({ version: 1, type: 'actionResult', requestId: posted.requestId, scopeKey: F.SCOPE, error: 'The agent is busy.' });
    const error = await h.waitFor(() => document.querySelector('.review-composer [data-error-message]:not([hidden])')?.textContent);
    assert.equal(error, 'The agent is busy.');
    await h.eval(() => [...document.querySelectorAll('.review-composer button')].find((b) => b.textContent === 'Save note').click());
    const second = (await h.posts('inlineAction'))[1];
    assert.equal(second.action, 'note');
    assert.notEqual(second.requestId, posted.requestId);
    assert.equal(await h.eval(() => document.querySelector('textarea[aria-label="Comment, question, or note"]').disabled), true);
    await h.push({ version: 1, type: 'actionResult', requestId: second.requestId, scopeKey: F.SCOPE, error: 'Enter some text first.' });
    await h.waitFor(() => document.querySelector('.review-composer [data-error-message]').textContent === 'Enter some text first.');
  }));

  test('"Open in editor" hands the typed text to the application and keeps it in the composer', () => withPage(async (h) => {
    await rendered(h);
    await h.push({ version: 1, type: 'openComposer', scopeKey: F.SCOPE, selection: F.selection('src/app.ts', 2), body: '' });
    await h.waitFor(() => document.querySelector('.review-composer')?.isConnected);
    await inPage(h, `typeInto(document.querySelector('textarea[aria-label="Comment, question, or note"]'), arg);`, 'Typed before the editor\nsecond line');
    await h.eval(() => [...document.querySelectorAll('.review-composer button')].find((b) => b.textContent === 'Open in editor').click());
    assert.deepEqual(await h.posts('composeDraft'), [{ version: 1, type: 'composeDraft', scopeKey: F.SCOPE,
      selection: F.selection('src/app.ts', 2), body: 'Typed before the editor\nsecond line' }]);
    const kept = await h.settle(() => {
      const area = document.querySelector('.review-composer textarea');
      return area?.isConnected === true && getComputedStyle(area).display !== 'none' ? area.value : null;
    });
    assert.equal(kept, 'Typed before the editor\nsecond line');
  }));

  test('composerSaved closes the composer on its lines only', () => withPage(async (h) => {
    await rendered(h);
    const composerText = () => {
      const area = document.querySelector('.review-composer textarea');
      return area?.isConnected === true && getComputedStyle(area).display !== 'none' ? area.value : null;
    };
    await h.push({ version: 1, type: 'openComposer', scopeKey: F.SCOPE, selection: F.selection('src/app.ts', 2), body: 'Saved in the editor' });
    await h.waitFor(() => document.querySelector('.review-composer')?.isConnected);
    await h.push({ version: 1, type: 'composerSaved', scopeKey: F.SCOPE, selection: F.selection('src/app.ts', 3) });
    await h.push({ version: 1, type: 'composerSaved', scopeKey: 'stale', selection: F.selection('src/app.ts', 2) });
    assert.equal(await h.settle(composerText), 'Saved in the editor');
    await h.push({ version: 1, type: 'composerSaved', scopeKey: F.SCOPE, selection: F.selection('src/app.ts', 2) });
    assert.equal(await h.settle(composerText), null);
  }));

  test('a click on a composer button waits for the keys the application handed the page before it', () => withPage(async (h) => {
    await rendered(h);
    await h.push({ version: 1, type: 'openComposer', scopeKey: F.SCOPE, selection: F.selection('src/app.ts', 2), body: 'Typed ' });
    await h.waitFor(() => document.activeElement === document.querySelector('.review-composer textarea'));
    await h.eval(() => {
      const area = document.querySelector('.review-composer textarea');
      area.setSelectionRange(area.value.length, area.value.length);
      // Two keys are on their way; the click overtakes them.
      window.nativeReview.keysSent(window.__keysSent + 2);
      [...document.querySelectorAll('.review-composer button')].find((b) => b.textContent === 'Add draft').click();
    });
    // A later post proves the page would have posted by now.
    await h.eval(() => window.webkit.messageHandlers.review.postMessage({ version: 1, type: 'quiet' }));
    assert.deepEqual(await h.posts('inlineAction'), []);
    await h.page.keyboard.type('ok');
    const posted = await h.waitForPost('inlineAction');
    assert.equal(posted.body, 'Typed ok');
  }));

  // The composer was empty where the page stood when the click came: the
  // button looked disabled, yet takes the click and saves the keys.
  for (const [label, action] of [['Add draft', 'draft'], ['Save note', 'note'], ['Ask agent', 'ask']]) {
    test(`"${label}" clicked on an empty composer ahead of the keys saves them`, () => withPage(async (h) => {
      await rendered(h);
      await h.push({ version: 1, type: 'openComposer', scopeKey: F.SCOPE, selection: F.selection('src/app.ts', 2), body: '' });
      await h.waitFor(() => document.activeElement === document.querySelector('.review-composer textarea'));
      const looks = await h.eval((name) => {
        const b = [...document.querySelectorAll('.review-composer button')].find((e) => e.textContent === name);
        return getComputedStyle(b).opacity;
      }, label);
      assert.equal(looks, '0.5');
      await h.eval((name) => {
        window.nativeReview.keysSent(window.__keysSent + 2);
        [...document.querySelectorAll('.review-composer button')].find((b) => b.textContent === name).click();
      }, label);
      await h.eval(() => window.webkit.messageHandlers.review.postMessage({ version: 1, type: 'quiet' }));
      assert.deepEqual(await h.posts('inlineAction'), []);
      await h.page.keyboard.type('ok');
      const posted = await h.waitForPost('inlineAction');
      assert.deepEqual([posted.action, posted.body], [action, 'ok']);
    }));
  }

  test('a click on an empty composer with no key on its way saves nothing', () => withPage(async (h) => {
    await rendered(h);
    await h.push({ version: 1, type: 'openComposer', scopeKey: F.SCOPE, selection: F.selection('src/app.ts', 2), body: '' });
    await h.waitFor(() => document.activeElement === document.querySelector('.review-composer textarea'));
    await h.eval(() => [...document.querySelectorAll('.review-composer button')].find((b) => b.textContent === 'Add draft').click());
    await h.eval(() => window.webkit.messageHandlers.review.postMessage({ version: 1, type: 'quiet' }));
    // The click's wait for keys settles on a later task: a round trip
    // through the page's tasks before looking.
    await h.eval(() => new Promise((resolve) => setTimeout(resolve, 0)));
    assert.deepEqual(await h.posts('inlineAction'), []);
    assert.equal(await h.eval(() => document.activeElement === document.querySelector('.review-composer textarea')), true);
  }));

  // On a loaded machine a key can take seconds to reach the page. The
  // page's clock stands still but for the test's own moves, so the keys come
  // exactly as late as each row says, on any machine. The page is the
  // test's own: errors thrown under a stopped clock never reach the page's
  // handlers, which the tests after it rely on.
  const composerNow = () => {
    const composer = document.querySelector('.review-composer');
    const area = composer.querySelector('textarea');
    const notice = composer.querySelector('.composer-error');
    return {
      text: area.value,
      typable: !area.matches(':disabled'),
      notice: getComputedStyle(notice).display === 'none' ? null : notice.textContent,
      saved: window.__posts.filter((m) => m.type === 'inlineAction').map((m) => [m.action, m.body]),
    };
  };
  const clickButton = (name) => [...document.querySelectorAll('.review-composer button')].find((b) => b.textContent === name).click();
  for (const [name, run] of [
    ['keys three seconds apart are all saved, and the text takes them meanwhile', async (h) => {
      for (const key of 'ok') {
        await h.page.clock.runFor(3000);
        const now = await h.eval(composerNow);
        assert.deepEqual([now.saved, now.typable], [[], true], `before "${key}" came`);
        await h.page.keyboard.type(key);
      }
      await h.page.clock.runFor(1);
      assert.deepEqual((await h.eval(composerNow)).saved, [['draft', 'Typed ok']]);
    }],
    ['a key that never comes is named, and a second press saves the text as it stands', async (h) => {
      await h.page.keyboard.type('o');
      // However long the page has learnt to wait for a key, a minute is more.
      let now;
      for (let waited = 0; waited < 60_000 && now?.notice == null; waited += 1000) {
        await h.page.clock.runFor(1000);
        now = await h.eval(composerNow);
      }
      assert.match(now.notice ?? '', /A key typed before the click has not reached the page/);
      assert.deepEqual([now.saved, now.typable, now.text], [[], true, 'Typed o']);
      await h.eval(clickButton, 'Save note');
      await h.page.clock.runFor(1);
      now = await h.eval(composerNow);
      assert.deepEqual([now.saved, now.notice], [[['note', 'Typed o']], null]);
    }],
  ]) {
    test(`a click ahead of slow keys: ${name}`, () => withPage(async (h) => {
      await rendered(h);
      await h.push({ version: 1, type: 'openComposer', scopeKey: F.SCOPE, selection: F.selection('src/app.ts', 2), body: 'Typed ' });
      await h.waitFor(() => document.activeElement === document.querySelector('.review-composer textarea'));
      await h.page.clock.install();
      await h.page.clock.pauseAt(Date.now() + 60_000);
      await h.eval(() => {
        const area = document.querySelector('.review-composer textarea');
        area.setSelectionRange(area.value.length, area.value.length);
        // Two keys are on their way; the click overtakes them.
        window.nativeReview.keysSent(window.__keysSent + 2);
        [...document.querySelectorAll('.review-composer button')].find((b) => b.textContent === 'Add draft').click();
      });
      await run(h);
    }, { alone: true }));
  }

  test('offline, openComposer fills the text but disables every button except Cancel', () => withPage(async (h) => {
    await rendered(h, F.snapshot({ canDraft: false }));
    await h.push({ version: 1, type: 'openComposer', scopeKey: F.SCOPE, selection: F.selection('src/app.ts', 5), body: 'Offline inline preview' });
    const state = await h.waitFor(() => {
      const area = document.querySelector('textarea[aria-label="Comment, question, or note"]');
      if (area == null) return null;
      const buttons = [...document.querySelectorAll('.review-composer button')];
      return { text: area.value, enabled: buttons.filter((b) => !b.disabled).map((b) => b.textContent), inHost: area.closest('diffs-container') != null };
    });
    assert.deepEqual(state, { text: 'Offline inline preview', enabled: ['Cancel'], inHost: true });
    await h.eval(() => document.querySelector('.review-composer button').click());
    await h.waitFor(() => document.querySelector('.review-composer')?.isConnected !== true);
    assert.deepEqual(await h.posts('inlineAction'), []);
  }));

  test('under the new-side comment mode, old-side lines allow no action', () => withPage(async (h) => {
    await rendered(h, F.snapshot({ commentMode: 'new-side' }));
    await h.push({ version: 1, type: 'openComposer', scopeKey: F.SCOPE, selection: F.selection('src/app.ts', 2, 2, 'LEFT'), body: 'x' });
    const enabled = await h.waitFor(() => document.querySelector('.review-composer')?.isConnected
      && [...document.querySelectorAll('.review-composer button')].filter((b) => !b.disabled).map((b) => b.textContent));
    assert.deepEqual(enabled, ['Cancel']);
  }));
});

describe('viewed marks', () => {
  test('ticking "Viewed" posts setViewed once and waits for the reply', () => withPage(async (h) => {
    await rendered(h);
    await h.eval(() => document.querySelector('input[aria-label="Viewed src/app.ts"]').click());
    const posted = await h.waitForPost('setViewed');
    checkRequestId(posted.requestId);
    assert.deepEqual({ ...posted, requestId: 'x' }, { version: 1, type: 'setViewed', requestId: 'x', scopeKey: F.SCOPE, path: 'src/app.ts', viewed: true });
    assert.equal(await h.eval(() => document.querySelector('input[aria-label="Viewed src/app.ts"]').disabled), true);
    await h.push({ version: 1, type: 'fileState', scopeKey: F.SCOPE, selectedPath: 'src/app.ts', viewedPaths: ['src/app.ts'], savingViewedPaths: [], canSetViewed: true });
    await h.push({ version: 1, type: 'actionResult', requestId: posted.requestId, scopeKey: F.SCOPE });
    await h.waitFor(() => {
      const box = document.querySelector('input[aria-label="Viewed src/app.ts"]');
      return box.checked && !box.disabled && document.querySelector('button[aria-label="Expand src/app.ts"]') != null
        && box.closest('diffs-container').shadowRoot.querySelectorAll('[data-line]').length === 0;
    });
    assert.equal((await h.posts('setViewed')).length, 1);
  }));

  test('a refused mark puts the checkbox back and shows the error', () => withPage(async (h) => {
    await rendered(h);
    await h.eval(() => document.querySelector('input[aria-label="Viewed docs/notes.md"]').click());
    const posted = await h.waitForPost('setViewed');
    await h.push({ version: 1, type: 'actionResult', requestId: posted.requestId, scopeKey: F.SCOPE, error: 'Open a live review first.' });
    await h.waitFor(() => !document.querySelector('input[aria-label="Viewed docs/notes.md"]').checked
      && document.querySelector('.errors [data-error-message]')?.textContent === 'Open a live review first.');
  }));
});

describe('card actions', () => {
  const cards = [F.draftCard('d1', F.selection('src/app.ts', 7)), F.noteCard('n1', F.selection('src/app.ts', 3))];

  test('Edit and Save post artifactAction with the new text', () => withPage(async (h) => {
    await rendered(h, F.snapshot({ comments: cards }));
    await h.waitFor(() => document.querySelector('[data-comment-id="d1"]') != null);
    await h.eval(() => [...document.querySelector('[data-comment-id="d1"]').querySelectorAll('button')].find((b) => b.textContent === 'Edit').click());
    await inPage(h, `typeInto(document.querySelector('[data-comment-id="d1"] textarea'), 'Native inline edited draft — local only');`);
    await h.eval(() => [...document.querySelector('[data-comment-id="d1"]').querySelectorAll('button')].find((b) => b.textContent === 'Save').click());
    const posted = await h.waitForPost('artifactAction');
    checkRequestId(posted.requestId);
    assert.deepEqual({ ...posted, requestId: 'x' }, { version: 1, type: 'artifactAction', requestId: 'x', scopeKey: F.SCOPE,
      kind: 'draft', id: 'd1', action: 'save', body: 'Native inline edited draft — local only' });
    await h.push({ version: 1, type: 'reviewComments', scopeKey: F.SCOPE, comments: [F.draftCard('d1', F.selection('src/app.ts', 7), 'Native inline edited draft — local only'), cards[1]] });
    await h.push({ version: 1, type: 'actionResult', requestId: posted.requestId, scopeKey: F.SCOPE });
    await h.waitFor(() => {
      const card = document.querySelector('[data-comment-id="d1"]');
      return card.querySelector('textarea') == null && card.textContent.includes('Native inline edited draft');
    });
  }));

  test('a note can be marked done and deleted', () => withPage(async (h) => {
    await rendered(h, F.snapshot({ comments: cards }));
    await h.waitFor(() => document.querySelector('[data-comment-id="n1"]') != null);
    await h.eval(() => [...document.querySelector('[data-comment-id="n1"]').querySelectorAll('button')].find((b) => b.textContent === 'Done').click());
    const done = await h.waitForPost('artifactAction');
    assert.deepEqual({ ...done, requestId: 'x' }, { version: 1, type: 'artifactAction', requestId: 'x', scopeKey: F.SCOPE, kind: 'note', id: 'n1', action: 'done', done: true });
    await h.push({ version: 1, type: 'actionResult', requestId: done.requestId, scopeKey: F.SCOPE });
    await h.waitFor(() => [...document.querySelector('[data-comment-id="n1"]').querySelectorAll('button')].every((b) => !b.disabled));
    await h.eval(() => [...document.querySelector('[data-comment-id="d1"]').querySelectorAll('button')].find((b) => b.textContent === 'Delete').click());
    const del = (await h.posts('artifactAction'))[1];
    assert.deepEqual({ ...del, requestId: 'x' }, { version: 1, type: 'artifactAction', requestId: 'x', scopeKey: F.SCOPE, kind: 'draft', id: 'd1', action: 'delete' });
  }));

  test('offline, Save and Delete stay disabled', () => withPage(async (h) => {
    await rendered(h, F.snapshot({ comments: cards, canDraft: false }));
    await h.waitFor(() => document.querySelector('[data-comment-id="d1"]') != null);
    await h.eval(() => [...document.querySelector('[data-comment-id="d1"]').querySelectorAll('button')].find((b) => b.textContent === 'Edit').click());
    await inPage(h, `typeInto(document.querySelector('[data-comment-id="d1"] textarea'), 'changed');`);
    const disabled = await h.eval(() => Object.fromEntries([...document.querySelectorAll('.review-comment button')].map((b) => [`${b.closest('.review-comment').dataset.commentId}:${b.textContent}`, b.disabled])));
    assert.equal(disabled['d1:Save'], true);
    assert.equal(disabled['n1:Delete'], true);
  }));
});

describe('file contents', () => {
  const oldText = Array.from({ length: 20 }, (_, i) => `export const line${i + 1} = ${i + 1};`).join('\n') + '\n';
  const newText = oldText.replace('line10 = 10', 'line10 = 100');
  const patch = `diff --git a/src/long.ts b/src/long.ts
index 1..2 100644
--- a/src/long.ts
+++ b/src/long.ts
@@ -7,7 +7,7 @@
 export const line7 = 7;
 export const line8 = 8;
 export const line9 = 9;
-export const line10 = 10;
+export const line10 = 100;
 export const line11 = 11;
 export const line12 = 12;
 export const line13 = 13;
`;
  const files = [{ path: 'src/long.ts', status: 'modified', binary: false, tooLarge: false, additions: 1, deletions: 1 }];
  const expand = () => {
    const host = document.querySelector('[data-file-header="src/long.ts"]').closest('diffs-container');
    const b = host.shadowRoot.querySelector('[data-expand-button], [data-separator-content]');
    b.click();
    return true;
  };

  test('expanding hidden lines asks for the file with getFileContents and shows them', () => withPage(async (h) => {
    await rendered(h, F.snapshot({ files, patch }));
    await h.eval(expand);
    const posted = await h.waitForPost('getFileContents');
    checkRequestId(posted.requestId);
    assert.deepEqual({ ...posted, requestId: 'x' }, { version: 1, type: 'getFileContents', requestId: 'x', scopeKey: F.SCOPE, path: 'src/long.ts' });
    await h.push({ version: 1, type: 'fileContents', requestId: posted.requestId, scopeKey: F.SCOPE, contents: { path: 'src/long.ts', old: oldText, new: newText } });
    const lines = await h.waitFor(() => {
      const text = window.__all('[data-line]').map((l) => l.textContent).join('\n');
      return text.includes('line6 = 6') && text;
    });
    assert.match(lines, /line6 = 6/);
  }));

  test('contents already in the snapshot are used without a request', () => withPage(async (h) => {
    await rendered(h, F.snapshot({ files, patch, contents: { 'src/long.ts': { path: 'src/long.ts', old: oldText, new: newText } } }));
    await h.eval(expand);
    await h.waitFor(() => window.__all('[data-line]').some((l) => l.textContent.includes('line6 = 6')));
    assert.deepEqual(await h.posts('getFileContents'), []);
  }));

  // A side the page was not given is never drawn as an empty or absent
  // file: the page says why, and the diff stays as it was.
  const shownLines = () => window.__all('[data-line]').map((l) => l.textContent).join('\n');
  const unavailable = [
    ['new side too large', { old: oldText, newTooLarge: true },
      'The new side of src/long.ts is too large to load, so the lines around its changes cannot be shown.'],
    ['old side too large', { oldTooLarge: true, new: newText },
      'The old side of src/long.ts is too large to load, so the lines around its changes cannot be shown.'],
    ['both sides too large', { oldTooLarge: true, newTooLarge: true },
      'Both sides of src/long.ts are too large to load, so the lines around its changes cannot be shown.'],
    ['old side of a changed file missing', { new: newText },
      'The old side of src/long.ts is missing, so the lines around its changes cannot be shown.'],
  ];
  for (const [name, sides, sentence] of unavailable) {
    for (const from of ['reply', 'snapshot']) {
      test(`${name} (${from}): the page says so and keeps the diff`, () => withPage(async (h) => {
        const contents = { path: 'src/long.ts', ...sides };
        await rendered(h, F.snapshot({ files, patch, contents: from === 'snapshot' ? { 'src/long.ts': contents } : {} }));
        const before = await h.eval(shownLines);
        await h.eval(expand);
        if (from === 'reply') {
          const posted = await h.waitForPost('getFileContents');
          await h.push({ version: 1, type: 'fileContents', requestId: posted.requestId, scopeKey: F.SCOPE, contents });
        }
        const shown = await h.waitFor(() => document.querySelector('.errors [data-error-message]')?.textContent);
        assert.equal(shown, sentence);
        await h.frames();
        assert.equal(await h.eval(shownLines), before);
      }));
    }
  }
});

describe('keys, links and errors', () => {
  test('J, K and V post review shortcuts, except while typing or with modifiers', () => withPage(async (h) => {
    await rendered(h);
    await h.page.locator('body').click({ position: { x: 5, y: 5 } }).catch(() => {});
    await h.page.keyboard.press('j');
    await h.page.keyboard.press('k');
    await h.page.keyboard.press('v');
    await h.page.keyboard.press('Shift+J');
    await h.page.keyboard.press('Control+j');
    await h.eval(() => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'v', repeat: true, bubbles: true })));
    await h.push({ version: 1, type: 'openComposer', scopeKey: F.SCOPE, selection: F.selection('src/app.ts', 2), body: '' });
    await h.waitFor(() => document.activeElement?.getAttribute('aria-label') === 'Comment, question, or note');
    await h.page.keyboard.type('jkv');
    // Each key's handlers have run when typing returns; a frame later any
    // post they made is in.
    await h.frames();
    const actions = (await h.posts('reviewShortcut')).map((m) => { assert.equal(m.scopeKey, F.SCOPE); return m.action; });
    assert.deepEqual(actions, ['nextFile', 'previousFile', 'toggleViewed']);
  }, { alone: true }));

  test('links in cards leave through openExternal and openPRLink; other schemes are not links', () => withPage(async (h) => {
    const body = 'See https://example.com/docs?a=1, https://github.com/o/r/pull/5 and javascript:alert(1) or mailto:me@example.com.';
    await rendered(h, F.snapshot({ comments: [F.threadCard('t1', F.selection('src/app.ts', 3), body)] }));
    const hrefs = await h.waitFor(() => {
      const links = [...document.querySelectorAll('.review-comment a')];
      return links.length > 0 && links.map((a) => a.getAttribute('href'));
    });
    assert.deepEqual(hrefs, ['https://example.com/docs?a=1', 'https://github.com/o/r/pull/5', 'mailto:me@example.com']);
    await h.eval(() => document.querySelectorAll('.review-comment a').forEach((a) => a.click()));
    assert.deepEqual(await h.posts('openExternal'), [
      { version: 1, type: 'openExternal', url: 'https://example.com/docs?a=1' },
      { version: 1, type: 'openExternal', url: 'mailto:me@example.com' },
    ]);
    assert.deepEqual(await h.posts('openPRLink'), [{ version: 1, type: 'openPRLink', text: 'https://github.com/o/r/pull/5' }]);
    assert.match(await h.eval(() => location.href), /index\.html$/);
  }));

  test('a long card body shows its first lines, then more on request, its long words broken', () => withPage(async (h) => {
    const lines = Array.from({ length: 3000 }, (_, i) => `line ${i} of the pasted log`);
    const prose = lines.join('\n').slice(0, 65536);
    const word = 'x'.repeat(65536);
    await rendered(h, F.snapshot({ comments: [F.threadCard('t1', F.selection('src/app.ts', 3), prose),
      F.threadCard('t2', F.selection('src/app.ts', 4), word)] }));
    const shown = () => [...document.querySelectorAll('.review-comment')].map((card) => {
      const body = card.querySelector('.card-body');
      const runs = [...body.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.data.length);
      return { text: body.textContent, breaks: body.querySelectorAll('wbr').length, longestRun: Math.max(...runs),
        more: card.querySelector('button.show-more')?.textContent ?? null };
    });
    await h.waitFor(() => document.querySelectorAll('.review-comment .card-body').length === 2);
    const [first, second] = await h.eval(shown);
    assert.equal(first.text, `${lines.slice(0, 12).join('\n')}\u2026`);
    assert.equal(first.more, `Show more (${(prose.length - lines.slice(0, 12).join('\n').length).toLocaleString('en-US')} more characters)`);
    assert.equal(second.text, `${'x'.repeat(1000)}\u2026`);
    assert.equal(second.breaks, 62);
    assert.ok(second.longestRun <= 16, `a run of ${second.longestRun} characters without a break`);
    assert.equal(second.more, 'Show more (64,536 more characters)');

    // Each press shows a bounded step more, until the whole body is shown.
    const step = () => h.eval(() => document.querySelectorAll('.review-comment button.show-more')[1]?.click());
    await step();
    assert.equal((await h.eval(shown))[1].text, `${'x'.repeat(9000)}\u2026`);
    for (let i = 0; i < 8; i += 1) await step();
    const whole = (await h.eval(shown))[1];
    assert.deepEqual([whole.text.length, whole.more], [65536, null]);
    // An update of the same card keeps what was opened.
    await h.push({ version: 1, type: 'reviewComments', scopeKey: F.SCOPE,
      comments: [F.threadCard('t1', F.selection('src/app.ts', 3), prose), F.threadCard('t2', F.selection('src/app.ts', 4), word)] });
    assert.equal((await h.eval(shown))[1].text.length, 65536);
  }));

  // A link made of the part of an address before the cut would open
  // another address.
  test('a long card body is never cut inside an address', () => withPage(async (h) => {
    const near = `https://example.com/near/${'p'.repeat(100)}`;
    const far = `https://example.com/far/${'q'.repeat(5000)}`;
    const mail = 'mailto:someone.with.a.long.name@example.com';
    const bodies = {
      // The first part's end falls inside a short address, which is shown whole.
      acrossFirstCut: `${'word '.repeat(198)}${near} after`,
      // An address too long to show whole is shown unlinked until all of it is.
      longAddress: `intro ${far} end`,
      // A Show more's step ends inside an address.
      acrossStep: `${'y '.repeat(4490)}${mail} and more ${'z '.repeat(4000)}`,
    };
    const ids = Object.keys(bodies);
    await rendered(h, F.snapshot({ comments: ids.map((id, i) => F.threadCard(id, F.selection('src/app.ts', 3 + i), bodies[id])) }));
    await h.waitFor((n) => document.querySelectorAll('.review-comment .card-body').length === n, ids.length);
    const shown = () => Object.fromEntries([...document.querySelectorAll('.review-comment')].map((card, i) => {
      const body = card.querySelector('.card-body');
      return [i, { text: body.textContent, links: [...body.querySelectorAll('a')].map((a) => a.getAttribute('href')) }];
    }));
    const check = async (expected) => {
      const cards = await h.eval(shown);
      ids.forEach((id, i) => {
        const { text, links } = cards[i];
        assert.ok(bodies[id].startsWith(text.replace(/\u2026$/, '')), `${id} shows a part of its body`);
        assert.deepEqual(links, expected[id], `${id} links`);
      });
    };
    await check({ acrossFirstCut: [near], longAddress: [], acrossStep: [] });
    const first = await h.eval(shown);
    assert.ok(first[0].text.endsWith(`${near}\u2026`));
    assert.equal(first[1].text, `${bodies.longAddress.slice(0, 1000)}\u2026`);
    for (const id of ['longAddress', 'acrossStep']) {
      await h.eval((i) => document.querySelectorAll('.review-comment')[i].querySelector('button.show-more').click(), ids.indexOf(id));
    }
    await check({ acrossFirstCut: [near], longAddress: [far], acrossStep: [mail] });
  }));

  test('a script error is shown and posted as "error"', () => withPage(async (h) => {
    await rendered(h);
    await h.eval(() => { setTimeout(() => { throw new Error('renderer exploded'); }); });
    const posted = await h.waitForPost('error');
    assert.deepEqual(posted, { version: 1, type: 'error', message: 'renderer exploded' });
    assert.equal(await h.waitFor(() => document.querySelector('.errors [data-error-message]')?.textContent), 'renderer exploded');
  }, { allowErrors: true }));
});
