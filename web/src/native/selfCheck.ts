// Called by the application's self-checks (src/selfcheck/PageScript.h) to
// look at the diff page and act in it the way a reviewer does: `probe` names
// one of the probes below and `args` is its arguments as JSON text, never
// spliced into a script. A checking probe answers true when what it looks
// for is there; an acting probe answers true once it has acted, or false
// when the page is not ready for it yet.

type Args = Record<string, unknown>;

// Every element under `root` (default: the document) that matches, then,
// for each element of `root` in document order that hosts an open shadow
// root, that root's matches in the same manner: the page draws its code
// inside shadow roots.
export function all(selector: string, root: Document | ShadowRoot = document): HTMLElement[] {
  const found = Array.from(root.querySelectorAll<HTMLElement>(selector));
  for (const element of root.querySelectorAll('*')) {
    if (element.shadowRoot) found.push(...all(selector, element.shadowRoot));
  }
  return found;
}

const text = (args: Args, name: string): string => String(args[name]);

function reviewHandler(): { postMessage(message: unknown): void } {
  return window.webkit!.messageHandlers!.review!;
}

function fileHeader(path: string): Element | undefined {
  return Array.from(document.querySelectorAll('[data-file-header]'))
    .find((element) => element.getAttribute('data-file-header') === path);
}

function viewedBox(path: string): HTMLInputElement | undefined {
  return Array.from(document.querySelectorAll<HTMLInputElement>('input[type=checkbox]'))
    .find((element) => element.getAttribute('aria-label') === `Viewed ${path}`);
}

// A primary-button press and release on the element's top left corner, as
// the renderer's pointer handlers expect them.
function press(element: Element, pointerId: number): void {
  const box = element.getBoundingClientRect();
  const at = { bubbles: true, composed: true, pointerId, button: 0, clientX: box.left + 2, clientY: box.top + 2 };
  element.dispatchEvent(new PointerEvent('pointerdown', { ...at, buttons: 1 }));
  element.dispatchEvent(new PointerEvent('pointerup', { ...at, buttons: 0 }));
}

// A mouse pointer moved onto the element, as the renderer's hover handlers
// expect it.
function hover(element: Element): void {
  const box = element.getBoundingClientRect();
  element.dispatchEvent(new PointerEvent('pointermove', {
    bubbles: true, composed: true, pointerId: 1, pointerType: 'mouse', buttons: 0,
    clientX: box.left + box.width / 2, clientY: box.top + box.height / 2,
  }));
}

// The line-number cell of `line` on `side` ("LEFT" or "RIGHT") of a file's
// code: in the split layout the side's own column, in the unified one the
// single column.
function numberCell(root: ShadowRoot, line: number, side: string): HTMLElement | undefined {
  const cells = Array.from(root.querySelectorAll<HTMLElement>(`[data-column-number="${line}"]`));
  const column = side === 'LEFT' ? '[data-deletions]' : '[data-additions]';
  return cells.find((cell) => cell.closest(column) != null) ?? (cells.length === 1 ? cells[0] : undefined);
}

// The text area's own value setter, not the instance's property, so the
// page's framework sees the change.
function type(area: HTMLTextAreaElement, body: string): void {
  Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!.call(area, body);
  area.dispatchEvent(new Event('input', { bubbles: true }));
}

function card(id: string): HTMLElement | undefined {
  return Array.from(document.querySelectorAll<HTMLElement>('[data-comment-id]'))
    .find((element) => element.dataset.commentId === id);
}

function buttonOf(root: Element | undefined, title: string): HTMLButtonElement | undefined {
  return root ? Array.from(root.querySelectorAll('button')).find((element) => element.textContent === title) : undefined;
}

function composerArea(): HTMLTextAreaElement | null {
  return document.querySelector<HTMLTextAreaElement>('textarea[aria-label="Comment, question, or note"]');
}

function layoutAndThemeShown(layout: string, theme: string): boolean {
  return Array.from(document.querySelectorAll<HTMLElement>('[data-layout][data-theme]'))
    .some((element) => element.dataset.layout === layout && element.dataset.theme === theme);
}

