// Plays the application's side of the bridge around the built page in
// headless Chromium: records what the page posts and pushes messages through
// window.nativeReview.receive, as the web view's coordinator does.
//
// Loading the page costs seconds (its modules, then the highlighter worker
// and its grammars), so a test file keeps one page and each test takes it
// back to a known state through the page's own messages: an empty review of
// a scope no test uses, which drops the previous review's cards, composer,
// selection and collapsed files. Tests whose subject is the loading itself,
// or state no message resets, open a page of their own.
import { chromium } from 'playwright-core';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { serve } from './server.mjs';
import { snapshot } from './fixtures.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const WEB_DIR = path.resolve(process.env.QUILLET_WEB_DIR ?? path.join(here, '..', 'dist'));
const CHROMIUM = process.env.QUILLET_CHROMIUM ?? '/usr/bin/chromium';

// Before any page script runs: the message handler the page posts to, the
// shadow-root search the application's self-checks use, and a record of the
// requests in flight to the highlighter workers, which the page's drawing
// still waits on.
function bridgeStub() {
  window.__posts = [];
  window.__readyHadReceive = null;
  window.webkit = {
    messageHandlers: {
      review: {
        postMessage(message) {
          const copy = JSON.parse(JSON.stringify(message));
          if (copy && copy.type === 'ready' && window.__readyHadReceive === null) {
            window.__readyHadReceive = typeof window.nativeReview?.receive === 'function';
          }
          window.__posts.push(copy);
        },
      },
    },
  };
  window.__all = function all(selector, root = document) {
    const out = [...root.querySelectorAll(selector)];
    for (const element of root.querySelectorAll('*')) {
      if (element.shadowRoot) out.push(...all(selector, element.shadowRoot));
    }
    return out;
  };
  // The application's count of keys handed to the page only grows over the
  // page's life, and takes in every key that reached the page (the
  // application handed it); a test on a page used before counts on from
  // __keysSent.
  window.__keysSent = 0;
  let keysArrived = 0;
  window.addEventListener('keydown', (event) => {
    if (event.isTrusted) window.__keysSent = Math.max(window.__keysSent, ++keysArrived);
  }, { capture: true });
  let review;
  Object.defineProperty(window, 'nativeReview', {
    configurable: true,
    get: () => review,
    set(value) {
      const { keysSent } = value;
      value.keysSent = (count) => {
        if (Number.isSafeInteger(count)) window.__keysSent = Math.max(window.__keysSent, count);
        keysSent(count);
      };
      review = value;
    },
  });
  // Every request to a worker carries an id its answer repeats; what an
  // ended worker owed no longer counts.
  const owed = new Set();
  window.__workersBusy = () => [...owed].some((ids) => ids.size > 0);
  // Workers started and ended, and the file of each highlight job handed to
  // one, in order. While __holdWorkers is set, what the page sends its
  // workers waits (as it would for workers slow to start) until
  // __releaseWorkers(); while __holdJobs is set, only its highlight jobs
  // wait (as a long one would run), __jobsHeld of them so far.
  window.__workersStarted = 0;
  window.__workersEnded = 0;
  window.__jobs = [];
  window.__jobsHeld = 0;
  const held = [];
  window.__releaseWorkers = () => {
    window.__holdWorkers = false;
    window.__holdJobs = false;
    for (const send of held.splice(0)) send();
  };
  const NativeWorker = window.Worker;
  window.Worker = class extends NativeWorker {
    constructor(...args) {
      super(...args);
      window.__workersStarted += 1;
      const ids = new Set();
      this.owed = ids;
      owed.add(ids);
      this.addEventListener('message', (event) => ids.delete(event.data?.id));
    }

    postMessage(message, ...rest) {
      if (message?.id != null) this.owed.add(message.id);
      const send = () => {
        if (!owed.has(this.owed)) return;
        const file = message?.type === 'diff' ? message.diff?.name : message?.type === 'file' ? message.file?.name : null;
        if (file != null) window.__jobs.push(file);
        super.postMessage(message, ...rest);
      };
      const job = message?.type === 'diff' || message?.type === 'file';
      if (window.__holdWorkers === true || (job && window.__holdJobs === true)) {
        if (job) window.__jobsHeld += 1;
        held.push(send);
      } else send();
    }

    terminate() {
      window.__workersEnded += 1;
      owed.delete(this.owed);
      super.terminate();
    }
  };
}

