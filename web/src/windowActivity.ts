// Whether the page's window is the one in use, as the application tells it.
// Work the page does ahead of need (parsing the files below the first
// screen, priming the highlighter) waits while another window is: on a
// large review it keeps the cores busy for many seconds, which a window
// being opened or read meanwhile would otherwise share.

let active = true;
const waiting = new Set<() => void>();

export function windowActive(): boolean {
  return active;
}

export function setWindowActive(value: boolean): void {
  if (value === active) return;
  active = value;
  if (!active) return;
  const ready = [...waiting];
  waiting.clear();
  for (const callback of ready) callback();
}

// Runs `callback` once the window is in use again; answers a function that
// forgets it.
export function whenWindowActive(callback: () => void): () => void {
  const once = () => callback();
  waiting.add(once);
  return () => {
    waiting.delete(once);
  };
}