const probes: Record<string, (args: Args) => unknown> = {
  // --- What the page shows ---------------------------------------------------
  codeRendered: () => all('[data-line]').length > 0,

  // Highlighted tokens carry their colour inline: a plain colour of the
  // page's one syntax theme, or the renderer's "--diffs" properties of a
  // theme pair.
  highlighted: () => all('[data-line] span[style]')
    .some((span) => /--diffs|color/.test(span.getAttribute('style') || '')),

  twoThreadCards: () => all('.review-comment.thread').length === 2,

  layoutAndTheme: (args) => layoutAndThemeShown(text(args, 'layout'), text(args, 'theme'))
    && all(`[data-diff-type=${text(args, 'diffType')}]`).length > 0,

  headerInView: (args) => {
    const header = fileHeader(text(args, 'path'));
    if (!header) return false;
    const top = header.getBoundingClientRect().top;
    return top >= 0 && top < window.innerHeight;
  },

  splitAndLight: () => all('[data-diff-type=split]').length > 0
    && Array.from(document.querySelectorAll<HTMLElement>('[data-theme]')).some((element) => element.dataset.theme === 'light'),

  selectedLines: () => all('[data-selected-line]').length > 0,

  composerOffline: (args) => {
    const area = composerArea();
    if (!area || area.value !== text(args, 'body')) return false;
    return Array.from(document.querySelectorAll('.review-composer button'))
      .filter((button) => button.textContent !== 'Cancel')
      .every((button) => (button as HTMLButtonElement).disabled);
  },

  reloaded: () => all('[data-line]').length > 0 && layoutAndThemeShown('split', 'light'),

  // The review `scopeKey` is shown, its fonts have loaded, its code lines
  // are drawn (when `needsCode`) and no error is shown.
  rendered: (args) => {
    const main = document.querySelector<HTMLElement>('main');
    return main != null && main.dataset.scopeKey === text(args, 'scopeKey')
      && document.fonts.status === 'loaded'
      && (!args.needsCode || all('[data-line]').length > 0)
      && document.querySelector('[data-error-message]') == null;
  },

  // The card `id` of class `kind` in the review `scopeKey`, showing `body`;
  // with a null body, that there is no such card.
  cardShown: (args) => {
    const main = document.querySelector<HTMLElement>('main');
    if (!main || main.dataset.scopeKey !== text(args, 'scopeKey')) return false;
    const shown = all('.review-comment')
      .find((element) => element.dataset.commentId === text(args, 'id') && element.classList.contains(text(args, 'kind')));
    return args.body === null ? shown == null : shown != null && (shown.textContent ?? '').includes(text(args, 'body'));
  },

  answerShown: (args) => Array.from(document.querySelectorAll('.inline-question'))
    .some((element) => (element.textContent ?? '').includes(text(args, 'mark'))),

  viewedShown: (args) => {
    const path = text(args, 'path');
    const viewed = args.viewed === true;
    const box = viewedBox(path);
    if (!box || box.checked !== viewed) return false;
    const toggle = `${viewed ? 'Expand ' : 'Collapse '}${path}`;
    if (!Array.from(document.querySelectorAll('button')).some((element) => element.getAttribute('aria-label') === toggle)) {
      return false;
    }
    const host = box.closest('diffs-container');
    if (!host || !host.shadowRoot) return false;
    return (host.shadowRoot.querySelector('[data-line]') == null) === viewed;
  },

  // What a timed-out wait adds to its message: what the page shows, its
  // errors and its first code lines.
  diagnostic: () => {
    const errors = all('[data-error-message]').map((element) => element.textContent).join(' ');
    const lines = all('[data-line]').slice(0, 3).map((element) => element.outerHTML).join(' ').slice(0, 1500);
    return (document.body ? document.body.innerText : '') + errors + lines;
  },

  // --- Acting in the page ------------------------------------------------------
  openDiscussion: (args) => {
    const thread = text(args, 'thread');
    const shown = all('.review-comment.thread').find((element) => element.dataset.commentId === thread);
    if (!shown) throw new Error(`No card for the thread ${thread}`);
    const button = buttonOf(shown, 'Open discussion');
    if (!button) throw new Error(`No Open discussion button on the thread ${thread}`);
    button.click();
    return true;
  },

  // A selection the page reports under a scope key that is not the shown
  // review's.
  postStaleSelection: (args) => {
    reviewHandler().postMessage({ version: 1, type: 'selectionChanged', scopeKey: 'stale', selection: args.selection });
    return true;
  },

  clickGutter: () => {
    const cells = all('[data-column-number="5"]');
    const cell = cells.find((element) => element.closest('[data-additions]') != null) ?? cells[cells.length - 1];
    if (!cell) throw new Error('No line-number gutter rendered');
    press(cell, 1);
    return true;
  },

  openComposer: (args) => {
    const main = document.querySelector<HTMLElement>('main')!;
    window.nativeReview!.receive({
      version: 1, type: 'openComposer', scopeKey: main.dataset.scopeKey, selection: args.selection, body: args.body,
    });
    return true;
  },

  clickFirstComposerButton: () => {
    document.querySelector<HTMLButtonElement>('.review-composer button')?.click();
    return true;
  },

  // Presses the "+" of the lines `startLine`-`endLine` of `side` of the file
  // `path` once the page shows them selected. The "+" follows the pointer
  // to any line outside the selection, and the pointer may rest anywhere
  // (another window's test moves it): the end of the selection is hovered
  // first, which takes the "+" to it whatever the pointer did before.
  pressGutterPlus: (args) => {
    const root = fileHeader(text(args, 'path'))?.closest('diffs-container')?.shadowRoot;
    if (!root) return false;
    const start = numberCell(root, Number(args.startLine), text(args, 'side'));
    const end = numberCell(root, Number(args.endLine), text(args, 'side'));
    const single = start === end;
    if (!start || !end || start.getAttribute('data-selected-line') !== (single ? 'single' : 'first')
      || end.getAttribute('data-selected-line') !== (single ? 'single' : 'last')) return false;
    hover(end);
    const slot = end.querySelector<HTMLElement>('[data-gutter-utility-slot]');
    const plus = slot?.querySelector('button');
    if (!slot || !plus || slot.style.visibility === 'hidden') return false;
    press(plus, 37);
    return true;
  },

  typeComposer: (args) => {
    const area = composerArea();
    if (!area) return false;
    type(area, text(args, 'body'));
    return true;
  },

  pressComposerButton: (args) => {
    const composer = document.querySelector('.review-composer');
    const target = composer
      ? Array.from(composer.querySelectorAll('button')).find((element) => (element.textContent ?? '').trim() === text(args, 'button'))
      : undefined;
    if (!target || target.disabled) return false;
    target.click();
    return true;
  },

  clickViewed: (args) => {
    const box = viewedBox(text(args, 'path'));
    if (!box || box.disabled) return false;
    if (box.checked !== (args.viewed === true)) box.click();
    return true;
  },

  pressEdit: (args) => {
    buttonOf(card(text(args, 'id')), 'Edit')?.click();
    return true;
  },

  typeCard: (args) => {
    const area = card(text(args, 'id'))?.querySelector('textarea');
    if (!area) return false;
    type(area, text(args, 'body'));
    return true;
  },

  pressSave: (args) => {
    const save = buttonOf(card(text(args, 'id')), 'Save');
    if (!save || save.disabled) return false;
    save.click();
    return true;
  },

  // Asks for the file `path` of the review `scopeKey` as the page does, and
  // keeps the answer for contentsArrived.
  requestContents: (args) => {
    const receiver = window.nativeReview!;
    const earlier = receiver.receive;
    receiver.receive = function receive(this: unknown, message: unknown) {
      const answer = message as { type?: unknown; requestId?: unknown } | null;
      if (answer && answer.type === 'fileContents' && answer.requestId === 'live-smoke') window.smokeContents = answer;
      return earlier.call(this, message);
    };
    reviewHandler().postMessage({
      version: 1, type: 'getFileContents', requestId: 'live-smoke', scopeKey: args.scopeKey, path: args.path,
    });
    return true;
  },

  contentsArrived: (args) => {
    const answer = window.smokeContents as { contents?: { path?: unknown } } | undefined;
    return answer?.contents?.path === args.path;
  },
};

declare global {
  interface Window {
    smokeContents?: unknown;
  }
}

export default async function selfCheck(probe: string, args: string): Promise<unknown> {
  const run = Object.prototype.hasOwnProperty.call(probes, probe) ? probes[probe] : undefined;
  if (run === undefined) throw new Error(`The page has no self-check probe "${probe}".`);
  return run(JSON.parse(args) as Args);
}
