// Rulers and guides: tick spacing at every zoom, the guide lists and their changes, hitting
// and dropping a guide, and guides as snap targets, in the design and in its history.
import test from 'node:test';
import assert from 'node:assert/strict';
import {
  rulerStep, rulerTicks, checkedGuides, addGuide, moveGuide, removeGuide, droppedGuides, guideAt,
  snapGuide, guideDrop, guidesOp, sameGuides, NO_GUIDES, MAX_GUIDES,
} from '../../web/editor/guides.js';
import { applyOps, applyChange, docFromDesign, rebase } from '../../web/editor/model.js';
import { History } from '../../web/editor/history.js';
import { snapTargets, snapBounds, snapResize } from '../../web/editor/geometry.js';
import { ViewMemory } from '../../web/editor/view_memory.js';

test('the rulers number ticks far enough apart to read and keep small ticks apart at any zoom', () => {
  for (const zoom of [0.02, 0.05, 0.1, 0.137, 0.25, 0.5, 1, 1.5, 2, 3.3, 4, 8, 16, 32]) {
    const { major, minor } = rulerStep(zoom);
    const mantissa = major / 10 ** Math.floor(Math.log10(major) + 1e-9);
    assert.ok([1, 2, 5].includes(Math.round(mantissa * 1e6) / 1e6), `${zoom}: ${major} is 1, 2 or 5 times a power of ten`);
    assert.ok(major * zoom >= 56 - 1e-9 || major === 1, `${zoom}: numbers ${major * zoom}px apart`);
    assert.ok(major * zoom < 56 * 2.5 + 1e-9 || major === 1, `${zoom}: numbers not needlessly sparse`);
    assert.ok(Number.isInteger(minor) && minor >= 1 && major % minor === 0, `${zoom}: ${minor} divides ${major}`);
    assert.ok(minor * zoom >= 5, `${zoom}: small ticks ${minor * zoom}px apart`);
  }
  assert.deepEqual([rulerStep(1).major, rulerStep(1).minor], [100, 10]);
  assert.deepEqual([rulerStep(0.1).major, rulerStep(8).major], [1000, 10]);
  // A zoom that is not one (nothing in view yet) reads as 100%.
  assert.deepEqual(rulerStep(0), rulerStep(1));
  assert.deepEqual(rulerStep(NaN), rulerStep(1));
});

test('ruler ticks cover what is in view, at their screen places, numbered on the major ones', () => {
  // The design's origin 40px in, at 100%: ticks every 10 design pixels from -40 to 260.
  const ticks = rulerTicks(300, 40, 1);
  assert.equal(ticks[0].value, -40);
  assert.equal(ticks.at(-1).value, 260);
  assert.equal(ticks.length, 31);
  for (const tick of ticks) assert.equal(tick.screen, tick.value + 40);
  const majors = ticks.filter((tick) => tick.kind === 'major').map((tick) => tick.label);
  assert.deepEqual(majors, ['0', '100', '200']);
  assert.deepEqual(ticks.filter((tick) => tick.kind === 'mid').map((tick) => tick.value), [50, 150, 250]);
  assert.ok(ticks.filter((tick) => tick.kind === 'minor').every((tick) => tick.label === null));
  // Scrolled far and zoomed in: values follow, never "-0", and the count is the screen's.
  const far = rulerTicks(1000, -80000 * 8, 8);
  assert.equal(far[0].value, 80000);
  assert.ok(far.length <= 1000 / 5 + 1);
  assert.equal(rulerTicks(100, 0.4, 1).find((tick) => tick.value === 0).label, '0');
  const negative = rulerTicks(100, 250, 0.5).filter((t) => t.kind === 'major').map((t) => t.label);
  assert.deepEqual(negative, ['-400']);
  assert.deepEqual(rulerTicks(0, 0, 1), []);
  assert.deepEqual(rulerTicks(100, NaN, 1), []);
});

test('guides from outside are two lists of places, at most 200 each, anything else dropped', () => {
  const cases = [
    [undefined, NO_GUIDES],
    [null, NO_GUIDES],
    ['x', NO_GUIDES],
    [{}, { x: [], y: [] }],
    [{ x: [10, 'a', null, NaN, Infinity, 1e6, -100000, 3.5], y: 'no' }, { x: [10, -100000, 3.5], y: [] }],
    [{ x: [], y: [0, -0.5] }, { x: [], y: [0, -0.5] }],
  ];
  for (const [given, expected] of cases) assert.deepEqual(checkedGuides(given), expected, JSON.stringify(given));
  const many = checkedGuides({ x: Array.from({ length: 5000 }, (_, i) => i) });
  assert.equal(many.x.length, MAX_GUIDES);
});

