// Lines the application asked the page to show: selected and scrolled to
// once the renderer can place them.

import type {
  CodeView, CodeViewRangeScrollTarget, FileDiffMetadata, SelectedLineRange, VirtualWindowSpecs,
} from '@pierre/diffs';
import { sideName } from './dom';
import type { SlotMeta } from './pageCards';
import { diffPlaces } from './pageSelection';
import type { LineSelection } from './types';

// Where the lines come to rest: centred, or, for lines the reviewer was
// just working on, moved only as far as it takes to show them.
type Align = NonNullable<CodeViewRangeScrollTarget['align']>;

export interface LineRevealContext {
  // The page's own diff of a file, when it holds the file.
  fileDiffOf(path: string): FileDiffMetadata | undefined;
  // Whether the overview covers the diff.
  covered(): boolean;
}

export class LineReveal {
  // True while the page itself selects lines, which the renderer reports
  // as though the reviewer had.
  programmatic = false;
  // Lines the renderer could not place yet, and what follows once it has
  // (the composer takes the keyboard); `refusedAt`: the renderer's window
  // when it last could not.
  private pending: {
    selection: LineSelection; then: (() => void) | null; align: Align; refusedAt: VirtualWindowSpecs | null;
  } | null = null;
  private frame: number | undefined;

  constructor(private readonly view: CodeView<SlotMeta>, private readonly ctx: LineRevealContext) {}

  // Selects and scrolls to lines the application asked for. The renderer
  // places lines by the diff it last laid out, which may lag behind the
  // page's: a file it drew highlighted keeps its old layout until the
  // workers have highlighted the new diff (the whole of a file shown by its
  // head, say), and it lays nothing out before its highlighter has loaded.
  // Until it places them the request is kept, and asked again whenever the
  // renderer has rendered anew (it then has a new window); while the
  // overview covers the diff, once the overview goes. A later request,
  // another review or the reviewer's own selection replaces it, and lines
  // the page's own diff cannot place are not asked for again.
  show(selection: LineSelection, then: (() => void) | null, align: Align = 'center'): void {
    this.drop();
    this.pending = { selection, then, align, refusedAt: null };
    this.apply();
  }

  apply(): void {
    this.frame = undefined;
    const pending = this.pending;
    if (pending == null || this.ctx.covered()) return;
    if (pending.refusedAt == null || pending.refusedAt !== this.view.getWindowSpecs()) {
      if (this.select(pending.selection, pending.align)) {
        this.pending = null;
        if (pending.then != null) requestAnimationFrame(pending.then);
        return;
      }
      const fileDiff = this.ctx.fileDiffOf(pending.selection.path);
      if (fileDiff == null || !diffPlaces(fileDiff, pending.selection)) {
        this.pending = null;
        return;
      }
      pending.refusedAt = this.view.getWindowSpecs();
    }
    this.frame = requestAnimationFrame(() => this.apply());
  }

  drop(): void {
    if (this.frame !== undefined) cancelAnimationFrame(this.frame);
    this.frame = undefined;
    this.pending = null;
  }

  // Drops any request and the lines the renderer shows selected, with the
  // "+" it pins to them: the application no longer holds that selection.
  clear(): void {
    this.drop();
    this.programmatic = true;
    try {
      this.view.setSelectedLines(null, { notify: false });
    } finally {
      this.programmatic = false;
    }
  }

  // False when the renderer could not place the lines to scroll to them.
  select(selection: LineSelection, align: Align = 'center'): boolean {
    const side = sideName(selection.side);
    const range: SelectedLineRange = { start: selection.startLine, end: selection.endLine, side, endSide: side };
    this.programmatic = true;
    try {
      this.view.setSelectedLines({ id: selection.path, range }, { notify: false });
    } finally {
      this.programmatic = false;
    }
    // The renderer refuses a scroll it cannot place before it returns.
    let placing = true;
    let refused = false;
    this.view.requestScroll({ type: 'range', id: selection.path, range, align, behavior: 'instant' }, (result) => {
      if (placing && result === 'cancelled') refused = true;
    });
    placing = false;
    return !refused;
  }
}
