// The diff page: holds what the application last pushed and draws it with
// the renderer's virtualized CodeView. Only files near the viewport exist in
// the DOM; headers, cards and the composer are light-DOM children of each
// file's <diffs-container> host, slotted into its shadow root.

import { CodeView } from '@pierre/diffs';
import type {
  CodeViewOptions, DiffLineAnnotation, FileDiffLoadedFiles, FileDiffMetadata, SelectedLineRange,
} from '@pierre/diffs';
import type { WorkerPoolManager } from '@pierre/diffs/worker';
import { post, requestAction } from './bridge';
import type { CardContext } from './cards';
import { applyCardChanges } from './cardChanges';
import { Composer } from './composer';
import {
  applyCssVariables, codeLineHeight, DEFAULT_DISPLAY, estimatedFileHeight, highlighterOptions, rendererOptions, resolvedTheme,
} from './display';
import { el } from './dom';
import { ErrorToasts } from './errorToasts';
import { type Entry, FileEntries, type Item } from './fileEntries';
import { FileHeader } from './FileHeader';
import { loadFullTexts } from './fileSides';
import { followScrolls, setPlusRule } from './gutterPlus';
import type { HighlightPrimer } from './HighlightPrimer';
import { startHighlighters } from './highlighters';
import { LineReveal } from './lineReveal';
import { OverviewView } from './overview';
import { PageCards, type SlotMeta } from './pageCards';
import { lineShown, sameReview, sameSelection, shortcutFor, toSelection } from './pageSelection';
import { traceLineDrawn, traceStep } from './trace';
import { noteNavigation } from './windowActivity';
import type {
  CommentCard, CommentMode, DiffFile, Display, FileState, Incoming, InlineQuestion,
  LineSelection, OverviewState, PreviewNote, Snapshot,
} from './types';

// Code drawn beyond the viewport's edges. The renderer's default draws a
// screen's worth of rows that nobody sees yet on every jump; a few lines keep
// ordinary scrolling seamless.
const OVERSCROLL_LINES = 4;
// Files on each side of a focused file highlighted ahead of the rest (after
// it, at least as many as fill the screen below).
const PRIME_NEIGHBOURS = 3;
// Screens of files below a focused file parsed at once: the next steps
// bring them into view.
const SCREENS_PARSED_BELOW = 1;
const EMPTY_FILE_STATE: FileState = { selectedPath: null, viewedPaths: [], savingViewedPaths: [], canSetViewed: false };

export class DiffPage {
  private readonly main: HTMLElement;
  private readonly diffRoot: HTMLElement;
  private readonly emptyState: HTMLElement;
  private readonly dock: HTMLElement;
  private readonly errors = new ErrorToasts();
  private readonly overviewView: OverviewView;
  private readonly composer: Composer;
  private readonly pool: WorkerPoolManager | undefined;
  private readonly primer: HighlightPrimer | undefined;
  private readonly view: CodeView<SlotMeta>;
  private readonly lines: LineReveal;

  private scopeKey: string | null = null;
  private snapshotCount = 0;
  private display: Display = DEFAULT_DISPLAY;
  private fileState: FileState = EMPTY_FILE_STATE;
  private viewed = new Set<string>();
  private saving = new Set<string>();
  private canDraft = false;
  private commentMode: CommentMode = 'none';
  private contents: Snapshot['contents'] = Object.create(null);
  private comments: CommentCard[] = [];
  private notes: PreviewNote[] = [];
  private questions: InlineQuestion[] = [];

  // The CodeView keeps its record of an item id (a path) while the version
  // it is given stays the same, whatever the item now holds. Versions count
  // up across snapshots, so a file shown again after a commit range or
  // another variant is drawn from the new snapshot's patch, never from the
  // record of the one before.
  private itemVersion = 0;
  private readonly files: FileEntries;
  private readonly pathOf = new WeakMap<FileDiffMetadata, string>();
  private readonly headers = new Map<string, FileHeader>();
  private readonly cards = new PageCards();
  // Files the reviewer expanded or collapsed by hand, overriding the rule
  // that viewed files are collapsed, until the viewed mark changes.
  private readonly manualCollapse = new Map<string, boolean>();
  private readonly pendingViewed = new Map<string, boolean>();
  private selection: LineSelection | null = null;
  private postedSelection: LineSelection | null = null;
  private selectionTimer: number | undefined;
  private focusSequence = -1;
  private overviewShown = false;
  // The highlighter options last handed to the workers.
  private highlightOptions = '';
  private themeQuery = window.matchMedia('(prefers-color-scheme: dark)');

