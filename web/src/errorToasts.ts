// The page's error notices: the latest few, each until dismissed.

import { button, el } from './dom';

const SHOWN = 3;
const MAX_CHARS = 1000;

export class ErrorToasts {
  readonly element = el('div', { class: 'errors', role: 'status' });

  show(message: string): void {
    const text = message.slice(0, MAX_CHARS);
    const item = el('div', { class: 'error-toast' }, el('span', { 'data-error-message': true }, text),
      button('Dismiss', () => item.remove(), { class: 'flat' }));
    this.element.append(item);
    while (this.element.childElementCount > SHOWN) this.element.firstElementChild?.remove();
  }
}
