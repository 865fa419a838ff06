// Small reviews for the page tests, in the shape the application pushes.

export const SCOPE = 's1-test';

export const DISPLAY_SETTINGS = {
  syntaxTheme: 'pierre', font: 'system', fontSize: 13, lineSpacing: 'normal', ligatures: false,
  indicators: 'classic', inlineDiff: 'word', backgrounds: true, wrap: true, lineNumbers: true,
  minimizeComments: false,
};

export const APP_PATCH = `diff --git a/src/app.ts b/src/app.ts
index 1111111..2222222 100644
--- a/src/app.ts
+++ b/src/app.ts
@@ -1,6 +1,8 @@
 import { readFile } from 'node:fs';
-const limit = 10;
+const limit = 20;
+const name = "quillet";
 export function run(path: string): number {
   const text = readFile(path);
-  return text.length;
+  const count = text.length * 2;
+  return count + limit;
 }
`;

const NOTES_PATCH = `diff --git a/docs/notes.md b/docs/notes.md
new file mode 100644
index 0000000..3333333
--- /dev/null
+++ b/docs/notes.md
@@ -0,0 +1,3 @@
+# Notes
+
+Some *text*.
`;

const BINARY_PATCH = `diff --git a/assets/logo.png b/assets/logo.png
index 4444444..5555555 100644
Binary files a/assets/logo.png and b/assets/logo.png differ
`;

export const FILES = [
  { path: 'src/app.ts', status: 'modified', binary: false, tooLarge: false, additions: 4, deletions: 2 },
  { path: 'docs/notes.md', status: 'added', binary: false, tooLarge: false, additions: 3, deletions: 0 },
  { path: 'assets/logo.png', status: 'modified', binary: true, tooLarge: false, additions: 0, deletions: 0 },
];

export const APP_OLD = `import { readFile } from 'node:fs';
const limit = 10;
export function run(path: string): number {
  const text = readFile(path);
  return text.length;
}
`;

export function selection(path, startLine, endLine = startLine, side = 'RIGHT') {
  return { path, startLine, endLine, side };
}

export function threadCard(id, sel, body = 'Why twenty?') {
  return {
    id, kind: 'thread', selection: sel, body, author: 'octocat', status: 'Open', commentCount: 1,
    thread: { id, path: sel.path, line: sel.endLine, side: sel.side, isResolved: false, isOutdated: false,
      comments: [{ id: `${id}-c1`, author: 'octocat', body, createdAt: '2026-01-02T03:04:05Z' }] },
  };
}

export function draftCard(id, sel, body = 'Consider a constant.') {
  return {
    id, kind: 'draft', selection: sel, body, author: 'You', status: 'Local draft', commentCount: 1,
    draft: { id, scopeKey: SCOPE, path: sel.path, line: sel.endLine, side: sel.side, body, authorType: 'reviewer',
      state: 'local_draft', createdAt: '2026-01-02T03:04:05Z' },
  };
}

export function noteCard(id, sel, body = 'Check this later.', done = false) {
  return {
    id, kind: 'note', selection: sel, body, author: 'You', status: 'Private note', commentCount: 1,
    note: { id, repoId: 'r1', prNumber: 7, path: sel.path, line: sel.endLine, side: sel.side, body,
      commitSha: 'abc', done, createdAt: '2026-01-02T03:04:05Z', anchor: { line: sel.endLine } },
  };
}

export function snapshot(overrides = {}) {
  const scopeKey = overrides.scopeKey ?? SCOPE;
  const files = overrides.files ?? FILES;
  const patch = overrides.patch ?? APP_PATCH + NOTES_PATCH + BINARY_PATCH;
  const message = {
    scope: { key: scopeKey, repoId: 'r1', prNumber: 7, headSha: 'h', baseSha: 'b', mergeBaseSha: 'm' },
    diff: { scopeKey, patch, files },
    contents: overrides.contents ?? {},
    threads: [],
    checks: [],
    version: 1,
    type: 'snapshot',
    diffStyle: 'split',
    theme: 'light',
    settings: DISPLAY_SETTINGS,
    hideWhitespace: false,
    notes: [],
    wholeFiles: files,
    rangeLabel: null,
    comments: [],
    canDraft: true,
    commentMode: 'full',
    questions: [],
    selectedPath: null,
    viewedPaths: [],
    savingViewedPaths: [],
    canSetViewed: true,
  };
  for (const [key, value] of Object.entries(overrides)) {
    if (!['scopeKey', 'files', 'patch', 'contents'].includes(key)) message[key] = value;
  }
  return message;
}

