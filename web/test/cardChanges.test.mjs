// The "reviewCommentChanges" message against the whole list: the page that
// applies the changes to the cards it holds draws exactly the cards a full
// "reviewComments" of the same list draws, in the same order.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launch } from './harness.mjs';
import * as F from './fixtures.mjs';

let env;
before(async () => { env = await launch(); });
after(async () => { await env?.close(); });

const key = (card) => `${card.kind}:${card.id}`;

// What the reviewer sees of the cards, in the page's order.
async function drawnCards(h, message) {
  await h.push(F.snapshot({ comments: message.before }));
  await h.waitFor(() => window.__all('[data-line]').length > 0);
  await h.push(message.push);
  return h.settle(() => window.__all('.review-comment')
    .map((c) => `${c.classList[1]}:${c.dataset.commentId}:${c.textContent}`));
}

const held = [
  F.threadCard('t1', F.selection('src/app.ts', 3)),
  F.draftCard('d1', F.selection('src/app.ts', 7)),
  F.noteCard('n1', F.selection('src/app.ts', 2, 3)),
];

const rows = {
  'a new draft, an edited note and a removed draft': [
    F.noteCard('n1', F.selection('src/app.ts', 2, 3), 'Checked, edited.'),
    held[0],
    F.draftCard('d2', F.selection('src/app.ts', 6), 'A second draft.'),
  ],
  'the same cards in another order': [held[2], held[1], held[0]],
  'every card removed': [],
};

describe('card changes', () => {
  for (const [name, cards] of Object.entries(rows)) {
    test(`${name} draw as the whole list does`, async () => {
      const heldKeys = new Map(held.map((card) => [key(card), JSON.stringify(card)]));
      const changed = cards.filter((card) => heldKeys.get(key(card)) !== JSON.stringify(card));
      const changes = { version: 1, type: 'reviewCommentChanges', scopeKey: F.SCOPE, keys: cards.map(key), comments: changed };
      const whole = { version: 1, type: 'reviewComments', scopeKey: F.SCOPE, comments: cards };
      let applied;
      let pushed;
      await (await env.fresh()).run(async (h) => { applied = await drawnCards(h, { before: held, push: changes }); });
      await (await env.fresh()).run(async (h) => { pushed = await drawnCards(h, { before: held, push: whole }); });
      assert.deepEqual(applied, pushed);
      assert.equal(applied.length, cards.length);
    });
  }

  test('a card the page does not hold is left out until the whole list comes', async () => {
    await (await env.fresh()).run(async (h) => {
      const changes = { version: 1, type: 'reviewCommentChanges', scopeKey: F.SCOPE, keys: ['draft:missing', key(held[0])], comments: [] };
      const drawn = await drawnCards(h, { before: held, push: changes });
      assert.deepEqual(drawn.map((card) => card.split(':').slice(0, 2).join(':')), ['thread:t1']);
    });
  });
});
