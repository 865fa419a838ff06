// Keys and clicks reach the page by separate paths. The application hands
// WebKit each key press as it comes, but WebKit passes the page one key at a
// time, each after the page finished the one before, while it passes clicks
// at once; so while the page is busy a click can arrive ahead of keys typed
// before it. The application therefore counts the key presses it hands the
// page and tells the page each count ahead of the key itself. An action a
// click starts waits until the page has seen as many keys, and so reads
// every character typed before the click.

let sent = 0;
let seen = 0;
let waiters: (() => void)[] = [];
let stallTimer: ReturnType<typeof setTimeout> | undefined;

// A key the application counted but WebKit kept to itself (one an input
// method swallowed, say) would hold a wait forever; once no key has come for
// this long the page stops waiting and takes the count as met.
const STALL_MS = 2000;

function release(): void {
  if (stallTimer !== undefined) clearTimeout(stallTimer);
  stallTimer = undefined;
  const done = waiters;
  waiters = [];
  for (const resolve of done) resolve();
}

function armStallGuard(): void {
  if (stallTimer !== undefined) clearTimeout(stallTimer);
  stallTimer = setTimeout(() => {
    seen = sent;
    release();
  }, STALL_MS);
}

window.addEventListener('keydown', (event) => {
  if (!event.isTrusted) return;
  seen += 1;
  // The count for a key always comes before the key, so a page ahead of
  // the application holds keys the application never counted (typed before
  // it knew the page); the application's count is the one to follow.
  if (seen > sent) seen = sent;
  // The key's text goes in after its keydown handlers, in the same task;
  // waiters read it from the next one.
  if (seen >= sent) setTimeout(() => { if (seen >= sent) release(); }, 0);
  else if (waiters.length > 0) armStallGuard();
}, { capture: true });

// The application's count of the key presses it has handed this page.
export function keysSent(count: number): void {
  if (count > sent) sent = count;
}

// Settles once every key the application handed the page before now has
// reached the page's handlers.
export function keysArrived(): Promise<void> {
  if (seen >= sent) return Promise.resolve();
  return new Promise((resolve) => {
    waiters.push(resolve);
    armStallGuard();
  });
}