test('a guide is added, moved and removed on its own axis only, and a full axis takes no more', () => {
  const guides = { x: [100, 250], y: [40] };
  assert.deepEqual(addGuide(guides, 'y', 80.123), { x: [100, 250], y: [40, 80.12] });
  assert.deepEqual(moveGuide(guides, 'x', 1, 300), { x: [100, 300], y: [40] });
  assert.deepEqual(removeGuide(guides, 'x', 0), { x: [250], y: [40] });
  assert.deepEqual(guides, { x: [100, 250], y: [40] }, 'the lists given are not changed');
  assert.deepEqual(addGuide(guides, 'x', 1e9).x.at(-1), 100000, 'kept where the engine takes it');
  for (const bad of [addGuide(guides, 'z', 1), addGuide(guides, 'x', NaN), moveGuide(guides, 'x', 2, 1),
    moveGuide(guides, 'y', -1, 1), removeGuide(guides, 'y', 1)]) assert.equal(bad, null);
  const full = { x: Array.from({ length: MAX_GUIDES }, (_, i) => i), y: [] };
  assert.equal(addGuide(full, 'x', 5000), null);
  assert.deepEqual(addGuide(full, 'y', 5).y, [5]);
});

test('a dropped guide: out of a ruler it is added, dragged it moves, back on its ruler it goes', () => {
  const guides = { x: [100, 250], y: [40] };
  const cases = [
    ['new, placed', { axis: 'y', from: null, at: 120, drop: 'place' }, { x: [100, 250], y: [40, 120] }],
    ['new, dropped on its ruler', { axis: 'y', from: null, at: 3, drop: 'remove' }, guides],
    ['moved', { axis: 'x', from: 250, at: 260.5, drop: 'place' }, { x: [100, 260.5], y: [40] }],
    ['moved back to where it was', { axis: 'x', from: 250, at: 250.001, drop: 'place' }, guides],
    ['removed', { axis: 'x', from: 100, at: -5, drop: 'remove' }, { x: [250], y: [40] }],
    // Another window removed it during the drag: a drop puts it back, a removal does nothing.
    ['gone meanwhile, placed', { axis: 'y', from: 77, at: 90, drop: 'place' }, { x: [100, 250], y: [40, 90] }],
    ['gone meanwhile, removed', { axis: 'y', from: 77, at: 90, drop: 'remove' }, guides],
  ];
  for (const [name, drag, expected] of cases) assert.deepEqual(droppedGuides(guides, drag), expected, name);
  assert.ok(sameGuides(droppedGuides(guides, cases[3][1]), guides));
  assert.equal(droppedGuides({ x: Array(MAX_GUIDES).fill(1), y: [] }, { axis: 'x', from: null, at: 5, drop: 'place' }), null);
});

test('the guide under the pointer is the nearest within reach, on the axis it crosses', () => {
  const guides = { x: [100, 104], y: [50] };
  assert.deepEqual(guideAt(guides, { x: 103, y: 500 }, 4), { axis: 'x', index: 1, at: 104 });
  assert.deepEqual(guideAt(guides, { x: 300, y: 52 }, 4), { axis: 'y', index: 0, at: 50 });
  assert.deepEqual(guideAt(guides, { x: 101, y: 50.5 }, 4), { axis: 'y', index: 0, at: 50 });
  assert.equal(guideAt(guides, { x: 300, y: 300 }, 4), null);
  assert.equal(guideAt(NO_GUIDES, { x: 0, y: 0 }, 4), null);
});

test('a dragged guide snaps to the page edges and centre; a drop off the canvas or on its ruler removes it', () => {
  const page = { width: 800, height: 600 };
  const snaps = [[3, 'x', 0], [-4, 'y', 0], [396, 'x', 400], [396, 'y', 396], [305, 'y', 300], [797, 'x', 800], [200, 'x', 200]];
  for (const [at, axis, expected] of snaps) assert.equal(snapGuide(at, axis, page, 5), expected, `${axis} ${at}`);
  const size = { width: 900, height: 700 };
  const drops = [
    ['y', { x: 300, y: 10 }, 'remove'], ['y', { x: 10, y: 300 }, 'place'],
    ['x', { x: 10, y: 300 }, 'remove'], ['x', { x: 300, y: 10 }, 'place'],
    ['x', { x: 901, y: 300 }, 'remove'], ['y', { x: 300, y: -1 }, 'remove'], ['y', { x: 300, y: 750 }, 'remove'],
    ['x', { x: NaN, y: 300 }, 'remove'],
  ];
  for (const [axis, pointer, expected] of drops) assert.equal(guideDrop(axis, pointer, size), expected, `${axis} ${JSON.stringify(pointer)}`);
  // Rulers hidden: only off the canvas removes.
  assert.equal(guideDrop('y', { x: 300, y: 10 }, size, 0), 'place');
});

