// The shared inline composer: one per page, opened on a line selection from
// the gutter "+" or by the application, with three actions on the lines.

import { post, requestAction } from './bridge';
import { button, el, selectionLabel } from './dom';
import { forgetMissingKeys, keysArrived } from './keyOrder';
import type { LineSelection } from './types';

export interface ComposerContext {
  scopeKey(): string | null;
  // Whether drafts, notes and questions may be written on these lines now.
  allows(selection: LineSelection): boolean;
  closed(): void;
  // Brings these lines into view, selected again (or the composer, where
  // they are not drawn); then `then`.
  showLines(selection: LineSelection, then: () => void): void;
}

type Action = 'draft' | 'note' | 'ask';
// What a press of a button (or Ctrl+Return) starts once the keys typed
// before it are in: an inline action, or the application's draft editor.
type Route = Action | 'editor';

const ACTIONS: { action: Action; label: string; primary?: boolean }[] = [
  { action: 'ask', label: 'Ask agent' },
  { action: 'note', label: 'Save note' },
  { action: 'draft', label: 'Add draft', primary: true },
];

// The class of a composer flashing to show where it is.
const REMINDING = 'reminding';

function sameLines(a: LineSelection | null, b: LineSelection): boolean {
  return a != null && a.path === b.path && a.side === b.side && a.startLine === b.startLine && a.endLine === b.endLine;
}

export class Composer {
  readonly element: HTMLElement;
  selection: LineSelection | null = null;
  private readonly area: HTMLTextAreaElement;
  private readonly label: HTMLElement;
  private readonly errorLine: HTMLElement;
  private readonly buttons = new Map<Action, HTMLButtonElement>();
  private readonly editorButton: HTMLButtonElement;
  private busy = false;
  // Whether the buttons were last set for a composer holding text.
  private shownWithText = false;
  // A press waiting for the keys typed before it; `stalled` once the page
  // told the reviewer some of them are missing.
  private waiting: { route: Route; stalled: boolean } | null = null;

