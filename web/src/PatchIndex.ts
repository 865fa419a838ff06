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

export class PatchIndex {
  private readonly sections = new Map<string, string>();

  constructor(patch: string, files: DiffFile[], private readonly cachePrefix: string) {
    const known = new Set<string>();
    for (const f of files) {
      known.add(f.path);
      if (f.oldPath != null) known.add(f.oldPath);
    }
    const starts: number[] = [];
    if (patch.startsWith('diff --git ')) starts.push(0);
    for (let i = patch.indexOf('\ndiff --git '); i >= 0; i = patch.indexOf('\ndiff --git ', i + 1)) starts.push(i + 1);
    for (let k = 0; k < starts.length; k += 1) {
      const section = patch.slice(starts[k], k + 1 < starts.length ? starts[k + 1] : patch.length);
      let path = sectionPath(section, known);
      if (path == null) {
        try {
          path = processFile(section)?.name ?? null;
        } catch {
          path = null;
        }
      }
      if (path != null && !this.sections.has(path)) this.sections.set(path, section);
    }
  }

  // Parses the file's section; undefined when the diff has none for it.
  parse(file: DiffFile, index: number): FileDiffMetadata | undefined {
    const section = this.sections.get(file.path) ?? (file.oldPath != null ? this.sections.get(file.oldPath) : undefined);
    if (section == null) return undefined;
    try {
      return processFile(section, { cacheKey: `${this.cachePrefix}:${index}` });
    } catch (error) {
      console.warn(`could not parse the diff of ${file.path}`, error);
      return undefined;
    }
  }
}
