// Rulers and guides. The rulers along the canvas's top and left count design pixels at the
// zoom and scroll in view; guides are lines the design keeps for snapping ({x: [places of
// upright lines], y: [places of level lines]}), dragged out of a ruler, moved, and dragged
// back onto it to go. They belong to the editing, never to the picture: neither the page's
// export nor the engine draws them. Pure: numbers in, numbers and new lists out.

export const MAX_GUIDES = 200;          // per axis, as the engine keeps them
export const MAX_PLACE = 100000;        // how far from the origin a guide may sit
export const RULER_SIZE = 20;           // the rulers' thickness, screen pixels
export const GUIDE_REACH = 4;           // screen pixels from a guide that still grab it

const LABEL_ROOM = 56;   // screen pixels at least between two numbered ticks
const TICK_ROOM = 5;     // and between two of the small ones
const STEPS = [1, 2, 5];
const PARTS = [10, 5, 4, 2];

export const NO_GUIDES = Object.freeze({ x: Object.freeze([]), y: Object.freeze([]) });
export const AXES = ['x', 'y'];

const round = (value) => Math.round(value * 100) / 100;

// The ruler's spacing at a zoom: `major` design pixels between numbered ticks (1, 2 or 5
// times a power of ten, never less than one pixel) and `minor` between the small ones, so
// numbers never run into each other and ticks never blur into a band.
export function rulerStep(zoom) {
  const z = Number.isFinite(zoom) && zoom > 0 ? zoom : 1;
  const wanted = LABEL_ROOM / z;
  let major = 1;
  for (let power = 1; major < wanted - 1e-9; power *= 10) {
    major = STEPS.map((step) => step * power).find((step) => step >= wanted - 1e-9) ?? 10 * power;
  }
  let parts = 1;
  for (const n of PARTS) {
    const minor = major / n;
    if (Number.isInteger(minor) && minor * z >= TICK_ROOM) { parts = n; break; }
  }
  return { major, minor: major / parts, parts };
}

// The ticks of a ruler `length` screen pixels long whose design origin is at `pan`: each with
// its screen place, its design value, its kind ('major' numbered, 'mid' half way, 'minor')
// and, on a major one, its label. As many as fit on the screen, whatever the zoom.
export function rulerTicks(length, pan, zoom) {
  const { minor, parts } = rulerStep(zoom);
  const ticks = [];
  if (!(length > 0) || !Number.isFinite(pan)) return ticks;
  const first = Math.ceil(-pan / zoom / minor), last = Math.floor((length - pan) / zoom / minor);
  for (let k = first; k <= last; k++) {
    const value = k * minor;
    const n = ((k % parts) + parts) % parts;
    const kind = n === 0 ? 'major' : parts % 2 === 0 && n === parts / 2 ? 'mid' : 'minor';
    ticks.push({ screen: value * zoom + pan, value, kind, label: kind === 'major' ? rulerLabel(value) : null });
  }
  return ticks;
}

export function rulerLabel(value) {
  const whole = Math.round(value);
  return String(Object.is(whole, -0) ? 0 : whole);
}

// ---- The design's guides ----------------------------------------------------------------

export function isPlace(value) {
  return typeof value === 'number' && Number.isFinite(value) && Math.abs(value) <= MAX_PLACE;
}

// Guides as the design holds them, from whatever came (the engine, a file, an old design
// without any): two lists of places, at most MAX_GUIDES each, anything else dropped.
export function checkedGuides(value) {
  if (!value || typeof value !== 'object') return NO_GUIDES;
  const list = (places) => (Array.isArray(places) ? places.filter(isPlace).slice(0, MAX_GUIDES) : []);
  return { x: list(value.x), y: list(value.y) };
}

export function guidesOf(doc) {
  return (doc && doc.guides) || NO_GUIDES;
}

export function sameGuides(a, b) {
  const same = (p, q) => p.length === q.length && p.every((value, i) => value === q[i]);
  return same(a.x, b.x) && same(a.y, b.y);
}

const placeOf = (at) => round(Math.max(-MAX_PLACE, Math.min(MAX_PLACE, at)));

// New lists with a guide added at the end of its axis; null when that axis is full or the
// place is not a number.
export function addGuide(guides, axis, at) {
  if (!AXES.includes(axis) || !Number.isFinite(at) || guides[axis].length >= MAX_GUIDES) return null;
  return { ...guides, [axis]: [...guides[axis], placeOf(at)] };
}

export function moveGuide(guides, axis, index, at) {
  if (!AXES.includes(axis) || !Number.isFinite(at) || !(index >= 0 && index < guides[axis].length)) return null;
  const places = guides[axis].slice();
  places[index] = placeOf(at);
  return { ...guides, [axis]: places };
}

export function removeGuide(guides, axis, index) {
  if (!AXES.includes(axis) || !(index >= 0 && index < guides[axis].length)) return null;
  return { ...guides, [axis]: guides[axis].filter((_, i) => i !== index) };
}

// The design op that stores the lists; both are always given, since a list left out of a
// design op is emptied.
export function guidesOp(guides) {
  return { op: 'design', set: { guides: { x: [...guides.x], y: [...guides.y] } } };
}

// The guide under a design point: the nearest one within `reach` design pixels, as
// {axis, index, at}, or null. Upright guides are hit by the point's x, level ones by its y.
export function guideAt(guides, point, reach) {
  let best = null;
  for (const axis of AXES) {
    guides[axis].forEach((at, index) => {
      const distance = Math.abs(point[axis] - at);
      if (distance <= reach && (!best || distance < best.distance)) best = { axis, index, at, distance };
    });
  }
  return best && { axis: best.axis, index: best.index, at: best.at };
}

// A guide being dragged snaps to the page's edges and its centre within `threshold`.
export function snapGuide(at, axis, page, threshold) {
  const side = axis === 'x' ? page.width : page.height;
  let best = null;
  for (const target of [0, side / 2, side]) {
    const distance = Math.abs(target - at);
    if (distance <= threshold && (best === null || distance < Math.abs(best - at))) best = target;
  }
  return best === null ? at : best;
}

// What dropping a dragged guide does, from where the pointer is (screen pixels from the
// canvas's top left, `size` the canvas's): 'remove' back on its own ruler (the top one for a
// level guide, the left one for an upright one) or outside the canvas, else 'place'.
export function guideDrop(axis, pointer, size, rulerSize = RULER_SIZE) {
  if (!(pointer.x >= 0 && pointer.y >= 0 && pointer.x <= size.width && pointer.y <= size.height)) return 'remove';
  const across = axis === 'y' ? pointer.y : pointer.x;
  return across < rulerSize ? 'remove' : 'place';
}

// The lists after a guide's drag ends: `from` is the place it was dragged from (null: out of
// a ruler), `at` where it is now and `drop` what guideDrop said. The guide is found again by
// its place, since another window may have changed the lists during the drag. Answers the
// same lists when nothing changes, and null when an axis is full.
export function droppedGuides(guides, { axis, from, at, drop }) {
  const index = from === null || from === undefined ? -1 : guides[axis].indexOf(from);
  if (drop === 'remove') return index < 0 ? guides : removeGuide(guides, axis, index);
  if (index >= 0) return placeOf(at) === from ? guides : moveGuide(guides, axis, index, at);
  return addGuide(guides, axis, at);
}
