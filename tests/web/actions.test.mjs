// The editor's key map and Edit menu commands: what each key does to the editor, and which
// keys are left to the browser.
import test from 'node:test';
import assert from 'node:assert/strict';
import { keyDown, keyUp, command } from '../../web/editor/actions.js';

// An editor that records what it is asked to do. `selected` are its selected elements;
// copy and cut take nothing (answer false) when none is selected, as the editor's own do.
function editor({ selected = [], tool = null, view = {} } = {}) {
  const calls = [];
  const does = (name, answer) => (...args) => { calls.push([name, ...args]); return answer; };
  return {
    calls, view, tool,
    selection: new Set(selected.map((element) => element.id)),
    selectedElements: () => selected,
    undo: does('undo'), redo: does('redo'), paste: does('paste'), selectAll: does('selectAll'),
    copy: does('copy', selected.length > 0), cut: does('cut', selected.length > 0),
    duplicate: does('duplicate'), deleteSelected: does('deleteSelected'), nudge: does('nudge'),
    group: does('group', selected.length > 1), ungroup: does('ungroup', selected.some((element) => element.type === 'group')),
    align: does('align'), distribute: does('distribute'),
    setTool: does('setTool'), setSelection: does('setSelection'), startTextEdit: does('startTextEdit'),
    canvas: { zoom: 2, zoomTo: does('zoomTo'), fit: does('fit'), gestures: { setSpaceHeld: does('setSpaceHeld') } },
  };
}

function press(target, key, modifiers = {}) {
  const event = { key, ctrlKey: false, metaKey: false, shiftKey: false, ...modifiers, prevented: false };
  event.preventDefault = () => { event.prevented = true; };
  keyDown(target, event);
  return event.prevented;
}

// Each case: [key, modifiers, the editor's state, the calls the key makes]; `taken` says
// whether the browser is kept from acting on the key as well.
function expectKeys(cases, taken) {
  for (const [key, modifiers, state, calls] of cases) {
    const target = editor(state);
    const where = `${JSON.stringify(modifiers)} ${key}`;
    assert.equal(press(target, key, modifiers), taken, where);
    assert.deepEqual(target.calls, calls, where);
  }
}

const box = { id: 'b', type: 'rect' };
const text = { id: 't', type: 'text' };

test('each key runs its command and is kept from the browser', () => {
  const cases = [
    ['z', { ctrlKey: true }, {}, [['undo']]],
    ['z', { metaKey: true }, {}, [['undo']]],
    ['Z', { ctrlKey: true, shiftKey: true }, {}, [['redo']]],
    ['y', { ctrlKey: true }, {}, [['redo']]],
    ['C', { ctrlKey: true }, { selected: [box] }, [['copy']]],  // Caps Lock on
    ['x', { ctrlKey: true }, { selected: [box] }, [['cut']]],
    ['v', { ctrlKey: true }, {}, [['paste']]],
    ['a', { ctrlKey: true }, {}, [['selectAll']]],
    ['d', { ctrlKey: true }, {}, [['duplicate']]],
    ['g', { ctrlKey: true }, { selected: [box, text] }, [['group']]],
    ['G', { ctrlKey: true, shiftKey: true }, { selected: [{ id: 'g', type: 'group' }] }, [['ungroup']]],
    ['=', { ctrlKey: true }, {}, [['zoomTo', 2.5]]],
    ['+', { ctrlKey: true }, {}, [['zoomTo', 2.5]]],
    ['-', { ctrlKey: true }, {}, [['zoomTo', 1.6]]],
    ['0', { ctrlKey: true }, {}, [['fit']]],
    ['Delete', {}, {}, [['deleteSelected']]],
    ['Backspace', {}, {}, [['deleteSelected']]],
    ['ArrowLeft', {}, {}, [['nudge', -1, 0]]],
    ['ArrowRight', { shiftKey: true }, {}, [['nudge', 10, 0]]],
    ['ArrowUp', {}, {}, [['nudge', 0, -1]]],
    ['ArrowDown', { shiftKey: true }, {}, [['nudge', 0, 10]]],
    ['Escape', {}, { tool: 'rect' }, [['setTool', 'select']]],
    ['Escape', {}, {}, [['setSelection', []]]],
    ['Enter', {}, { selected: [text] }, [['startTextEdit', 't']]],
    [' ', {}, {}, [['setSpaceHeld', true]]],
    ['v', {}, {}, [['setTool', 'select']]],
    ['R', { shiftKey: true }, {}, [['setTool', 'rect']]],
    ['o', {}, {}, [['setTool', 'ellipse']]],
    ['l', {}, {}, [['setTool', 'line']]],
    ['t', {}, {}, [['setTool', 'text']]],
    // Alt+Shift lines up, by the key's place (Alt makes some layouts type another character).
    ['L', { altKey: true, shiftKey: true, code: 'KeyL' }, { selected: [box] }, [['align', 'left']]],
    ['¬', { altKey: true, shiftKey: true, code: 'KeyL' }, { selected: [box] }, [['align', 'left']]],
    ['M', { altKey: true, shiftKey: true }, { selected: [box, text] }, [['align', 'middle']]],
    ['H', { altKey: true, shiftKey: true, code: 'KeyH' }, { selected: [box, text, { ...box, id: 'c' }] }, [['distribute', 'x']]],
  ];
  expectKeys(cases, true);
});

