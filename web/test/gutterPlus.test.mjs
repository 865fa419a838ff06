// The gutter "+" under real pointer input: where it is offered and what one
// click on it opens. Each test has a page of its own, as the pointer a real
// click moved stays over what it clicked.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launch } from './harness.mjs';
import * as F from './fixtures.mjs';

let env;
before(async () => { env = await launch(); });
after(async () => { await env?.close(); });

async function withPage(fn) {
  return (await env.open()).run(fn);
}

async function rendered(h, message = F.snapshot()) {
  await h.push(message);
  await h.waitFor(() => window.__all('[data-line]').length > 0);
  await h.settle(() => window.__all('[data-line]').length);
}

// The middle of a line number cell of src/app.ts on one side.
function numberCell(h, line, side = 'RIGHT') {
  return h.eval(({ line: n, side: s }) => {
    const host = document.querySelector('[data-file-header="src/app.ts"]').closest('diffs-container');
    const cells = [...host.shadowRoot.querySelectorAll(`[data-column-number="${n}"]`)];
    const cell = cells.find((c) => c.closest(s === 'RIGHT' ? '[data-additions]' : '[data-deletions]'));
    const r = cell.getBoundingClientRect();
    return { x: r.left + 4, y: r.top + r.height / 2 };
  }, { line, side });
}

// The "+" where the reviewer can see it: the line number it sits on and
// the middle of its button; none while it is hidden, or while it is on
// another line than `want` when one is named. Runs in the page.
function plusInPage(want) {
  const host = document.querySelector('[data-file-header="src/app.ts"]').closest('diffs-container');
  const button = host.shadowRoot.querySelector('[data-utility-button]');
  if (button == null || !button.isConnected || button.checkVisibility({ visibilityProperty: true }) === false) return null;
  const r = button.getBoundingClientRect();
  const line = Number(button.closest('[data-column-number]')?.getAttribute('data-column-number'));
  if (want != null && line !== want) return null;
  return { line, x: r.left + r.width / 2, y: r.top + r.height / 2 };
}

// The numbers of src/app.ts's new-side lines the renderer shows selected.
// Runs in the page.
function selectedInPage() {
  const host = document.querySelector('[data-file-header="src/app.ts"]').closest('diffs-container');
  const cells = [...host.shadowRoot.querySelectorAll('[data-additions] [data-column-number][data-selected-line]')];
  return [...new Set(cells.map((cell) => Number(cell.getAttribute('data-column-number'))))].sort((a, b) => a - b);
}

// How many "+" the reviewer sees. Runs in the page.
function plusesInPage() {
  return window.__all('[data-utility-button]')
    .filter((button) => button.isConnected && button.checkVisibility({ visibilityProperty: true })).length;
}

function shownPlus(h) {
  return h.eval(plusInPage, null);
}

async function click(h, point) {
  await h.page.mouse.move(point.x, point.y);
  await h.page.mouse.down();
  await h.page.mouse.up();
}

// The "+" on the line the pointer rests on, once the page has followed the
// pointer there; else wherever it shows. A pointer that came to rest while
// the page was still drawing the lines again (after a selection, on a busy
// machine) is seen there only once it moves, as a reviewer's hand always
// does: it moves again by a pixel until the page follows it.
async function plusOn(h, line, side = 'RIGHT') {
  for (let move = 0; move < 8; move++) {
    const cell = await numberCell(h, line, side);
    await h.page.mouse.move(cell.x + (move % 2), cell.y);
    try {
      return await h.waitFor(plusInPage, line, { timeout: 2000 });
    } catch {
      // Not there yet: move again.
    }
  }
  return shownPlus(h);
}

function composer(h) {
  return h.waitFor(() => {
    const area = document.querySelector('.review-composer textarea');
    if (area?.isConnected !== true) return null;
    return { label: document.querySelector('.composer-label').textContent, focused: document.activeElement === area };
  });
}

