// Splits the review's unified diff into per-file sections without parsing
// them, so the page can parse the files it shows first and the rest later.

import { processFile } from '@pierre/diffs';
import type { FileDiffMetadata } from '@pierre/diffs';
import type { DiffFile } from './types';

function stripGitPrefix(value: string, prefix: string): string | null {
  if (!value.startsWith(prefix)) return null;
  const rest = value.slice(prefix.length);
  const tab = rest.indexOf('\t');
  return tab >= 0 ? rest.slice(0, tab) : rest;
}

// The path a section's header names for its new side (or, for a deletion,
// its old side); null when only a full parse can tell.
function sectionPath(section: string, known: Set<string>): string | null {
  let oldSide: string | null = null;
  let start = 0;
  for (let n = 0; n < 12 && start < section.length; n += 1) {
    let end = section.indexOf('\n', start);
    if (end < 0) end = section.length;
    const line = section.slice(start, end);
    start = end + 1;
    if (n === 0) continue;
    if (line.startsWith('@@') || line.startsWith('Binary files')) break;
    const plus = stripGitPrefix(line, '+++ b/');
    if (plus != null) return plus;
    const minus = stripGitPrefix(line, '--- a/');
    if (minus != null) oldSide = minus;
    for (const prefix of ['rename to ', 'copy to ']) {
      if (line.startsWith(prefix)) return line.slice(prefix.length);
    }
  }
  const first = section.slice(0, section.indexOf('\n') < 0 ? section.length : section.indexOf('\n'));
  for (let i = first.indexOf(' b/'); i >= 0; i = first.indexOf(' b/', i + 1)) {
    const candidate = first.slice(i + 3);
    if (known.has(candidate)) return candidate;
  }
  return oldSide;
}

const HUNK_HEADER = /^@@ -(\d+)(?:,\d+)? \+(\d+)(?:,\d+)? @@(.*)$/;

// The head of a section: its header and its first `maxLines` diff lines, the
// hunk they end in cut short with its header's counts made to agree. Null
// when the section is no longer than that, or when its hunks cannot be read.
export function sectionHead(section: string, maxLines: number): string | null {
  const firstHunk = section.startsWith('@@') ? 0 : section.indexOf('\n@@') + 1;
  if (firstHunk === 0 && !section.startsWith('@@')) return null;
  const out: string[] = [section.slice(0, firstHunk)];
  let hunk: { oldStart: string; newStart: string; rest: string; lines: string[]; oldCount: number; newCount: number } | null = null;
  let kept = 0;
  let start = firstHunk;
  while (start < section.length) {
    let end = section.indexOf('\n', start);
    if (end < 0) end = section.length;
    const line = section.slice(start, end);
    start = end + 1;
    if (line.startsWith('@@')) {
      if (hunk != null) out.push(`@@ -${hunk.oldStart},${hunk.oldCount} +${hunk.newStart},${hunk.newCount} @@${hunk.rest}\n`, ...hunk.lines);
      const match = HUNK_HEADER.exec(line);
      if (match == null) return null;
      hunk = { oldStart: match[1], newStart: match[2], rest: match[3], lines: [], oldCount: 0, newCount: 0 };
      continue;
    }
    if (hunk == null) return null;
    if (kept >= maxLines && line.charAt(0) !== '\\') {
      out.push(`@@ -${hunk.oldStart},${hunk.oldCount} +${hunk.newStart},${hunk.newCount} @@${hunk.rest}\n`, ...hunk.lines);
      return out.join('');
    }
    const kind = line.charAt(0);
    if (kind === '-' || kind === ' ' || kind === '') hunk.oldCount += 1;
    if (kind === '+' || kind === ' ' || kind === '') hunk.newCount += 1;
    if (kind !== '\\') kept += 1;
    hunk.lines.push(`${line}\n`);
  }
  return null;
}

// Sections are found on demand: the files list follows the patch's order, so
// the files a first screen shows are found after reading only the head of a
// patch that may run to megabytes.
// A file's diff with no lines: binary, too large, or not parsed.
export function emptyDiff(file: DiffFile): FileDiffMetadata {
  return {
    name: file.path,
    ...(file.oldPath != null ? { prevName: file.oldPath } : {}),
    type: 'change', hunks: [], splitLineCount: 0, unifiedLineCount: 0, isPartial: true,
    deletionLines: [], additionLines: [], deletionCharacterCount: 0, additionCharacterCount: 0,
  };
}

export class PatchIndex {
  private readonly sections = new Map<string, string>();
  private readonly known = new Set<string>();
  // Where the next unread section starts; -1 once the whole patch is read.
  private cursor: number;

  constructor(private readonly patch: string, files: DiffFile[], private readonly cachePrefix: string) {
    for (const f of files) {
      this.known.add(f.path);
      if (f.oldPath != null) this.known.add(f.oldPath);
    }
    if (patch.startsWith('diff --git ')) this.cursor = 0;
    else {
      const first = patch.indexOf('\ndiff --git ');
      this.cursor = first < 0 ? -1 : first + 1;
    }
  }

  // Reads one more section; false when the patch has no more.
  private readNext(): boolean {
    if (this.cursor < 0) return false;
    const start = this.cursor;
    const next = this.patch.indexOf('\ndiff --git ', start);
    this.cursor = next < 0 ? -1 : next + 1;
    const section = this.patch.slice(start, next < 0 ? this.patch.length : next + 1);
    let path = sectionPath(section, this.known);
    if (path == null) {
      try {
        path = processFile(section)?.name ?? null;
      } catch {
        path = null;
      }
    }
    // The first section naming a path is the one shown.
    if (path != null && !this.sections.has(path)) this.sections.set(path, section);
    return true;
  }

  private sectionFor(file: DiffFile): string | undefined {
    for (;;) {
      const section = this.sections.get(file.path);
      if (section != null) return section;
      if (!this.readNext()) break;
    }
    // Only once the whole patch is read is it certain no section carries the
    // file's own path, so the old path may stand in.
    return file.oldPath != null ? this.sections.get(file.oldPath) : undefined;
  }

  // Parses the file's section, or only its first `maxLines` lines when it
  // is longer (`whole` tells which); undefined when the diff has none for it.
  parse(file: DiffFile, index: number, maxLines = Infinity): { diff: FileDiffMetadata; whole: boolean } | undefined {
    const section = this.sectionFor(file);
    if (section == null) return undefined;
    // A short section parses quickly whatever its line count; only a long
    // one is worth cutting.
    const head = maxLines === Infinity || section.length < maxLines * 40 ? null : sectionHead(section, maxLines);
    try {
      const headDiff = head != null ? processFile(head, { cacheKey: `${this.cachePrefix}:${index}:head` }) : undefined;
      if (headDiff != null) return { diff: headDiff, whole: false };
      const diff = processFile(section, { cacheKey: `${this.cachePrefix}:${index}` });
      return diff == null ? undefined : { diff, whole: true };
    } catch (error) {
      console.warn(`could not parse the diff of ${file.path}`, error);
      return undefined;
    }
  }
}
