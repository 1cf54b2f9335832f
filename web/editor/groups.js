// Groups on the page. The list of elements stays flat (drawing order is list order); an
// element belongs to the group its `parent` names. A group draws nothing: its box is its
// members' box in the group's own turned frame, and its hidden, locked and opacity pass to
// its members. Pure: no DOM, so the page and node's tests run the same rules.
//
// The editor sends what the user did to a group (moved, turned, resized, removed) and
// `withGroupOps` adds what follows from it (the members moved along, the boxes of the groups
// around them fitted again), so that the whole is one batch and one step of undo.

import { applyOps, full, normalRotation } from './model.js';
import { rotatePoint, centreOf, corners } from './geometry.js';

export const MAX_GROUP_DEPTH = 100;   // as the engine: groups inside groups, at most this deep
const GEOMETRY = ['x', 'y', 'width', 'height', 'rotation'];
const RADIANS = Math.PI / 180;
const round = (value) => Math.round(value * 100) / 100;

export const parentOf = (element) => (element && typeof element.parent === 'string' ? element.parent : '');
export const isGroup = (element) => Boolean(element) && element.type === 'group';

// ---- Who is in what ------------------------------------------------------------------------

// The links of a list of elements: by id, and each group's direct members in list order.
// A parent that is not a group of the list counts as none. Kept per list: lists are never
// changed in place.
const indexes = new WeakMap();
export function groupIndex(elements) {
  let index = indexes.get(elements);
  if (index) return index;
  const byId = new Map();
  for (const element of elements) byId.set(element.id, element);
  const children = new Map();
  let any = false;
  for (const element of elements) {
    const parent = parentOf(element);
    if (!parent || !isGroup(byId.get(parent)) || parent === element.id) continue;
    any = true;
    if (!children.has(parent)) children.set(parent, []);
    children.get(parent).push(element.id);
  }
  index = { byId, children, any, position: null };
  indexes.set(elements, index);
  return index;
}

// The element's list position, by id.
function positionOf(elements, id) {
  const index = groupIndex(elements);
  if (!index.position) index.position = new Map(elements.map((element, i) => [element.id, i]));
  return index.position.get(id) ?? -1;
}

// The groups around the element, nearest first. A loop (which the engine never stores, but
// a view may hold for a moment between two windows' changes) ends the walk.
export function ancestors(elements, id) {
  const { byId } = groupIndex(elements);
  const out = [];
  const seen = new Set([id]);
  let parent = parentOf(byId.get(id));
  while (parent && isGroup(byId.get(parent)) && !seen.has(parent) && out.length < MAX_GROUP_DEPTH) {
    out.push(parent);
    seen.add(parent);
    parent = parentOf(byId.get(parent));
  }
  return out;
}

// Everything inside the group, at any depth, in list order.
export function descendants(elements, id) {
  const { children } = groupIndex(elements);
  const found = new Set();
  const open = [id];
  while (open.length) {
    for (const child of children.get(open.pop()) || []) {
      if (child !== id && !found.has(child)) { found.add(child); open.push(child); }
    }
  }
  return [...found].sort((a, b) => positionOf(elements, a) - positionOf(elements, b));
}

export const membersOf = (elements, id) => groupIndex(elements).children.get(id) || [];

// The elements with the members of every group among them added, in list order.
export function withDescendants(elements, ids) {
  const all = new Set(ids);
  for (const id of ids) for (const inner of descendants(elements, id)) all.add(inner);
  return elements.filter((element) => all.has(element.id));
}

// The ids without those inside another of them: a gesture moves a group and its members
// once, through the group.
export function outermostOf(elements, ids) {
  const chosen = new Set(ids);
  return [...chosen].filter((id) => !ancestors(elements, id).some((group) => chosen.has(group)));
}

// What a press on the element `id` picks. Outside any group the element itself; inside,
// the outermost group, unless `scope` (a group double-clicked into) holds it: then the
// member of `scope` that leads to it. Answers {id, scope}, scope null once outside it.
export function pickTarget(elements, id, scope = null) {
  const chain = [id, ...ancestors(elements, id)];
  const at = scope ? chain.indexOf(scope) : -1;
  if (at > 0) return { id: chain[at - 1], scope };
  return { id: chain[chain.length - 1], scope: null };
}

