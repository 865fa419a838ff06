// The body of a card, which may be 64 KB of anything (a pasted log, one
// pasted blob without a space) or an agent's answer of megabytes. Laying
// text out costs the web view time in proportion to its length, and far
// more for a long word it has to look for breaks in, so a card shows a
// bounded part: its first lines, then a bounded step more on each "Show
// more". Whatever the body's length, drawing or updating it costs the same.

import { addressAround, breakable, button, el, linkedText, wholeCut } from './dom';

export const FIRST_CHARS = 1000;
export const FIRST_LINES = 12;
export const MORE_CHARS = 8000;
// A cut inside a web or mail address moves to the address's end when that
// is at most this far, beyond the length of any address in common use.
export const ADDRESS_REACH = 2048;

// Where the first part ends: after its FIRST_LINES lines, at most
// FIRST_CHARS characters in.
function firstCut(text: string): number {
  let at = -1;
  for (let line = 0; line < FIRST_LINES; line += 1) {
    at = text.indexOf('\n', at + 1);
    if (at < 0 || at >= FIRST_CHARS) return Math.min(text.length, FIRST_CHARS);
  }
  return at;
}

export class LongText {
  readonly element: HTMLElement;
  private readonly body: HTMLElement;
  private text: string | null = null;
  // How many characters the reviewer asked to see beyond the first part.
  private more = 0;

  constructor(className: string) {
    this.body = el('div', { class: className });
    this.element = el('div', { class: 'long-text' }, this.body);
  }

  // The element showing `text`, redrawn only when the text changed; a text
  // that grows (a streaming answer) keeps what the reviewer opened.
  show(text: string): HTMLElement {
    if (text !== this.text) {
      this.text = text;
      this.draw();
    }
    return this.element;
  }

  private draw(): void {
    const text = this.text ?? '';
    let cut = wholeCut(text, firstCut(text) + this.more);
    // The first part of an address cut through would be linked as an
    // address of its own, which opens something else. A longer address is
    // shown as text, linked once all of it is shown.
    const address = cut < text.length ? addressAround(text, cut) : null;
    if (address !== null && address.end - cut <= ADDRESS_REACH) cut = address.end;
    const linkedUpTo = address !== null && address.end > cut ? address.start : cut;
    this.body.replaceChildren(...linkedText(text.slice(0, linkedUpTo)), ...breakable(text.slice(linkedUpTo, cut)));
    const left = text.length - cut;
    if (left <= 0) {
      this.body.nextSibling?.remove();
      return;
    }
    this.body.append('\u2026');
    const more = button(`Show more (${left.toLocaleString('en-US')} more ${left === 1 ? 'character' : 'characters'})`, () => {
      this.more += MORE_CHARS;
      this.draw();
    }, { class: 'flat show-more' });
    this.element.replaceChildren(this.body, more);
  }
}
