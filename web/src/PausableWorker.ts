// A highlighter worker that stops while another window is in use. One
// highlight job (a long file's diff, say) runs for seconds and cannot be
// interrupted from outside; left to run after another window took over, it
// and the script engine compiling for it hold a core that the window being
// opened needs. So a worker that has a job in flight when the window goes
// out of use is ended, and on the window's return a new one is started,
// given the state the old one had been told (options, themes, languages)
// and the unanswered jobs again. The pool sees one worker that took longer.
//
// Each request the pool sends carries an id its one answer repeats: an
// answer to an id the pool never sent is the state being restored, and is
// kept from it. A worker is not stopped while it is being set up, so the
// pool's time limit on a worker's start never runs out on a stopped one.
//
// What the page asks for while the window is out of use (the files of a
// review pushed meanwhile, lines to show) still runs: once jobs wait in the
// pool that were not waiting when the window went out of use, the stopped
// workers start again.
//
// A job that first brings a worker a language (a review's first file of
// it) holds a core for a second or more while the grammar is compiled,
// against some milliseconds for each file after it. While the reviewer
// steps from file to file (a second move right after one: a single move
// leaves it be) such a job waits, its worker stopped like one of a window
// out of use, until the steps stop: the steps' frames need that core, and
// the files they show are drawn plain meanwhile, as they would be until the
// grammar was ready anyway.

import { onSteppingChange, onWindowActivityChange, stepping, windowActive } from './windowActivity';

type Request = {
  type: string;
  id?: unknown;
  renderOptions?: unknown;
  resolvedThemes?: unknown;
  resolvedLanguages?: { name: string }[];
  customExtensionsVersion?: unknown;
  customExtensionMap?: unknown;
};

const JOBS = new Set(['file', 'diff']);

function bringsLanguage(request: Request): boolean {
  return JOBS.has(request.type) && (request.resolvedLanguages?.length ?? 0) > 0;
}

// The id of each request that restores a worker's state; negative, as the
// pool's own ids count up from zero.
let restoreIds = 0;

// The pool's workers, started again together when the page asks for work.
export class PausableWorkers {
  private readonly workers = new Set<PausableWorker>();
  private waitingWhenLeft = 0;
  // The pool's count of waiting jobs, once the pool exists.
  waiting: () => number = () => 0;

  constructor() {
    // Registered before any worker's own watcher, so the count is taken
    // before they stop.
    onWindowActivityChange((active) => {
      if (!active) this.waitingWhenLeft = this.waiting();
    });
  }

  create(start: () => Worker): PausableWorker {
    const worker = new PausableWorker(start, () => this.workers.delete(worker));
    this.workers.add(worker);
    return worker;
  }

  // The pool's counts changed.
  poolChanged(waiting: number): void {
    if (waiting <= this.waitingWhenLeft) return;
    for (const worker of this.workers) worker.resume(true);
  }
}

export class PausableWorker extends EventTarget {
  private worker: Worker | null;
  private ended = false;
  // Sent and not answered yet, in the order sent; while stopped, also what
  // the pool sent since.
  private unanswered: Request[] = [];
  // The state the worker has been told, to tell a new one.
  private setup: Request | null = null;
  private readonly languages = new Map<string, { name: string }>();
  private restoring = new Set<unknown>();
  // Stopped while the reviewer steps, not for the window.
  private stoppedForSteps = false;
  private readonly forget: () => void;

  constructor(private readonly start: () => Worker, private readonly onEnd: () => void = () => {}) {
    super();
    this.worker = this.spawn();
    const forgetActivity = onWindowActivityChange((active) => {
      if (active) {
        this.resume();
        return;
      }
      // Stopped now for the window, whatever stopped it before.
      this.stoppedForSteps = false;
      this.pause();
    });
    const forgetSteps = onSteppingChange((moving) => {
      if (moving) {
        if (this.unanswered.some(bringsLanguage)) this.stopForSteps();
      } else if (this.stoppedForSteps) {
        this.stoppedForSteps = false;
        this.resume(true);
      }
    });
    this.forget = () => {
      forgetActivity();
      forgetSteps();
    };
  }

  // Whether a job runs on a stopped worker, waiting for the window's return
  // (or for the steps to stop).
  get paused(): boolean {
    return this.worker == null && !this.ended;
  }

  postMessage(request: Request): void {
    if (this.ended) return;
    this.remember(request);
    this.unanswered.push(request);
    if (stepping() && bringsLanguage(request)) this.stopForSteps();
    this.worker?.postMessage(request);
  }

  terminate(): void {
    this.ended = true;
    this.forget();
    this.onEnd();
    this.worker?.terminate();
    this.worker = null;
    this.unanswered = [];
  }

  private spawn(): Worker {
    const worker = this.start();
    worker.addEventListener('message', (event) => {
      if (worker === this.worker) this.answered(event.data);
    });
    worker.addEventListener('error', (event) => {
      if (worker !== this.worker) return;
      this.dispatchEvent(new ErrorEvent('error', {
        message: event.message, error: event.error, filename: event.filename, lineno: event.lineno, colno: event.colno,
      }));
    });
    worker.addEventListener('messageerror', (event) => {
      if (worker === this.worker) this.dispatchEvent(new MessageEvent('messageerror', { data: event.data }));
    });
    return worker;
  }

  private answered(data: { id?: unknown } | null): void {
    const id = data?.id;
    if (this.restoring.delete(id)) return;
    const at = this.unanswered.findIndex((request) => request.id === id);
    if (at >= 0) this.unanswered.splice(at, 1);
    this.dispatchEvent(new MessageEvent('message', { data }));
  }

  private remember(request: Request): void {
    if (request.type === 'initialize') this.setup = { ...request };
    else if (request.type === 'set-render-options' && this.setup != null) {
      this.setup = { ...this.setup, renderOptions: request.renderOptions, resolvedThemes: request.resolvedThemes };
    }
    for (const language of request.resolvedLanguages ?? []) this.languages.set(language.name, language);
    if (request.customExtensionMap != null && this.setup != null) {
      this.setup = {
        ...this.setup,
        customExtensionsVersion: request.customExtensionsVersion,
        customExtensionMap: request.customExtensionMap,
      };
    }
  }

  private stopForSteps(): void {
    if (this.worker == null) return;
    this.pause();
    this.stoppedForSteps = this.paused;
  }

  private pause(): void {
    const worker = this.worker;
    if (worker == null || this.unanswered.length === 0) return;
    if (this.setup == null || this.unanswered.some((request) => !JOBS.has(request.type))) return;
    this.worker = null;
    this.restoring.clear();
    worker.terminate();
  }

  // Starts a stopped worker again: when the window is back in use, or
  // (`needed`) when the page asks for work meanwhile.
  resume(needed = false): void {
    if (!this.paused || (!needed && !windowActive())) return;
    if (stepping() && this.unanswered.some(bringsLanguage)) {
      this.stoppedForSteps = true;
      return;
    }
    const worker = this.spawn();
    this.worker = worker;
    if (this.setup != null) {
      restoreIds -= 1;
      const id = restoreIds;
      this.restoring.add(id);
      worker.postMessage({ ...this.setup, id, resolvedLanguages: [...this.languages.values()] });
    }
    for (const request of this.unanswered) worker.postMessage(request);
  }
}
