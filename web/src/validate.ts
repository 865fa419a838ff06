// Checks every message the application pushes before the page acts on it.
// A message that fails any check is dropped whole: the page keeps what it
// showed, and a later valid message brings it up to date. The messages are
// described in ../messages.json (see ../messages.md); test/messages.test.mjs
// holds these checks against it.

import { maximumRequestIdLength } from '../messages.json';

import type {
  CommentCard, CommentMode, DiffFile, Display, DisplaySettings, FileContents, FileState,
  Incoming, InlineQuestion, LineSelection, OverviewRecord, OverviewState, PreviewNote, Snapshot,
} from './types';

type Obj = Record<string, unknown>;

class Invalid extends Error {}

function fail(what: string): never {
  throw new Invalid(what);
}

function isObj(v: unknown): v is Obj {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function obj(v: unknown, what: string): Obj {
  return isObj(v) ? v : fail(what);
}

function str(o: Obj, key: string): string {
  const v = o[key];
  return typeof v === 'string' ? v : fail(key);
}

function optStr(o: Obj, key: string): string | undefined {
  const v = o[key];
  if (v === undefined || v === null) return undefined;
  return typeof v === 'string' ? v : fail(key);
}

function optBool(o: Obj, key: string): boolean | undefined {
  const v = o[key];
  if (v === undefined || v === null) return undefined;
  return typeof v === 'boolean' ? v : fail(key);
}

function bool(o: Obj, key: string): boolean {
  const v = o[key];
  return typeof v === 'boolean' ? v : fail(key);
}

function int(o: Obj, key: string): number {
  const v = o[key];
  return typeof v === 'number' && Number.isInteger(v) ? v : fail(key);
}

function oneOf<T extends string>(o: Obj, key: string, values: readonly T[]): T {
  const v = o[key];
  return typeof v === 'string' && (values as readonly string[]).includes(v) ? (v as T) : fail(key);
}

function arr<T>(o: Obj, key: string, item: (v: unknown) => T): T[] {
  const v = o[key];
  if (!Array.isArray(v)) fail(key);
  return v.map(item);
}

function strings(o: Obj, key: string): string[] {
  return arr(o, key, (v) => (typeof v === 'string' ? v : fail(key)));
}

export function selection(v: unknown): LineSelection {
  const o = obj(v, 'selection');
  const s: LineSelection = {
    path: str(o, 'path'),
    startLine: int(o, 'startLine'),
    endLine: int(o, 'endLine'),
    side: oneOf(o, 'side', ['LEFT', 'RIGHT'] as const),
  };
  if (s.path === '' || s.startLine < 1 || s.endLine < s.startLine) fail('selection lines');
  return s;
}

function diffFile(v: unknown): DiffFile {
  const o = obj(v, 'file');
  const f: DiffFile = {
    path: str(o, 'path'),
    status: str(o, 'status'),
    binary: bool(o, 'binary'),
    tooLarge: bool(o, 'tooLarge'),
    additions: int(o, 'additions'),
    deletions: int(o, 'deletions'),
  };
  const oldPath = optStr(o, 'oldPath');
  if (oldPath !== undefined) f.oldPath = oldPath;
  if (f.path === '') fail('file path');
  return f;
}

export function fileContents(v: unknown): FileContents {
  const o = obj(v, 'contents');
  const c: FileContents = { path: str(o, 'path') };
  const oldText = optStr(o, 'old');
  const newText = optStr(o, 'new');
  if (oldText !== undefined) c.old = oldText;
  if (newText !== undefined) c.new = newText;
  if (optBool(o, 'oldTooLarge') === true) c.oldTooLarge = true;
  if (optBool(o, 'newTooLarge') === true) c.newTooLarge = true;
  return c;
}

function card(v: unknown): CommentCard {
  const o = obj(v, 'card');
  const c: CommentCard = {
    id: str(o, 'id'),
    kind: oneOf(o, 'kind', ['thread', 'draft', 'note'] as const),
    selection: selection(o.selection),
    body: str(o, 'body'),
    author: str(o, 'author'),
    status: str(o, 'status'),
    commentCount: int(o, 'commentCount'),
  };
  if (isObj(o.thread)) {
    const t = o.thread;
    c.thread = {
      id: str(t, 'id'),
      path: str(t, 'path'),
      isResolved: bool(t, 'isResolved'),
      isOutdated: bool(t, 'isOutdated'),
      comments: arr(t, 'comments', (x) => {
        const m = obj(x, 'comment');
        return { id: str(m, 'id'), author: str(m, 'author'), body: str(m, 'body'), createdAt: str(m, 'createdAt') };
      }),
    };
  } else if (o.thread !== undefined && o.thread !== null) {
    fail('thread');
  }
  if (isObj(o.note)) {
    c.note = { id: str(o.note, 'id'), done: bool(o.note, 'done'), body: str(o.note, 'body') };
  } else if (o.note !== undefined && o.note !== null) {
    fail('note');
  }
  if (o.draft !== undefined && o.draft !== null && !isObj(o.draft)) fail('draft');
  return c;
}

function previewNote(v: unknown): PreviewNote {
  const o = obj(v, 'note');
  return { id: str(o, 'id'), selection: selection(o.selection), body: str(o, 'body') };
}

function question(v: unknown): InlineQuestion {
  const o = obj(v, 'question');
  return {
    kind: oneOf(o, 'kind', ['question'] as const),
    id: str(o, 'id'),
    selection: selection(o.selection),
    question: str(o, 'question'),
    answer: str(o, 'answer'),
    status: str(o, 'status'),
  };
}

function settings(v: unknown): DisplaySettings {
  const o = obj(v, 'settings');
  return {
    syntaxTheme: str(o, 'syntaxTheme'),
    font: str(o, 'font'),
    fontSize: int(o, 'fontSize'),
    lineSpacing: str(o, 'lineSpacing'),
    ligatures: bool(o, 'ligatures'),
    indicators: str(o, 'indicators'),
    inlineDiff: str(o, 'inlineDiff'),
    backgrounds: bool(o, 'backgrounds'),
    wrap: bool(o, 'wrap'),
    lineNumbers: bool(o, 'lineNumbers'),
    minimizeComments: bool(o, 'minimizeComments'),
  };
}

function display(o: Obj): Display {
  return {
    diffStyle: oneOf(o, 'diffStyle', ['split', 'unified'] as const),
    theme: oneOf(o, 'theme', ['system', 'light', 'dark'] as const),
    settings: settings(o.settings),
    hideWhitespace: bool(o, 'hideWhitespace'),
  };
}

function fileState(o: Obj): FileState {
  const selected = o.selectedPath;
  if (selected !== null && typeof selected !== 'string') fail('selectedPath');
  return {
    selectedPath: selected as string | null,
    viewedPaths: strings(o, 'viewedPaths'),
    savingViewedPaths: strings(o, 'savingViewedPaths'),
    canSetViewed: bool(o, 'canSetViewed'),
  };
}

function overviewRecord(v: unknown): OverviewRecord | null {
  if (v === null || v === undefined) return null;
  const o = obj(v, 'record');
  if (!('overview' in o)) fail('overview');
  return {
    repoId: str(o, 'repoId'),
    prNumber: int(o, 'prNumber'),
    headSha: str(o, 'headSha'),
    agent: str(o, 'agent'),
    createdAt: str(o, 'createdAt'),
    overview: o.overview,
  };
}

function overview(o: Obj): OverviewState {
  const state = obj(o.state, 'state');
  const s: OverviewState = {
    visible: bool(o, 'visible'),
    status: oneOf(state, 'status', ['none', 'generating', 'ready', 'failed'] as const),
    stale: bool(state, 'stale'),
    canGenerate: bool(state, 'canGenerate'),
    record: overviewRecord(o.record),
  };
  const error = optStr(state, 'error');
  if (error !== undefined) s.error = error;
  return s;
}

function snapshot(o: Obj): Snapshot {
  const scope = obj(o.scope, 'scope');
  const diff = obj(o.diff, 'diff');
  const scopeKey = str(scope, 'key');
  if (scopeKey === '' || str(diff, 'scopeKey') !== scopeKey) fail('scope key');
  const contents: Record<string, FileContents> = Object.create(null);
  for (const [key, value] of Object.entries(obj(o.contents, 'contents'))) {
    const c = fileContents(value);
    if (c.path !== key) fail('contents path');
    contents[key] = c;
  }
  const rangeLabel = o.rangeLabel;
  if (rangeLabel !== null && rangeLabel !== undefined && typeof rangeLabel !== 'string') fail('rangeLabel');
  return {
    scopeKey,
    patch: str(diff, 'patch'),
    files: arr(diff, 'files', diffFile),
    contents,
    display: display(o),
    notes: arr(o, 'notes', previewNote),
    rangeLabel: (rangeLabel as string | null | undefined) ?? null,
    comments: arr(o, 'comments', card),
    canDraft: bool(o, 'canDraft'),
    commentMode: oneOf<CommentMode>(o, 'commentMode', ['full', 'new-side', 'none']),
    questions: arr(o, 'questions', question),
    fileState: fileState(o),
  };
}

function requestId(o: Obj): string {
  const id = str(o, 'requestId');
  return id !== '' && id.length <= maximumRequestIdLength ? id : fail('requestId');
}

// Turns a raw pushed value into a checked message, or null when it is not one.
export function parseIncoming(raw: unknown): Incoming | null {
  try {
    const o = obj(raw, 'message');
    if (o.version !== 1) return null;
    const type = str(o, 'type');
    switch (type) {
      case 'snapshot':
        return { type, snapshot: snapshot(o) };
      case 'display':
        return { type, display: display(o) };
      case 'notes':
        return { type, scopeKey: str(o, 'scopeKey'), notes: arr(o, 'notes', previewNote) };
      case 'reviewComments':
        return { type, scopeKey: str(o, 'scopeKey'), comments: arr(o, 'comments', card) };
      case 'reviewCommentChanges':
        return { type, scopeKey: str(o, 'scopeKey'), keys: strings(o, 'keys'), comments: arr(o, 'comments', card) };
      case 'questions':
        return { type, scopeKey: str(o, 'scopeKey'), questions: arr(o, 'questions', question) };
      case 'fileState':
        return { type, scopeKey: str(o, 'scopeKey'), state: fileState(o) };
      case 'focusFile':
        return { type, scopeKey: str(o, 'scopeKey'), path: str(o, 'path'), sequence: int(o, 'sequence') };
      case 'focusLines':
        return { type, scopeKey: str(o, 'scopeKey'), selection: selection(o.selection), sequence: int(o, 'sequence') };
      case 'overview':
        return { type, scopeKey: str(o, 'scopeKey'), overview: overview(o) };
      case 'actionResult': {
        const m: Incoming = { type, scopeKey: str(o, 'scopeKey'), requestId: requestId(o) };
        const error = optStr(o, 'error');
        if (error !== undefined) m.error = error;
        return m;
      }
      case 'fileContents': {
        const m: Incoming = { type, scopeKey: str(o, 'scopeKey'), requestId: requestId(o) };
        const error = optStr(o, 'error');
        if (error !== undefined) m.error = error;
        else m.contents = fileContents(o.contents);
        return m;
      }
      case 'openComposer':
        return { type, scopeKey: str(o, 'scopeKey'), selection: selection(o.selection), body: optStr(o, 'body') ?? '' };
      case 'composerSaved':
        return { type, scopeKey: str(o, 'scopeKey'), selection: selection(o.selection) };
      default:
        return null;
    }
  } catch (e) {
    if (e instanceof Invalid) return null;
    throw e;
  }
}