  constructor(main: HTMLElement) {
    this.main = main;
    this.diffRoot = el('div', { class: 'diff-scroll', id: 'diff' });
    this.emptyState = el('div', { class: 'empty-state' }, 'Loading the review…');
    this.dock = el('div', { class: 'composer-dock', hidden: true });
    this.overviewView = new OverviewView(() => this.scopeKey);
    this.overviewView.element.hidden = true;
    main.replaceChildren(this.emptyState, this.diffRoot, this.overviewView.element, this.dock, this.errors.element);
    this.syncSurfaces();

    this.composer = new Composer({
      scopeKey: () => this.scopeKey,
      allows: (s) => this.allowsLineActions(s),
      closed: () => this.placeComposer(),
      showLines: (s, then) => {
        this.selection = s;
        this.placeComposer();
        if (!this.dock.hidden || !this.revealFile(s.path)) then();
        else this.lines.show(s, then, 'nearest');
      },
    });
    // A "+" that opened a composer whose every action is refused would only
    // mislead: lines no action may be written on take none.
    setPlusRule((path, side) => this.allowsLineActions({ path, side, startLine: 1, endLine: 1 }));

    const highlighters = startHighlighters(this.display);
    this.pool = highlighters?.pool;
    this.primer = highlighters?.primer;

    this.view = new CodeView<SlotMeta>(this.options(this.display), this.pool);
    this.view.setup(this.diffRoot);
    followScrolls(this.diffRoot);
    this.files = new FileEntries({
      view: this.view,
      primer: this.primer,
      pathOf: this.pathOf,
      nextVersion: () => this.nextVersion(),
      collapsedFor: (file) => this.collapsedFor(file),
      refreshAnnotations: () => this.refreshAnnotations(false),
      completed: (path) => {
        this.refreshAnnotations(false);
        this.syncItems();
        if (this.composer.selection?.path === path) this.placeComposer();
      },
    });
    this.lines = new LineReveal(this.view, {
      fileDiffOf: (path) => this.entries.get(path)?.fileDiff,
      covered: () => this.overviewShown,
    });
    this.applyDisplay(this.display);
    this.themeQuery.addEventListener('change', () => this.applyDisplay(this.display));
    document.addEventListener('keydown', (event) => this.onKeyDown(event));
  }

  private get entries(): Map<string, Entry> {
    return this.files.entries;
  }

  private get order(): string[] {
    return this.files.order;
  }

  // The diff's scroller keeps its size whatever else the page shows (the
  // empty state lies over it): a scroller resized under the first render has
  // the renderer draw and measure everything again.
  private syncSurfaces(): void {
    this.diffRoot.hidden = this.overviewShown;
  }

  currentScopeKey(): string | null {
    return this.scopeKey;
  }

  // The renderer's callbacks are typed for files and diffs alike; this page
  // shows diffs only.
  private options(display: Display): CodeViewOptions<SlotMeta, undefined> {
    return { ...this.baseOptions(), ...rendererOptions(display) } as unknown as CodeViewOptions<SlotMeta, undefined>;
  }

  private baseOptions() {
    return {
      hunkSeparators: 'line-info' as const,
      stickyHeaders: true,
      enableLineSelection: true,
      enableGutterUtility: true,
      lineHoverHighlight: 'number' as const,
      // Switching pointer events off while scrolling restyles every drawn
      // line twice per scroll, which costs more than the hover it saves.
      pointerEventsOnScroll: true,
      loadDiffFiles: (fileDiff: FileDiffMetadata) => this.loadFiles(fileDiff),
      renderCustomHeader: (fileDiff: FileDiffMetadata) => this.headerFor(fileDiff),
      renderAnnotation: (annotation: DiffLineAnnotation<SlotMeta>) => this.cards.render(annotation),
      onGutterUtilityClick: (range: SelectedLineRange, ctx?: { item?: { id: string } }) => this.onGutterPlus(range, ctx),
      onSelectedLinesChange: (selection: { id: string; range: SelectedLineRange } | null) => this.onSelectionChange(selection),
    };
  }

