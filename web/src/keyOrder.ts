// Keys and clicks reach the page by separate paths. The application hands
// WebKit each key press as it comes, but WebKit passes the page one key at a
// time, each after the page finished the one before, while it passes clicks
// at once; so while the page is busy a click can arrive ahead of keys typed
// before it. The application therefore counts the key presses it hands the
// page, and tells the page the count ahead of each press of the pointer
// (telling it ahead of every key would cost each key a call into the page).
// The page counts the keys that reach it; an action a click starts waits
// until the page has seen as many keys as the application had handed it,
// and so reads every character typed before the click.

let sent = 0;
let seen = 0;
// When the page heard of the keys it has not seen yet: `at` for every count
// up to `upTo`, oldest first.
let announced: { upTo: number; at: number }[] = [];
// The longest a key has yet taken from its count to its arrival.
let slowest = 0;

// A key the application counted but WebKit kept to itself (one an input
// method swallowed, say) would hold a wait forever, yet on a loaded machine a
// key may take seconds to come. Once none has come for a while the waiters
// hear which keys are missing, and go on waiting for them: only the reviewer
// may tell the page to carry on without them (forgetMissingKeys). A while is
// some times the slowest a key has yet taken, never less than the floor; the
// ceiling keeps one freak delay from silencing the page for minutes.
const STALL_FLOOR_MS = 2000;
const STALL_FACTOR = 4;
const STALL_CEILING_MS = 30_000;

export interface KeyWatch {
  // No key came for a while; `missing` keys are still on their way.
  stalled(missing: number): void;
  // A key came after a stall.
  resumed(): void;
}

interface Waiter {
  resolve(): void;
  watch: KeyWatch | undefined;
  stalled: boolean;
}

let waiters: Waiter[] = [];
let stallTimer: ReturnType<typeof setTimeout> | undefined;

function stallLimitMs(): number {
  return Math.min(STALL_CEILING_MS, Math.max(STALL_FLOOR_MS, STALL_FACTOR * slowest));
}

function release(): void {
  if (stallTimer !== undefined) clearTimeout(stallTimer);
  stallTimer = undefined;
  const done = waiters;
  waiters = [];
  for (const waiter of done) waiter.resolve();
}

function armStallGuard(): void {
  if (stallTimer !== undefined) clearTimeout(stallTimer);
  stallTimer = setTimeout(() => {
    stallTimer = undefined;
    for (const waiter of waiters) {
      waiter.stalled = true;
      waiter.watch?.stalled(sent - seen);
    }
  }, stallLimitMs());
}

window.addEventListener('keydown', (event) => {
  if (!event.isTrusted) return;
  seen += 1;
  while (announced.length > 0 && announced[0].upTo < seen) announced.shift();
  if (announced.length > 0) slowest = Math.max(slowest, performance.now() - announced[0].at);
  // Most keys come while nothing waits: they only count.
  if (waiters.length === 0) return;
  // The key's text goes in after its keydown handlers, in the same task;
  // waiters read it from the next one.
  if (seen >= sent) {
    setTimeout(() => { if (seen >= sent) release(); }, 0);
    return;
  }
  armStallGuard();
  for (const waiter of waiters) {
    if (!waiter.stalled) continue;
    waiter.stalled = false;
    waiter.watch?.resumed();
  }
}, { capture: true });

// The application's count of the key presses it has handed this page.
export function keysSent(count: number): void {
  if (count <= sent) return;
  sent = count;
  // Every key the page saw was handed to it before the count was sent, so
  // a page ahead of the count holds keys the application never counted
  // (typed before it knew the page); the application's count is the one to
  // follow.
  seen = Math.min(seen, count);
  announced.push({ upTo: count, at: performance.now() });
}

// Settles once every key the application handed the page before now has
// reached the page's handlers; `watch` hears when they seem to have stopped
// coming.
export function keysArrived(watch?: KeyWatch): Promise<void> {
  if (seen >= sent) return Promise.resolve();
  return new Promise((resolve) => {
    waiters.push({ resolve, watch, stalled: false });
    armStallGuard();
  });
}

// The reviewer chose to go on without the keys still missing: they count as
// seen, and every wait settles.
export function forgetMissingKeys(): void {
  seen = sent;
  announced = [];
  release();
}
