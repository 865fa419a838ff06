// Cards drawn beside the diff lines: review threads, local drafts, private
// notes, inline agent questions and agent notes. Each card keeps its element
// across renders so an open editor survives updates from the application.

import { post, requestAction } from './bridge';
import { button, el, selectionLabel } from './dom';
import { LongText } from './longText';
import type { CommentCard, InlineQuestion, PreviewNote } from './types';

export interface CardContext {
  scopeKey(): string | null;
  canEdit(card: CommentCard): boolean;
  minimized(): boolean;
  showError(message: string): void;
}

function toggleMinimized(root: HTMLElement, header: HTMLElement): void {
  header.addEventListener('click', () => {
    if (root.classList.contains('can-minimize')) root.classList.toggle('minimized');
  });
}

export class CommentCardView {
  readonly element: HTMLElement;
  private card: CommentCard;
  private editing = false;
  private draftText = '';
  private busy = false;
  private error = '';
  private readonly body = new LongText('card-body');

  constructor(card: CommentCard, private readonly ctx: CardContext) {
    this.card = card;
    this.element = el('div', { class: `review-comment ${card.kind}` });
    this.element.dataset.commentId = card.id;
    this.render();
  }

  update(card: CommentCard): void {
    this.card = card;
    this.render();
  }

  refresh(): void {
    this.render();
  }

  private activate(reply = false): void {
    const scopeKey = this.ctx.scopeKey();
    if (scopeKey == null) return;
    post({ type: 'activateComment', scopeKey, kind: this.card.kind, id: this.card.id, ...(reply ? { reply: true } : {}) });
  }

  private async mutate(action: 'save' | 'delete' | 'done', extra: { body?: string; done?: boolean } = {}): Promise<void> {
    const scopeKey = this.ctx.scopeKey();
    const kind = this.card.kind;
    if (scopeKey == null || this.busy || kind === 'thread') return;
    this.busy = true;
    this.error = '';
    this.render();
    const reply = await requestAction({ type: 'artifactAction', scopeKey, kind, id: this.card.id, action, ...extra });
    this.busy = false;
    if (reply.error != null) this.error = reply.error;
    else if (action === 'save') this.editing = false;
    this.render();
  }

  private render(): void {
    const card = this.card;
    const root = this.element;
    root.className = `review-comment ${card.kind}`;
    root.classList.toggle('can-minimize', this.ctx.minimized());
    if (!this.ctx.minimized()) root.classList.remove('minimized');
    else if (!root.dataset.seen) root.classList.add('minimized');
    root.dataset.seen = '1';
    if (card.note?.done) root.classList.add('done');
    const editable = this.ctx.canEdit(card);

    const header = el('div', { class: 'card-header' },
      el('span', { class: 'card-author' }, card.author),
      el('span', { class: `card-status status-${card.kind}` }, card.status),
      card.kind === 'thread' && card.commentCount > 1 ? el('span', { class: 'card-count' }, `${card.commentCount} comments`) : null,
      el('span', { class: 'card-lines' }, selectionLabel(card.selection)));
    toggleMinimized(root, header);

    const parts: (Node | null)[] = [header];
    if (this.editing) {
      const area = el('textarea', { 'aria-label': card.kind === 'draft' ? 'Edit draft' : 'Edit note', rows: '4' });
      area.value = this.draftText;
      const save = button('Save', () => void this.mutate('save', { body: this.draftText }), {
        class: 'suggested', disabled: !editable || this.busy || this.draftText.trim() === '',
      });
      area.addEventListener('input', () => {
        this.draftText = area.value;
        save.disabled = !editable || this.busy || this.draftText.trim() === '';
      });
      parts.push(area, el('div', { class: 'card-actions' },
        button('Cancel', () => { this.editing = false; this.error = ''; this.render(); }, { disabled: this.busy }),
        save));
    } else {
      parts.push(this.body.show(card.body));
      const actions = el('div', { class: 'card-actions' });
      if (card.kind === 'thread') {
        actions.append(button('Open discussion', () => this.activate()), button('Reply', () => this.activate(true)));
      } else {
        actions.append(button('Edit', () => {
          this.editing = true;
          this.draftText = card.body;
          this.error = '';
          this.render();
        }, { disabled: this.busy }));
        if (card.kind === 'note') {
          const done = card.note?.done === true;
          actions.append(button(done ? 'Reopen' : 'Done', () => void this.mutate('done', { done: !done }), { disabled: !editable || this.busy }));
        }
        actions.append(
          button('Delete', () => void this.mutate('delete'), { class: 'destructive', disabled: !editable || this.busy }),
          button('Open', () => this.activate()));
      }
      parts.push(actions);
    }
    if (this.error !== '') parts.push(el('div', { class: 'card-error', 'data-error-message': true }, this.error));
    root.replaceChildren(...parts.filter((p): p is Node => p != null));
    if (this.editing) {
      const area = root.querySelector('textarea');
      if (area != null && document.activeElement !== area && !root.dataset.focused) {
        root.dataset.focused = '1';
        area.focus({ preventScroll: true });
      }
    } else {
      delete root.dataset.focused;
    }
  }
}

export class QuestionView {
  readonly element: HTMLElement;
  private readonly question = new LongText('question-text');
  private readonly answer = new LongText('answer-text');

  constructor(question: InlineQuestion, private readonly ctx: CardContext) {
    this.element = el('div', { class: 'inline-question' });
    this.element.dataset.commentId = question.id;
    this.update(question);
  }

  update(q: InlineQuestion): void {
    const open = button('Show in Agent', () => {
      const scopeKey = this.ctx.scopeKey();
      if (scopeKey != null) post({ type: 'activateComment', scopeKey, kind: 'question', id: q.id });
    });
    this.element.replaceChildren(
      el('div', { class: 'card-header' },
        el('span', { class: 'card-author' }, 'Question'),
        el('span', { class: 'card-status' }, q.status),
        el('span', { class: 'card-lines' }, selectionLabel(q.selection))),
      this.question.show(q.question),
      q.answer !== '' ? this.answer.show(q.answer) : el('div', { class: 'answer-text pending' }, 'Waiting for the agent…'),
      el('div', { class: 'card-actions' }, open));
  }
}

export class AgentNoteView {
  readonly element: HTMLElement;
  private readonly body = new LongText('card-body');

  constructor(note: PreviewNote) {
    this.element = el('div', { class: 'agent-note' });
    this.element.dataset.commentId = note.id;
    this.update(note);
  }

  update(note: PreviewNote): void {
    this.element.replaceChildren(
      el('div', { class: 'card-header' }, el('span', { class: 'card-author' }, 'Agent note'),
        el('span', { class: 'card-lines' }, selectionLabel(note.selection))),
      this.body.show(note.body));
  }
}