// Runs in the page: resolves with fn(arg) once it is truthy, looking again
// on every frame (and on a timer, should frames stall); fails at the deadline
// naming the condition.
function waitInPage(fn, { source, arg, timeout }) {
  return new Promise((resolve, reject) => {
    const end = performance.now() + timeout;
    let frame;
    let timer;
    const look = async () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
      let value;
      try {
        value = await fn(arg);
      } catch (error) {
        reject(error);
        return;
      }
      if (value) {
        resolve(value);
      } else if (performance.now() > end) {
        reject(new Error(`timed out waiting for ${source.slice(0, 160)} (last: ${JSON.stringify(value)})`));
      } else {
        frame = requestAnimationFrame(look);
        timer = setTimeout(look, 100);
      }
    };
    look();
  });
}

// Runs in the page: resolves with fn(arg) once it has kept its value over
// `stable` frames in a row, none of them with a highlighter request in
// flight (an answer still on its way would change what is drawn). At the
// deadline it answers the last value, as a value that never stops changing
// is for the test to judge.
function settleInPage(fn, { arg, timeout, stable }) {
  return new Promise((resolve, reject) => {
    const end = performance.now() + timeout;
    let last;
    let same = 0;
    const look = () => {
      let value;
      try {
        value = JSON.stringify(fn(arg)) ?? 'null';
      } catch (error) {
        reject(error);
        return;
      }
      if (value === last && !window.__workersBusy()) {
        same += 1;
      } else {
        same = 0;
        last = value;
      }
      if (same >= stable || performance.now() > end) resolve(JSON.parse(last));
      else requestAnimationFrame(look);
    };
    look();
  });
}

// The expression that runs helper(fn, options) in the page.
const inPage = (helper, fn, options) => `(${helper})(${fn}, ${JSON.stringify(options)})`;

export async function settle(page, fn, arg, { timeout = 15000, stable = 3 } = {}) {
  return page.evaluate(inPage(settleInPage, fn, { arg, timeout, stable }));
}

export async function waitFor(page, fn, arg, { timeout = 15000 } = {}) {
  return page.evaluate(inPage(waitInPage, fn, { arg, timeout, source: fn.toString() }));
}

// Two frames: whatever a message changed has been drawn.
export function frames(page) {
  return page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
}

const BROWSER_ARGS = ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
  '--disable-sync', '--no-first-run'];

// The state each test of a shared page starts from.
let resets = 0;
async function reset(page, colorScheme) {
  resets += 1;
  const scopeKey = `harness-reset-${resets}`;
  await page.emulateMedia({ colorScheme });
  await page.evaluate((message) => {
    window.nativeReview.windowActive(true);
    for (const dismiss of document.querySelectorAll('.errors button')) dismiss.click();
    window.nativeReview.receive(message);
    window.nativeReview.receive({ version: 1, type: 'overview', scopeKey: message.scope.key, visible: false,
      state: { status: 'none', stale: false, canGenerate: false }, record: null });
    document.activeElement?.blur();
  }, snapshot({ scopeKey, files: [], patch: '' }));
  await waitFor(page, (key) => {
    const main = document.querySelector('main');
    return main.dataset.scopeKey === key && main.dataset.theme === 'light' && main.dataset.layout === 'split'
      && document.querySelector('.overview').hidden && document.querySelector('.errors').childElementCount === 0
      && document.querySelector('.review-composer') == null && document.querySelector('[data-file-header]') == null
      && window.__all('[data-line], .review-comment').length === 0
      && document.getElementById('diff').scrollTop === 0 && document.activeElement === document.body;
  }, scopeKey);
  await page.evaluate(() => { window.__posts.length = 0; });
}

