// The "reviewCommentChanges" message applied to the cards the page holds:
// the application sends the order of every card by key and only the cards
// that are new or changed since its last message of the cards, so a draft
// saved does not bring every thread's comments again.

import type { CommentCard } from './types';

// A card's key in the order the application sends: its kind and id.
export function cardKey(card: Pick<CommentCard, 'kind' | 'id'>): string {
  return `${card.kind}:${card.id}`;
}

// The cards in the order of `keys`, each the changed one when sent, else the
// one held. A key with neither (a message the page missed) is left out; the
// application sends the whole list after any message the page failed to take.
export function applyCardChanges(held: CommentCard[], keys: string[], changed: CommentCard[]): CommentCard[] {
  const byKey = new Map<string, CommentCard>();
  for (const card of held) byKey.set(cardKey(card), card);
  for (const card of changed) byKey.set(cardKey(card), card);
  const cards: CommentCard[] = [];
  for (const key of keys) {
    const card = byKey.get(key);
    if (card !== undefined) cards.push(card);
  }
  return cards;
}
