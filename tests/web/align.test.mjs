// Lining elements up and spreading them: moves by the bounds each element covers, a turned
// one by the box around it.
import test from 'node:test';
import assert from 'node:assert/strict';
import { alignMoves, distributeMoves } from '../../web/editor/align.js';

const a = { id: 'a', x: 0, y: 0, width: 100, height: 50, rotation: 0 };
const b = { id: 'b', x: 200, y: 100, width: 50, height: 50, rotation: 0 };
// Turned a quarter: it covers x 140 to 160 and y 60 to 160.
const c = { id: 'c', x: 100, y: 100, width: 100, height: 20, rotation: 90 };
const page = { width: 1080, height: 1350 };

const moves = (list) => Object.fromEntries(list.map(({ id, ...set }) => [id, set]));

test('aligning lines the selection up on an edge of its bounds', () => {
  // The selection covers x 0 to 250 and y 0 to 160; an element already there does not move.
  const cases = [
    ['left', { b: { x: 0 }, c: { x: -40 } }],
    ['centre', { a: { x: 75 }, b: { x: 100 }, c: { x: 75 } }],
    ['right', { a: { x: 150 }, c: { x: 190 } }],
    ['top', { b: { y: 0 }, c: { y: 40 } }],
    ['middle', { a: { y: 55 }, b: { y: 55 }, c: { y: 70 } }],
    ['bottom', { a: { y: 110 }, b: { y: 110 } }],
  ];
  for (const [edge, expected] of cases) assert.deepEqual(moves(alignMoves([a, b, c], edge, page)), expected, edge);
});

test('one element is aligned to the page; nothing else moves anything', () => {
  const cases = [
    [[c], 'right', { c: { x: 1020 } }],
    [[c], 'middle', { c: { y: 665 } }],
    [[a], 'left', {}],
    [[b], 'centre', { b: { x: 515 } }],
    [[a, b], 'sideways', {}],
    [[], 'left', {}],
  ];
  for (const [elements, edge, expected] of cases) {
    assert.deepEqual(moves(alignMoves(elements, edge, page)), expected, `${elements.map((e) => e.id)} ${edge}`);
  }
});

test('distributing leaves equal gaps between bounds, the outer two staying', () => {
  const left = { id: 'l', x: 0, y: 0, width: 100, height: 10, rotation: 0 };
  const mid = { id: 'm', x: 300, y: 40, width: 50, height: 10, rotation: 0 };
  const right = { id: 'r', x: 500, y: 90, width: 100, height: 10, rotation: 0 };
  // Starts first but is centred last (at 600): it is the one that stays at the end.
  const wide = { id: 'w', x: -100, y: 0, width: 1400, height: 10, rotation: 0 };
  const cases = [
    [[right, left, mid], 'x', { m: { x: 275 } }],                 // gaps of 175, whatever the order given
    [[left, mid, right], 'y', { m: { y: 45 } }],
    [[left, { ...c, x: 400 }, right], 'x', { c: { x: 250 } }],      // c covers 440 to 460 before, 290 to 310 after
    [[left, mid, right, { ...mid, id: 'm2', x: 310 }], 'x', { m: { x: 200 }, m2: { x: 350 } }],     // gaps of 100
    [[left, right, wide], 'x', { r: { x: -50 } }],      // overlapping: gaps of -150, equal all the same
    [[left, right], 'x', {}],                                         // two are not spread
    [[left, mid, right], 'z', {}],
  ];
  for (const [elements, axis, expected] of cases) {
    assert.deepEqual(moves(distributeMoves(elements, axis)), expected, `${elements.map((e) => e.id)} ${axis}`);
  }
});

test('locked elements stay where they are: aligned to, never moved; left out of a spread', () => {
  const locked = { ...b, locked: true };
  // Lined up on the bounds that include the locked one, which alone does not move.
  assert.deepEqual(moves(alignMoves([a, locked, c], 'left', page)), { c: { x: -40 } });
  assert.deepEqual(moves(alignMoves([a, locked], 'right', page)), { a: { x: 150 } });
  assert.deepEqual(alignMoves([locked], 'left', page), []);
  // Three to spread, one of them locked: two are left, too few to spread.
  assert.deepEqual(distributeMoves([a, locked, c], 'x'), []);
  const d = { id: 'd', x: 400, y: 0, width: 100, height: 50, rotation: 0 };
  const e = { id: 'e', x: 900, y: 0, width: 100, height: 50, rotation: 0 };
  const spread = moves(distributeMoves([a, { ...c, locked: true }, d, e, { ...b, x: 600, locked: true }], 'x'));
  assert.deepEqual(spread, { d: { x: 450 } });
});
