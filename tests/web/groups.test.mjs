// Groups on the page: their boxes in a turned frame, members carried when a group moves,
// turns or is resized (nested ones too), group and ungroup as one exact step of undo, and
// the ids of copies.
import test from 'node:test';
import assert from 'node:assert/strict';
import {
  frameBox, mapBox, withGroupOps, groupOps, ungroupOps, pickTarget, outermostOf, effectiveLooks, copiesWithNewIds,
  descendants,
} from '../../web/editor/groups.js';
import { applyOps, full } from '../../web/editor/model.js';
import { corners, centreOf, rotateAbout } from '../../web/editor/geometry.js';
import { History } from '../../web/editor/history.js';

const close = (a, b, message, tolerance = 0.02) =>
  assert.ok(Math.abs(a - b) <= tolerance, `${message}: ${a} != ${b}`);
const sameBox = (a, b, message, tolerance = 0.02) => {
  for (const key of ['x', 'y', 'width', 'height']) close(a[key], b[key], `${message} ${key}`, tolerance);
  close((((a.rotation || 0) - (b.rotation || 0)) % 360 + 540) % 360 - 180, 0, `${message} rotation`, tolerance);
};
const doc = (elements) => ({ id: 'd', name: 'D', width: 800, height: 600, background: '#fff', version: 1, elements });
const rect = (id, x, y, width, height, extra = {}) => ({ id, type: 'rect', x, y, width, height, rotation: 0, ...extra });
const group = (id, box, extra = {}) => ({ id, type: 'group', rotation: 0, ...box, ...extra });
const byId = (d, id) => d.elements.find((e) => e.id === id);

test('the box of turned elements in a frame of any rotation holds all their corners on its sides', () => {
  const boxes = [rect('a', 0, 0, 100, 20, { rotation: 30 }), rect('b', 150, 80, 40, 40), { x: 10, y: 200, width: 80, height: 0, rotation: 90 }];
  for (const rotation of [0, 30, 45, 90, 217]) {
    const box = frameBox(boxes, rotation);
    assert.equal(box.rotation, rotation);
    // In the frame, every corner lies inside the box and each side touches one.
    const c = centreOf(box);
    const local = boxes.flatMap(corners).map((p) => {
      const r = -rotation * Math.PI / 180;
      return { x: (p.x - c.x) * Math.cos(r) - (p.y - c.y) * Math.sin(r), y: (p.x - c.x) * Math.sin(r) + (p.y - c.y) * Math.cos(r) };
    });
    close(Math.min(...local.map((p) => p.x)), -box.width / 2, `left at ${rotation}`, 1e-6);
    close(Math.max(...local.map((p) => p.x)), box.width / 2, `right at ${rotation}`, 1e-6);
    close(Math.min(...local.map((p) => p.y)), -box.height / 2, `top at ${rotation}`, 1e-6);
    close(Math.max(...local.map((p) => p.y)), box.height / 2, `bottom at ${rotation}`, 1e-6);
  }
  assert.deepEqual(frameBox([rect('a', 10, 20, 30, 40)], 0), { x: 10, y: 20, width: 30, height: 40, rotation: 0 });
  assert.equal(frameBox([], 0), null);
});

test('a member follows its group resized in the group frame, turned ones keeping their angle', () => {
  const from = { x: 0, y: 0, width: 200, height: 100, rotation: 30 };
  const to = { x: -50, y: 0, width: 400, height: 50, rotation: 30 };
  // Square to the group: stretched exactly, sides swapping factors at 90 degrees.
  const square = { x: 20, y: 10, width: 40, height: 20, rotation: 30 };
  const mapped = mapBox(square, from, to);
  close(mapped.width, 80, 'width along the group');
  close(mapped.height, 10, 'height along the group');
  assert.equal(mapped.rotation, 30);
  const across = mapBox({ ...square, rotation: 120 }, from, to);
  close(across.width, 20, 'width across the group');
  close(across.height, 40, 'height across the group');
  // Its centre keeps its place in the frame: a quarter in from the left, a fifth down.
  const local = (box, frame) => {
    const p = centreOf(box), c = centreOf(frame), r = -(frame.rotation || 0) * Math.PI / 180;
    return { x: ((p.x - c.x) * Math.cos(r) - (p.y - c.y) * Math.sin(r)) / frame.width,
      y: ((p.x - c.x) * Math.sin(r) + (p.y - c.y) * Math.cos(r)) / frame.height };
  };
  const before = local(square, from), after = local(mapped, to);
  close(after.x, before.x, 'place across', 1e-9);
  close(after.y, before.y, 'place down', 1e-9);
  // At 45 degrees against the group, a stretch of 2 by 1/2 grows each side by the length a
  // diagonal gets, and the angle stays.
  const diagonal = mapBox({ x: 0, y: 0, width: 10, height: 10, rotation: 75 }, from, to);
  close(diagonal.width, 10 * Math.hypot(2 * Math.SQRT1_2, 0.5 * Math.SQRT1_2), 'diagonal side', 1e-9);
  assert.equal(diagonal.rotation, 75);
  // No change of box, no change of member.
  sameBox(mapBox(square, from, from), square, 'unchanged', 1e-9);
});

