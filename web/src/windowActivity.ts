// Whether the page may do work ahead of need (parsing the files below the
// first screen, priming the highlighter): not while another window is in
// use, as the application tells it, not while the reviewer steps from file
// to file, and not while the reviewer types into the page. On a large
// review that work keeps the cores busy for many seconds, which a window
// being opened or read meanwhile would otherwise share, each step would
// wait behind it for its frame, and each key for its character.

// How long after a move to a file the work waits for the next move. Keys
// pressed in turn or held come well within it; WebKit has no idle callback
// that would tell a pause apart.
const NAVIGATION_QUIET_MS = 500;
// How long after a key typed into a text field the work waits for the next
// one: longer than the pauses between the words of a sentence.
const TYPING_QUIET_MS = 1000;

let active = true;
let quiet: number | undefined;
// Moves since the last pause.
let moves = 0;
let typing: number | undefined;
const waiting = new Set<() => void>();
const watchers = new Set<(active: boolean) => void>();
const stepWatchers = new Set<(stepping: boolean) => void>();

export function windowActive(): boolean {
  return active;
}

// Whether work ahead of need may run now.
export function workAheadAllowed(): boolean {
  return active && quiet === undefined && typing === undefined;
}

// Whether the reviewer is typing into a text field of the page.
export function typingNow(): boolean {
  return typing !== undefined;
}

function release(): void {
  if (!workAheadAllowed()) return;
  const ready = [...waiting];
  waiting.clear();
  for (const callback of ready) callback();
}

export function setWindowActive(value: boolean): void {
  if (value === active) return;
  active = value;
  for (const watcher of [...watchers]) watcher(value);
  release();
}

// Calls `watcher` with each change of whether the window is in use; answers
// a function that stops it.
export function onWindowActivityChange(watcher: (active: boolean) => void): () => void {
  watchers.add(watcher);
  return () => {
    watchers.delete(watcher);
  };
}

// Whether the reviewer steps from file to file: a second move came within
// the pause after the one before, and no pause has passed since.
export function stepping(): boolean {
  return moves >= 2;
}

// Calls `watcher` when the reviewer starts stepping and when the steps
// have stopped; answers a function that stops it.
export function onSteppingChange(watcher: (stepping: boolean) => void): () => void {
  stepWatchers.add(watcher);
  return () => {
    stepWatchers.delete(watcher);
  };
}

// The reviewer moved to a file or lines: work ahead of need waits until
// the moves have stopped for a moment.
export function noteNavigation(): void {
  window.clearTimeout(quiet);
  moves += 1;
  quiet = window.setTimeout(() => {
    const stepped = stepping();
    quiet = undefined;
    moves = 0;
    if (stepped) for (const watcher of [...stepWatchers]) watcher(false);
    release();
  }, NAVIGATION_QUIET_MS);
  if (moves === 2) for (const watcher of [...stepWatchers]) watcher(true);
}

// A key into a text field (the composer, a card's editor): work ahead of
// need waits until the typing pauses.
function noteTyping(): void {
  window.clearTimeout(typing);
  typing = window.setTimeout(() => {
    typing = undefined;
    release();
  }, TYPING_QUIET_MS);
}

window.addEventListener('keydown', (event) => {
  const target = event.composedPath()[0];
  if (target instanceof HTMLTextAreaElement || target instanceof HTMLInputElement
    || (target instanceof HTMLElement && target.isContentEditable)) noteTyping();
}, { capture: true });

// Runs `callback` once work ahead of need may run again; answers a function
// that forgets it.
export function whenWorkAheadAllowed(callback: () => void): () => void {
  const once = () => callback();
  waiting.add(once);
  return () => {
    waiting.delete(once);
  };
}
