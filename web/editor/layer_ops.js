// What the layers panel asks of a design: the ops behind an eye, a lock, a new name and a
// row dropped elsewhere. Pure, so the same rules run in the page and under node's tests.

import { full, utf8Length } from './model.js';
import { groupIndex, parentOf, isGroup } from './groups.js';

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

// The panel's rows, top first: {index (in the list), depth}. The members of a group come
// right under it, one step in, top first, wherever they sit in the list; every element
// shows once, even one whose group is missing or part of a loop.
const rowsOf = new WeakMap();
export function layerRows(elements) {
  let rows = rowsOf.get(elements);
  if (rows) return rows;
  const index = groupIndex(elements);
  const position = new Map(elements.map((element, i) => [element.id, i]));
  const inGroup = (element) => {
    const parent = parentOf(element);
    return parent && parent !== element.id && isGroup(index.byId.get(parent));
  };
  rows = [];
  const shown = new Set();
  const walk = (tops) => {
    // Depth first without recursion: a stack of [id, depth], each group's members pushed
    // bottom first so the top one comes out first.
    const stack = tops.map((id) => [id, 0]).reverse();
    while (stack.length) {
      const [id, depth] = stack.pop();
      if (shown.has(id)) continue;
      shown.add(id);
      rows.push({ index: position.get(id), depth });
      const members = index.children.get(id) || [];
      for (const member of members) if (!shown.has(member)) stack.push([member, depth + 1]);
    }
  };
  const top = [];
  for (let i = elements.length - 1; i >= 0; i--) if (!inGroup(elements[i])) top.push(elements[i].id);
  walk(top);
  // What no walk from the top reaches (groups holding each other) shows at the end.
  const left = [];
  for (let i = elements.length - 1; i >= 0; i--) if (!shown.has(elements[i].id)) left.push(elements[i].id);
  walk(left);
  rowsOf.set(elements, rows);
  return rows;
}
