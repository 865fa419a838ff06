// The page's checks of the application's messages (src/validate.ts) against
// the one description of the bridge (../messages.json, explained in
// ../messages.md): every described message is taken as its kind, and a
// member the page reads that is of the wrong kind drops the message.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import * as esbuild from 'esbuild';

const here = path.dirname(fileURLToPath(import.meta.url));
const description = JSON.parse(await readFile(path.join(here, '..', 'messages.json'), 'utf8'));

let parseIncoming;
before(async () => {
  const built = await esbuild.build({
    absWorkingDir: path.join(here, '..'),
    entryPoints: ['src/validate.ts'],
    bundle: true,
    format: 'esm',
    write: false,
    logLevel: 'silent',
  });
  const source = Buffer.from(built.outputFiles[0].contents).toString('base64');
  ({ parseIncoming } = await import(`data:text/javascript;base64,${source}`));
});

const typeOf = (member) => (typeof member === 'string' ? member : member.type);
const alternatives = (type) => type.split('|');

function matchesOne(type, value) {
  if (type.endsWith('[]')) return Array.isArray(value) && value.every((item) => matchesOne(type.slice(0, -2), item));
  if (type.startsWith("'")) return value === type.slice(1, -1);
  switch (type) {
    case 'string': return typeof value === 'string';
    case 'boolean': return typeof value === 'boolean';
    case 'integer': return Number.isInteger(value);
    case 'null': return value === null;
    case 'object': return typeof value === 'object' && value !== null && !Array.isArray(value);
    case 'array': return Array.isArray(value);
    case 'any': return true;
    default: {
      const record = description.records[type];
      assert.ok(record, `the description names an unknown type: ${type}`);
      if (typeof value !== 'object' || value === null || Array.isArray(value)) return false;
      const members = { ...record.members };
      const optional = { ...record.optional };
      for (const [name, member] of Object.entries(members)) {
        if (!(name in value) || !matches(typeOf(member), value[name])) return false;
      }
      for (const [name, member] of Object.entries(optional)) {
        if (name in value && !matches(typeOf(member), value[name])) return false;
      }
      return record.more === true || Object.keys(value).every((name) => name in members || name in optional);
    }
  }
}

const matches = (type, value) => alternatives(type).some((alternative) => matchesOne(alternative, value));

function exampleOf(type) {
  const [first] = alternatives(type);
  if (first.endsWith('[]')) return [exampleOf(first.slice(0, -2))];
  if (first.startsWith("'")) return first.slice(1, -1);
  switch (first) {
    case 'string': return 'x';
    case 'boolean': return false;
    case 'integer': return 1;
    case 'object': return {};
    case 'array': return [];
    case 'null':
    case 'any': return null;
    default: {
      const record = description.records[first];
      const value = {};
      for (const [name, member] of Object.entries({ ...record.members, ...record.optional })) value[name] = exampleOfMember(member);
      return value;
    }
  }
}

const exampleOfMember = (member) => (typeof member === 'object' && 'example' in member ? member.example : exampleOf(typeOf(member)));

// The same wrong values the application's test uses: a fraction, a text no
// literal names, and an object.
const wrongValuesFor = (type) => [7.5, '\u0001unlisted', {}].filter((value) => !matches(type, value));

// The described message of `kind`, with its members and the optional ones;
// of those sent in `either`, only `chosen`.
function messageOf(kind, { optional = true, chosen } = {}) {
  const described = description.appToPage[kind];
  const message = { version: 1, type: kind };
  for (const [name, member] of Object.entries(described.members ?? {})) message[name] = exampleOfMember(member);
  if (optional) {
    for (const [name, member] of Object.entries(described.optional ?? {})) {
      if (described.either?.includes(name) && name !== chosen) continue;
      message[name] = exampleOfMember(member);
    }
  }
  return message;
}

// Each way a kind may be sent whole: one message, or one per member of its
// `either`.
function variantsOf(kind) {
  const either = description.appToPage[kind].either;
  return either == null ? [{ name: 'whole' }] : either.map((chosen) => ({ name: `with ${chosen}`, chosen }));
}

describe('the application\'s messages as described', () => {
  for (const kind of Object.keys(description.appToPage)) {
    const described = description.appToPage[kind];
    const unread = new Set(described.unread ?? []);
    for (const { name, chosen } of variantsOf(kind)) {
      test(`${kind} (${name}) is taken as its kind`, () => {
        const taken = parseIncoming(messageOf(kind, { chosen }));
        assert.equal(taken?.type, kind);
      });

      test(`${kind} (${name}) is dropped when a member it reads is of the wrong kind`, () => {
        const readMembers = {
          ...described.members,
          ...Object.fromEntries(Object.entries(described.optional ?? {})
            .filter(([member]) => !described.either?.includes(member) || member === chosen)),
        };
        for (const [member, spec] of Object.entries(readMembers)) {
          if (unread.has(member)) continue;
          for (const wrong of wrongValuesFor(typeOf(spec))) {
            const message = { ...messageOf(kind, { chosen }), [member]: wrong };
            assert.equal(parseIncoming(message), null, `${member} = ${JSON.stringify(wrong)}`);
          }
        }
      });
    }

    if (described.either == null && described.optional != null) {
      test(`${kind} is taken without its optional members`, () => {
        assert.equal(parseIncoming(messageOf(kind, { optional: false }))?.type, kind);
      });
    }
  }

  test('a kind the description does not name is dropped', () => {
    assert.equal(parseIncoming({ version: 1, type: 'ready' }), null);
    assert.equal(parseIncoming({ ...messageOf('focusFile'), version: 2 }), null);
  });

  test('the state order names each state kind once', () => {
    const state = Object.keys(description.appToPage).filter((kind) => description.appToPage[kind].state === true);
    assert.deepEqual([...description.stateOrder].sort(), state.sort());
  });

  test('the matcher refuses what it should', () => {
    const lines = { path: 'a', startLine: 1, endLine: 1, side: 'LEFT' };
    assert.ok(matches('LineSelection|null', null));
    assert.ok(matches('LineSelection', lines));
    assert.ok(!matches('LineSelection', { ...lines, side: 'UP' }));
    assert.ok(!matches('LineSelection', { ...lines, colour: 'red' }));
    assert.ok(!matches("'draft'|'note'", 'ask'));
    assert.ok(!matches('string[]', ['a', 1]));
    assert.ok(!matches('integer', 1.5));
  });
});