// Hidden and locked as they count: the element's own or any group's around it; opacity
// multiplied through the groups. Per element id, for the whole list at once.
const looks = new WeakMap();
export function effectiveLooks(elements) {
  let out = looks.get(elements);
  if (out) return out;
  out = new Map();
  const { byId } = groupIndex(elements);
  const settle = (id) => {
    // Iterative, up to the first settled ancestor, so a deep chain costs no deep stack.
    const path = [];
    const seen = new Set();
    for (let at = id; at && !out.has(at) && !seen.has(at) && byId.has(at); ) {
      path.push(at);
      seen.add(at);
      const parent = parentOf(byId.get(at));
      at = parent && isGroup(byId.get(parent)) ? parent : '';
    }
    for (let i = path.length - 1; i >= 0; i--) {
      const element = byId.get(path[i]);
      const shown = full(element);
      const own = { hidden: shown.hidden === true, locked: shown.locked === true, opacity: Number.isFinite(shown.opacity) ? shown.opacity : 1 };
      const parent = parentOf(element);
      const above = isGroup(byId.get(parent)) ? out.get(parent) : undefined;
      out.set(path[i], above
        ? { hidden: own.hidden || above.hidden, locked: own.locked || above.locked, opacity: own.opacity * above.opacity }
        : own);
    }
  };
  for (const element of elements) settle(element.id);
  looks.set(elements, out);
  return out;
}

// ---- Boxes -----------------------------------------------------------------------------

// The box around (turned) boxes in a frame turned by `rotation`: its sides lie along the
// frame's axes, and it is given as a box of that rotation. Null for no boxes.
export function frameBox(boxes, rotation = 0) {
  let left = Infinity, top = Infinity, right = -Infinity, bottom = -Infinity;
  const origin = { x: 0, y: 0 };
  for (const box of boxes) {
    for (const corner of corners(box)) {
      const p = rotatePoint(corner, origin, -rotation);
      left = Math.min(left, p.x); right = Math.max(right, p.x);
      top = Math.min(top, p.y); bottom = Math.max(bottom, p.y);
    }
  }
  if (left === Infinity) return null;
  const width = right - left, height = bottom - top;
  const centre = rotatePoint({ x: left + width / 2, y: top + height / 2 }, origin, rotation);
  return { x: centre.x - width / 2, y: centre.y - height / 2, width, height, rotation: normalRotation(rotation) };
}

// A member's box when its group's box goes from `from` to `to`: the member's centre keeps
// its place in the group's frame (stretched by the change of size along the frame's axes),
// and it turns as much as the group turned.
//
// A member turned against its group cannot stretch along the group's axes without being
// sheared, which a box cannot hold. It keeps its angle, and each of its sides grows by as
// much as the group's stretch lengthens a line in that side's direction: exact for members
// square to the group (0 or 90 degrees apart), and as near as a box can be for the rest.
export function mapBox(box, from, to) {
  const turnFrom = from.rotation || 0, turnTo = to.rotation || 0;
  const sx = from.width > 0 ? to.width / from.width : 1;
  const sy = from.height > 0 ? to.height / from.height : 1;
  const c = centreOf(box), cFrom = centreOf(from), cTo = centreOf(to);
  const local = rotatePoint(c, cFrom, -turnFrom);
  const placed = rotatePoint({ x: cTo.x + (local.x - cFrom.x) * sx, y: cTo.y + (local.y - cFrom.y) * sy }, cTo, turnTo);
  const angle = ((box.rotation || 0) - turnFrom) * RADIANS;
  const cos = Math.cos(angle), sin = Math.sin(angle);
  const width = box.width * Math.hypot(sx * cos, sy * sin);
  const height = box.height * Math.hypot(sx * sin, sy * cos);
  return { x: placed.x - width / 2, y: placed.y - height / 2, width, height,
    rotation: normalRotation((box.rotation || 0) + turnTo - turnFrom) };
}

const geometryOf = (element) => {
  const shown = full(element);
  return { x: shown.x, y: shown.y, width: shown.width, height: shown.height, rotation: normalRotation(shown.rotation || 0) };
};

const sameAngle = (a, b, tolerance) => Math.abs(((a - b + 540) % 360) - 180) <= tolerance;

// ---- What follows from a change ------------------------------------------------------------

