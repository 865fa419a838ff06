// Entry point of the diff page: installs the receiving end of the bridge,
// then tells the application the page is ready.

import { post, settleAction, settleContents } from './bridge';
import { DiffPage } from './DiffPage';
import { keysSent } from './keyOrder';
import { traceMark, tracing } from './trace';
import { parseIncoming } from './validate';
import { setWindowActive } from './windowActivity';

traceMark('modules');
const main = document.querySelector('main');
if (main == null) throw new Error('the page has no <main> element');
const page = new DiffPage(main);

function report(error: unknown): void {
  const message = error instanceof Error ? error.message : String(error);
  page.showError(message);
  post({ type: 'error', message: message.slice(0, 1000) });
}

window.addEventListener('error', (event) => {
  // Engines report a resize observer that needed another frame as an error;
  // it is a notice about layout timing, not a fault of the page.
  if (event.error == null && /ResizeObserver loop/.test(event.message)) return;
  report(event.error ?? event.message);
});
window.addEventListener('unhandledrejection', (event) => report(event.reason));

window.nativeReview = {
  keysSent(count: unknown): void {
    if (typeof count === 'number' && Number.isSafeInteger(count)) keysSent(count);
  },
  windowActive(active: unknown): void {
    if (typeof active === 'boolean') setWindowActive(active);
  },
  receive(raw: unknown): void {
    // The snapshot as it arrives, before it is checked.
    if (tracing && (raw as { type?: unknown } | null)?.type === 'snapshot') traceMark('snapshot-received');
    const message = parseIncoming(raw);
    if (message == null) {
      console.warn('ignored a malformed message from the application');
      return;
    }
    try {
      if (message.type === 'actionResult') {
        settleAction(message.requestId, message.scopeKey, message.error != null ? { error: message.error } : {});
      } else if (message.type === 'fileContents') {
        settleContents(message.requestId, message.scopeKey,
          message.error != null ? { error: message.error } : { contents: message.contents });
      } else {
        if (message.type === 'snapshot') traceMark('snapshot');
        page.handle(message);
        if (message.type === 'snapshot') traceMark('snapshot-applied');
      }
    } catch (error) {
      report(error);
    }
  },
};

post({ type: 'ready' });
traceMark('ready');
