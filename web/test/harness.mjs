// Plays the application's side of the bridge around the built page in
// headless Chromium: records what the page posts and pushes messages through
// window.nativeReview.receive, as the web view's coordinator does.
import { chromium } from 'playwright-core';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { serve } from './server.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const WEB_DIR = path.resolve(process.env.QUILLET_WEB_DIR ?? path.join(here, '..', 'dist'));
const CHROMIUM = process.env.QUILLET_CHROMIUM ?? '/usr/bin/chromium';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Before any page script runs: the message handler the page posts to, and the
// shadow-root search the application's self-checks use.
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
}

export async function launch() {
  if (!existsSync(path.join(WEB_DIR, 'index.html'))) throw new Error(`no built page in ${WEB_DIR}`);
  const server = await serve(WEB_DIR);
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run'],
  });
  return {
    browser,
    server,
    async close() {
      await browser.close();
      await server.close();
    },
    async open({ width = 1200, height = 800, colorScheme = 'light' } = {}) {
      const context = await browser.newContext({ viewport: { width, height }, colorScheme });
      const page = await context.newPage();
      const problems = [];
      page.on('pageerror', (e) => problems.push(e.message));
      await page.addInitScript(bridgeStub);
      await page.goto(server.url + 'index.html');
      await waitFor(page, () => window.__posts.some((m) => m.type === 'ready'));
      return new Harness(page, context, problems);
    },
  };
}

export class Harness {
  constructor(page, context, problems) {
    this.page = page;
    this.context = context;
    this.problems = problems;
  }

  async close() {
    await this.context.close();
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

  async waitForPost(type, predicate = () => true, { timeout = 5000 } = {}) {
    const end = Date.now() + timeout;
    while (Date.now() < end) {
      const found = (await this.posts(type)).find(predicate);
      if (found) return found;
      await sleep(50);
    }
    throw new Error(`the page did not post ${type}`);
  }
}

export async function settle(page, fn, arg, { timeout = 15000, stable = 4, interval = 100 } = {}) {
  const end = Date.now() + timeout;
  let last;
  let same = 0;
  while (Date.now() < end) {
    const value = JSON.stringify(await page.evaluate(fn, arg)) ?? 'null';
    if (value === last) {
      same += 1;
      if (same >= stable) return JSON.parse(value);
    } else {
      same = 0;
      last = value;
    }
    await sleep(interval);
  }
  return last === undefined ? undefined : JSON.parse(last);
}

export async function waitFor(page, fn, arg, { timeout = 15000, interval = 50 } = {}) {
  const end = Date.now() + timeout;
  let value;
  while (Date.now() < end) {
    value = await page.evaluate(fn, arg);
    if (value) return value;
    await sleep(interval);
  }
  throw new Error(`timed out waiting for ${fn.toString().slice(0, 160)} (last: ${JSON.stringify(value)})`);
}
