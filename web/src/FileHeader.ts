// The header of one changed file: its path, change counts, the collapse
// toggle and the "Viewed" checkbox. One element per file, kept across
// renders and updated in place.

import { button, el } from './dom';
import type { DiffFile } from './types';

export interface FileHeaderContext {
  isCollapsed(): boolean;
  isViewed(): boolean;
  canSetViewed(): boolean;
  toggleCollapsed(): void;
  setViewed(viewed: boolean): void;
  navigate(): void;
}

const STATUS_LETTERS: Record<string, string> = {
  added: 'A', new: 'A', A: 'A', modified: 'M', M: 'M', deleted: 'D', removed: 'D', D: 'D',
  renamed: 'R', R: 'R', copied: 'C', C: 'C',
};

export class FileHeader {
  readonly element: HTMLElement;
  private readonly toggle: HTMLButtonElement | null;
  private readonly checkbox: HTMLInputElement;

  constructor(private readonly file: DiffFile, private readonly ctx: FileHeaderContext) {
    const path = file.path;
    const hasCode = !file.binary && !file.tooLarge;
    this.toggle = hasCode ? button('', () => ctx.toggleCollapsed(), { class: 'disclosure flat' }) : null;
    const status = file.status.trim();
    const letter = STATUS_LETTERS[status] ?? STATUS_LETTERS[status.charAt(0).toUpperCase()] ?? (status.charAt(0).toUpperCase() || 'M');
    // The button is right-to-left so that a long path loses its start, not
    // the file name; the path itself sits in a left-to-right isolate, or the
    // bidi algorithm would move leading and trailing punctuation about.
    const name = button(el('span', { class: 'path-text', dir: 'ltr' }, path), () => ctx.navigate(), { class: 'file-path flat', title: path });
    this.checkbox = el('input', { type: 'checkbox', 'aria-label': `Viewed ${path}` });
    this.checkbox.addEventListener('change', () => {
      if (!ctx.canSetViewed()) { this.refresh(); return; }
      ctx.setViewed(this.checkbox.checked);
    });
    this.checkbox.addEventListener('click', (event) => event.stopPropagation());
    const notes: (HTMLElement | null)[] = [];
    if (file.binary) notes.push(el('span', { class: 'badge' }, 'Binary file not shown'));
    if (file.tooLarge) notes.push(el('span', { class: 'badge' }, 'File too large to display'));
    this.element = el('div', { class: 'file-header', 'data-file-header': path },
      this.toggle,
      el('span', { class: `file-status status-${letter}`, title: status }, letter),
      name,
      file.oldPath != null && file.oldPath !== path ? el('span', { class: 'old-path', title: file.oldPath }, `from ${file.oldPath}`) : null,
      ...notes,
      el('span', { class: 'spacer' }),
      hasCode ? el('span', { class: 'counts' },
        el('span', { class: 'additions' }, `+${file.additions}`),
        el('span', { class: 'deletions' }, `\u2212${file.deletions}`)) : null,
      el('label', { class: 'viewed' }, this.checkbox, 'Viewed'));
    this.refresh();
  }

  refresh(): void {
    const path = this.file.path;
    if (this.toggle != null) {
      const collapsed = this.ctx.isCollapsed();
      this.toggle.setAttribute('aria-label', `${collapsed ? 'Expand' : 'Collapse'} ${path}`);
      this.toggle.setAttribute('aria-expanded', collapsed ? 'false' : 'true');
      this.toggle.textContent = collapsed ? '\u25B8' : '\u25BE';
    }
    this.checkbox.checked = this.ctx.isViewed();
    this.checkbox.disabled = !this.ctx.canSetViewed();
    this.element.classList.toggle('is-viewed', this.checkbox.checked);
  }
}