// title and subtitle in `card`, which sits in `page` with a badge; a lone box outside.
function nested() {
  return doc([
    rect('lone', 600, 500, 50, 50),
    rect('title', 100, 100, 200, 50, { parent: 'card' }),
    rect('subtitle', 100, 160, 120, 30, { parent: 'card' }),
    group('card', { x: 100, y: 100, width: 200, height: 90 }, { parent: 'page' }),
    rect('badge', 350, 100, 50, 50, { parent: 'page' }),
    group('page', { x: 100, y: 100, width: 300, height: 90 }),
  ]);
}
const commit = (d, ops) => applyOps(d, withGroupOps(d, ops)).doc;

test('moving a group moves everything inside it and nothing else, in one batch', () => {
  const d = nested();
  const ops = withGroupOps(d, [{ op: 'update', id: 'page', set: { x: 130, y: 80 } }]);
  const after = applyOps(d, ops).doc;
  for (const id of ['title', 'subtitle', 'card', 'badge']) {
    close(byId(after, id).x, byId(d, id).x + 30, `${id} x`);
    close(byId(after, id).y, byId(d, id).y - 20, `${id} y`);
  }
  assert.deepEqual(byId(after, 'lone'), byId(d, 'lone'));
  assert.equal(ops.filter((op) => op.id === 'page').length, 1, 'the dragged box is kept as dragged');
  // Ops that place a member themselves win over the group's move.
  const both = commit(d, [{ op: 'update', id: 'page', set: { x: 130 } }, { op: 'update', id: 'badge', set: { x: 0 } }]);
  assert.equal(byId(both, 'badge').x, 0);
  assert.equal(byId(both, 'title').x, 130);
  // Groups outside any change send nothing more.
  const plain = [{ op: 'update', id: 'lone', set: { fill: '#000' } }];
  assert.deepEqual(withGroupOps(d, plain), plain);
});

test('turning a group turns each member about its centre and adds the angle', () => {
  const d = nested();
  const centre = centreOf(byId(d, 'page'));
  const turned = rotateAbout(full(byId(d, 'page')), centre, 90);
  const after = commit(d, [{ op: 'update', id: 'page', set: { x: turned.x, y: turned.y, rotation: 90 } }]);
  for (const id of ['title', 'subtitle', 'badge', 'card']) {
    const expected = rotateAbout(full(byId(d, id)), centre, 90);
    sameBox(byId(after, id), expected, id);
  }
  // The boxes of both groups still hold their members exactly.
  sameBox(byId(after, 'card'), frameBox(['title', 'subtitle'].map((id) => byId(after, id)), 90), 'card refit');
  sameBox(byId(after, 'page'), frameBox(['card', 'badge'].map((id) => byId(after, id)), 90), 'page refit');
});

test('resizing a group scales its members and nested groups, and the boxes follow them', () => {
  const d = nested();
  // Twice as wide from the left edge, half as high.
  const after = commit(d, [{ op: 'update', id: 'page', set: { width: 600, height: 45 } }]);
  sameBox(byId(after, 'title'), { x: 100, y: 100, width: 400, height: 25, rotation: 0 }, 'title');
  sameBox(byId(after, 'subtitle'), { x: 100, y: 130, width: 240, height: 15, rotation: 0 }, 'subtitle');
  sameBox(byId(after, 'badge'), { x: 600, y: 100, width: 100, height: 25, rotation: 0 }, 'badge');
  sameBox(byId(after, 'card'), { x: 100, y: 100, width: 400, height: 45, rotation: 0 }, 'card');
  sameBox(byId(after, 'page'), { x: 100, y: 100, width: 600, height: 45, rotation: 0 }, 'page');
  // A member moved on its own (inside the group) makes both groups around it fit again.
  const moved = commit(d, [{ op: 'update', id: 'subtitle', set: { y: 300 } }]);
  sameBox(byId(moved, 'card'), { x: 100, y: 100, width: 200, height: 230, rotation: 0 }, 'card grows');
  sameBox(byId(moved, 'page'), { x: 100, y: 100, width: 300, height: 230, rotation: 0 }, 'page grows');
});

