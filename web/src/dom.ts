// Small DOM helpers. Text from pull requests only ever enters the page as
// text nodes; links are built as elements whose clicks go to the host.

import { post } from './bridge';

type Attrs = Record<string, string | boolean | undefined>;

export function el<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  attrs: Attrs = {},
  ...children: (Node | string | null | undefined | false)[]
): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attrs)) {
    if (value === undefined || value === false) continue;
    if (name === 'class') node.className = value as string;
    else node.setAttribute(name, value === true ? '' : value);
  }
  for (const child of children) {
    if (child == null || child === false) continue;
    node.append(child);
  }
  return node;
}

export function button(label: string | Node, onClick: (event: MouseEvent) => void, attrs: Attrs = {}): HTMLButtonElement {
  const b = el('button', { type: 'button', ...attrs }, label);
  b.addEventListener('click', (event) => {
    event.stopPropagation();
    onClick(event);
  });
  return b;
}

const PR_LINK = /^https:\/\/github\.com\/[^/\s]+\/[^/\s]+\/pull\/\d+(?:[/?#]\S*)?$/i;
const URL_IN_TEXT = /\b(?:https?:\/\/|mailto:)[^\s<>"'`]+[^\s<>"'`.,;:!?)\]}]/gi;

// Sends a link out through the host: pull-request links open in a review
// window, anything else in the user's browser. The page never navigates.
export function followLink(url: string): void {
  if (PR_LINK.test(url)) post({ type: 'openPRLink', text: url });
  else post({ type: 'openExternal', url });
}

// A run of this many characters without a space gets a break opportunity
// of its own: the layout never has to search a long word for one. Short,
// so that a broken word's lines end within a few characters of the
// card's edge: a run longer than what is left of a line is broken where
// the line ends, and its rest then stands on a short line of its own.
const LONGEST_UNBROKEN = 16;
const UNBROKEN = new RegExp(`\\S{${LONGEST_UNBROKEN + 1},}`, 'g');

// A cut of `text` at `cut`, moved past the low half of a surrogate pair it
// would split.
export function wholeCut(text: string, cut: number): number {
  if (cut >= text.length) return text.length;
  const code = text.charCodeAt(cut - 1);
  return code >= 0xd800 && code <= 0xdbff ? cut + 1 : cut;
}

// Text with a <wbr> every LONGEST_UNBROKEN characters of a long word.
export function breakable(text: string): (Node | string)[] {
  const out: (Node | string)[] = [];
  let last = 0;
  for (const match of text.matchAll(UNBROKEN)) {
    const start = match.index ?? 0;
    const end = start + match[0].length;
    let at = last;
    for (let cut = start + LONGEST_UNBROKEN; cut < end; cut += LONGEST_UNBROKEN) {
      const safe = wholeCut(text, cut);
      out.push(text.slice(at, safe), document.createElement('wbr'));
      at = safe;
    }
    last = at;
  }
  if (last < text.length) out.push(text.slice(last));
  return out;
}

function link(url: string): HTMLAnchorElement {
  const a = el('a', { href: url, rel: 'noreferrer noopener' });
  a.append(...breakable(url));
  a.addEventListener('click', (event) => {
    event.preventDefault();
    event.stopPropagation();
    followLink(url);
  });
  return a;
}

// Plain text as nodes, its web and mail addresses made into links.
export function linkedText(text: string): (Node | string)[] {
  const out: (Node | string)[] = [];
  let last = 0;
  for (const match of text.matchAll(URL_IN_TEXT)) {
    const start = match.index ?? 0;
    if (start > last) out.push(...breakable(text.slice(last, start)));
    out.push(link(match[0]));
    last = start + match[0].length;
  }
  if (last < text.length) out.push(...breakable(text.slice(last)));
  return out;
}

// The web or mail address of `text` that position `at` falls inside (past
// its first character, before its end), if any. Only the addresses that
// start before `at` are looked at.
export function addressAround(text: string, at: number): { start: number; end: number } | null {
  const addresses = new RegExp(URL_IN_TEXT.source, URL_IN_TEXT.flags);
  for (let found = addresses.exec(text); found !== null && found.index < at; found = addresses.exec(text)) {
    const end = found.index + found[0].length;
    if (end > at) return { start: found.index, end };
  }
  return null;
}

export function richText(text: string, className = 'text'): HTMLElement {
  const out = el('div', { class: className });
  out.append(...linkedText(text));
  return out;
}

export function sideName(side: 'LEFT' | 'RIGHT'): 'deletions' | 'additions' {
  return side === 'LEFT' ? 'deletions' : 'additions';
}

export function selectionLabel(s: { path: string; startLine: number; endLine: number; side: 'LEFT' | 'RIGHT' }): string {
  const lines = s.startLine === s.endLine ? `${s.startLine}` : `${s.startLine}\u2013${s.endLine}`;
  return `${s.path}:${lines} (${s.side === 'RIGHT' ? 'new' : 'old'})`;
}