  // ---- messages -------------------------------------------------------

  handle(message: Incoming): void {
    if (message.type === 'snapshot') { this.applySnapshot(message.snapshot); return; }
    if (message.type === 'display') { this.applyDisplay(message.display); return; }
    // Everything else belongs to one review; a message about another one is
    // stale and must not touch this page.
    if (this.scopeKey == null || message.scopeKey !== this.scopeKey) return;
    switch (message.type) {
      case 'notes': this.notes = message.notes; this.refreshAnnotations(); break;
      case 'reviewComments': this.comments = message.comments; this.refreshAnnotations(); break;
      case 'reviewCommentChanges': this.comments = applyCardChanges(this.comments, message.keys, message.comments); this.refreshAnnotations(); break;
      case 'questions': this.questions = message.questions; this.refreshAnnotations(); break;
      case 'fileState': this.applyFileState(message.state); break;
      case 'focusFile': this.focusFile(message.path); break;
      case 'focusLines': this.focusLines(message.selection, message.sequence); break;
      case 'overview': this.applyOverview(message.overview); break;
      case 'openComposer': this.openComposer(message.selection, message.body); break;
      case 'composerSaved': this.composer.closeIfOn(message.selection); break;
      default: break;
    }
  }

  private applySnapshot(s: Snapshot): void {
    const previousScope = this.scopeKey;
    const sameScope = s.scopeKey === previousScope;
    this.scopeKey = s.scopeKey;
    this.snapshotCount += 1;
    this.main.dataset.scopeKey = s.scopeKey;
    this.contents = s.contents;
    this.canDraft = s.canDraft;
    this.commentMode = s.commentMode;
    this.comments = s.comments;
    this.notes = s.notes;
    this.questions = s.questions;
    if (!sameScope) {
      this.manualCollapse.clear();
      this.pendingViewed.clear();
      this.cards.clear();
      // Another review or another view of it (whitespace hidden or shown,
      // a commit range): the application cleared its selection, so the lines
      // the renderer still shows selected, and their "+", would act on
      // nothing. The composer keeps the reviewer's text in another view.
      window.clearTimeout(this.selectionTimer);
      this.selection = null;
      this.postedSelection = null;
      this.focusSequence = -1;
      this.lines.clear();
      if (!sameReview(previousScope, s.scopeKey)) this.composer.close();
    }
    this.headers.clear();
    this.files.build(s.files, s.patch, `s${this.snapshotCount}`, s.display);
    this.fileState = s.fileState;
    this.viewed = new Set(s.fileState.viewedPaths);
    this.saving = new Set(s.fileState.savingViewedPaths);
    this.applyDisplay(s.display);
    this.refreshAnnotations(false);
    this.syncItems();
    this.files.scheduleMaterialize(true);
    this.emptyState.hidden = this.files.pendingFiles.length > 0;
    this.emptyState.textContent = 'This pull request changes no files.';
    this.syncSurfaces();
    if (this.selection != null && this.entries.has(this.selection.path)) {
      this.files.completeEntry(this.selection.path);
      this.lines.select(this.selection);
    }
    // The composer kept from another view goes on its lines where this one draws them, else to the dock.
    const kept = sameScope ? null : this.composer.selection;
    if (kept != null && !(this.ensureFile(kept.path) && this.files.completeEntry(kept.path))) this.placeComposer();
    this.composer.refresh();
    if (this.snapshotCount === 1) traceLineDrawn();
  }

  // Makes sure a file is in the list before the page scrolls to it.
  private ensureFile(path: string): boolean {
    if (!this.entries.has(path)) {
      const index = this.files.pendingFiles.findIndex((f, i) => i >= this.files.pendingIndex && f.path === path);
      if (index < 0) return false;
      const before = this.order.length;
      this.files.materialize(index - this.files.pendingIndex + 1);
      this.files.appendMaterialized(before);
      this.files.scheduleMaterialize();
    }
    return this.entries.has(path);
  }

  private collapsedFor(file: DiffFile): boolean {
    if (file.binary || file.tooLarge) return true;
    return this.manualCollapse.get(file.path) ?? this.viewed.has(file.path);
  }

