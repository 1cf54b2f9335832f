// The layers panel's changes: a dropped row as one move op, and hide, lock and rename as
// changes that undo one at a time.
import test from 'node:test';
import assert from 'node:assert/strict';
import { History } from '../../web/editor/history.js';
import { applyOps, utf8Length } from '../../web/editor/model.js';
import { moveOp, renameOp, toggleOp } from '../../web/editor/layer_ops.js';
import { typedAnswer } from '../../web/dialogs.js';
import { handleNames } from '../../web/editor/canvas.js';

const rect = (id, extra = {}) => ({ id, type: 'rect', x: 0, y: 0, width: 10, height: 10, ...extra });
const ids = (doc) => doc.elements.map((e) => e.id);

function editor(elements) {
  const s = { doc: { id: 'd', name: 'D', width: 100, height: 100, background: '#fff', version: 1, elements }, history: new History(), sent: [] };
  s.apply = (ops) => {
    const result = applyOps(s.doc, ops);
    if (!result.applied.length) return null;
    s.doc = result.doc;
    s.sent.push(result.applied);
    return result;
  };
  s.change = (op) => {
    if (!op) return;
    const result = s.apply([op]);
    s.history.record(result.applied, result.inverse);
  };
  return s;
}

test('a dropped row is one move op (none where it started) and one undo step', () => {
  const elements = ['a', 'b', 'c', 'd'].map((id) => rect(id));
  for (const [id, index, want] of [
    ['a', 3, { op: 'move', id: 'a', index: 3 }],
    ['d', 0, { op: 'move', id: 'd', index: 0 }],
    ['b', 9, { op: 'move', id: 'b', index: 3 }],   // below the list's end: the top
    ['c', -2, { op: 'move', id: 'c', index: 0 }],
    ['b', 1, null],                                // dropped on itself
    ['d', 5, null],                                // on top already
    ['gone', 1, null],                             // removed in another window meanwhile
    ['a', Number.NaN, null],
  ]) assert.deepEqual(moveOp(elements, id, index), want, `${id} to ${index}`);

  const s = editor(elements);
  s.change(moveOp(s.doc.elements, 'a', 2));
  assert.deepEqual(ids(s.doc), ['b', 'c', 'a', 'd']);
  assert.equal(s.sent.length, 1);
  s.history.undo(s.apply);
  assert.deepEqual(ids(s.doc), ['a', 'b', 'c', 'd']);
  assert.equal(s.history.canUndo, false);
});

test('hide, lock and rename undo one at a time, back to the defaults of an element without the keys', () => {
  const s = editor([rect('a'), rect('b', { hidden: false, locked: true, name: 'Back' })]);
  const a = () => s.doc.elements[0];
  s.change(toggleOp(a(), 'hidden'));
  s.change(toggleOp(a(), 'locked'));
  s.change(renameOp(a(), '  Sky  '));
  s.change(toggleOp(s.doc.elements[1], 'locked'));
  assert.deepEqual([a().hidden, a().locked, a().name], [true, true, 'Sky']);
  assert.equal(s.doc.elements[1].locked, false);
  assert.deepEqual(s.sent[2], [{ op: 'update', id: 'a', set: { name: 'Sky' } }]);

  s.history.undo(s.apply);
  assert.equal(s.doc.elements[1].locked, true);
  s.history.undo(s.apply);
  assert.equal(a().name, '');
  s.history.undo(s.apply);
  assert.deepEqual([a().hidden, a().locked], [true, false]);
  s.history.undo(s.apply);
  assert.equal(a().hidden, false);
  s.history.redo(s.apply);
  s.history.redo(s.apply);
  assert.deepEqual([a().hidden, a().locked, a().name], [true, true, '']);
});

test('a new name is one line of at most 200 bytes, cut between characters; cancel or the same name is no change', () => {
  const named = rect('a', { name: 'Logo' });
  assert.equal(renameOp(named, null), null);
  assert.equal(renameOp(named, ' Logo '), null);
  assert.deepEqual(renameOp(named, 'a\nb\tc\u0000d\u0085e').set, { name: 'a b c d e' });
  // The row's label without a name: unchanged it is no change, typed it takes the name away.
  assert.equal(renameOp(rect('b'), 'Rectangle', 'Rectangle'), null);
  assert.deepEqual(renameOp(named, 'Rectangle', 'Rectangle').set, { name: '' });
  for (const [typed, bytes] of [['é'.repeat(150), 200], ['😀'.repeat(60), 200], ['a' + '😀'.repeat(50), 197]]) {
    const { name } = renameOp(named, typed).set;
    assert.equal(utf8Length(name), bytes);
    assert.ok(typed.startsWith(name) && !name.includes('\ufffd'), name);
  }
});

test('an emptied name field clears the name; the dialog takes the empty answer only when asked to', () => {
  assert.equal(typedAnswer('   ', true), '');
  assert.equal(typedAnswer('', false), undefined, 'other dialogs still wait for a text');
  assert.equal(typedAnswer('  Sky ', true), 'Sky');
  const named = rect('a', { name: 'Logo' });
  assert.deepEqual(renameOp(named, typedAnswer('  ', true)), { op: 'update', id: 'a', set: { name: '' } });
  assert.equal(renameOp(rect('b'), typedAnswer('', true)), null, 'no name to clear: no change');
});

test('a locked or hidden element chosen in the layers panel gets no handles, the rest keep theirs', () => {
  const all = ['nw', 'n', 'ne', 'e', 'se', 's', 'sw', 'w', 'rotate'];
  const cases = [
    ['a box', [rect('a')], all],
    ['a locked box', [rect('a', { locked: true })], []],
    ['a hidden box', [rect('a', { hidden: true })], []],
    ['a locked and a free box', [rect('a', { locked: true }), rect('b')], all],
    ['a line', [{ id: 'l', type: 'line' }], ['e', 'w', 'rotate']],
    ['a locked line', [{ id: 'l', type: 'line', locked: true }], []],
    ['a text: corners that scale it', [{ id: 't', type: 'text', text: 'Hi' }], ['nw', 'ne', 'se', 'sw', 'rotate']],
    ['a text and a box', [{ id: 't', type: 'text', text: 'Hi' }, rect('a')], all],
    ['nothing', [], []],
  ];
  for (const [name, selected, expected] of cases) assert.deepEqual(handleNames(selected), expected, name);
});
