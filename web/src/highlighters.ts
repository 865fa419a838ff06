// The page's highlighter workers: the pool the renderer hands its
// highlighting to, and the primer that highlights files ahead of being
// shown.

import { WorkerPoolManager } from '@pierre/diffs/worker';
import { highlighterOptions } from './display';
import { HighlightPrimer } from './HighlightPrimer';
import { PausableWorkers } from './PausableWorker';
import { highlighterWorkerCount } from './processors';
import { traceHighlighter, traceMark } from './trace';
import type { Display } from './types';

// How long a highlighter worker may take to start before the pool gives up on it.
const WORKER_START_TIMEOUT_MS = 30_000;
// Highlighted files kept for drawing without waiting on the workers, and how
// many of them are highlighted ahead of being shown, in display order; the
// rest of the room is for files drawn or reached from a neighbour.
const HIGHLIGHT_CACHE_FILES = 600;
const PRIMED_IN_ORDER = 400;

export interface Highlighters {
  pool: WorkerPoolManager;
  primer: HighlightPrimer;
}

// Nothing when the page can start no workers: the renderer then
// highlights on the main thread.
export function startHighlighters(display: Display): Highlighters | undefined {
  const poolSize = highlighterWorkerCount();
  const workers = new PausableWorkers();
  try {
    const pool = new WorkerPoolManager({
      // Stopped while another window is in use with a job in flight.
      workerFactory: () => workers.create(
        () => new Worker(new URL('assets/worker.js', document.baseURI), { type: 'module' }),
      ) as unknown as Worker,
      poolSize,
      // A busy machine can take seconds to start a worker. The renderer
      // draws meanwhile, and giving up would move every later highlight
      // onto the page's own thread.
      workerInitializationTimeout: WORKER_START_TIMEOUT_MS,
      totalASTLRUCacheSize: HIGHLIGHT_CACHE_FILES,
    }, highlighterOptions(display));
    void pool.initialize()
      .then(() => traceMark(`workers-${poolSize}`))
      .catch((error: unknown) => console.warn('highlighter workers unavailable', error));
    workers.waiting = () => pool.getStats().queuedTasks;
    pool.subscribeToStatChanges((stats) => workers.poolChanged(stats.queuedTasks));
    traceHighlighter(highlighterOptions(display).theme);
    return { pool, primer: new HighlightPrimer(pool, poolSize, PRIMED_IN_ORDER) };
  } catch (error) {
    console.warn('highlighter workers unavailable', error);
    return undefined;
  }
}
