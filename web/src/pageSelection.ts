// Line selections on the page: the renderer's ranges turned into the
// application's selections, and whether a diff as parsed draws a line.

import { getLineIndexForDiff } from '@pierre/diffs';
import type { FileDiffMetadata, SelectedLineRange } from '@pierre/diffs';
import type { LineSelection } from './types';

// Whether a line of one side is drawn by the diff as parsed (inside a hunk).
export function lineShown(fileDiff: FileDiffMetadata, side: 'LEFT' | 'RIGHT', line: number): boolean {
  for (const h of fileDiff.hunks) {
    const start = side === 'RIGHT' ? h.additionStart : h.deletionStart;
    const count = side === 'RIGHT' ? h.additionCount : h.deletionCount;
    if (line >= start && line < start + count) return true;
  }
  return false;
}

// Whether the renderer, given this diff, finds a place for both ends of
// the selection, as it does before it scrolls to them.
export function diffPlaces(fileDiff: FileDiffMetadata, selection: LineSelection): boolean {
  const side = selection.side === 'LEFT' ? 'deletions' : 'additions';
  return getLineIndexForDiff(fileDiff, selection.startLine, side) != null
    && getLineIndexForDiff(fileDiff, selection.endLine, side) != null;
}

export function toSelection(path: string, range: SelectedLineRange): LineSelection {
  const side = range.endSide ?? range.side ?? 'additions';
  const mixed = range.side != null && range.endSide != null && range.side !== range.endSide;
  const start = mixed ? range.end : Math.min(range.start, range.end);
  const end = mixed ? range.end : Math.max(range.start, range.end);
  return { path, startLine: start, endLine: end, side: side === 'deletions' ? 'LEFT' : 'RIGHT' };
}

export function sameSelection(a: LineSelection | null, b: LineSelection | null): boolean {
  return a === b || (a != null && b != null && a.path === b.path && a.startLine === b.startLine
    && a.endLine === b.endLine && a.side === b.side);
}

export type ShortcutAction = 'nextFile' | 'previousFile' | 'toggleViewed';

// The review shortcut a key press on the page stands for: J, K or V without
// modifiers, outside any text field.
export function shortcutFor(event: KeyboardEvent): ShortcutAction | null {
  if (event.defaultPrevented || event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return null;
  const target = event.composedPath()[0];
  if (target instanceof HTMLElement && (target.isContentEditable || target.closest('input, textarea, select') != null)) return null;
  const key = event.key.toLowerCase();
  return key === 'j' ? 'nextFile' : key === 'k' ? 'previousFile' : key === 'v' ? 'toggleViewed' : null;
}

// A view of the review with whitespace changes hidden, or of a commit range,
// has the review's key followed by a part of its own.
export function sameReview(a: string | null, b: string): boolean {
  const review = (key: string) => key.replace(/:(?:range|whitespace):[^:]*$/, '');
  return a != null && review(a) === review(b);
}
