// Lining elements up: each moves by the axis-aligned bounds it covers (a turned element by
// the box around it), so what lines up is what the eye sees. Pure: elements in (as full()
// shows them), moves out as {id, x} or {id, y}, only for the elements that move. A locked
// element never moves: lining up leaves it where it is.

import { boundsOf, unionBounds } from './geometry.js';

export const ALIGN_EDGES = ['left', 'centre', 'right', 'top', 'middle', 'bottom'];

const round = (value) => Math.round(value * 100) / 100;

// Where on its axis an edge puts bounds: the start, the middle or the end (0, 0.5, 1).
const EDGE = {
  left: ['x', 0], centre: ['x', 0.5], right: ['x', 1],
  top: ['y', 0], middle: ['y', 0.5], bottom: ['y', 1],
};

const SIDE = { x: 'width', y: 'height' };

// The elements lined up on one edge of the selection's bounds, or of the page when only
// one element is selected (lining one up with itself would do nothing). A locked element
// still counts for the bounds, so the others can be lined up with it.
export function alignMoves(elements, edge, page) {
  if (!Object.hasOwn(EDGE, edge) || !elements.length) return [];
  const [axis, at] = EDGE[edge];
  const side = SIDE[axis];
  const target = elements.length === 1 ? { x: 0, y: 0, width: page.width, height: page.height } : unionBounds(elements);
  const line = target[axis] + target[side] * at;
  const moves = [];
  for (const element of elements) {
    if (element.locked) continue;
    const bounds = boundsOf(element);
    const shift = line - (bounds[axis] + bounds[side] * at);
    const to = round(element[axis] + shift);
    if (to !== element[axis]) moves.push({ id: element.id, [axis]: to });
  }
  return moves;
}

// Three or more elements spread along 'x' or 'y' with equal gaps between their bounds: the
// first and the last (by their centres) stay, the rest keep their order between them.
// Locked elements take no part: they stay, and the others are spread among themselves.
export function distributeMoves(selection, axis) {
  const elements = selection.filter((element) => !element.locked);
  if (elements.length < 3 || !Object.hasOwn(SIDE, axis)) return [];
  const side = SIDE[axis];
  const placed = elements.map((element, order) => ({ element, order, bounds: boundsOf(element) }));
  placed.sort((a, b) => (a.bounds[axis] + a.bounds[side] / 2) - (b.bounds[axis] + b.bounds[side] / 2) || a.order - b.order);
  const first = placed[0].bounds, last = placed[placed.length - 1].bounds;
  const sizes = placed.reduce((sum, p) => sum + p.bounds[side], 0);
  const gap = (last[axis] + last[side] - first[axis] - sizes) / (placed.length - 1);
  const moves = [];
  let start = first[axis];
  for (const { element, bounds } of placed) {
    const to = round(element[axis] + start - bounds[axis]);
    if (to !== element[axis]) moves.push({ id: element.id, [axis]: to });
    start += bounds[side] + gap;
  }
  return moves;
}
