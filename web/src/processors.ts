// How many highlighter workers the page starts: one core is left to the
// page's own thread, and three workers keep up with any screen of code.
// The cores counted are those the application may run on, which it tells
// the page before any page script runs: a browser's own count
// (navigator.hardwareConcurrency) is every core of the machine, even for a
// process bound to two of them, whose page would then start three workers
// that, with their grammars and the engine compiling them, take the cores
// from the page and from the application's other windows for many seconds.

declare global {
  interface Window {
    quilletProcessors?: unknown;
  }
}

const MAX_WORKERS = 3;

export function processorCount(): number {
  const told = window.quilletProcessors;
  if (typeof told === 'number' && Number.isSafeInteger(told) && told > 0) return told;
  return navigator.hardwareConcurrency || 2;
}

export function highlighterWorkerCount(): number {
  return Math.min(MAX_WORKERS, Math.max(1, processorCount() - 1));
}