// `ops` with what groups make of them, to send as one batch:
// - a group removed takes everything inside it along (each named, so undo brings it back);
// - a group moved, turned or resized takes its members along, unless the same ops place
//   them themselves;
// - a group whose members moved, came or went fits its box to them again;
// - a group left with no members goes.
// `textSet(shown, box)`, when given, answers the set of a text resized along with its group
// (its font scales: a text's box is its text's); without it a text's box stretches.
export function withGroupOps(doc, ops, { textSet = null } = {}) {
  const start = groupIndex(doc.elements);
  const touchesGroups = start.any || ops.some((op) => (op.op === 'add' && (isGroup(op.element) || parentOf(op.element))) ||
    (op.op === 'update' && op.set && 'parent' in op.set));
  if (!touchesGroups) return ops;

  // Removes first, against the state each meets: an ungroup takes the members out before
  // its group goes, and those must stay.
  let state = doc;
  let out = [];
  let pending = [];
  const removed = new Set();
  // Only a group's remove needs the state it meets: the rest wait in `pending`.
  const groupIds = new Set(doc.elements.filter(isGroup).map((element) => element.id));
  for (const op of ops) if (op.op === 'add' && isGroup(op.element)) groupIds.add(op.element.id);
  for (const op of ops) {
    if (op.op === 'remove' && !groupIds.has(op.id)) {
      if (!removed.has(op.id)) { removed.add(op.id); pending.push(op); }
    } else if (op.op === 'remove') {
      if (removed.has(op.id)) continue;
      state = applyOps(state, pending).doc;
      out.push(...pending);
      pending = [];
      const element = groupIndex(state.elements).byId.get(op.id);
      if (isGroup(element)) {
        for (const inner of descendants(state.elements, op.id).reverse()) {
          if (!removed.has(inner)) { out.push({ op: 'remove', id: inner }); removed.add(inner); }
        }
      }
      removed.add(op.id);
      pending.push(op);
    } else {
      if (op.op === 'add') removed.delete(op.element.id);
      pending.push(op);
    }
  }
  out.push(...pending);
  let after = applyOps(doc, out).doc;

  // Groups emptied by this change go, and so may the groups that held only them.
  const before = groupIndex(doc.elements);
  for (let emptied = true; emptied;) {
    emptied = false;
    const now = groupIndex(after.elements);
    const gone = after.elements.filter((element) => isGroup(element) && before.children.has(element.id) && !now.children.has(element.id));
    if (gone.length) {
      emptied = true;
      const removes = gone.reverse().map((element) => ({ op: 'remove', id: element.id }));
      out = [...out, ...removes];
      after = applyOps(after, removes).doc;
    }
  }

  const index = groupIndex(after.elements);
  const placed = new Set();   // ids whose geometry the ops set themselves
  const dirty = new Set();    // ids whose place, membership or presence changed
  for (const op of out) {
    if (op.op === 'update' && op.set) {
      if (GEOMETRY.some((key) => key in op.set)) { placed.add(op.id); dirty.add(op.id); }
      if ('parent' in op.set) {
        dirty.add(op.id);
        const old = parentOf(before.byId.get(op.id));
        if (old) dirty.add(old);
      }
    } else if (op.op === 'add') {
      dirty.add(op.element.id);
    } else if (op.op === 'remove') {
      const old = parentOf(before.byId.get(op.id));
      if (old) dirty.add(old);
    }
  }
  const depthOf = (id) => ancestors(after.elements, id).length;
  const boxes = new Map();    // id -> its new geometry, where it changes
  const current = (id) => boxes.get(id) || geometryOf(index.byId.get(id));

  // Groups moved, turned or resized carry their members, outermost first.
  const carried = new Set();
  const fonts = new Map();    // id -> the font of a text resized along
  const moved = [...placed].filter((id) => isGroup(index.byId.get(id)) && before.byId.has(id)).sort((a, b) => depthOf(a) - depthOf(b));
  for (const id of moved) {
    const from = geometryOf(before.byId.get(id)), to = geometryOf(index.byId.get(id));
    if (GEOMETRY.every((key) => from[key] === to[key])) continue;
    const resized = from.width !== to.width || from.height !== to.height;
    for (const inner of descendants(after.elements, id)) {
      if (placed.has(inner) || carried.has(inner)) continue;
      carried.add(inner);
      dirty.add(inner);
      const element = index.byId.get(inner);
      const box = mapBox(geometryOf(element), from, to);
      const rotation = round(box.rotation);
      if (resized && textSet && element.type === 'text') {
        const set = textSet(full(element), box);
        boxes.set(inner, { x: set.x, y: set.y, width: set.width, height: set.height, rotation });
        if (set.font) fonts.set(inner, set.font);
        continue;
      }
      boxes.set(inner, { x: round(box.x), y: round(box.y), width: round(box.width), height: round(box.height), rotation });
    }
  }

  // Every group around a changed element fits its box again, innermost first, in the
  // rotation it has (or was given).
  const refit = new Set();
  for (const id of dirty) {
    if (!index.byId.has(id)) continue;
    if (isGroup(index.byId.get(id))) refit.add(id);
    for (const group of ancestors(after.elements, id)) refit.add(group);
  }
  for (const id of [...refit].sort((a, b) => depthOf(b) - depthOf(a))) {
    const members = membersOf(after.elements, id);
    if (!members.length) continue;
    const box = frameBox(members.map(current), current(id).rotation);
    boxes.set(id, { x: round(box.x), y: round(box.y), width: round(box.width), height: round(box.height), rotation: round(box.rotation) });
  }

  // Only what differs from what the ops made goes out; a group's refit within rounding of
  // the box the user dragged is left as dragged.
  for (const [id, box] of boxes) {
    const shown = geometryOf(index.byId.get(id));
    const tolerance = placed.has(id) ? 0.015 : 0.001;
    const set = {};
    for (const key of GEOMETRY) {
      const differs = key === 'rotation' ? !sameAngle(box[key], shown[key], tolerance) : Math.abs(box[key] - shown[key]) > tolerance;
      if (differs) set[key] = box[key];
    }
    if (fonts.has(id)) set.font = fonts.get(id);
    if (Object.keys(set).length) out.push({ op: 'update', id, set });
  }
  return out;
}

