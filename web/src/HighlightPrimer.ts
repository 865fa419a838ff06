// Highlights parsed files in the worker pool while the page is idle, so a
// jump to a file draws it once, with its tokens, instead of drawing it plain
// and again when the highlighter answers.
//
// A file is handed to the pool only when a worker is ready and free and
// nothing waits in the pool's own queue: what the pool has queued, it runs
// whatever the page says later, so a file primed into a busy pool would
// still be highlighted after the window went out of use, or ahead of the
// files a jump then asks for.
//
// The files next to the one the reviewer moved to are primed even while
// the reviewer steps from file to file: the next step brings them into view,
// and drawn plain they would be drawn twice, the second time when the
// workers answer, a frame in the middle of the steps that follow.
//
// A file the pool already holds highlighted takes no worker, so it takes
// none of the turns handed out either: each step names its neighbours
// afresh, nearest first, and with a single worker the nearest ones (drawn
// and highlighted by then) would otherwise use up every turn between two
// steps, and a file further down would never be reached while the steps go on.

import { areDiffRenderOptionsEqual, type FileDiffMetadata } from '@pierre/diffs';
import type { WorkerPoolManager } from '@pierre/diffs/worker';
import { typingNow, whenWorkAheadAllowed, windowActive, workAheadAllowed } from './windowActivity';

// How long a queued file waits for the page to fall idle before it is
// handed to the workers anyway.
const IDLE_WAIT_MS = 2000;

export class HighlightPrimer {
  private queue: FileDiffMetadata[] = [];
  // The neighbours of the file last moved to, ahead of the queue.
  private near: FileDiffMetadata[] = [];
  private queued = new WeakSet<FileDiffMetadata>();
  private inFlight = 0;
  // Bumped when the review or the highlighter's options change; answers for
  // an older generation no longer count.
  private generation = 0;
  private idle: number | undefined;
  private held: (() => void) | undefined;
  // Waiting for a worker to start or to finish what it has.
  private awaitingWorker = false;

  // Files still to be queued in display order since the last reset.
  private budget: number;

  constructor(private readonly pool: WorkerPoolManager, private readonly parallel: number, private readonly limit: number) {
    this.budget = limit;
    // The pool tells of each worker that starts, takes a task or finishes
    // one, at most once a frame.
    pool.subscribeToStatChanges(() => {
      if (!this.awaitingWorker) return;
      this.awaitingWorker = false;
      this.schedule();
    });
  }

  // Forgets everything queued, and which files were highlighted: after a
  // change of highlighter options every file needs it again.
  reset(): void {
    this.generation += 1;
    this.queue = [];
    this.near = [];
    this.queued = new WeakSet();
    this.budget = this.limit;
    this.inFlight = 0;
    if (this.idle !== undefined) cancelIdle(this.idle);
    this.idle = undefined;
    this.held?.();
    this.held = undefined;
    this.awaitingWorker = false;
  }

  // Queues files in the order they are shown, as long as the budget lasts:
  // highlighted files are kept in memory, and on a huge review the ones far
  // down are the least likely to be visited.
  add(diffs: Iterable<FileDiffMetadata>): void {
    for (const diff of diffs) {
      if (this.budget <= 0) break;
      if (diff.cacheKey == null || diff.hunks.length === 0 || this.queued.has(diff)) continue;
      this.queued.add(diff);
      this.queue.push(diff);
      this.budget -= 1;
    }
    this.schedule();
  }

  // Moves files ahead of the queue: those the reviewer is likely to reach
  // next, which may be primed while the reviewer steps on. Those of an
  // earlier move not handed out yet go back to the head of the queue.
  preferFirst(diffs: FileDiffMetadata[]): void {
    const wanted = diffs.filter((diff) => diff.cacheKey != null && diff.hunks.length > 0);
    const set = new Set(wanted);
    const earlier = this.near.filter((diff) => !set.has(diff));
    this.queue = [...earlier, ...this.queue.filter((diff) => !set.has(diff))];
    for (const diff of wanted) this.queued.add(diff);
    this.near = wanted;
    // Waiting for the steps to stop no longer holds the neighbours back.
    if (this.held !== undefined && this.nearAllowed()) {
      this.held();
      this.held = undefined;
    }
    this.schedule();
  }

  // Not while the reviewer types: the keys are no step, and each file
  // highlighted meanwhile takes a core from the characters being drawn.
  private nearAllowed(): boolean {
    return this.near.length > 0 && windowActive() && !typingNow();
  }

  private schedule(): void {
    if (this.idle !== undefined || this.held !== undefined || this.awaitingWorker) return;
    if (this.inFlight >= this.parallel || (this.queue.length === 0 && this.near.length === 0)) return;
    if (!this.nearAllowed() && !workAheadAllowed()) {
      this.held = whenWorkAheadAllowed(() => {
        this.held = undefined;
        this.schedule();
      });
      return;
    }
    this.idle = whenIdle(() => {
      this.idle = undefined;
      this.pump();
    });
  }

  private pump(): void {
    const generation = this.generation;
    // A pool that never works leaves the renderer to highlight as it draws.
    if (!this.pool.isWorkingPool()) return;
    if (!this.nearAllowed() && !workAheadAllowed()) {
      this.schedule();
      return;
    }
    const stats = this.pool.getStats();
    let free = stats.queuedTasks > 0 ? 0 : stats.readyWorkers - stats.busyWorkers;
    if (free <= 0) {
      this.awaitingWorker = true;
      return;
    }
    while (free > 0 && this.inFlight < this.parallel) {
      const diff = this.nearAllowed() ? this.near.shift() : workAheadAllowed() ? this.queue.shift() : undefined;
      if (diff == null) break;
      if (this.highlighted(diff)) continue;
      free -= 1;
      this.inFlight += 1;
      let request: Promise<void>;
      try {
        request = this.pool.primeDiffHighlightCache(diff);
      } catch {
        request = Promise.resolve();
      }
      request.catch(() => undefined).finally(() => {
        if (generation !== this.generation) return;
        this.inFlight -= 1;
        this.schedule();
      });
    }
    this.schedule();
  }

  // Whether the pool holds the file highlighted with its present options.
  private highlighted(diff: FileDiffMetadata): boolean {
    const cached = this.pool.getDiffResultCache(diff);
    return cached != null && areDiffRenderOptionsEqual(cached.options, this.pool.getDiffRenderOptions());
  }
}

const HAS_IDLE = typeof window.requestIdleCallback === 'function';

function whenIdle(callback: () => void): number {
  return HAS_IDLE ? window.requestIdleCallback(callback, { timeout: IDLE_WAIT_MS }) : window.setTimeout(callback, 0);
}

function cancelIdle(handle: number): void {
  if (HAS_IDLE) window.cancelIdleCallback(handle);
  else window.clearTimeout(handle);
}
