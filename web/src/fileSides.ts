// The full texts the renderer is given to show the lines around a file's
// changes. It draws whatever it is given, so a side it was not given (too
// large to load, or missing) must never reach it as an empty or absent file:
// the page says why instead, and the renderer keeps the diff as it was.

import type { FileDiffLoadedFiles, FileDiffMetadata } from '@pierre/diffs';
import { requestFileContents } from './bridge';
import type { FileContents } from './types';

export type FullTexts = { old: string | null; new: string };

// `needsOld` is false only for a file moved without a change, which the
// renderer can show from its new text alone.
export function fullTexts(path: string, contents: FileContents, needsOld: boolean): FullTexts | { unavailable: string } {
  const tooLarge = [needsOld && contents.oldTooLarge === true, contents.newTooLarge === true];
  const missing = [needsOld && contents.old == null, contents.new == null];
  const sentence = (which: boolean[], what: string) => (which[0] && which[1]
    ? `Both sides of ${path} are ${what}, so the lines around its changes cannot be shown.`
    : `The ${which[0] ? 'old' : 'new'} side of ${path} is ${what}, so the lines around its changes cannot be shown.`);
  if (tooLarge[0] || tooLarge[1]) return { unavailable: sentence(tooLarge, 'too large to load') };
  if (missing[0] || missing[1]) return { unavailable: sentence(missing, 'missing') };
  return { old: contents.old ?? null, new: contents.new! };
}

// Whether the contents tell anything of the file; the snapshot may hold an
// entry for it without either side.
function tells(c: FileContents): boolean {
  return c.old != null || c.new != null || c.oldTooLarge === true || c.newTooLarge === true;
}

// The renderer's loader: the file's texts from the snapshot, else from the
// application. A failure is shown with `showError` and thrown.
export async function loadFullTexts(fileDiff: FileDiffMetadata, path: string, known: FileContents | undefined,
  scopeKey: string | null, showError: (message: string) => void): Promise<FileDiffLoadedFiles> {
  let contents = known;
  if (contents == null || !tells(contents)) {
    if (scopeKey == null) throw new Error('No review is shown.');
    const reply = await requestFileContents(scopeKey, path);
    if (reply.error != null || reply.contents == null) {
      showError(reply.error ?? 'The file could not be loaded.');
      throw new Error(reply.error ?? 'The file could not be loaded.');
    }
    contents = reply.contents;
  }
  const texts = fullTexts(path, contents, fileDiff.type !== 'rename-pure');
  if ('unavailable' in texts) {
    showError(texts.unavailable);
    throw new Error(texts.unavailable);
  }
  const newFile = { name: path, contents: texts.new };
  if (texts.old == null) return { oldFile: null, newFile };
  return { oldFile: { name: fileDiff.prevName ?? path, contents: texts.old }, newFile };
}
