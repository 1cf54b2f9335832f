// What the layers panel asks of a design: the ops behind an eye, a lock, a new name and a
// row dropped elsewhere. Pure, so the same rules run in the page and under node's tests.

import { full, utf8Length } from './model.js';

export const MAX_LAYER_NAME_BYTES = 200;

// Hidden elements are not drawn, locked ones stay where they are: the canvas picks neither.
export function pickable(element) {
  const shown = full(element);
  return !shown.hidden && !shown.locked;
}

// The op that flips `key` (hidden or locked) of the element.
export function toggleOp(element, key) {
  return { op: 'update', id: element.id, set: { [key]: !full(element)[key] } };
}

// A name as the engine keeps it: one line without control characters, at most 200 bytes
// of UTF-8 (cut at a character, never inside one).
export function cleanName(text) {
  let name = String(text).replace(/[\u0000-\u001f\u007f-\u009f\ufffe\uffff]+/g, ' ').trim();
  while (utf8Length(name) > MAX_LAYER_NAME_BYTES) name = [...name].slice(0, -1).join('');
  return name;
}

// The op that gives the element the name typed (null, a cancelled dialog: none). The label
// the row shows without a name (the type, a text's first line) reads as no name, so that
// confirming the dialog unchanged changes nothing and typing that label takes a name away.
export function renameOp(element, typed, unnamedLabel = '') {
  if (typed === null || typed === undefined) return null;
  let name = cleanName(typed);
  if (name === unnamedLabel) name = '';
  return name === full(element).name ? null : { op: 'update', id: element.id, set: { name } };
}

// The one move op that puts the element `id` at `index` (0 the bottom), or null when it is
// there already or gone: a drop where it started is no change and no undo step.
export function moveOp(elements, id, index) {
  const from = elements.findIndex((element) => element.id === id);
  if (from < 0 || !Number.isInteger(index)) return null;
  const to = Math.min(elements.length - 1, Math.max(0, index));
  return to === from ? null : { op: 'move', id, index: to };
}