  private nextVersion(): number {
    this.itemVersion += 1;
    return this.itemVersion;
  }

  // Pushes the current item list into the CodeView; items whose version
  // changed are re-rendered, the rest keep their DOM.
  private syncItems(): void {
    const items: Item[] = [];
    for (const path of this.order) {
      const entry = this.entries.get(path)!;
      const collapsed = this.collapsedFor(entry.file);
      if (entry.item.collapsed !== collapsed) {
        entry.item = { ...entry.item, collapsed, version: this.nextVersion() };
      }
      items.push(entry.item);
    }
    this.view.setItems(items);
    for (const header of this.headers.values()) header.refresh();
  }

  applyDisplay(display: Display): void {
    this.display = display;
    const theme = resolvedTheme(display);
    this.main.dataset.layout = display.diffStyle;
    this.main.dataset.theme = theme;
    document.documentElement.dataset.theme = theme;
    document.documentElement.style.colorScheme = theme;
    applyCssVariables(document.documentElement, display.settings);
    this.view.config.overscrollSize = OVERSCROLL_LINES * codeLineHeight(display.settings);
    this.view.setOptions(this.options(display));
    const highlighter = highlighterOptions(display);
    const highlight = `${highlighter.theme}:${highlighter.lineDiffType}`;
    const highlightChanged = highlight !== this.highlightOptions;
    this.highlightOptions = highlight;
    void this.pool?.setRenderOptions(highlighter)
      .then(() => {
        if (!highlightChanged || highlight !== this.highlightOptions) return;
        this.primer?.reset();
        this.primer?.add(this.order.map((path) => this.entries.get(path)!.fileDiff));
      })
      .catch((error: unknown) => console.warn(error));
    this.cards.refreshComments();
  }

  // The application sends the file state with every change of the selected
  // file, which the page does not draw: only a change of a viewed mark, of
  // a mark being saved or of the right to set them touches the items and
  // headers, which on a large review is most of the work of a "next file".
  private applyFileState(state: FileState): void {
    const before = this.viewed;
    const savingBefore = this.saving;
    const canSetBefore = this.fileState.canSetViewed;
    this.fileState = state;
    this.viewed = new Set(state.viewedPaths);
    this.saving = new Set(state.savingViewedPaths);
    let changed = canSetBefore !== state.canSetViewed || savingBefore.size !== this.saving.size;
    for (const path of this.saving) changed ||= !savingBefore.has(path);
    for (const path of new Set([...before, ...this.viewed])) {
      if (before.has(path) !== this.viewed.has(path)) {
        this.manualCollapse.delete(path);
        this.pendingViewed.delete(path);
        changed = true;
      }
    }
    if (changed) this.syncItems();
  }

  private applyOverview(state: OverviewState): void {
    this.overviewView.render(state);
    const visible = state.visible;
    this.overviewView.element.hidden = !visible;
    this.overviewShown = visible;
    this.syncSurfaces();
    this.main.classList.toggle('showing-overview', visible);
    if (!visible) {
      this.view.render(true);
      this.lines.apply();
    }
  }

  // ---- files, headers and viewed marks ----------------------------------

  private headerFor(fileDiff: FileDiffMetadata): HTMLElement | undefined {
    const path = this.pathOf.get(fileDiff) ?? fileDiff.name;
    const entry = this.entries.get(path);
    if (entry == null) return undefined;
    let header = this.headers.get(path);
    if (header == null) {
      header = new FileHeader(entry.file, {
        isCollapsed: () => this.collapsedFor(entry.file),
        isViewed: () => this.pendingViewed.get(path) ?? this.viewed.has(path),
        canSetViewed: () => this.fileState.canSetViewed && !this.saving.has(path) && !this.pendingViewed.has(path),
        toggleCollapsed: () => this.toggleCollapsed(path),
        setViewed: (viewed) => void this.setViewed(path, viewed),
        navigate: () => this.navigateTo(path),
      });
      this.headers.set(path, header);
    }
    header.refresh();
    return header.element;
  }

  private toggleCollapsed(path: string): void {
    const entry = this.entries.get(path);
    if (entry == null || entry.file.binary || entry.file.tooLarge) return;
    this.manualCollapse.set(path, !this.collapsedFor(entry.file));
    this.syncItems();
  }

