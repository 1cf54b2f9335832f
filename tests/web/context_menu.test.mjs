// The canvas's context menu: which of its items apply to a selection, and that each runs
// the command its key runs.
import test from 'node:test';
import assert from 'node:assert/strict';
import { menuItems } from '../../web/editor/context_menu.js';
import { perform } from '../../web/editor/actions.js';

const ORDER = ['a', 'b', 'c', 'd'];  // bottom to top
const ALIGN = ['align-left', 'align-centre', 'align-right', 'align-top', 'align-middle', 'align-bottom'];

function enabled(selected, { order = ORDER, readOnly = false, groups = new Set() } = {}) {
  return menuItems({ order, selected: new Set(selected), readOnly, groups }).filter((item) => item && item.enabled).map((item) => item.id);
}

test('the items that apply follow the selection and its place in the stack', () => {
  const cases = [
    { name: 'nothing selected: only paste', selected: [], want: ['paste'] },
    { name: 'the bottom one: it can only go up', selected: ['a'], want: ['cut', 'copy', 'paste', 'duplicate', 'delete', 'forward', 'front', ...ALIGN] },
    { name: 'the top one: it can only go down', selected: ['d'], want: ['cut', 'copy', 'paste', 'duplicate', 'delete', 'backward', 'back', ...ALIGN] },
    { name: 'one in the middle: both ways', selected: ['b'], want: ['cut', 'copy', 'paste', 'duplicate', 'delete', 'forward', 'backward', 'front', 'back', ...ALIGN] },
    { name: 'the top two: a block at the top cannot rise', selected: ['c', 'd'], want: ['cut', 'copy', 'paste', 'duplicate', 'delete', 'group', 'backward', 'back', ...ALIGN] },
    { name: 'top and bottom with a gap: both ways', selected: ['a', 'd'], want: ['cut', 'copy', 'paste', 'duplicate', 'delete', 'group', 'forward', 'backward', 'front', 'back', ...ALIGN] },
    { name: 'everything: no order to change', selected: ORDER, want: ['cut', 'copy', 'paste', 'duplicate', 'delete', 'group', ...ALIGN] },
    { name: 'an id no longer in the design selects nothing', selected: ['gone'], want: ['paste'] },
  ];
  for (const { name, selected, want } of cases) assert.deepEqual(enabled(selected), want, name);
  assert.deepEqual(enabled(['a'], { order: ['a'] }), ['cut', 'copy', 'paste', 'duplicate', 'delete', ...ALIGN], 'the only element');
  assert.deepEqual(enabled([], { order: [] }), ['paste'], 'an empty design');
  // A selected group can be taken apart; one alone cannot be grouped.
  assert.deepEqual(enabled(['d'], { groups: new Set(['d']) }), ['cut', 'copy', 'paste', 'duplicate', 'delete', 'ungroup', 'backward', 'back', ...ALIGN]);
  assert.deepEqual(enabled(['b'], { groups: new Set(['d']) }).includes('ungroup'), false);
});

test('a design that can no longer be changed offers only copy', () => {
  assert.deepEqual(enabled(['b'], { readOnly: true }), ['copy']);
  assert.deepEqual(enabled([], { readOnly: true }), []);
});

test('every item runs a command of the editor, and its label is a text of both languages', async () => {
  const { TEXTS } = await import('../../web/texts.js');
  const items = menuItems({ order: ORDER, selected: new Set(['b']) });
  assert.deepEqual(items.map((item) => item && item.id),
    ['cut', 'copy', 'paste', 'duplicate', 'delete', null, 'group', 'ungroup', null, 'forward', 'backward', 'front', 'back', null, ...ALIGN]);
  const calls = [];
  const record = (name) => (...args) => { calls.push([name, ...args]); };
  const editor = {
    selection: new Set(['b']), selectedElements: () => [{ id: 'b' }],
    cut: record('cut'), copy: record('copy'), paste: record('paste'), duplicate: record('duplicate'),
    deleteSelected: record('deleteSelected'), reorder: record('reorder'), align: record('align'),
    group: record('group'), ungroup: record('ungroup'),
  };
  for (const item of items.filter(Boolean)) {
    assert.ok(TEXTS.en[item.label] && TEXTS.vi[item.label], `a text for ${item.label}`);
    assert.ok(perform(editor, ...item.action), item.id);
  }
  assert.deepEqual(calls, [['cut'], ['copy'], ['paste'], ['duplicate'], ['deleteSelected'], ['group'], ['ungroup'],
    ['reorder', 1], ['reorder', -1], ['reorder', 'front'], ['reorder', 'back'],
    ...['left', 'centre', 'right', 'top', 'middle', 'bottom'].map((edge) => ['align', edge])]);
  // With nothing selected, reordering is not taken (the keys' rule for align too).
  assert.equal(perform({ ...editor, selection: new Set() }, 'reorder', 1), false);
});
