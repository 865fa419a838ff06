// Runs in the page's own world, top frame only, before any page script
// (a user script of the web view): gives the page
// `window.webkit.messageHandlers.review.postMessage` and forwards console
// errors, uncaught errors and unhandled rejections. Each message crosses to
// the bridge world (bridgeWorld.ts), which alone holds the application's
// handler, as JSON text in a DOM event.

import { BRIDGE_EVENT } from './names';

export function installPageWorld(target: Window): void {
  const forward = (message: unknown): void => {
    let text: string | undefined;
    try {
      text = JSON.stringify(message);
    } catch {
      return;
    }
    if (typeof text !== 'string') return;
    target.dispatchEvent(new CustomEvent(BRIDGE_EVENT, { detail: text }));
  };
  const review = Object.freeze({ postMessage: forward });
  try {
    Object.defineProperty(target, 'webkit', {
      value: Object.freeze({ messageHandlers: Object.freeze({ review }) }),
      configurable: false, enumerable: false, writable: false,
    });
  } catch {
    // Already defined by an earlier copy of this script; that one forwards.
  }
  const describe = (value: unknown): string => {
    try {
      if (value instanceof Error) return value.stack ? `${value}\n${value.stack}` : String(value);
      if (typeof value === 'string') return value;
      const text = JSON.stringify(value);
      return text === undefined ? String(value) : text;
    } catch {
      return String(value);
    }
  };
  const report = (text: unknown): void => forward({ version: 1, type: 'console', message: String(text) });
  const originalError = console.error;
  console.error = function (this: Console, ...args: unknown[]) {
    report(args.map(describe).join(' '));
    return originalError.apply(this, args);
  };
  target.addEventListener('error', (event) => {
    // Engines report a resize observer that needed another frame as an
    // error; it is a notice about layout timing, as the page itself treats it.
    if (event.error == null && /ResizeObserver loop/.test(event.message)) return;
    report(event.error ? describe(event.error) : `${event.message} (${event.filename}:${event.lineno})`);
  });
  target.addEventListener('unhandledrejection', (event) => {
    report(`Unhandled rejection: ${describe(event.reason)}`);
  });
}
