// The agent-written overview of the pull request: summary, sections with
// code references, and a suggested reading order. Every reference posts
// "openCodeRef"; the application decides where it leads.

import { post } from './bridge';
import { button, el, richText } from './dom';
import type { OverviewState } from './types';

interface CodeRef {
  path: string;
  startLine?: number;
  endLine?: number;
}

function isObj(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function line(v: unknown): number | undefined {
  return typeof v === 'number' && Number.isInteger(v) && v >= 1 ? v : undefined;
}

function codeRef(v: unknown): CodeRef | null {
  if (!isObj(v) || typeof v.path !== 'string' || v.path === '' || v.path.length > 4095) return null;
  const ref: CodeRef = { path: v.path };
  const start = line(v.startLine);
  const end = line(v.endLine);
  if (start !== undefined) ref.startLine = start;
  if (end !== undefined && (start === undefined || end >= start)) ref.endLine = end;
  return ref;
}

function refLabel(ref: CodeRef): string {
  if (ref.startLine === undefined && ref.endLine === undefined) return ref.path;
  if (ref.startLine !== undefined && ref.endLine !== undefined && ref.endLine !== ref.startLine) {
    return `${ref.path}:${ref.startLine}\u2013${ref.endLine}`;
  }
  return `${ref.path}:${ref.startLine ?? ref.endLine}`;
}

export class OverviewView {
  readonly element: HTMLElement;

  constructor(private readonly scopeKey: () => string | null) {
    this.element = el('section', { class: 'overview', 'aria-label': 'Overview' });
  }

  private refButton(ref: CodeRef): HTMLButtonElement {
    return button(refLabel(ref), () => {
      const scopeKey = this.scopeKey();
      if (scopeKey == null) return;
      post({ type: 'openCodeRef', scopeKey, path: ref.path,
        ...(ref.startLine !== undefined ? { startLine: ref.startLine } : {}),
        ...(ref.endLine !== undefined ? { endLine: ref.endLine } : {}) });
    }, { class: 'code-ref' });
  }

  render(state: OverviewState | null): void {
    const parts: Node[] = [el('h1', {}, 'Overview')];
    const generate = (label: string) => button(label, () => {
      const scopeKey = this.scopeKey();
      if (scopeKey != null) post({ type: 'generateOverview', scopeKey });
    }, { class: 'suggested', disabled: state?.canGenerate !== true });

    if (state == null || state.status === 'none') {
      parts.push(el('p', { class: 'dim' }, 'An agent can read this pull request and explain where the change fits, how it works and where to start reading.'),
        el('div', { class: 'overview-actions' }, generate('Generate overview')));
    }
    if (state?.status === 'generating') {
      parts.push(el('div', { class: 'overview-progress' }, el('span', { class: 'spinner' }), 'Generating overview…'));
    }
    if (state?.status === 'failed') {
      parts.push(el('div', { class: 'overview-error', 'data-error-message': true }, state.error ?? 'The overview could not be generated.'),
        el('div', { class: 'overview-actions' }, generate('Try again')));
    }
    const record = state?.record;
    if (record != null) {
      if (state?.stale) {
        parts.push(el('div', { class: 'banner warning' }, 'New commits since this overview was written.',
          state.status !== 'generating' ? generate('Regenerate') : null));
      }
      parts.push(el('div', { class: 'overview-meta dim' }, `Written by ${record.agent} · ${writtenAt(record.createdAt)}`));
      parts.push(...this.content(record.overview));
      if (state?.status === 'ready' && !state.stale) {
        parts.push(el('div', { class: 'overview-actions' }, generate('Regenerate')));
      }
    }
    this.element.replaceChildren(...parts);
  }

  private content(overview: unknown): Node[] {
    if (typeof overview === 'string') return [richText(overview, 'overview-summary')];
    if (!isObj(overview)) return [el('p', { class: 'dim' }, 'This overview has no readable content.')];
    const out: Node[] = [];
    if (typeof overview.summary === 'string') out.push(richText(overview.summary, 'overview-summary'));
    if (Array.isArray(overview.sections)) {
      for (const section of overview.sections) {
        if (!isObj(section)) continue;
        const node = el('section', { class: 'overview-section' });
        if (typeof section.title === 'string') node.append(el('h2', {}, section.title));
        if (typeof section.body === 'string') node.append(richText(section.body, 'overview-body'));
        if (Array.isArray(section.files)) {
          const refs = section.files.map(codeRef).filter((r): r is CodeRef => r != null);
          if (refs.length > 0) node.append(el('div', { class: 'code-refs' }, ...refs.map((r) => this.refButton(r))));
        }
        out.push(node);
      }
    }
    if (Array.isArray(overview.readingOrder)) {
      const list = el('ol', { class: 'reading-order' });
      for (const step of overview.readingOrder) {
        const ref = codeRef(step);
        if (ref == null || !isObj(step)) continue;
        list.append(el('li', {}, this.refButton(ref), typeof step.why === 'string' ? richText(step.why, 'why') : null));
      }
      if (list.childElementCount > 0) out.push(el('h2', {}, 'Where to start reading'), list);
    }
    return out;
  }
}

// The time an overview was written, in the reader's own time zone and
// words ("15 Dec 2026, 19:00"); a stamp that is not a date stays as sent.
export function writtenAt(stamp: string): string {
  const when = new Date(stamp);
  if (Number.isNaN(when.getTime())) {
    return stamp;
  }
  return when.toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' });
}