test('guides are the design\'s: read with it, changed by one design op undone in one step, heard live', () => {
  const doc = docFromDesign({ id: 'd', name: 'D', width: 800, height: 600, version: 3, elements: [], guides: { x: [100], y: ['bad', 40] } });
  assert.deepEqual(doc.guides, { x: [100], y: [40] });
  assert.deepEqual(docFromDesign({ id: 'old', elements: [] }).guides, { x: [], y: [] });

  const op = guidesOp(addGuide(doc.guides, 'y', 120));
  assert.deepEqual(op, { op: 'design', set: { guides: { x: [100], y: [40, 120] } } });
  const history = new History();
  let current = doc;
  const apply = (ops) => {
    const result = applyOps(current, ops);
    current = result.doc;
    return result;
  };
  const result = apply([op]);
  history.record(result.applied, result.inverse);
  assert.deepEqual(current.guides, { x: [100], y: [40, 120] });
  assert.equal(current.elements, doc.elements, 'the elements are kept as they were');
  assert.ok(history.undo(apply));
  assert.deepEqual(current.guides, { x: [100], y: [40] });
  assert.ok(history.redo(apply));
  assert.deepEqual(current.guides, { x: [100], y: [40, 120] });
  // A pending change on top of the engine's state.
  assert.deepEqual(rebase(doc, [[op]]).guides, { x: [100], y: [40, 120] });

  // Another window's change: its design object carries the lists.
  const heard = applyChange(doc, { version: 4, upserted: [], removed: [], design: { name: 'D', guides: { x: [], y: [7] } } });
  assert.equal(heard.stale, false);
  assert.deepEqual(heard.doc.guides, { x: [], y: [7] });
  const garbled = applyChange(doc, { version: 4, design: { guides: 'nonsense' } });
  assert.deepEqual(garbled.doc.guides, NO_GUIDES);
  const other = applyChange(doc, { version: 4, design: { name: 'New' } });
  assert.equal(other.doc.guides, doc.guides, 'a change without guides keeps them');
});

test('moving and resizing boxes snap to the guides within the same threshold as to other edges', () => {
  const guides = { x: [333], y: [210] };
  const targets = snapTargets(800, 600, [], guides);
  // A box whose left edge comes within 4 of the upright guide and top within 3 of the level one.
  const moved = snapBounds({ x: 337, y: 207, width: 100, height: 50 }, targets, 5);
  assert.deepEqual([moved.dx, moved.dy], [-4, 3]);
  assert.deepEqual(moved.guides, [{ axis: 'x', at: 333 }, { axis: 'y', at: 210 }]);
  // Beyond the threshold it stays.
  assert.deepEqual([snapBounds({ x: 340, y: 220, width: 10, height: 10 }, targets, 5).dx], [0]);
  const resized = snapResize({ x: 100, y: 100, width: 230, height: 50, rotation: 0 }, 'e', targets, 5);
  assert.equal(resized.box.width, 233);
  // Without guides the targets are as before.
  assert.deepEqual([...snapTargets(800, 600, []).xs], [0, 400, 800]);
});

test('the rulers are shown unless hidden, and that is remembered', () => {
  const store = new Map();
  const storage = { getItem: (k) => (store.has(k) ? store.get(k) : null), setItem: (k, v) => store.set(k, v), removeItem: (k) => store.delete(k) };
  const memory = new ViewMemory(storage);
  assert.equal(memory.rulersShown(), true);
  memory.rememberRulers(false);
  assert.equal(new ViewMemory(storage).rulersShown(), false);
  memory.rememberRulers(true);
  assert.equal(memory.rulersShown(), true);
  // A storage that refuses remembers nothing and breaks nothing.
  const refusing = new ViewMemory({ getItem: () => { throw new Error('off'); }, setItem: () => { throw new Error('full'); } });
  refusing.rememberRulers(false);
  assert.equal(refusing.rulersShown(), true);
});
