// The cards of the "reviewComments", "questions" and "notes" messages laid
// out on the diff's lines: which card sits in which slot of which file, and
// the slots the renderer asks for. Card views are kept by key, so an open
// editor survives the application's updates.

import type { DiffLineAnnotation, FileDiffMetadata } from '@pierre/diffs';
import { AgentNoteView, CommentCardView, QuestionView, type CardContext } from './cards';
import { el, sideName } from './dom';
import { lineShown } from './pageSelection';
import type { CommentCard, InlineQuestion, LineSelection, PreviewNote } from './types';

export type SlotMeta = { key: string };

type CardView = CommentCardView | QuestionView | AgentNoteView;

export interface CardsInput {
  comments: CommentCard[];
  questions: InlineQuestion[];
  notes: PreviewNote[];
  // The open composer, drawn in the slot of its lines when they are shown.
  composer: { key: string; selection: LineSelection; element: HTMLElement } | null;
  fileDiffOf(path: string): FileDiffMetadata | undefined;
  // A commit range is shown: a card on lines its diff does not draw is
  // about code outside the range and is left out, not set at the file's top.
  undrawnLeftOut: boolean;
  context: CardContext;
}

// One file's annotations and a signature that changes whenever they do.
export interface FileSlots {
  annotations: DiffLineAnnotation<SlotMeta>[];
  signature: string;
}

interface Slot {
  line: number;
  side: 'deletions' | 'additions';
  keys: string[];
  nodes: HTMLElement[];
}

export class PageCards {
  private readonly views = new Map<string, CardView>();
  private slots = new Map<string, HTMLElement[]>();

  // Another review's cards start afresh.
  clear(): void {
    this.views.clear();
  }

  // The display changed (minimized comments).
  refreshComments(): void {
    for (const v of this.views.values()) if (v instanceof CommentCardView) v.refresh();
  }

  // Places every card on its line (line 0 when the line is not drawn, unless
  // such cards are left out) and returns each listed file's slots; files
  // without cards get none.
  layout(paths: readonly string[], input: CardsInput): Map<string, FileSlots> {
    const perFile = new Map<string, Map<string, Slot>>();
    const live = new Set<string>();
    const place = (sel: LineSelection, key: string, node: HTMLElement) => {
      const fileDiff = input.fileDiffOf(sel.path);
      if (fileDiff == null) return;
      const side = sideName(sel.side);
      const drawn = lineShown(fileDiff, sel.side, sel.endLine);
      if (!drawn && input.undrawnLeftOut) return;
      const line = drawn ? sel.endLine : 0;
      let slots = perFile.get(sel.path);
      if (slots == null) perFile.set(sel.path, (slots = new Map()));
      const slotKey = `${side}:${line}`;
      let slot = slots.get(slotKey);
      if (slot == null) slots.set(slotKey, (slot = { line, side, keys: [], nodes: [] }));
      slot.keys.push(key);
      slot.nodes.push(node);
    };
    for (const card of input.comments) {
      const key = `${card.kind}:${card.id}`;
      live.add(key);
      const v = this.viewFor(key, () => new CommentCardView(card, input.context), (x) => x.update(card));
      place(card.selection, key, v.element);
    }
    for (const q of input.questions) {
      const key = `question:${q.id}`;
      live.add(key);
      const v = this.viewFor(key, () => new QuestionView(q, input.context), (x) => x.update(q));
      place(q.selection, key, v.element);
    }
    for (const n of input.notes) {
      const key = `agent-note:${n.id}`;
      live.add(key);
      const v = this.viewFor(key, () => new AgentNoteView(n), (x) => x.update(n));
      place(n.selection, key, v.element);
    }
    const composer = input.composer;
    if (composer != null) {
      const fileDiff = input.fileDiffOf(composer.selection.path);
      const s = composer.selection;
      if (fileDiff != null && lineShown(fileDiff, s.side, s.endLine)) place(s, composer.key, composer.element);
    }
    for (const key of [...this.views.keys()]) if (!live.has(key)) this.views.delete(key);

    const slotsNext = new Map<string, HTMLElement[]>();
    const result = new Map<string, FileSlots>();
    for (const path of paths) {
      const slots = perFile.get(path);
      const annotations: DiffLineAnnotation<SlotMeta>[] = [];
      const sigParts: string[] = [];
      if (slots != null) {
        for (const slot of slots.values()) {
          const key = `${path}\u0000${slot.side}:${slot.line}`;
          slotsNext.set(key, slot.nodes);
          sigParts.push(`${slot.side}:${slot.line}=${slot.keys.join(',')}`);
          annotations.push({ side: slot.side, lineNumber: slot.line, metadata: { key } });
        }
      }
      result.set(path, { annotations, signature: sigParts.join('|') });
    }
    this.slots = slotsNext;
    return result;
  }

  render(annotation: DiffLineAnnotation<SlotMeta>): HTMLElement | undefined {
    const nodes = this.slots.get(annotation.metadata.key);
    if (nodes == null || nodes.length === 0) return undefined;
    return el('div', { class: 'annotation-stack' }, ...nodes);
  }

  private viewFor<T extends CardView>(key: string, make: () => T, update: (v: T) => void): T {
    const existing = this.views.get(key) as T | undefined;
    if (existing != null) { update(existing); return existing; }
    const created = make();
    this.views.set(key, created);
    return created;
  }
}
