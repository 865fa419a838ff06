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

// The middle of a line number cell of a file (src/app.ts unless named) on
// one side.
function numberCell(h, line, side = 'RIGHT', path = 'src/app.ts') {
  return h.eval(({ line: n, side: s, path: p }) => {
    const host = document.querySelector(`[data-file-header="${p}"]`).closest('diffs-container');
    const cells = [...host.shadowRoot.querySelectorAll(`[data-column-number="${n}"]`)];
    const cell = cells.find((c) => c.closest(s === 'RIGHT' ? '[data-additions]' : '[data-deletions]'));
    const r = cell.getBoundingClientRect();
    return { x: r.left + 4, y: r.top + r.height / 2 };
  }, { line, side, path });
}

// The "+" where the reviewer can see it: the line number it sits on and
// the middle of its button; none while it is hidden, or while it is on
// another line than `want` when one is named. Runs in the page.
function plusInPage({ want, path }) {
  const host = document.querySelector(`[data-file-header="${path}"]`).closest('diffs-container');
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

// The last new-side line of any file whose number starts in the view above
// `y`: its file and number. Runs in the page.
function lineAboveInPage(y) {
  const cell = window.__all('[data-additions] [data-column-number]')
    .filter((c) => c.getBoundingClientRect().top >= 0 && c.getBoundingClientRect().top < y).at(-1);
  const path = cell.getRootNode().host.querySelector('[data-file-header]').getAttribute('data-file-header');
  return { path, line: Number(cell.getAttribute('data-column-number')) };
}

// The line under the pointer's last place, each "+" shown and each line
// number shown hovered, as path:side:line. Runs in the page.
function hoverInPage() {
  const place = (cell) => {
    const path = cell.getRootNode().host.querySelector('[data-file-header]').getAttribute('data-file-header');
    const side = cell.closest('[data-deletions]') != null ? 'LEFT' : 'RIGHT';
    return `${path}:${side}:${cell.getAttribute('data-column-number') ?? cell.getAttribute('data-line')}`;
  };
  const { x, y } = window.__pointer;
  let element = document.elementFromPoint(x, y);
  while (element?.shadowRoot != null) {
    const inner = element.shadowRoot.elementFromPoint(x, y);
    if (inner == null || inner === element) break;
    element = inner;
  }
  const line = element?.closest('[data-column-number], [data-line]');
  return {
    under: line != null ? place(line) : null,
    pluses: window.__all('[data-utility-button]')
      .filter((b) => b.isConnected && b.checkVisibility({ visibilityProperty: true }))
      .map((b) => place(b.closest('[data-column-number]'))),
    hovered: window.__all('[data-column-number][data-hovered]').map(place),
  };
}

// Has the page keep the pointer's last place and tell what hoverInPage
// sees there.
async function watchHover(h) {
  await h.page.evaluate(`window.__hover = ${hoverInPage}`);
  await h.eval(() => {
    const seen = (event) => { if (event.isTrusted) window.__pointer = { x: event.clientX, y: event.clientY }; };
    document.addEventListener('pointermove', seen, true);
    document.addEventListener('pointerdown', seen, true);
  });
}

function shownPlus(h, path = 'src/app.ts') {
  return h.eval(plusInPage, { want: null, path });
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
async function plusOn(h, line, side = 'RIGHT', path = 'src/app.ts') {
  for (let move = 0; move < 8; move++) {
    const cell = await numberCell(h, line, side, path);
    await h.page.mouse.move(cell.x + (move % 2), cell.y);
    try {
      return await h.waitFor(plusInPage, { want: line, path }, { timeout: 2000 });
    } catch {
      // Not there yet: move again.
    }
  }
  return shownPlus(h, path);
}

function composer(h) {
  return h.waitFor(() => {
    const area = document.querySelector('.review-composer textarea');
    if (area?.isConnected !== true) return null;
    return { label: document.querySelector('.composer-label').textContent, focused: document.activeElement === area };
  });
}

const focusedOn = (label) => ({ label, focused: true });

// Has the page tell what its composer shows, and count the times it
// flashes (too briefly to be seen by looking now and then).
function watchComposer(h) {
  return h.eval(() => {
    window.__composerNow = () => {
      const area = document.querySelector('.review-composer textarea');
      return { composers: window.__all('.review-composer').length, docked: area?.closest('.composer-dock:not([hidden])') != null,
        label: document.querySelector('.composer-label')?.textContent, text: area?.value, focused: document.activeElement === area };
    };
    window.__cues = 0;
    const element = document.querySelector('.review-composer');
    new MutationObserver(() => { if (element.classList.contains('reminding')) window.__cues += 1; })
      .observe(element, { attributeFilter: ['class'] });
  });
}

// What the composer shows once it shows `want`, or when that does not come.
async function composerBecomes(h, want) {
  await h.waitFor((w) => JSON.stringify(window.__composerNow()) === JSON.stringify(w), want).catch(() => {});
  await h.frames();
  return h.eval(() => window.__composerNow());
}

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

  test('the "+" under a resting pointer stays on its line as the lines are drawn again, and one click on it opens the composer', async () => {
    // The highlighting waits until the "+" shows, then draws the lines again.
    const page = await env.open({ init: () => { window.__holdJobs = true; } });
    await page.run(async (h) => {
      await h.push(F.snapshot());
      await h.waitFor(() => window.__all('[data-line]').length > 0 && window.__jobsHeld > 0);
      const plus = await plusOn(h, 4);
      assert.equal(plus?.line, 4);
      await h.eval(() => {
        const host = document.querySelector('[data-file-header="src/app.ts"]').closest('diffs-container');
        window.__plainRows = host.shadowRoot.querySelector('[data-additions] [data-column-number="4"]');
        window.__releaseWorkers();
      });
      await h.waitFor(() => !window.__plainRows.isConnected);
      const after = await h.waitFor(plusInPage, { want: 4, path: 'src/app.ts' }).catch(() => null);
      assert.deepEqual(after, plus, 'the "+" stays where the pointer rests');
      await click(h, after);
      assert.deepEqual(await composer(h), focusedOn('src/app.ts:4 (new)'));
    });
  });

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

  // Each row: the composer's line, the text typed in it, what the reviewer
  // does next (a press on another line's "+", or on the "+" of lines
  // selected by their numbers first) and where the composer then is.
  for (const [name, from, typed, press, side, to] of [
    ['text typed: a "+" on the new-side line just below keeps the composer and its text', 4, 'Keep this', 'plus', 'RIGHT', 4],
    ['text typed: a "+" on the old-side line just below keeps the composer and its text', 2, 'Keep this', 'plus', 'LEFT', 2],
    ['text typed: the "+" of a line selected by its number keeps the composer and its text', 4, 'Keep this', 'selected', 'RIGHT', 4],
    ['nothing typed: a "+" on the line just below moves the composer there', 4, '', 'plus', 'RIGHT', 5],
    ['only spaces typed: a "+" on the line just below moves the composer there', 4, '  ', 'plus', 'RIGHT', 5],
  ]) {
    test(name, () => withPage(async (h) => {
      await rendered(h);
      const label = (line) => `src/app.ts:${line} (${side === 'RIGHT' ? 'new' : 'old'})`;
      const next = from + (press === 'selected' ? 3 : 1);
      await click(h, await plusOn(h, from, side));
      assert.deepEqual(await composer(h), focusedOn(label(from)));
      await h.page.keyboard.type(typed);
      await h.waitFor((text) => document.querySelector('.review-composer textarea').value === text, typed);
      const selectedLines = () => window.__all('[data-line][data-selected-line]')
        .map((l) => `${l.closest('[data-deletions]') != null ? 'LEFT' : 'RIGHT'}:${l.getAttribute('data-line')}`);
      const selectedWithComposer = await h.settle(selectedLines);
      assert.ok(selectedWithComposer.includes(`${side}:${from}`));
      await watchComposer(h);

      if (press === 'selected') {
        await click(h, await numberCell(h, next, side));
        await h.waitFor((s) => window.__posts.some((p) => p.type === 'selectionChanged' && p.selection?.startLine === s), next);
      }
      const plus = await plusOn(h, next, side);
      assert.equal(plus?.line, next);
      await click(h, plus);
      const kept = to === from;
      const want = { composers: 1, docked: false, label: label(to), text: kept ? typed : '', focused: true };
      assert.deepEqual(await composerBecomes(h, want), want);
      await h.page.keyboard.type(' more');
      assert.equal(await h.eval(() => document.querySelector('.review-composer textarea').value), kept ? `${typed} more` : ' more');
      if (kept) {
        await h.waitFor(() => window.__cues > 0).catch(() => {});
        assert.ok(await h.eval(() => window.__cues) > 0, 'the composer showed where the text is');
        // The lines selected are the composer's again, and the application
        // last heard of those.
        assert.deepEqual(await h.settle(selectedLines), selectedWithComposer);
        const heard = F.selection('src/app.ts', from, from, side);
        const lastHeard = () => window.__posts.filter((p) => p.type === 'selectionChanged').at(-1)?.selection;
        await h.waitFor((w) => JSON.stringify(lastHeard()) === JSON.stringify(w), heard).catch(() => {});
        assert.deepEqual(await h.eval(lastHeard), heard);
      }
    }));
  }

  // The composer opened on src/app.ts:4 by its "+", holding "Keep this".
  const keepThisOnLineFour = async (h) => {
    await rendered(h);
    await click(h, await plusOn(h, 4));
    assert.deepEqual(await composer(h), focusedOn('src/app.ts:4 (new)'));
    await h.page.keyboard.type('Keep this');
    await h.waitFor(() => document.querySelector('.review-composer textarea').value === 'Keep this');
    await watchComposer(h);
  };
  // The review without src/app.ts, as a view that does not change it.
  const withoutApp = (options) => {
    const s = F.snapshot(options);
    s.diff.files = s.diff.files.filter((f) => f.path !== 'src/app.ts');
    s.diff.patch = s.diff.patch.slice(s.diff.patch.indexOf('diff --git a/docs'));
    return s;
  };

  test('text typed on lines the review no longer shows: a "+" elsewhere brings the composer back at the foot with its text', () => withPage(async (h) => {
    await keepThisOnLineFour(h);
    // The review, pushed again, no longer changes the composer's file.
    await h.push(withoutApp());
    await h.waitFor(() => document.querySelector('[data-file-header="src/app.ts"]') == null);

    await click(h, await plusOn(h, 2, 'RIGHT', 'docs/notes.md'));
    const want = { composers: 1, docked: true, label: 'src/app.ts:4 (new)', text: 'Keep this', focused: true };
    assert.deepEqual(await composerBecomes(h, want), want);
    await h.waitFor(() => window.__cues > 0).catch(() => {});
    assert.ok(await h.eval(() => window.__cues) > 0, 'the composer showed where the text is');
  }));

  // Each row: the views the reviewer goes through with text typed in the
  // composer on src/app.ts:4, and whether each draws that line.
  for (const [name, views] of [
    ['Hide whitespace, then Show: the composer keeps its text on its line', [
      [F.snapshot({ scopeKey: `${F.SCOPE}:whitespace:A`, commentMode: 'none', hideWhitespace: true }), true],
      [F.snapshot(), true]]],
    ['a commit range without its file, then All changes: the composer keeps its text at the foot, then on its line', [
      [withoutApp({ scopeKey: `${F.SCOPE}:range:C1` }), false],
      [F.snapshot(), true]]],
    ['a commit range with its file: the composer keeps its text on its line', [
      [F.snapshot({ scopeKey: `${F.SCOPE}:range:C2` }), true]]],
  ]) {
    test(`text typed, then another view: ${name}`, () => withPage(async (h) => {
      await keepThisOnLineFour(h);
      // Where the composer is and what it holds, wherever the keyboard is.
      await h.eval(() => {
        window.__seen = () => {
          const { composers, docked, label, text } = window.__composerNow();
          return JSON.stringify({ composers, docked, label, text });
        };
      });
      for (const [view, drawn] of views) {
        await h.push(view);
        await h.waitFor((d) => (document.querySelector('[data-file-header="src/app.ts"]') != null) === d, drawn);
        const want = JSON.stringify({ composers: 1, docked: !drawn, label: 'src/app.ts:4 (new)', text: 'Keep this' });
        await h.waitFor((w) => window.__seen() === w, want).catch(() => {});
        await h.frames();
        assert.equal(await h.eval(() => window.__seen()), want, `in view ${view.diff.scopeKey}`);
        if (drawn) assert.deepEqual(await h.eval(selectedInPage, null), [], 'no line is left selected');
      }
      // A "+" on its line takes the reviewer back to the text (the keyboard
      // goes there once the lines are in view, a frame after the press: the
      // lines selected again draw the composer anew).
      await click(h, await plusOn(h, 4));
      await h.frames();
      await h.waitFor(() => document.activeElement === document.querySelector('.review-composer textarea')).catch(() => {});
      assert.deepEqual(await composer(h), focusedOn('src/app.ts:4 (new)'));
      await h.page.keyboard.type(' too');
      assert.equal(await h.eval(() => document.querySelector('.review-composer textarea').value), 'Keep this too');
    }));
  }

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

  // Each row: the review, and how the page comes to scroll under a pointer
  // resting on a line's number near the foot of the view. A move of the
  // pointer takes the "+" to the line under it; content scrolled under a
  // pointer at rest sends none.
  for (const [name, review, scroll] of [
    ['a click on its "+" brings its line to the middle', F.longFile(), async (h, plus) => {
      await click(h, plus);
      await composer(h);
    }],
    ['a click on its "+" brings back the composer holding text on a line above', F.longFile(), async (h, plus) => {
      const top = await h.eval(lineAboveInPage, 200);
      await click(h, await plusOn(h, top.line, 'RIGHT', top.path));
      assert.deepEqual(await composer(h), focusedOn(`${top.path}:${top.line} (new)`));
      await h.page.keyboard.type('Keep this');
      await h.eval(() => { document.getElementById('diff').scrollTop += 3000; });
      await h.settle(() => document.getElementById('diff').scrollTop);
      const bottom = await h.eval(lineAboveInPage, 700);
      const again = await plusOn(h, bottom.line, 'RIGHT', bottom.path);
      assert.equal(again?.line, bottom.line);
      await click(h, again);
      await h.waitFor(() => {
        const r = document.querySelector('.review-composer').getBoundingClientRect();
        return r.top >= 0 && r.bottom <= window.innerHeight;
      });
    }],
    ['the wheel', F.longFile(), (h) => h.page.mouse.wheel(0, 200)],
    ['the wheel, onto another file\'s lines', F.manyFiles(60), async (h, plus) => {
      const next = await h.eval(({ path, y }) => {
        const cell = window.__all('[data-additions] [data-column-number]').find((c) => c.getBoundingClientRect().top > y
          && c.getRootNode().host.querySelector(`[data-file-header="${path}"]`) == null);
        const r = cell.getBoundingClientRect();
        return r.top + r.height / 2;
      }, plus);
      await h.page.mouse.wheel(0, next - plus.y);
    }],
    ['Page Down', F.longFile(), async (h, plus) => {
      // A click on a line's code makes the diff the scroller the keys move.
      const code = await h.eval(() => {
        const r = window.__all('[data-additions] [data-line]')[0].getBoundingClientRect();
        return { x: r.left + 100, y: r.top + r.height / 2 };
      });
      await h.page.mouse.click(code.x, code.y);
      assert.equal((await plusOn(h, plus.line, 'RIGHT', plus.path))?.line, plus.line);
      await h.page.keyboard.press('PageDown');
    }],
  ]) {
    test(`a pointer at rest as the page scrolls, ${name}: the "+" goes to the line now under it`, () => withPage(async (h) => {
      await rendered(h, F.snapshot(review));
      await watchHover(h);
      const resting = await h.eval(lineAboveInPage, 700);
      const plus = await plusOn(h, resting.line, 'RIGHT', resting.path);
      assert.equal(plus?.line, resting.line);
      await scroll(h, { ...plus, path: resting.path });
      await h.waitFor(() => document.getElementById('diff').scrollTop > 0);
      await h.settle(() => document.getElementById('diff').scrollTop);
      const { under } = await h.eval(() => window.__hover());
      assert.ok(under != null && under !== `${resting.path}:RIGHT:${resting.line}`, `the page scrolled a line under the pointer (${under})`);
      await h.waitFor(() => {
        const now = window.__hover();
        return now.pluses.length === 1 && now.pluses[0] === now.under;
      }, null, { timeout: 3000 }).catch(() => {});
      const now = await h.eval(() => window.__hover());
      assert.deepEqual({ pluses: now.pluses, hovered: now.hovered }, { pluses: [now.under], hovered: [now.under] });
    }));
  }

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