test('removing a group names everything inside it, and an emptied group goes', () => {
  const d = nested();
  const ops = withGroupOps(d, [{ op: 'remove', id: 'page' }]);
  assert.deepEqual(ops.map((op) => op.op + ' ' + op.id), ['remove badge', 'remove card', 'remove subtitle', 'remove title', 'remove page']);
  const { doc: after, inverse } = applyOps(d, ops);
  assert.deepEqual(after.elements.map((e) => e.id), ['lone']);
  assert.deepEqual(applyOps(after, inverse).doc.elements, d.elements, 'undo gives every element back');
  // A member named as well is removed once.
  assert.equal(withGroupOps(d, [{ op: 'remove', id: 'card' }, { op: 'remove', id: 'title' }]).filter((op) => op.id === 'title').length, 1);
  // The last members of a group removed: the group goes, and its group fits the rest.
  const emptied = commit(d, [{ op: 'remove', id: 'title' }, { op: 'remove', id: 'subtitle' }]);
  assert.deepEqual(emptied.elements.map((e) => e.id), ['lone', 'badge', 'page']);
  sameBox(byId(emptied, 'page'), { x: 350, y: 100, width: 50, height: 50, rotation: 0 }, 'page fits the badge');
});

test('group and ungroup are one step each, and undo and redo give the exact elements back', () => {
  const start = doc([
    rect('a', 0, 0, 10, 10), rect('x', 50, 50, 10, 10), rect('b', 100, 0, 10, 20, { rotation: 90 }), rect('top', 5, 5, 5, 5),
  ]);
  let state = start;
  const history = new History();
  const apply = (ops) => {
    const result = applyOps(state, ops);
    if (!result.applied.length) return null;
    state = result.doc;
    return result;
  };
  const change = (ops) => {
    const result = apply(withGroupOps(state, ops));
    history.record(result.applied, result.inverse);
  };
  change(groupOps(state.elements, ['b', 'a'], { id: 'g', name: 'Pair' }));
  const grouped = state;
  // The members come together where the topmost was, the group just above them.
  assert.deepEqual(grouped.elements.map((e) => e.id), ['x', 'a', 'b', 'g', 'top']);
  assert.deepEqual(grouped.elements.map((e) => e.parent || ''), ['', 'g', 'g', '', '']);
  sameBox(byId(grouped, 'g'), { x: 0, y: 0, width: 115, height: 15, rotation: 0 }, 'group box');
  assert.equal(byId(grouped, 'g').name, 'Pair');

  const { ops, members } = ungroupOps(state.elements, ['g']);
  assert.deepEqual(members, ['a', 'b']);
  change(ops);
  const ungrouped = state;
  assert.deepEqual(ungrouped.elements.map((e) => e.id), ['x', 'a', 'b', 'top']);
  assert.ok(ungrouped.elements.every((e) => !e.parent));

  history.undo(apply);
  assert.deepEqual(state.elements, grouped.elements, 'undo of ungroup');
  history.undo(apply);
  assert.deepEqual(state.elements, start.elements, 'undo of group');
  history.redo(apply);
  assert.deepEqual(state.elements, grouped.elements, 'redo of group');
  history.redo(apply);
  assert.deepEqual(state.elements, ungrouped.elements, 'redo of ungroup');

  // Inside a group, a new group joins it; a lone element or none makes no group.
  const inner = applyOps(nested(), withGroupOps(nested(), groupOps(nested().elements, ['badge', 'card'], { id: 'n' }))).doc;
  assert.equal(byId(inner, 'n').parent, 'page');
  assert.equal(byId(inner, 'card').parent, 'n');
  assert.equal(groupOps(start.elements, ['a'], { id: 'g' }), null);
  assert.equal(ungroupOps(start.elements, ['a']), null);
  // Ungrouping a nested group hands its members to the group around it.
  const handed = commit(nested(), ungroupOps(nested().elements, ['card']).ops);
  assert.equal(byId(handed, 'title').parent, 'page');
  assert.equal(byId(handed, 'card'), undefined);
});

test('a press picks the outermost group, or the member of the group double-clicked into', () => {
  const { elements } = nested();
  assert.deepEqual(pickTarget(elements, 'title'), { id: 'page', scope: null });
  assert.deepEqual(pickTarget(elements, 'title', 'page'), { id: 'card', scope: 'page' });
  assert.deepEqual(pickTarget(elements, 'title', 'card'), { id: 'title', scope: 'card' });
  assert.deepEqual(pickTarget(elements, 'lone', 'card'), { id: 'lone', scope: null });
  assert.deepEqual(outermostOf(elements, ['title', 'card', 'lone']).sort(), ['card', 'lone']);
  assert.deepEqual(descendants(elements, 'page'), ['title', 'subtitle', 'card', 'badge']);
  // A loop (never stored, but held for a moment between two windows' changes) ends.
  const loop = [group('p', {}, { parent: 'q' }), group('q', {}, { parent: 'p' }), rect('m', 0, 0, 1, 1, { parent: 'p' })];
  assert.equal(pickTarget(loop, 'm').id, 'q');
  assert.equal(effectiveLooks(loop).get('m').hidden, false);
});