  private async setViewed(path: string, viewed: boolean): Promise<void> {
    const scopeKey = this.scopeKey;
    if (scopeKey == null || !this.fileState.canSetViewed) return;
    this.pendingViewed.set(path, viewed);
    this.headers.get(path)?.refresh();
    const reply = await requestAction({ type: 'setViewed', scopeKey, path, viewed });
    if (scopeKey !== this.scopeKey) return;
    this.pendingViewed.delete(path);
    if (reply.error != null) this.showError(reply.error);
    this.syncItems();
  }

  private navigateTo(path: string): void {
    if (this.scopeKey == null) return;
    post({ type: 'navigateFile', scopeKey: this.scopeKey, path });
  }

  private focusFile(path: string): void {
    noteNavigation();
    if (!this.ensureFile(path)) return;
    traceStep(path, this.diffRoot);
    const below = this.ensureBelow(path);
    this.view.scrollTo({ type: 'item', id: path, align: 'start', behavior: 'instant' });
    this.primeAround(path, below);
  }

  // Parses the files that fill the screens below a file moved to, while the
  // rest waits for the steps to stop: the file goes to the top of the view
  // with the files after it beneath, and the next steps find those parsed
  // and highlighted. Answers how many files follow it within those screens.
  private ensureBelow(path: string): number {
    const at = this.order.indexOf(path);
    if (at < 0) return 0;
    const wanted = Math.max(window.innerHeight, 600) * SCREENS_PARSED_BELOW;
    const before = this.order.length;
    let height = 0;
    let count = 0;
    for (let index = at + 1; height < wanted; index += 1) {
      if (index >= this.order.length && this.files.materialize(1).length === 0) break;
      const { item } = this.entries.get(this.order[index])!;
      height += estimatedFileHeight(item.fileDiff, item.collapsed === true, this.display);
      count += 1;
    }
    this.files.appendMaterialized(before);
    return count;
  }

  // The files next to one the reviewer went to are the likeliest next stops
  // (next and previous file keys, scrolling on): the `below` files after it,
  // nearest first, then its neighbours before it.
  private primeAround(path: string, below: number): void {
    if (this.primer == null) return;
    const at = this.order.indexOf(path);
    if (at < 0) return;
    const near: FileDiffMetadata[] = [];
    const indices = [];
    for (let step = 1; step <= Math.max(below, PRIME_NEIGHBOURS); step += 1) indices.push(at + step);
    for (let step = 1; step <= PRIME_NEIGHBOURS; step += 1) indices.push(at - step);
    for (const index of indices) {
      const entry = index >= 0 && index < this.order.length ? this.entries.get(this.order[index]) : undefined;
      if (entry != null) near.push(entry.fileDiff);
    }
    this.primer.preferFirst(near);
  }

  private focusLines(selection: LineSelection, sequence: number): void {
    if (sequence === this.focusSequence) return;
    this.focusSequence = sequence;
    noteNavigation();
    if (!this.revealFile(selection.path)) return;
    this.selection = selection;
    this.postedSelection = selection;
    this.lines.show(selection, null);
  }

  // Brings a file's lines into the page for lines to be shown on them: its
  // diff parsed whole at once, ahead of the background's order, and
  // expanded, even when viewed. False when the file has no lines to show
  // (not in the diff, binary or too large).
  private revealFile(path: string): boolean {
    this.ensureFile(path);
    const entry = this.entries.get(path);
    if (entry == null || entry.file.binary || entry.file.tooLarge) return false;
    let changed = this.files.completeEntry(path);
    if (this.collapsedFor(entry.file)) {
      this.manualCollapse.set(path, false);
      this.syncItems();
      changed = true;
    }
    // The renderer takes in an item handed to it at its next render, and
    // places lines by its layout of the file until then: a line past the
    // head it laid out, or in a file it laid out collapsed, has no place
    // before. Laid out now, the lines are found at once when it can.
    if (changed) this.view.render(true);
    return true;
  }

  private loadFiles(fileDiff: FileDiffMetadata): Promise<FileDiffLoadedFiles> {
    const path = this.pathOf.get(fileDiff) ?? fileDiff.name;
    return loadFullTexts(fileDiff, path, this.contents[path], this.scopeKey, (message) => this.showError(message));
  }