// Many small files, so that most of them lie outside the viewport.
export function manyFiles(count, linesPerFile = 6) {
  const files = [];
  let patch = '';
  for (let i = 0; i < count; i += 1) {
    const name = `pkg/file${String(i).padStart(4, '0')}.ts`;
    files.push({ path: name, status: 'modified', binary: false, tooLarge: false, additions: linesPerFile, deletions: linesPerFile });
    patch += `diff --git a/${name} b/${name}\nindex 1..2 100644\n--- a/${name}\n+++ b/${name}\n@@ -1,${linesPerFile} +1,${linesPerFile} @@\n`;
    for (let l = 0; l < linesPerFile; l += 1) patch += `-export const v${l} = ${l};\n`;
    for (let l = 0; l < linesPerFile; l += 1) patch += `+export const v${l} = ${l + 1}; // changed\n`;
  }
  return { files, patch };
}

// One file whose diff runs to thousands of lines in two hunks, the second
// ending without a newline, followed by a small file.
export function longFile() {
  const name = 'src/generated.ts';
  let patch = `diff --git a/${name} b/${name}\nindex 6..7 100644\n--- a/${name}\n+++ b/${name}\n@@ -1,100 +1,100 @@ first\n`;
  for (let l = 1; l <= 100; l += 1) patch += `-old head ${l}\n`;
  for (let l = 1; l <= 100; l += 1) patch += `+new head ${l}\n`;
  patch += '@@ -1001,1500 +1001,1500 @@ second\n';
  for (let l = 1001; l <= 2500; l += 1) patch += `-old line ${l}\n`;
  for (let l = 1001; l <= 2500; l += 1) patch += `+new line ${l} changed\n`;
  patch += '\\ No newline at end of file\n';
  const small = 'src/after.ts';
  patch += `diff --git a/${small} b/${small}\nindex 8..9 100644\n--- a/${small}\n+++ b/${small}\n@@ -1 +1 @@\n-const after = 1;\n+const after = 2;\n`;
  return {
    patch,
    files: [
      { path: name, status: 'modified', binary: false, tooLarge: false, additions: 1600, deletions: 1600 },
      { path: small, status: 'modified', binary: false, tooLarge: false, additions: 1, deletions: 1 },
    ],
  };
}

// One file changed by two commits: the first adds a header, the second edits
// the middle and the end. `range` is the diff of the first commit alone,
// `all` the pull request's, with a second file changed by the later commit.
export function rangeAndAll() {
  const path = 'src/app.txt';
  const head = `diff --git a/${path} b/${path}\nindex 1..2 100644\n--- a/${path}\n+++ b/${path}\n`;
  const header = '@@ -1,3 +1,6 @@\n+new header 1\n+new header 2\n+new header 3\n app line 1\n app line 2\n app line 3\n';
  const middle = '@@ -7,7 +10,7 @@\n app line 7\n app line 8\n app line 9\n-app line 10\n+app line ten\n app line 11\n app line 12\n app line 13\n';
  const end = '@@ -28,3 +31,4 @@\n app line 28\n app line 29\n app line 30\n+app line 31\n';
  const guide = 'docs/guide.md';
  const guidePatch = `diff --git a/${guide} b/${guide}\nindex 3..4 100644\n--- a/${guide}\n+++ b/${guide}\n@@ -1,2 +1,3 @@\n guide line 1\n guide line 2\n+guide line 3\n`;
  const file = (additions, deletions) => ({ path, status: 'modified', binary: false, tooLarge: false, additions, deletions });
  return {
    range: { files: [file(3, 0)], patch: head + header },
    all: {
      files: [{ path: guide, status: 'modified', binary: false, tooLarge: false, additions: 1, deletions: 0 }, file(5, 1)],
      patch: guidePatch + head + header + middle + end,
    },
  };
}