test('hidden and locked pass down through groups, and opacity multiplies', () => {
  const d = nested();
  const look = effectiveLooks(applyOps(d, [
    { op: 'update', id: 'page', set: { opacity: 0.5 } }, { op: 'update', id: 'card', set: { opacity: 0.5, hidden: true } },
    { op: 'update', id: 'badge', set: { locked: true } },
  ]).doc.elements);
  assert.deepEqual(look.get('title'), { hidden: true, locked: false, opacity: 0.25 });
  assert.deepEqual(look.get('badge'), { hidden: false, locked: true, opacity: 0.5 });
  assert.deepEqual(look.get('lone'), { hidden: false, locked: false, opacity: 1 });
});

test('copies get new ids with their parents pointed at the copied groups', () => {
  const { elements } = nested();
  let n = 0;
  const copies = copiesWithNewIds(elements.filter((e) => e.id !== 'lone'), () => `c${++n}`);
  assert.deepEqual(copies.map((e) => [e.id, e.parent]), [['c1', 'c3'], ['c2', 'c3'], ['c3', 'c5'], ['c4', 'c5'], ['c5', undefined]]);
  // A member copied alone joins its group when the design has it, and none otherwise.
  assert.equal(copiesWithNewIds([elements[1]], () => 'z', new Set(['card']))[0].parent, 'card');
  assert.equal('parent' in copiesWithNewIds([elements[1]], () => 'z')[0], false);
});

test('a text resized with its group takes the size its font gives it', () => {
  const d = doc([
    { id: 't', type: 'text', text: 'Hi', x: 0, y: 0, width: 40, height: 20, font: { size: 10 }, parent: 'g' },
    rect('r', 0, 30, 40, 10, { parent: 'g' }),
    group('g', { x: 0, y: 0, width: 40, height: 40 }),
  ]);
  // A stand-in measure: the box a font size gives, four wide and two high per point.
  const textSet = (shown, box) => ({ x: box.x, y: box.y, width: shown.font.size * (box.height / shown.height) * 4,
    height: shown.font.size * (box.height / shown.height) * 2, font: { size: shown.font.size * box.height / shown.height } });
  const after = applyOps(d, withGroupOps(d, [{ op: 'update', id: 'g', set: { width: 80, height: 80 } }], { textSet })).doc;
  assert.equal(byId(after, 't').font.size, 20);
  sameBox(byId(after, 't'), { x: 0, y: 0, width: 80, height: 40, rotation: 0 }, 'text');
  sameBox(byId(after, 'r'), { x: 0, y: 60, width: 80, height: 20, rotation: 0 }, 'rect');
  // Moved only, a text keeps its font.
  const moved = withGroupOps(d, [{ op: 'update', id: 'g', set: { x: 5 } }], { textSet });
  assert.ok(moved.every((op) => !op.set || !op.set.font));
});

test('the layers panel lists members one step in under their group, each element once', async () => {
  const { layerRows } = await import('../../web/editor/layer_ops.js');
  const { elements } = nested();
  const row = (r) => `${'  '.repeat(r.depth)}${elements[r.index].id}`;
  assert.deepEqual(layerRows(elements).map(row), ['page', '  badge', '  card', '    subtitle', '    title', 'lone']);
  // Members that sit apart from their group in the list still show under it; a loop and a
  // missing group still show every element.
  const odd = [group('p', {}, { parent: 'q' }), rect('m', 0, 0, 1, 1, { parent: 'g' }), group('q', {}, { parent: 'p' }),
    rect('x', 0, 0, 1, 1), group('g', {}), rect('lost', 0, 0, 1, 1, { parent: 'nowhere' })];
  const rows = layerRows(odd).map((r) => `${'  '.repeat(r.depth)}${odd[r.index].id}`);
  assert.deepEqual(rows.slice(0, 4), ['lost', 'g', '  m', 'x']);
  assert.deepEqual(new Set(rows.map((r) => r.trim())), new Set(odd.map((e) => e.id)));
  assert.equal(rows.length, odd.length);
});

test('lining up moves a group as one box, its members with it', async () => {
  const { alignMoves } = await import('../../web/editor/align.js');
  const d = nested();
  const chosen = ['page', 'lone'].map((id) => full(byId(d, id)));
  const moves = alignMoves(chosen, 'right', d);
  const after = commit(d, moves.map(({ id, ...set }) => ({ op: 'update', id, set })));
  // The page group's right edge meets the lone box's (650); everything in it moves 250.
  close(byId(after, 'page').x + byId(after, 'page').width, 650, 'group right edge');
  for (const id of ['title', 'subtitle', 'card', 'badge']) close(byId(after, id).x, byId(d, id).x + 250, id);
});
