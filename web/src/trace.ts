// Milestones of the page's start for the application's benchmark trace. The
// application turns them on (window.quilletTrace, set before any page script
// runs) only while it records its trace, and reads them back once the first
// code line is on screen.

import { getHighlighterIfLoaded } from '@pierre/diffs';

declare global {
  interface Window {
    quilletTrace?: boolean;
  }
}

export const tracing = window.quilletTrace === true;

export function traceMark(name: string): void {
  if (tracing) performance.mark(`quillet:${name}`);
}

// Marks when the main thread's highlighter has loaded `theme`: the renderer
// draws no code before that. Looked for once a frame, for a minute at most.
export function traceHighlighter(theme: string): void {
  if (!tracing) return;
  let frames = 0;
  const look = (): void => {
    if (getHighlighterIfLoaded({ theme }) != null) traceMark(`highlighter ${theme}`);
    else if (frames++ < 3600) requestAnimationFrame(look);
  };
  look();
}

// Marks the frame in which a code line first lies in the viewport: what the
// page itself took, apart from the application's probe that waits one frame
// more and answers through the bridge.
export function traceLineDrawn(): void {
  if (!tracing) return;
  let frames = 0;
  const look = (): void => {
    for (const host of document.querySelectorAll('diffs-container')) {
      const line = host.shadowRoot?.querySelector('[data-line]');
      if (line == null) continue;
      const r = line.getBoundingClientRect();
      if (r.bottom > 0 && r.top < window.innerHeight) {
        traceMark('line-drawn');
        // The web view's size, for the benchmark's bare web view to take.
        traceMark(`viewport-${window.innerWidth}x${window.innerHeight}`);
        return;
      }
    }
    if (frames++ < 3600) requestAnimationFrame(look);
  };
  requestAnimationFrame(look);
}

// Marks a step to a file ("next file" and the like): how long after the
// page took the request its next frame began, how long that frame held the
// page (the renderer's work, layout and drawing, until the first task after
// it), and how many files the renderer built in it. The probe of the file's
// first code line hands these marks over (native/codeLine.ts), so the
// benchmark's trace tells a slow step's cause.
export function traceStep(path: string, root: HTMLElement): void {
  if (!tracing) return;
  const received = performance.now();
  let built = 0;
  const count = (records: MutationRecord[]): void => {
    for (const record of records) {
      for (const node of record.addedNodes) if (node.nodeName === 'DIFFS-CONTAINER') built += 1;
    }
  };
  const observer = new MutationObserver(count);
  observer.observe(root, { childList: true, subtree: true });
  requestAnimationFrame(() => {
    const began = performance.now();
    window.setTimeout(() => {
      count(observer.takeRecords());
      observer.disconnect();
      const held = performance.now() - began;
      // One word: the application's trace keeps a milestone's name up to
      // its first space.
      traceMark(`step:${encodeURIComponent(path)}:frame-after-${(began - received).toFixed(1)}ms,held-${held.toFixed(1)}ms,built-${built}`);
    }, 0);
  });
}
