// The editor's design model: ops and their inverses, replaying pending changes over the
// engine's state, and live change events taken per element version.
import test from 'node:test';
import assert from 'node:assert/strict';
import { pieces } from '../../web/editor/renderer.js';
import { applyOps, applyChange, rebase, cleanText, withoutVersion, full, keepSame, MAX_TEXT_BYTES } from '../../web/editor/model.js';

const rect = (id, extra = {}) => ({ id, type: 'rect', x: 0, y: 0, width: 10, height: 10, version: 1, ...extra });
const doc = (elements, extra = {}) => ({ id: 'd', name: 'D', width: 100, height: 100, background: '#ffffff', version: 5, elements, ...extra });
const ids = (d) => d.elements.map((e) => e.id);
// As drawn: a key left out and its default are the same thing.
const strip = (d) => ({ ...d, elements: d.elements.map((e) => full(withoutVersion(e))) });

test('every kind of op is undone by its inverse, whatever the order of several', () => {
  const start = doc([rect('a'), rect('b'), rect('c'), { id: 't', type: 'text', text: 'hi', font: { size: 20 }, version: 3 }]);
  const cases = [
    [{ op: 'add', element: rect('n'), index: 1 }],
    [{ op: 'remove', id: 'c' }, { op: 'remove', id: 'b' }, { op: 'remove', id: 'a' }],
    [{ op: 'remove', id: 'a' }, { op: 'remove', id: 'c' }],
    [{ op: 'update', id: 'b', set: { x: 40, rotation: -90, fill: 'none' } }],
    [{ op: 'update', id: 't', set: { font: { weight: 700 }, text: 'bye' } }],
    [{ op: 'move', id: 'a', index: 99 }, { op: 'move', id: 'c', index: 0 }],
    [{ op: 'design', set: { name: 'New', background: '#000' } }, { op: 'design', set: { name: 'Newer' } }],
    [{ op: 'add', element: rect('n') }, { op: 'update', id: 'n', set: { x: 5 } }, { op: 'move', id: 'n', index: 0 }, { op: 'remove', id: 'b' }],
  ];
  for (const ops of cases) {
    const { doc: changed, inverse, applied } = applyOps(start, ops);
    assert.equal(applied.length, ops.length, JSON.stringify(ops));
    assert.notDeepEqual(strip(changed), strip(start), JSON.stringify(ops));
    assert.deepEqual(strip(applyOps(changed, inverse).doc), strip(start), JSON.stringify(ops));
  }
});

test('ops apply as the engine applies them', () => {
  const start = doc([rect('a'), rect('b'), { id: 't', type: 'text', font: { size: 20, family: 'serif' } }]);
  const { doc: d } = applyOps(start, [
    { op: 'update', id: 't', set: { font: { weight: 700 }, rotation: 370 } },
    { op: 'move', id: 't', index: -4 },
    { op: 'add', element: rect('n'), index: 1 },
  ]);
  assert.deepEqual(ids(d), ['t', 'n', 'a', 'b']);
  assert.deepEqual(d.elements[0].font, { family: 'serif', size: 20, weight: 700, style: 'normal', align: 'left' });
  assert.equal(d.elements[0].rotation, 10);
  assert.equal(d.elements[2], start.elements[0], 'untouched elements are kept as they were');
});

test('ops on elements that are gone are skipped, not thrown', () => {
  const start = doc([rect('a')]);
  const ops = [{ op: 'update', id: 'gone', set: { x: 1 } }, { op: 'remove', id: 'gone' }, { op: 'add', element: rect('a') }, { op: 'update', id: 'a', set: { x: 3 } }];
  const { doc: d, skipped, applied } = applyOps(start, ops);
  assert.equal(skipped.length, 3);
  assert.deepEqual(applied, [ops[3]]);
  assert.equal(d.elements[0].x, 3);
});

test('removing a thousand of ten thousand elements and undoing it restores the order', () => {
  const many = doc(Array.from({ length: 10000 }, (_, i) => rect(`e${i}`)));
  const ops = [];
  for (let i = 9990; i >= 0; i -= 10) ops.push({ op: 'remove', id: `e${i}` });
  const started = performance.now();
  const { doc: fewer, inverse } = applyOps(many, ops);
  const back = applyOps(fewer, inverse).doc;
  assert.equal(fewer.elements.length, 9000);
  assert.deepEqual(ids(back), ids(many));
  assert.ok(performance.now() - started < 5000);
});

