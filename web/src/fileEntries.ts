// The page's files as the renderer's items: the files the first screen
// shows are parsed at once, the rest in slices between frames and appended
// to the view, so a huge review paints at once.

import type { CodeView, CodeViewDiffItem, FileDiffMetadata } from '@pierre/diffs';
import { estimatedFileHeight } from './display';
import type { HighlightPrimer } from './HighlightPrimer';
import { IdleSlices } from './idleSlices';
import type { SlotMeta } from './pageCards';
import { emptyDiff, PatchIndex } from './PatchIndex';
import type { DiffFile, Display } from './types';

// At most this many files are parsed before the first paint; fewer when
// their estimated heights already fill the window.
const FIRST_SCREEN_FILES = 24;
// Diff lines of one file parsed before the first paint; a longer file shows
// its head at once and is parsed whole once the page falls idle.
const FIRST_SCREEN_LINES = 400;
// How long one slice of background parsing may hold the main thread.
const MATERIALIZE_SLICE_MS = 12;

export type Item = CodeViewDiffItem<SlotMeta>;

export interface Entry {
  file: DiffFile;
  // The file's place in the snapshot, which keys its highlight cache.
  index: number;
  fileDiff: FileDiffMetadata;
  // False while only the head of a long diff is parsed.
  whole: boolean;
  item: Item;
  annotationSig: string;
}

export interface FileEntriesContext {
  readonly view: CodeView<SlotMeta>;
  readonly primer: HighlightPrimer | undefined;
  readonly pathOf: WeakMap<FileDiffMetadata, string>;
  nextVersion(): number;
  collapsedFor(file: DiffFile): boolean;
  // Brings the cards up to date with the files parsed so far.
  refreshAnnotations(): void;
  // A file's diff, shown by its head, is now parsed whole.
  completed(path: string): void;
}

export class FileEntries {
  entries = new Map<string, Entry>();
  order: string[] = [];
  // Files of the snapshot not yet parsed and handed to the CodeView.
  pendingFiles: DiffFile[] = [];
  pendingIndex = 0;
  // Files shown by the head of their diff, to be parsed whole.
  private unparsed: string[] = [];
  private patchIndex: PatchIndex | null = null;
  private readonly slices = new IdleSlices(() => this.materializeSlice());

  constructor(private readonly page: FileEntriesContext) {}

  // Parses only the files that the first screen shows; the rest are parsed
  // and appended in slices between frames, so a huge review paints at once.
  build(files: DiffFile[], patch: string, key: string, display: Display): void {
    this.slices.cancel();
    this.page.primer?.reset();
    this.patchIndex = new PatchIndex(patch, files, key);
    this.entries = new Map();
    this.order = [];
    const seen = new Set<string>();
    this.pendingFiles = files.filter((f) => !seen.has(f.path) && (seen.add(f.path), true));
    this.pendingIndex = 0;
    this.unparsed = [];
    this.materializeFirstScreen(display);
  }

  // Parses files until their estimated heights fill the window (and a
  // screen's worth below it), so the first paint waits on no file it does
  // not show.
  private materializeFirstScreen(display: Display): void {
    const wanted = Math.max(window.innerHeight, 600) * 2;
    let height = 0;
    while (height < wanted && this.order.length < FIRST_SCREEN_FILES) {
      const [item] = this.materialize(1, Infinity, FIRST_SCREEN_LINES);
      if (item == null) break;
      height += estimatedFileHeight(item.fileDiff, item.collapsed === true, display);
    }
  }

  materialize(count: number, deadline = Infinity, maxLines = Infinity): Item[] {
    const added: Item[] = [];
    while (this.pendingIndex < this.pendingFiles.length && added.length < count && performance.now() < deadline) {
      const index = this.pendingIndex;
      const file = this.pendingFiles[index];
      this.pendingIndex += 1;
      const parsed = file.binary || file.tooLarge ? undefined : this.patchIndex?.parse(file, index, maxLines);
      const fileDiff = parsed?.diff ?? emptyDiff(file);
      const whole = parsed?.whole ?? true;
      this.page.pathOf.set(fileDiff, file.path);
      const item: Item = { id: file.path, type: 'diff', fileDiff, annotations: [], version: this.page.nextVersion(), collapsed: this.page.collapsedFor(file) };
      this.entries.set(file.path, { file, index, fileDiff, whole, item, annotationSig: '' });
      if (!whole) this.unparsed.push(file.path);
      this.order.push(file.path);
      added.push(item);
      this.page.primer?.add([fileDiff]);
    }
    return added;
  }

  // Replaces the head of a long file's diff with the whole of it; false
  // when the file was parsed whole already.
  completeEntry(path: string): boolean {
    const entry = this.entries.get(path);
    if (entry == null || entry.whole) return false;
    entry.whole = true;
    this.unparsed = this.unparsed.filter((p) => p !== path);
    const parsed = this.patchIndex?.parse(entry.file, entry.index);
    if (parsed == null) return false;
    entry.fileDiff = parsed.diff;
    this.page.pathOf.set(parsed.diff, path);
    this.page.primer?.add([parsed.diff]);
    entry.item = { ...entry.item, fileDiff: parsed.diff, version: this.page.nextVersion() };
    this.page.completed(path);
    return true;
  }

  // Background parsing goes on in slices until every file is parsed whole.
  scheduleMaterialize(afterFrame = false): void {
    if (this.pendingIndex >= this.pendingFiles.length && this.unparsed.length === 0) {
      this.slices.cancel();
      return;
    }
    this.slices.schedule(afterFrame);
  }

  private materializeSlice(): void {
    // A long file shown by its head is parsed whole first, in a slice of its
    // own.
    if (this.unparsed.length > 0) {
      this.completeEntry(this.unparsed[0]);
      this.scheduleMaterialize();
      return;
    }
    const before = this.order.length;
    this.materialize(Infinity, performance.now() + MATERIALIZE_SLICE_MS);
    this.appendMaterialized(before);
    this.scheduleMaterialize();
  }

  // Hands files materialized since `from` to the CodeView, with their cards.
  appendMaterialized(from: number): void {
    if (this.order.length === from) return;
    this.page.refreshAnnotations();
    this.page.view.addItems(this.order.slice(from).map((path) => this.entries.get(path)!.item));
  }
}
