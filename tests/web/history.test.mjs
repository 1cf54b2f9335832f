// Undo and redo against a design that other windows change in between.
import test from 'node:test';
import assert from 'node:assert/strict';
import { History } from '../../web/editor/history.js';
import { applyOps } from '../../web/editor/model.js';

// The editor's commit, reduced to its doc: apply, keep, return what applied.
function editor(elements) {
  const state = { doc: { id: 'd', name: 'D', width: 100, height: 100, background: '#fff', version: 1, elements }, sent: [] };
  state.apply = (ops) => {
    const result = applyOps(state.doc, ops);
    if (!result.applied.length) return null;
    state.doc = result.doc;
    state.sent.push(result.applied);
    return result;
  };
  state.change = (ops) => {
    const result = state.apply(ops);
    history.record(result.applied, result.inverse);
  };
  const history = new History();
  state.history = history;
  return state;
}
const rect = (id, x = 0) => ({ id, type: 'rect', x, y: 0, width: 10, height: 10 });

test('undo sends the inverse and leaves what another window changed meanwhile', () => {
  const s = editor([rect('a'), rect('b')]);
  s.change([{ op: 'update', id: 'a', set: { x: 50 } }]);
  // Another window recolours the same element.
  s.doc = applyOps(s.doc, [{ op: 'update', id: 'a', set: { fill: '#ff0000' } }]).doc;
  s.history.undo(s.apply);
  assert.deepEqual(s.sent.at(-1), [{ op: 'update', id: 'a', set: { x: 0 } }]);
  assert.equal(s.doc.elements[0].x, 0);
  assert.equal(s.doc.elements[0].fill, '#ff0000');
  s.history.redo(s.apply);
  assert.equal(s.doc.elements[0].x, 50);
  assert.equal(s.history.canRedo, false);
});

test('undo of a delete puts elements back in their places; redo deletes them again', () => {
  const s = editor([rect('a'), rect('b'), rect('c'), rect('d')]);
  s.change([{ op: 'remove', id: 'd' }, { op: 'remove', id: 'b' }]);
  assert.deepEqual(s.doc.elements.map((e) => e.id), ['a', 'c']);
  s.history.undo(s.apply);
  assert.deepEqual(s.doc.elements.map((e) => e.id), ['a', 'b', 'c', 'd']);
  s.history.redo(s.apply);
  assert.deepEqual(s.doc.elements.map((e) => e.id), ['a', 'c']);
});

test('an entry whose elements are gone is passed over; a new change clears redo; a refused one is forgotten', () => {
  const s = editor([rect('a'), rect('b')]);
  s.change([{ op: 'update', id: 'a', set: { x: 1 } }]);
  s.change([{ op: 'update', id: 'b', set: { x: 2 } }]);
  s.doc = applyOps(s.doc, [{ op: 'remove', id: 'b' }]).doc;  // removed elsewhere
  const undone = s.history.undo(s.apply);
  assert.deepEqual(undone.ops, [{ op: 'update', id: 'a', set: { x: 0 } }]);
  assert.equal(s.history.canUndo, false);
  s.change([{ op: 'update', id: 'a', set: { x: 9 } }]);
  assert.equal(s.history.canRedo, false);
  s.history.forget(s.history.done.at(-1));
  assert.equal(s.history.undo(s.apply), null);
});