const focusedOn = (label) => ({ label, focused: true });

describe('the gutter "+"', () => {
  test('with a line selected, one click on another line\'s "+" opens a focused composer on that line', () => withPage(async (h) => {
    await rendered(h);
    await click(h, await numberCell(h, 3));
    await h.waitForPost('selectionChanged');

    const plus = await plusOn(h, 6);
    assert.equal(plus?.line, 6, 'the "+" follows the pointer to the line it rests on');
    await click(h, plus);
    assert.deepEqual(await composer(h), focusedOn('src/app.ts:6 (new)'));
  }));

  test('a click on the "+" of the composer\'s own lines keeps the composer, its lines and its focus', () => withPage(async (h) => {
    await rendered(h);
    await click(h, await plusOn(h, 4));
    assert.deepEqual(await composer(h), focusedOn('src/app.ts:4 (new)'));
    await h.page.keyboard.type('kept');

    const plus = await plusOn(h, 4);
    assert.equal(plus?.line, 4);
    await click(h, plus);
    await h.frames();
    assert.deepEqual(await composer(h), focusedOn('src/app.ts:4 (new)'));
    await h.page.keyboard.type(' and more');
    assert.equal(await h.eval(() => document.querySelector('.review-composer textarea').value), 'kept and more');
    assert.ok((await h.posts('selectionChanged')).every((p) => p.selection != null), 'the selection was never cleared');
  }));

  test('a line selected while whitespace changes are hidden is no longer selected, nor has a "+", once they show again', () => withPage(async (h) => {
    await rendered(h, F.snapshot({ scopeKey: `${F.SCOPE}:whitespace:A`, commentMode: 'none', hideWhitespace: true }));
    await click(h, await numberCell(h, 3));
    await h.waitForPost('selectionChanged');
    assert.deepEqual(await h.eval(selectedInPage, null), [3]);

    // The application cleared its selection as it showed whitespace again,
    // and pushes the pull request's own diff.
    await h.clearPosts();
    await rendered(h, F.snapshot());
    // The pointer rests away from the lines, where it shows no "+".
    await h.page.mouse.move(5, 5);
    await h.frames();
    assert.deepEqual(await h.eval(selectedInPage, null), [], 'no line is shown selected');
    assert.equal(await shownPlus(h), null, 'no "+" is left on the lines');

    // A click on another line selects it alone, with one "+".
    await click(h, await numberCell(h, 6));
    const posted = await h.waitForPost('selectionChanged');
    assert.deepEqual(posted.selection, F.selection('src/app.ts', 6));
    assert.deepEqual(await h.eval(selectedInPage, null), [6]);
    assert.equal(await h.eval(plusesInPage, null), 1, 'one "+"');
  }));

  for (const [name, overrides, side, offered] of [
    ['whitespace changes hidden: no "+" anywhere', { commentMode: 'none', hideWhitespace: true }, 'RIGHT', false],
    ['offline: no "+" anywhere', { canDraft: false }, 'RIGHT', false],
    ['new-side comments: no "+" on an old-side line', { commentMode: 'new-side' }, 'LEFT', false],
    ['new-side comments: a "+" on a new-side line', { commentMode: 'new-side' }, 'RIGHT', true],
    ['all changes: a "+" on an old-side line', {}, 'LEFT', true],
  ]) {
    test(name, () => withPage(async (h) => {
      await rendered(h, F.snapshot(overrides));
      const line = side === 'LEFT' ? 2 : 3;
      const plus = await plusOn(h, line, side);
      assert.equal(plus?.line === line, offered);
      if (!offered) {
        // Nor does the line's number, pressed where the "+" would be, open
        // a composer.
        const cell = await numberCell(h, line, side);
        await click(h, { x: cell.x + 26, y: cell.y });
        await h.frames();
        assert.equal(await h.eval(() => document.querySelector('.review-composer')?.isConnected === true), false);
      }
    }));
  }
});
