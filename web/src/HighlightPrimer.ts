// Highlights parsed files in the worker pool while the page is idle, so a
// jump to a file draws it once, with its tokens, instead of drawing it plain
// and again when the highlighter answers.

import type { FileDiffMetadata } from '@pierre/diffs';
import type { WorkerPoolManager } from '@pierre/diffs/worker';
import { whenWorkAheadAllowed, workAheadAllowed } from './windowActivity';

// How long a queued file waits for the page to fall idle before it is
// handed to the workers anyway.
const IDLE_WAIT_MS = 2000;
// How often, and how long apart, priming looks again for workers still
// starting.
const POOL_WAITS = 20;
const POOL_WAIT_MS = 500;

export class HighlightPrimer {
  private queue: FileDiffMetadata[] = [];
  private queued = new WeakSet<FileDiffMetadata>();
  private inFlight = 0;
  // Bumped when the review or the highlighter's options change; answers for
  // an older generation no longer count.
  private generation = 0;
  private idle: number | undefined;
  private retry: number | undefined;
  private held: (() => void) | undefined;
  private waits = 0;

  // Files still to be queued in display order since the last reset.
  private budget: number;

  constructor(private readonly pool: WorkerPoolManager, private readonly parallel: number, private readonly limit: number) {
    this.budget = limit;
  }

  // Forgets everything queued, and which files were highlighted: after a
  // change of highlighter options every file needs it again.
  reset(): void {
    this.generation += 1;
    this.queue = [];
    this.queued = new WeakSet();
    this.budget = this.limit;
    this.inFlight = 0;
    if (this.idle !== undefined) cancelIdle(this.idle);
    this.idle = undefined;
    window.clearTimeout(this.retry);
    this.retry = undefined;
    this.held?.();
    this.held = undefined;
    this.waits = 0;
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
  // next.
  preferFirst(diffs: FileDiffMetadata[]): void {
    const wanted = diffs.filter((diff) => diff.cacheKey != null && diff.hunks.length > 0);
    const set = new Set(wanted);
    this.queue = this.queue.filter((diff) => !set.has(diff));
    for (const diff of wanted) this.queued.add(diff);
    this.queue.unshift(...wanted);
    this.schedule();
  }

  private schedule(): void {
    if (this.idle !== undefined || this.retry !== undefined || this.held !== undefined) return;
    if (this.inFlight >= this.parallel || this.queue.length === 0) return;
    if (!workAheadAllowed()) {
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
    while (this.inFlight < this.parallel && this.queue.length > 0) {
      if (!this.pool.isWorkingPool()) {
        // The workers may still be starting; a pool that never works leaves
        // the renderer to highlight as it draws.
        if (this.waits < POOL_WAITS) {
          this.waits += 1;
          this.retry = window.setTimeout(() => {
            this.retry = undefined;
            this.schedule();
          }, POOL_WAIT_MS);
        }
        return;
      }
      this.waits = 0;
      if (!workAheadAllowed()) {
        this.schedule();
        return;
      }
      const diff = this.queue.shift()!;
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
