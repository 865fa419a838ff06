// The page's side of the bridge: posting to the application's "review"
// message handler, and numbering requests so each reply finds its caller.
// The messages and the order they are delivered in are described in
// ../messages.json and ../messages.md; src/messageDescription.ts holds the
// types below against it.

import type { FileContents, LineSelection } from './types';

interface MessageHandler {
  postMessage(message: unknown): void;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { review?: MessageHandler } };
    nativeReview?: { receive(message: unknown): unknown; keysSent(count: unknown): void; windowActive(active: unknown): void };
  }
}

export type Outgoing =
  | { type: 'ready' }
  | { type: 'selectionChanged'; scopeKey: string; selection: LineSelection | null }
  | { type: 'activateComment'; scopeKey: string; kind: string; id: string; reply?: boolean }
  | { type: 'composeDraft'; scopeKey: string; selection: LineSelection; body: string }
  | { type: 'navigateFile'; scopeKey: string; path: string }
  | { type: 'openCodeRef'; scopeKey: string; path: string; startLine?: number; endLine?: number }
  | { type: 'generateOverview'; scopeKey: string }
  | { type: 'reviewShortcut'; scopeKey: string; action: 'toggleViewed' | 'previousFile' | 'nextFile' }
  | { type: 'openPRLink'; text: string }
  | { type: 'openExternal'; url: string }
  | { type: 'inlineAction'; requestId: string; scopeKey: string; action: 'draft' | 'note' | 'ask'; body: string; selection: LineSelection }
  | { type: 'setViewed'; requestId: string; scopeKey: string; path: string; viewed: boolean }
  | { type: 'artifactAction'; requestId: string; scopeKey: string; kind: 'draft' | 'note'; id: string; action: 'save' | 'delete' | 'done'; body?: string; done?: boolean }
  | { type: 'getFileContents'; requestId: string; scopeKey: string; path: string }
  | { type: 'error'; message: string };

export function post(message: Outgoing): void {
  const handler = window.webkit?.messageHandlers?.review;
  if (handler == null) return;
  try {
    handler.postMessage({ version: 1, ...message });
  } catch {
    // The host is gone (the view is being torn down); nothing can be told.
  }
}

export type ActionReply = { error?: string };
export type ContentsReply = { contents?: FileContents; error?: string };

interface Pending<T> {
  scopeKey: string;
  resolve(reply: T): void;
}

// Request ids must stay unique for the life of the web view, reloads
// included, so each page load draws a random prefix.
const prefix = (() => {
  const bytes = new Uint8Array(8);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
})();
let counter = 0;

export function nextRequestId(): string {
  counter += 1;
  return `${prefix}-${counter}`;
}

const pendingActions = new Map<string, Pending<ActionReply>>();
const pendingContents = new Map<string, Pending<ContentsReply>>();

type ActionRequest =
  | Omit<Extract<Outgoing, { type: 'inlineAction' }>, 'requestId'>
  | Omit<Extract<Outgoing, { type: 'setViewed' }>, 'requestId'>
  | Omit<Extract<Outgoing, { type: 'artifactAction' }>, 'requestId'>;

// Posts a request answered by "actionResult". Without a host the promise
// never settles, which leaves the control in its busy state.
export function requestAction(message: ActionRequest): Promise<ActionReply> {
  const requestId = nextRequestId();
  return new Promise((resolve) => {
    pendingActions.set(requestId, { scopeKey: message.scopeKey, resolve });
    post({ ...message, requestId } as Outgoing);
  });
}

export function requestFileContents(scopeKey: string, path: string): Promise<ContentsReply> {
  const requestId = nextRequestId();
  return new Promise((resolve) => {
    pendingContents.set(requestId, { scopeKey, resolve });
    post({ type: 'getFileContents', requestId, scopeKey, path });
  });
}

// A reply whose id or scope does not match a request of ours is ignored.
export function settleAction(requestId: string, scopeKey: string, reply: ActionReply): boolean {
  const pending = pendingActions.get(requestId);
  if (pending == null || pending.scopeKey !== scopeKey) return false;
  pendingActions.delete(requestId);
  pending.resolve(reply);
  return true;
}

export function settleContents(requestId: string, scopeKey: string, reply: ContentsReply): boolean {
  const pending = pendingContents.get(requestId);
  if (pending == null || pending.scopeKey !== scopeKey) return false;
  pendingContents.delete(requestId);
  pending.resolve(reply);
  return true;
}