export async function launch() {
  if (!existsSync(path.join(WEB_DIR, 'index.html'))) throw new Error(`no built page in ${WEB_DIR}`);
  const server = await serve(WEB_DIR);
  const browser = await chromium.launch({ executablePath: CHROMIUM, args: BROWSER_ARGS });

  // `init`: a function run with `initArg` in the page after the bridge's
  // stand-in and before any page script (what the application tells the
  // page before it starts, a test's hold on the workers).
  async function load({ width = 1200, height = 800, colorScheme = 'light', init, initArg } = {}) {
    const context = await browser.newContext({ viewport: { width, height }, colorScheme });
    const page = await context.newPage();
    const loaded = { context, page, problems: [], used: false };
    page.on('pageerror', (e) => loaded.problems.push(e.message));
    await page.addInitScript(bridgeStub);
    if (init != null) await page.addInitScript(init, initArg);
    await page.goto(server.url + 'index.html');
    await waitFor(page, () => window.__posts.some((m) => m.type === 'ready'));
    return loaded;
  }

  // The file's page: loaded for the first test that asks, then reset for
  // each test after it.
  let shared = null;
  // Hands the shared page to a test; unless the test passed, the page is
  // left for a new one: what a failed test left behind must not fail the next.
  const lend = (loaded) => {
    loaded.used = true;
    loaded.problems.length = 0;
    return new Harness(loaded.page, loaded.problems, async (passed) => {
      if (passed || shared !== loaded) return;
      shared = null;
      await loaded.context.close();
    });
  };
  return {
    browser,
    server,
    async close() {
      await browser.close();
      await server.close();
    },
    // The file's page, reset.
    async reuse({ colorScheme = 'light' } = {}) {
      shared ??= await load();
      if (shared.used || colorScheme !== 'light') await reset(shared.page, colorScheme);
      return lend(shared);
    },
    // A page just loaded, which the tests after this one then share.
    async fresh() {
      if (shared?.used !== false) {
        const old = shared;
        shared = await load();
        await old?.context.close();
      }
      return lend(shared);
    },
    // A page of the test's own, closed after it.
    async open(options) {
      const { context, page, problems } = await load(options);
      return new Harness(page, problems, () => context.close());
    },
  };
}

export class Harness {
  constructor(page, problems, release) {
    this.page = page;
    this.problems = problems;
    this.release = release;
  }

  // `passed`: whether the test ended without a failure.
  async close(passed = false) {
    await this.release(passed);
  }

  // Runs a test's body on this page, then lets the page go: a script error
  // in the page fails the test unless `allowErrors`.
  async run(fn, { allowErrors = false } = {}) {
    let passed = false;
    try {
      await fn(this);
      if (!allowErrors) assert.deepEqual(this.problems, [], 'the page threw');
      passed = true;
    } finally {
      await this.close(passed);
    }
  }

  push(message) {
    return this.page.evaluate((m) => window.nativeReview.receive(m), message);
  }

  posts(type) {
    return this.page.evaluate((t) => window.__posts.filter((m) => t == null || m.type === t), type);
  }

  clearPosts() {
    return this.page.evaluate(() => { window.__posts.length = 0; });
  }

  eval(fn, arg) {
    return this.page.evaluate(fn, arg);
  }

  // Waits until fn's value has stopped changing and returns it.
  settle(fn, arg, options) {
    return settle(this.page, fn, arg, options);
  }

  waitFor(fn, arg, options) {
    return waitFor(this.page, fn, arg, options);
  }

  frames() {
    return frames(this.page);
  }

  waitForPost(type, { timeout = 5000 } = {}) {
    return this.waitFor((t) => window.__posts.find((m) => m.type === t), type, { timeout })
      .catch((error) => { throw new Error(`the page did not post ${type}: ${error.message}`); });
  }
}