test('change events are taken per element version', () => {
  const start = doc([rect('a', { version: 4, x: 1 }), rect('b', { version: 2 })], { version: 10 });
  const cases = [
    ['a newer element replaces the held one',
      { version: 11, upserted: [{ index: 0, element: rect('a', { version: 5, x: 9 }) }] },
      (d, stale) => { assert.equal(d.elements[0].x, 9); assert.equal(stale, false); }],
    ['an older element is not taken',
      { version: 11, upserted: [{ index: 0, element: rect('a', { version: 3, x: 9 }) }] },
      (d) => assert.equal(d.elements[0].x, 1)],
    ['an event already seen changes nothing',
      { version: 10, removed: ['a'] },
      (d) => assert.deepEqual(ids(d), ['a', 'b'])],
    ['removals, additions and the new order',
      { version: 11, removed: ['a'], upserted: [{ index: 0, element: rect('c') }], order: ['c', 'b'], design: { name: 'Renamed', background: '#123' } },
      (d, stale) => { assert.deepEqual(ids(d), ['c', 'b']); assert.equal(d.name, 'Renamed'); assert.equal(d.background, '#123'); assert.equal(stale, false); }],
    ['a missed batch makes the doc stale',
      { version: 13, upserted: [{ index: 1, element: rect('b', { version: 3 }) }] },
      (d, stale) => { assert.equal(stale, true); assert.equal(d.version, 13); }],
    ['an order naming an unknown element makes it stale, and keeps what it left out',
      { version: 11, order: ['b', 'zz'] },
      (d, stale) => { assert.equal(stale, true); assert.deepEqual(ids(d), ['b', 'a']); }],
  ];
  for (const [name, change, check] of cases) {
    const { doc: d, stale } = applyChange(start, change);
    check(d, stale);
    if (change.version > start.version) assert.equal(d.version, change.version, name);
  }
});

test('pending changes stay on top of what other windows change', () => {
  let server = doc([rect('a', { version: 1 })]);
  const pending = [[{ op: 'update', id: 'a', set: { x: 50 } }]];
  // Another window changes the fill of the element this one is moving.
  server = applyChange(server, { version: 6, upserted: [{ index: 0, element: rect('a', { version: 2, fill: '#ff0000' }) }] }).doc;
  const shown = rebase(server, pending);
  assert.equal(shown.elements[0].x, 50);
  assert.equal(shown.elements[0].fill, '#ff0000');
  // It removes it: the pending update falls away instead of failing.
  server = applyChange(server, { version: 7, removed: ['a'], order: [] }).doc;
  assert.deepEqual(ids(rebase(server, pending)), []);
});

test('text is cleaned and cut to 64 KiB at a character', () => {
  assert.deepEqual(cleanText('a\r\nb\rc\u0007\td'), { text: 'a\nb\nc\td', cut: false });
  const exact = 'x'.repeat(MAX_TEXT_BYTES);
  assert.deepEqual(cleanText(exact), { text: exact, cut: false });
  const over = 'x'.repeat(MAX_TEXT_BYTES - 1) + 'é';  // the two-byte é crosses the limit
  const { text, cut } = cleanText(over);
  assert.equal(cut, true);
  assert.equal(text, 'x'.repeat(MAX_TEXT_BYTES - 1));
  const emoji = cleanText('😀'.repeat(20000)).text;
  assert.ok(new TextEncoder().encode(emoji).length <= MAX_TEXT_BYTES);
  assert.equal(emoji, '😀'.repeat(16384));
});

test('a long line is drawn as runs that split no character', () => {
  const lines = ['a'.repeat(5000), 'x' + 'e\u0301'.repeat(300), 'x' + '😀'.repeat(300), 'xy' + '👩‍👩‍👧'.repeat(60), 'word '.repeat(200), 'short line'];
  for (const line of lines) {
    const runs = pieces(line);
    assert.equal(runs.join(''), line);
    assert.ok(runs.every((run) => run.length <= 256), 'runs stay short');
    for (const run of runs.slice(1)) assert.doesNotMatch(run, /^[\u0301\u200d\udc00-\udfff]/u, `a run of ${JSON.stringify(line.slice(0, 12))} starts inside a character`);
  }
  assert.deepEqual(pieces('short line'), ['short line']);
  assert.ok(pieces('word '.repeat(200)).slice(0, -1).every((run) => run.endsWith(' ')), 'cut after spaces where there are some');
});

test('a snapshot keeps the element objects whose version did not change', () => {
  const old = doc([rect('a', { version: 3 }), rect('b', { version: 1 }), { id: 'c', type: 'rect' }]);
  const fresh = doc([rect('b', { version: 2, x: 5 }), rect('a', { version: 3 }), { id: 'c', type: 'rect' }, rect('d')], { version: 9 });
  const kept = keepSame(old, fresh);
  assert.deepEqual(ids(kept), ['b', 'a', 'c', 'd']);
  assert.equal(kept.elements[1], old.elements[0], 'same version: the same object');
  assert.equal(kept.elements[0], fresh.elements[0], 'a newer version is taken');
  assert.equal(kept.elements[2], fresh.elements[2], 'without versions nothing can be told: taken');
  assert.equal(kept.version, 9);
});
