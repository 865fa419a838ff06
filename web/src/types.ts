// Wire records of the page bridge, as the application encodes them.

export type Side = 'LEFT' | 'RIGHT';

export interface LineSelection {
  path: string;
  startLine: number;
  endLine: number;
  side: Side;
}

export interface DiffFile {
  path: string;
  oldPath?: string;
  status: string;
  binary: boolean;
  tooLarge: boolean;
  additions: number;
  deletions: number;
}

export interface FileContents {
  path: string;
  old?: string;
  new?: string;
  // The side exists but is too large to load, so its text is absent.
  oldTooLarge?: boolean;
  newTooLarge?: boolean;
}

export interface ThreadComment {
  id: string;
  author: string;
  body: string;
  createdAt: string;
}

export interface ReviewThread {
  id: string;
  path: string;
  isResolved: boolean;
  isOutdated: boolean;
  comments: ThreadComment[];
}

export interface PrivateNote {
  id: string;
  done: boolean;
  body: string;
}

export type CardKind = 'thread' | 'draft' | 'note';

export interface CommentCard {
  id: string;
  kind: CardKind;
  selection: LineSelection;
  body: string;
  author: string;
  status: string;
  commentCount: number;
  thread?: ReviewThread;
  note?: PrivateNote;
}

export interface PreviewNote {
  id: string;
  selection: LineSelection;
  body: string;
}

export interface InlineQuestion {
  kind: 'question';
  id: string;
  selection: LineSelection;
  question: string;
  answer: string;
  status: string;
}

export interface DisplaySettings {
  syntaxTheme: string;
  font: string;
  fontSize: number;
  lineSpacing: string;
  ligatures: boolean;
  indicators: string;
  inlineDiff: string;
  backgrounds: boolean;
  wrap: boolean;
  lineNumbers: boolean;
  minimizeComments: boolean;
}

export type DiffStyle = 'split' | 'unified';
export type Theme = 'system' | 'light' | 'dark';
export type CommentMode = 'full' | 'new-side' | 'none';

export interface Display {
  diffStyle: DiffStyle;
  theme: Theme;
  settings: DisplaySettings;
  hideWhitespace: boolean;
}

export interface FileState {
  selectedPath: string | null;
  viewedPaths: string[];
  savingViewedPaths: string[];
  canSetViewed: boolean;
}

export interface Snapshot {
  scopeKey: string;
  patch: string;
  files: DiffFile[];
  contents: Record<string, FileContents>;
  display: Display;
  notes: PreviewNote[];
  rangeLabel: string | null;
  comments: CommentCard[];
  canDraft: boolean;
  commentMode: CommentMode;
  questions: InlineQuestion[];
  fileState: FileState;
}

export type OverviewStatus = 'none' | 'generating' | 'ready' | 'failed';

export interface OverviewRecord {
  repoId: string;
  prNumber: number;
  headSha: string;
  agent: string;
  createdAt: string;
  overview: unknown;
}

export interface OverviewState {
  visible: boolean;
  status: OverviewStatus;
  stale: boolean;
  error?: string;
  canGenerate: boolean;
  record: OverviewRecord | null;
}

// Messages the application pushes, after checking.
export type Incoming =
  | { type: 'snapshot'; snapshot: Snapshot }
  | { type: 'display'; display: Display }
  | { type: 'notes'; scopeKey: string; notes: PreviewNote[] }
  | { type: 'reviewComments'; scopeKey: string; comments: CommentCard[] }
  | { type: 'reviewCommentChanges'; scopeKey: string; keys: string[]; comments: CommentCard[] }
  | { type: 'questions'; scopeKey: string; questions: InlineQuestion[] }
  | { type: 'fileState'; scopeKey: string; state: FileState }
  | { type: 'focusFile'; scopeKey: string; path: string; sequence: number }
  | { type: 'focusLines'; scopeKey: string; selection: LineSelection; sequence: number }
  | { type: 'overview'; scopeKey: string; overview: OverviewState }
  | { type: 'actionResult'; scopeKey: string; requestId: string; error?: string }
  | { type: 'fileContents'; scopeKey: string; requestId: string; contents?: FileContents; error?: string }
  | { type: 'openComposer'; scopeKey: string; selection: LineSelection; body: string }
  | { type: 'composerSaved'; scopeKey: string; selection: LineSelection };
