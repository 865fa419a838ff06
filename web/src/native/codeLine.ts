// Called by the application while it records its benchmark trace: waits
// frame by frame until a code line of the file `path` (or of any file, when
// empty) lies in the viewport, then one frame more: that frame starts once
// the line has been painted. Answers as JSON text; with `marks` "page", also
// hands over (and clears) the milestones the page recorded of its start, on
// its own clock next to its present time; for a file's line, the page's
// marks of the steps to files (../trace.ts).

const frame = (): Promise<number> => new Promise((resolve) => requestAnimationFrame(resolve));

function shown(path: string): boolean {
  const hosts = path === '' ? [...document.querySelectorAll('diffs-container')]
    : [document.querySelector(`[data-file-header="${CSS.escape(path)}"]`)?.closest('diffs-container')];
  for (const host of hosts) {
    const line = host?.shadowRoot?.querySelector('[data-line]');
    if (line == null) continue;
    const r = line.getBoundingClientRect();
    if (r.bottom > 0 && r.top < window.innerHeight) return true;
  }
  return false;
}

export default async function codeLine(path: string, marks: string): Promise<string> {
  let seen = shown(path);
  for (let i = 0; i < 20000 && !seen; i += 1) {
    await frame();
    seen = shown(path);
  }
  // What was seen counts: by the frame after, the reviewer may already have
  // moved on to another file.
  await frame();
  const answer: { shown: boolean; now: number; marks: [string, number][] } = {
    shown: seen, now: performance.now(), marks: [],
  };
  if (marks === 'page') {
    const [navigation] = performance.getEntriesByType('navigation') as PerformanceNavigationTiming[];
    if (navigation != null) answer.marks.push(['document', navigation.responseEnd]);
    for (const entry of performance.getEntriesByType('mark')) {
      if (entry.name.startsWith('quillet:')) answer.marks.push([entry.name.slice(8), entry.startTime]);
    }
    performance.clearMarks();
  } else if (path !== '') {
    // A file's line hands over the steps to files marked so far, and leaves
    // the page's start to the first line's probe, which may answer after it.
    for (const entry of performance.getEntriesByType('mark')) {
      if (!entry.name.startsWith('quillet:step:')) continue;
      answer.marks.push([entry.name.slice(8), entry.startTime]);
      performance.clearMarks(entry.name);
    }
  }
  return JSON.stringify(answer);
}
