// Refuses temporaries that GCC 12 destroys twice: an aggregate temporary
// (a lambda's closure, a braced `Type{...}` or `{...}` argument) made in
// the same full-expression as a `co_await`. The closure or aggregate is
// destroyed once when the expression ends and again with the coroutine
// frame, so its captured strings and shared pointers are freed twice. A
// temporary of a class with a constructor of its own is not affected.
//
// Without types to go by, the check is lexical and errs on the safe side:
// in a statement that awaits, every lambda capturing anything by value and
// every brace outside a lambda's body is refused. Name the object in a
// statement of its own and await that instead:
//
//     auto decode = [body = std::move(body)] { return decodePixels(body); };
//     Task<Pixels> decoding = runInWorker(std::move(decode));
//     pixels = co_await std::move(decoding);
//
// Lambdas capturing only references (`[&]`, `[&x]`, `[this]`) hold nothing
// to destroy and stay allowed. What no lexical check sees: an aggregate
// default argument, and an aggregate built with parentheses, of a call
// inside the await; keep those out of awaited calls too.
//
// Usage: node co-await-temporaries.mjs FILE-OR-FOLDER... [--stamp FILE]
// Folders are searched for .cpp and .h files. Prints each refusal as
// "file:line: reason" and exits 1 when there is any; writes the stamp file
// (for the build) only when there is none.

import { readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';

// Comments, string and character literals become spaces, line breaks kept,
// so that neither braces nor brackets inside them count.
export function blankLiterals(source) {
  let out = '';
  let i = 0;
  const blank = (text) => text.replace(/[^\n]/g, ' ');
  while (i < source.length) {
    const c = source[i];
    const next = source[i + 1];
    if (c === '/' && next === '/') {
      const end = source.indexOf('\n', i);
      const stop = end < 0 ? source.length : end;
      out += blank(source.slice(i, stop));
      i = stop;
    } else if (c === '/' && next === '*') {
      const end = source.indexOf('*/', i + 2);
      const stop = end < 0 ? source.length : end + 2;
      out += blank(source.slice(i, stop));
      i = stop;
    } else if (c === 'R' && next === '"' && !/[A-Za-z0-9_]/.test(source[i - 1] ?? '')) {
      const open = source.indexOf('(', i + 2);
      const delimiter = source.slice(i + 2, open);
      const end = source.indexOf(')' + delimiter + '"', open);
      const stop = end < 0 ? source.length : end + delimiter.length + 2;
      out += 'R' + blank(source.slice(i + 1, stop));
      i = stop;
    } else if (c === '"' || (c === "'" && !/[0-9A-Fa-f]/.test(source[i - 1] ?? ''))) {
      let j = i + 1;
      while (j < source.length && source[j] !== c && source[j] !== '\n') {
        j += source[j] === '\\' ? 2 : 1;
      }
      out += c + blank(source.slice(i + 1, j)) + (j < source.length ? source[j] : '');
      i = j + 1;
    } else {
      out += c;
      i += 1;
    }
  }
  return out;
}

const opening = { '(': ')', '[': ']', '{': '}' };
const closing = new Set([')', ']', '}']);

// The index just past the bracket that closes the one at `start`.
function skipBalanced(text, start) {
  const stack = [];
  for (let i = start; i < text.length; i += 1) {
    const c = text[i];
    if (opening[c]) {
      stack.push(opening[c]);
    } else if (closing.has(c)) {
      if (stack.pop() !== c) return text.length;
      if (stack.length === 0) return i + 1;
    }
  }
  return text.length;
}

const keywordsBeforeCondition = new Set(['if', 'while', 'switch', 'for', 'catch']);

function wordBefore(text, index) {
  const match = /([A-Za-z_][A-Za-z0-9_]*)\s*$/.exec(text.slice(Math.max(0, index - 64), index));
  return match ? match[1] : '';
}

// Where the statement around each `co_await` begins: after the last `;`,
// `{` or `}` of the block that holds it (a lambda's body, inside a call, is
// a block of its own), or inside the parenthesis of an `if`, `while`,
// `switch`, `for` or `catch` that holds it.
function statementStarts(text) {
  const starts = new Map();
  // Open brackets: the character, where, and for a block the end of its
  // last statement.
  const stack = [{ bracket: '{', at: -1, last: -1 }];
  for (let i = 0; i < text.length; i += 1) {
    const c = text[i];
    const top = stack[stack.length - 1];
    if (opening[c]) {
      stack.push({ bracket: c, at: i, last: i });
    } else if (closing.has(c)) {
      if (stack.length > 1) stack.pop();
      const enclosing = stack[stack.length - 1];
      if (c === '}' && enclosing.bracket === '{') enclosing.last = i;
    } else if (c === ';' && top.bracket === '{') {
      top.last = i;
    } else if (c === 'c' && text.startsWith('co_await', i) && !/[A-Za-z0-9_]/.test(text[i - 1] ?? '')
               && !/[A-Za-z0-9_]/.test(text[i + 8] ?? '')) {
      let block = stack.length - 1;
      while (stack[block].bracket !== '{') block -= 1;
      let start = stack[block].last + 1;
      for (let inner = block + 1; inner < stack.length; inner += 1) {
        const entry = stack[inner];
        if (entry.bracket === '(' && keywordsBeforeCondition.has(wordBefore(text, entry.at))) {
          start = entry.at + 1;
          break;
        }
      }
      starts.set(i, start);
    }
  }
  return starts;
}

// Where the full-expression that starts at `start` and holds the
// `co_await` at `at` ends: its semicolon, or the closing bracket of what
// encloses it.
function expressionEnd(text, at) {
  let depth = 0;
  for (let i = at; i < text.length; i += 1) {
    const c = text[i];
    if (opening[c]) {
      if (c === '{') {
        // A lambda's body, or a braced temporary: both lie inside.
        i = skipBalanced(text, i) - 1;
        continue;
      }
      depth += 1;
    } else if (closing.has(c)) {
      if (depth === 0) return i;
      depth -= 1;
    } else if (c === ';' && depth === 0) {
      return i;
    }
  }
  return text.length;
}

// Whether the `[` at `index` opens a lambda rather than a subscript or an
// attribute.
function opensLambda(text, index) {
  if (text[index + 1] === '[' || text[index - 1] === '[') return false;
  const before = text.slice(0, index).trimEnd();
  const last = before[before.length - 1] ?? '';
  if (/[A-Za-z0-9_]/.test(last)) {
    return ['return', 'co_return', 'co_await', 'co_yield'].includes(wordBefore(before, before.length));
  }
  return last !== ')' && last !== ']';
}

// The captures that hold a copy: anything but a reference or `this`.
function copiesSomething(captureList) {
  const captures = [];
  let depth = 0;
  let current = '';
  for (const c of captureList) {
    if (opening[c]) depth += 1;
    if (closing.has(c)) depth -= 1;
    if (c === ',' && depth === 0) {
      captures.push(current);
      current = '';
    } else {
      current += c;
    }
  }
  captures.push(current);
  return captures.map((capture) => capture.trim()).filter((capture) => capture !== '')
    .some((capture) => !(capture.startsWith('&') || capture === 'this' || /^\.\.\.\s*&/.test(capture)));
}

// Refusals in one expression: [offset, reason].
function temporariesIn(text, start, end) {
  const found = [];
  for (let i = start; i < end; i += 1) {
    const c = text[i];
    if (c === '[' && opensLambda(text, i)) {
      const afterCaptures = skipBalanced(text, i);
      if (copiesSomething(text.slice(i + 1, afterCaptures - 1))) {
        found.push([i, 'a lambda capturing by value']);
      }
      // Its parameters and specifiers, then its body, which is another
      // function's.
      let j = afterCaptures;
      while (j < end && text[j] !== '{') {
        j = opening[text[j]] && text[j] !== '{' ? skipBalanced(text, j) : j + 1;
      }
      i = skipBalanced(text, j) - 1;
    } else if (c === '{') {
      found.push([i, 'a braced temporary']);
      i = skipBalanced(text, i) - 1;
    }
  }
  return found;
}

export function refusals(source) {
  const text = blankLiterals(source);
  const lineOf = (offset) => text.slice(0, offset).split('\n').length;
  const seen = new Set();
  const out = [];
  const starts = statementStarts(text);
  for (const match of text.matchAll(/\bco_await\b/g)) {
    if (wordBefore(text, match.index) === 'operator') continue;
    const start = starts.get(match.index);
    const end = expressionEnd(text, match.index);
    for (const [offset, reason] of temporariesIn(text, start, end)) {
      if (seen.has(offset)) continue;
      seen.add(offset);
      out.push({
        line: lineOf(offset),
        reason: `${reason} in an expression that awaits (GCC 12 destroys it twice); name it in a statement of its own`,
      });
    }
  }
  return out;
}

function sources(entry) {
  if (statSync(entry).isDirectory()) {
    return readdirSync(entry, { withFileTypes: true })
      .filter((item) => item.name !== 'node_modules')
      .sort((a, b) => a.name.localeCompare(b.name))
      .flatMap((item) => sources(path.join(entry, item.name)));
  }
  return /\.(cpp|h)$/.test(entry) ? [entry] : [];
}

if (process.argv[1] && path.resolve(process.argv[1]) === path.resolve(new URL(import.meta.url).pathname)) {
  const args = process.argv.slice(2);
  const stampAt = args.indexOf('--stamp');
  const stamp = stampAt >= 0 ? args.splice(stampAt, 2)[1] : undefined;
  let count = 0;
  for (const file of args.flatMap(sources)) {
    for (const refusal of refusals(readFileSync(file, 'utf8'))) {
      console.log(`${file}:${refusal.line}: ${refusal.reason}`);
      count += 1;
    }
  }
  if (count > 0) {
    process.exit(1);
  }
  if (stamp) writeFileSync(stamp, '');
}