// ---- Group and ungroup -----------------------------------------------------------------

// The ops that make a group `group` (an element without a box: {id, name?}) of the elements
// `ids`: they come together in the list, in their order, where the topmost of them was,
// with the group just above them, and join it. The group sits where they sat (in the group
// they shared, else at the top), turned as they are when they all are turned alike.
// Null when fewer than two are given.
export function groupOps(elements, ids, group) {
  const chosen = outermostOf(elements, ids).filter((id) => groupIndex(elements).byId.has(id))
    .sort((a, b) => positionOf(elements, a) - positionOf(elements, b));
  if (chosen.length < 2) return null;
  const byId = groupIndex(elements).byId;
  const parents = new Set(chosen.map((id) => parentOf(byId.get(id))));
  const shared = parents.size === 1 ? [...parents][0] : '';
  const turns = chosen.map((id) => normalRotation(full(byId.get(id)).rotation || 0));
  const rotation = turns.every((turn) => sameAngle(turn, turns[0], 1e-9)) ? turns[0] : 0;
  const box = frameBox(chosen.map((id) => geometryOf(byId.get(id))), rotation);
  const order = elements.map((element) => element.id);
  const ops = [];
  // From the top down, each goes just below the one above it.
  for (let i = chosen.length - 2; i >= 0; i--) {
    const id = chosen[i];
    const from = order.indexOf(id);
    order.splice(from, 1);
    const to = order.indexOf(chosen[i + 1]);
    order.splice(to, 0, id);
    if (to !== from) ops.push({ op: 'move', id, index: to });
  }
  const element = {
    ...full({ type: 'group' }), ...group, type: 'group',
    x: round(box.x), y: round(box.y), width: round(box.width), height: round(box.height), rotation: round(box.rotation),
  };
  delete element.parent;
  if (shared) element.parent = shared;
  ops.push({ op: 'add', element, index: order.indexOf(chosen[chosen.length - 1]) + 1 });
  for (const id of chosen) ops.push({ op: 'update', id, set: { parent: group.id } });
  return ops;
}

// The ops that take the groups among `ids` apart: their members go to the group's own
// group (or none) and stay where they are in the list; the group goes. Answers the ops and
// the ids of those members, or null when no group is among `ids`.
export function ungroupOps(elements, ids) {
  const index = groupIndex(elements);
  const groups = outermostOf(elements, ids).filter((id) => isGroup(index.byId.get(id)))
    .sort((a, b) => positionOf(elements, b) - positionOf(elements, a));
  if (!groups.length) return null;
  const ops = [];
  const freed = [];
  for (const id of groups) {
    const parent = parentOf(index.byId.get(id));
    for (const member of membersOf(elements, id)) {
      ops.push({ op: 'update', id: member, set: { parent } });
      freed.push(member);
    }
    ops.push({ op: 'remove', id });
  }
  return { ops, members: freed };
}

// Copies of elements with new ids, their parents pointed at the copies of their groups.
// A member copied without its group joins that group when `groupIds` (the groups of the
// design it goes into) has it, and no group otherwise.
export function copiesWithNewIds(elements, newId, groupIds = new Set()) {
  const ids = new Map(elements.map((element) => [element.id, newId()]));
  return elements.map((element) => {
    const copy = { ...element, id: ids.get(element.id) };
    const parent = parentOf(element);
    if (parent && ids.has(parent)) copy.parent = ids.get(parent);
    else if (parent && groupIds.has(parent)) copy.parent = parent;
    else delete copy.parent;
    return copy;
  });
}
