// Runs background work (parsing the files a snapshot did not need for its
// first paint) one slice per turn, so the page never holds the main thread,
// and none while another window is in use or the reviewer steps between
// files.

import { whenWorkAheadAllowed, workAheadAllowed } from './windowActivity';

// How long the first slice waits for the page to fall idle after its first
// paint.
const IDLE_WAIT_MS = 1000;

export class IdleSlices {
  private timer: number | undefined;
  private frame: number | undefined;
  private idle: number | undefined;
  private held: (() => void) | undefined;

  constructor(private readonly slice: () => void) {}

  cancel(): void {
    window.clearTimeout(this.timer);
    if (this.idle !== undefined) window.cancelIdleCallback(this.idle);
    this.idle = undefined;
    if (this.frame !== undefined) cancelAnimationFrame(this.frame);
    this.held?.();
    this.timer = undefined;
    this.frame = undefined;
    this.held = undefined;
  }

  // Queues the next slice, replacing one already queued. `afterFrame` waits
  // until the first screen has been painted and the page is idle: work
  // queued right behind the first frame would hold up the next ones, which
  // finish what it began (highlighting, overscroll).
  schedule(afterFrame = false): void {
    this.cancel();
    const run = () => {
      this.timer = undefined;
      if (!workAheadAllowed()) {
        this.held = whenWorkAheadAllowed(() => {
          this.held = undefined;
          this.schedule();
        });
        return;
      }
      this.slice();
    };
    if (!afterFrame) {
      this.timer = window.setTimeout(run, 0);
      return;
    }
    // The first frame draws the first screen; the next one starts after it
    // has been painted.
    this.frame = requestAnimationFrame(() => {
      this.frame = requestAnimationFrame(() => {
        this.frame = undefined;
        if (typeof window.requestIdleCallback === 'function') {
          this.idle = window.requestIdleCallback(() => {
            this.idle = undefined;
            run();
          }, { timeout: IDLE_WAIT_MS });
        } else {
          this.timer = window.setTimeout(run, 0);
        }
      });
    });
  }
}