test('keys the editor has no use for are left to the browser', () => {
  const cases = [
    ['c', { ctrlKey: true }, {}, [['copy']]],             // no element selected: the page's text is copied
    ['x', { ctrlKey: true }, {}, [['cut']]],
    ['Enter', {}, {}, []],                                 // presses a focused button
    ['Enter', {}, { selected: [box] }, []],
    ['Enter', {}, { selected: [text, { ...text, id: 'u' }] }, []],
    ['q', { ctrlKey: true }, {}, []],
    ['Delete', { ctrlKey: true }, {}, []],
    ['r', { metaKey: true }, {}, []],                      // the browser's reload
    ['x', {}, {}, []],
    ['Tab', {}, {}, []],
    ['F5', {}, {}, []],
    ['B', { altKey: true, shiftKey: true, code: 'KeyB' }, {}, []],                  // nothing to line up
    ['V', { altKey: true, shiftKey: true, code: 'KeyV' }, { selected: [box, text] }, []],  // two are not spread
    ['Q', { altKey: true, shiftKey: true, code: 'KeyQ' }, { selected: [box] }, []],
  ];
  expectKeys(cases, false);
});

test('letting go of Space ends panning with the pointer; other keys going up do nothing', () => {
  const target = editor();
  keyUp(target, { key: 'a' });
  keyUp(target, { key: ' ' });
  assert.deepEqual(target.calls, [['setSpaceHeld', false]]);
});

test('the Edit menu reaches only its own commands, and only once a design is shown', () => {
  for (const name of ['undo', 'redo', 'paste', 'selectAll']) {
    const target = editor();
    assert.equal(command(target, name), true, name);
    assert.deepEqual(target.calls, [[name]]);
  }
  assert.equal(command(editor({ selected: [box] }), 'copy'), true);
  assert.equal(command(editor(), 'copy'), false, 'nothing selected: the browser copies');
  const pair = editor({ selected: [box, text] });
  assert.equal(command(pair, 'group'), true);
  assert.deepEqual(pair.calls, [['group']]);
  assert.equal(command(editor({ selected: [box] }), 'ungroup'), false, 'no group selected');
  for (const name of ['duplicate', 'delete', 'zoomIn', 'toString', 'constructor']) {
    const target = editor({ selected: [box] });
    assert.equal(command(target, name), false, name);
    assert.deepEqual(target.calls, [], name);
  }
  const loading = editor({ view: null });
  assert.equal(command(loading, 'undo'), false);
  assert.deepEqual(loading.calls, []);
});