  constructor(private readonly ctx: ComposerContext) {
    this.label = el('div', { class: 'composer-label' });
    this.area = el('textarea', { 'aria-label': 'Comment, question, or note', rows: '3', placeholder: 'Comment, question, or note' });
    // A key changes what the buttons show only when the text starts or
    // stops being blank: every other key leaves them be, so typing restyles
    // nothing but the text.
    this.area.addEventListener('input', () => {
      if ((this.area.value.trim() !== '') !== this.shownWithText) this.refresh();
    });
    this.area.addEventListener('keydown', (event) => {
      if (event.key === 'Escape') { event.preventDefault(); this.close(); }
      if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) { event.preventDefault(); void this.start('draft'); }
    });
    this.errorLine = el('div', { class: 'composer-error', 'data-error-message': true, hidden: true });
    const actions = el('div', { class: 'composer-actions' });
    actions.append(button('Cancel', () => this.close()));
    this.editorButton = button('Open in editor', () => void this.start('editor'));
    actions.append(this.editorButton, el('span', { class: 'spacer' }));
    for (const { action, label, primary } of ACTIONS) {
      const b = button(label, () => void this.start(action), primary ? { class: 'suggested' } : {});
      this.buttons.set(action, b);
      actions.append(b);
    }
    // A press on a button leaves the keyboard in the text: keys typed
    // before the click may still be on their way (keyOrder.ts) and belong
    // there, not to the button.
    actions.addEventListener('mousedown', (event) => {
      if (event.button === 0 && (event.target as Element | null)?.closest('button') != null) event.preventDefault();
    });
    this.element = el('div', { class: 'review-composer' }, this.label, this.area, this.errorLine, actions);
    this.element.addEventListener('keydown', (event) => event.stopPropagation());
    this.element.addEventListener('animationend', () => this.element.classList.remove(REMINDING));
  }

  // Whether the composer stays where it is when the reviewer reaches for
  // other lines: text typed in it is never thrown away without their say,
  // so while it holds any it keeps to its own lines until the text is
  // saved or cancelled. The reviewer is then taken back to it: its lines
  // selected again once the renderer has selected the ones reached for (it
  // does so as the press that reached for them ends), the composer in
  // view, focused and flashing once. A blank composer moves freely.
  keepsLines(selection: LineSelection): boolean {
    const held = this.selection;
    if (held == null || sameLines(held, selection) || this.area.value.trim() === '') return false;
    queueMicrotask(() => {
      if (this.selection === held) this.ctx.showLines(held, () => this.remind());
    });
    return true;
  }

  private remind(): void {
    if (this.selection == null) return;
    this.element.classList.remove(REMINDING);
    // A flash still running starts over.
    void this.element.offsetWidth;
    this.element.classList.add(REMINDING);
    this.focus();
    this.element.scrollIntoView({ block: 'nearest' });
  }

  open(selection: LineSelection, body: string | null): void {
    const moved = this.selection == null || this.selection.path !== selection.path
      || this.selection.startLine !== selection.startLine || this.selection.endLine !== selection.endLine
      || this.selection.side !== selection.side;
    this.selection = selection;
    if (body != null) this.area.value = body;
    else if (moved) this.area.value = '';
    if (moved) this.waiting = null;
    this.busy = false;
    this.setError('');
    this.label.textContent = selectionLabel(selection);
    this.refresh();
  }

  focus(): void {
    this.area.focus({ preventScroll: true });
  }

  // The editor "Open in editor" started saved the text: a composer still on
  // those lines would only offer it again.
  closeIfOn(selection: LineSelection): void {
    if (sameLines(this.selection, selection)) this.close();
  }

  close(): void {
    this.selection = null;
    this.element.classList.remove(REMINDING);
    this.waiting = null;
    this.area.value = '';
    this.setError('');
    this.ctx.closed();
  }

  // Re-evaluates which buttons may be pressed; called after every state push.
  refresh(): void {
    const s = this.selection;
    const allowed = s != null && this.ctx.allows(s) && !this.busy;
    const hasText = this.area.value.trim() !== '';
    this.shownWithText = hasText;
    // Without text a button only looks disabled: a click can reach the page
    // ahead of the keys typed before it (keyOrder.ts), and a disabled button
    // would swallow it. submit() reads the text once those keys are in.
    for (const b of this.buttons.values()) {
      b.disabled = !allowed;
      if (allowed && !hasText) b.setAttribute('aria-disabled', 'true');
      else b.removeAttribute('aria-disabled');
    }
    this.editorButton.disabled = !allowed;
    this.area.disabled = this.busy;
  }

  private setError(message: string): void {
    this.errorLine.textContent = message;
    this.errorLine.hidden = message === '';
  }

  // A click can overtake keys typed before it (keyOrder.ts): the text is
  // read only once those keys are in. Should some of them stop coming, the
  // composer says so and keeps waiting, the text still open to them; a
  // further press saves the text as it stands. Nothing happens when the
  // composer was closed or moved meanwhile, by one of those keys among
  // others.
  private async start(route: Route): Promise<void> {
    const selection = this.selection;
    if (selection == null) return;
    if (this.waiting != null) {
      if (!this.waiting.stalled) return;
      this.waiting.route = route;
      forgetMissingKeys();
      return;
    }
    const waiting = { route, stalled: false };
    this.waiting = waiting;
    await keysArrived({
      stalled: (missing) => {
        if (this.waiting !== waiting) return;
        waiting.stalled = true;
        this.setError(missing === 1
          ? 'A key typed before the click has not reached the page yet. Press again to save the text as it stands.'
          : `${missing} keys typed before the click have not reached the page yet. Press again to save the text as it stands.`);
      },
      resumed: () => {
        if (this.waiting !== waiting) return;
        waiting.stalled = false;
        this.setError('');
      },
    });
    if (this.waiting !== waiting) return;
    this.waiting = null;
    if (waiting.stalled) this.setError('');
    if (!sameLines(this.selection, selection)) return;
    if (waiting.route === 'editor') this.openEditor();
    else await this.submit(waiting.route);
  }

  // The application starts its draft editor with the text typed so far.
  // The composer stays open with that text until the application says the
  // editor saved it (closeIfOn): an editor cancelled, or never shown, leaves
  // the text here.
  private openEditor(): void {
    const scopeKey = this.ctx.scopeKey();
    const selection = this.selection;
    if (scopeKey == null || selection == null) return;
    post({ type: 'composeDraft', scopeKey, selection, body: this.area.value });
  }

  private async submit(action: Action): Promise<void> {
    const scopeKey = this.ctx.scopeKey();
    const selection = this.selection;
    const body = this.area.value;
    if (scopeKey == null || selection == null || this.busy || body.trim() === '') return;
    this.busy = true;
    this.setError('');
    this.refresh();
    const reply = await requestAction({ type: 'inlineAction', scopeKey, action, body, selection });
    this.busy = false;
    if (this.selection !== selection) return;
    if (reply.error != null) {
      this.setError(reply.error);
      this.refresh();
    } else {
      this.close();
    }
  }
}