  // ---- selection, composer and cards ----------------------------------

  private allowsLineActions(s: LineSelection): boolean {
    if (!this.canDraft) return false;
    if (this.commentMode === 'none') return false;
    if (this.commentMode === 'new-side' && s.side !== 'RIGHT') return false;
    const entry = this.entries.get(s.path);
    return entry != null && !entry.file.binary && !entry.file.tooLarge;
  }

  private onSelectionChange(selection: { id: string; range: SelectedLineRange } | null): void {
    if (this.lines.programmatic) return;
    this.lines.drop();
    const next = selection == null || !this.entries.has(selection.id) ? null : toSelection(selection.id, selection.range);
    this.selection = next;
    window.clearTimeout(this.selectionTimer);
    // A drag reports every step; the application hears the settled range.
    this.selectionTimer = window.setTimeout(() => this.postSelection(), 30);
  }

  private postSelection(): void {
    if (this.scopeKey == null || sameSelection(this.selection, this.postedSelection)) return;
    this.postedSelection = this.selection;
    post({ type: 'selectionChanged', scopeKey: this.scopeKey, selection: this.selection });
  }

  private onGutterPlus(range: SelectedLineRange, ctx?: { item?: { id: string } }): void {
    const id = ctx?.item?.id ?? this.view.getSelectedLines()?.id;
    if (id == null || !this.entries.has(id)) return;
    const selection = toSelection(id, range);
    if (this.composer.keepsLines(selection)) return;
    this.openComposer(selection, null);
    this.postSelection();
  }

  private openComposer(selection: LineSelection, body: string | null): void {
    if (!this.revealFile(selection.path)) return;
    this.composer.open(selection, body);
    this.placeComposer();
    this.selection = selection;
    this.lines.show(selection, () => this.composer.focus());
  }

  // The composer sits beneath the selected lines when they are drawn, and in
  // a dock at the foot of the page when they are not.
  private placeComposer(): void {
    const s = this.composer.selection;
    const entry = s != null ? this.entries.get(s.path) : undefined;
    const inline = s != null && entry != null && lineShown(entry.fileDiff, s.side, s.endLine);
    if (s == null) this.composer.element.remove();
    this.dock.hidden = s == null || inline;
    if (s != null && !inline) this.dock.replaceChildren(this.composer.element);
    this.refreshAnnotations();
  }

  private cardContext(): CardContext {
    return {
      scopeKey: () => this.scopeKey,
      canEdit: (card) => this.allowsLineActions(card.selection),
      minimized: () => this.display.settings.minimizeComments,
      showError: (message) => this.showError(message),
    };
  }

  // Recomputes which cards sit on which lines. Files whose set of cards
  // changed get new annotations; cards already shown update in place.
  private refreshAnnotations(sync = true): void {
    const s = this.composer.selection;
    const layout = this.cards.layout(this.order, {
      comments: this.comments,
      questions: this.questions,
      notes: this.notes,
      composer: s == null ? null : {
        key: `composer:${this.snapshotCount}:${s.path}:${s.side}:${s.startLine}:${s.endLine}`,
        selection: s,
        element: this.composer.element,
      },
      fileDiffOf: (path) => this.entries.get(path)?.fileDiff,
      undrawnLeftOut: this.commentMode === 'new-side',
      context: this.cardContext(),
    });
    let changed = false;
    for (const [path, slots] of layout) {
      const entry = this.entries.get(path)!;
      if (slots.signature !== entry.annotationSig) {
        entry.annotationSig = slots.signature;
        entry.item = { ...entry.item, annotations: slots.annotations, version: this.nextVersion() };
        changed = true;
      }
    }
    if (changed && sync) this.syncItems();
    this.composer.refresh();
  }

  // ---- keyboard and errors ------------------------------------------------

  private onKeyDown(event: KeyboardEvent): void {
    const action = shortcutFor(event);
    if (action == null || this.scopeKey == null) return;
    event.preventDefault();
    // Holding V would flip the mark back and forth; only the first press counts.
    if (action === 'toggleViewed' && event.repeat) return;
    post({ type: 'reviewShortcut', scopeKey: this.scopeKey, action });
  }

  showError(message: string): void {
    this.errors.show(message);
  }
}
