// The page's dialogs: what each key does from wherever the focus is.
import test from 'node:test';
import assert from 'node:assert/strict';
import { dialogKey } from '../../web/dialogs.js';

const input = { name: 'input' }, cancel = { name: 'cancel' }, ok = { name: 'ok' }, outside = { name: 'page' };
const controls = [input, cancel, ok];
const key = (name, extra = {}) => ({ key: name, shiftKey: false, isComposing: false, ...extra });

test('Escape cancels, Enter confirms (but on the cancel button), Tab keeps the focus inside', () => {
  const cases = [
    ['Escape from the field', key('Escape'), input, { do: 'cancel' }],
    ['Escape from the confirm button', key('Escape'), ok, { do: 'cancel' }],
    ['Enter in the field', key('Enter'), input, { do: 'confirm' }],
    ['Enter on confirm', key('Enter'), ok, { do: 'confirm' }],
    ['Enter on cancel', key('Enter'), cancel, { do: 'cancel' }],
    ['Enter while an input method composes', key('Enter', { isComposing: true }), input, null],
    ['Tab moves on', key('Tab'), input, { do: 'focus', index: 1 }],
    ['Tab from the last wraps to the first', key('Tab'), ok, { do: 'focus', index: 0 }],
    ['Shift+Tab from the first wraps to the last', key('Tab', { shiftKey: true }), input, { do: 'focus', index: 2 }],
    ['Tab with the focus outside comes back in', key('Tab'), outside, { do: 'focus', index: 0 }],
    ['Shift+Tab from outside comes back at the end', key('Tab', { shiftKey: true }), null, { do: 'focus', index: 2 }],
    ['other keys are the control\'s', key('a'), input, null],
    ['Space presses the focused button itself', key(' '), cancel, null],
  ];
  for (const [name, event, active, expected] of cases) {
    assert.deepEqual(dialogKey(event, controls, active, cancel), expected, name);
  }
});

test('a dialog without controls leaves Tab alone', () => {
  assert.equal(dialogKey(key('Tab'), [], null, null), null);
});
