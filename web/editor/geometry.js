// Geometry of the canvas: boxes that rotate about their centre (degrees, clockwise, y down),
// the handles that resize and rotate them, and snapping. Pure functions of numbers.
//
// A box is {x, y, width, height, rotation}; bounds are axis-aligned {x, y, width, height}.

const RADIANS = Math.PI / 180;

export function rotatePoint(point, centre, degrees) {
  if (!degrees) return { x: point.x, y: point.y };
  const cos = Math.cos(degrees * RADIANS), sin = Math.sin(degrees * RADIANS);
  const dx = point.x - centre.x, dy = point.y - centre.y;
  return { x: centre.x + dx * cos - dy * sin, y: centre.y + dx * sin + dy * cos };
}

export const centreOf = (box) => ({ x: box.x + box.width / 2, y: box.y + box.height / 2 });

// Corners in the order nw, ne, se, sw, where the box's rotation puts them.
export function corners(box) {
  const c = centreOf(box);
  return [
    { x: box.x, y: box.y }, { x: box.x + box.width, y: box.y },
    { x: box.x + box.width, y: box.y + box.height }, { x: box.x, y: box.y + box.height },
  ].map((p) => rotatePoint(p, c, box.rotation || 0));
}

export function boundsOf(box) {
  if (!box.rotation) return { x: box.x, y: box.y, width: box.width, height: box.height };
  const points = corners(box);
  const xs = points.map((p) => p.x), ys = points.map((p) => p.y);
  const x = Math.min(...xs), y = Math.min(...ys);
  return { x, y, width: Math.max(...xs) - x, height: Math.max(...ys) - y };
}

export function unionBounds(boxes) {
  let left = Infinity, top = Infinity, right = -Infinity, bottom = -Infinity;
  for (const box of boxes) {
    const b = boundsOf(box);
    left = Math.min(left, b.x); top = Math.min(top, b.y);
    right = Math.max(right, b.x + b.width); bottom = Math.max(bottom, b.y + b.height);
  }
  if (left === Infinity) return null;
  return { x: left, y: top, width: right - left, height: bottom - top };
}

// Is the point on the box? `tolerance` widens it, so a line of no height can still be hit.
export function containsPoint(box, point, tolerance = 0) {
  const p = rotatePoint(point, centreOf(box), -(box.rotation || 0));
  return p.x >= box.x - tolerance && p.x <= box.x + box.width + tolerance &&
         p.y >= box.y - tolerance && p.y <= box.y + box.height + tolerance;
}

export function boundsTouch(a, b) {
  return a.x <= b.x + b.width && b.x <= a.x + a.width && a.y <= b.y + b.height && b.y <= a.y + a.height;
}

// Each handle as the direction from the box's centre, in the box's own axes.
export const HANDLES = {
  nw: [-1, -1], n: [0, -1], ne: [1, -1], e: [1, 0], se: [1, 1], s: [0, 1], sw: [-1, 1], w: [-1, 0],
};

export function handlePoint(box, handle) {
  const [hx, hy] = HANDLES[handle];
  const c = centreOf(box);
  return rotatePoint({ x: c.x + hx * box.width / 2, y: c.y + hy * box.height / 2 }, c, box.rotation || 0);
}

// The box after its handle is dragged to `pointer`: the opposite handle stays where it is,
// in the box's own rotated axes. keepRatio keeps the proportions (shift). A side never goes
// below minSize: the box does not flip.
export function resizeBox(box, handle, pointer, { keepRatio = false, minSize = 1 } = {}) {
  const [hx, hy] = HANDLES[handle];
  const rotation = box.rotation || 0;
  const c = centreOf(box);
  const anchor = rotatePoint({ x: c.x - hx * box.width / 2, y: c.y - hy * box.height / 2 }, c, rotation);
  const local = rotatePoint(pointer, anchor, -rotation);
  const dx = local.x - anchor.x, dy = local.y - anchor.y;
  let width = hx ? Math.max(minSize, dx * hx) : box.width;
  let height = hy ? Math.max(minSize, dy * hy) : box.height;
  if (keepRatio && box.width > 0 && box.height > 0) {
    const scale = hx && hy ? Math.max(width / box.width, height / box.height) : hx ? width / box.width : height / box.height;
    width = Math.max(minSize, box.width * scale);
    height = Math.max(minSize, box.height * scale);
  }
  const centre = rotatePoint({ x: anchor.x + (hx ? hx * width / 2 : 0), y: anchor.y + (hy ? hy * height / 2 : 0) }, anchor, rotation);
  return { x: centre.x - width / 2, y: centre.y - height / 2, width, height, rotation };
}

// Boxes inside `from` stretched to fill `to`, as when a group of them is resized together.
export function scaleInto(box, from, to) {
  const sx = from.width > 0 ? to.width / from.width : 1;
  const sy = from.height > 0 ? to.height / from.height : 1;
  return {
    ...box,
    x: to.x + (box.x - from.x) * sx, y: to.y + (box.y - from.y) * sy,
    width: box.width * sx, height: box.height * sy,
  };
}

// Clockwise angle of the pointer around the centre, 0 straight up.
export function angleAround(centre, pointer) {
  return Math.atan2(pointer.x - centre.x, centre.y - pointer.y) / RADIANS;
}

export function snapAngle(degrees, step = 15) {
  return Math.round(degrees / step) * step;
}

// A box turned by `degrees` about `centre` (a group's centre, or its own).
export function rotateAbout(box, centre, degrees) {
  const c = rotatePoint(centreOf(box), centre, degrees);
  return { ...box, x: c.x - box.width / 2, y: c.y - box.height / 2, rotation: (box.rotation || 0) + degrees };
}

// ---- Snapping ----------------------------------------------------------------------------

// The lines a moving selection snaps to: the canvas's edges and centre, the design's guides
// ({x, y} places, when given) and the edges and centres of the other elements' bounds.
// Sorted, so a look-up is a binary search.
export function snapTargets(width, height, boxes, guides = null) {
  const xs = [0, width / 2, width], ys = [0, height / 2, height];
  if (guides) { xs.push(...guides.x); ys.push(...guides.y); }
  for (const box of boxes) {
    const b = boundsOf(box);
    xs.push(b.x, b.x + b.width / 2, b.x + b.width);
    ys.push(b.y, b.y + b.height / 2, b.y + b.height);
  }
  const sorted = (values) => Float64Array.from(values.filter(Number.isFinite)).sort();
  return { xs: sorted(xs), ys: sorted(ys) };
}

function nearest(sorted, value) {
  let low = 0, high = sorted.length - 1;
  if (high < 0) return null;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (sorted[mid] < value) low = mid + 1; else high = mid;
  }
  const after = sorted[low];
  const before = low > 0 ? sorted[low - 1] : after;
  return Math.abs(before - value) <= Math.abs(after - value) ? before : after;
}

// The shift of one axis that puts one of `values` (edges, centre) on a target within
// `threshold`, and the target lines that then line up.
function snapAxis(values, sorted, threshold) {
  let best = null;
  for (const value of values) {
    const target = nearest(sorted, value);
    if (target === null) continue;
    const shift = target - value;
    if (Math.abs(shift) <= threshold && (best === null || Math.abs(shift) < Math.abs(best))) best = shift;
  }
  if (best === null) return { shift: 0, lines: [] };
  const lines = [];
  for (const value of values) {
    const target = nearest(sorted, value + best);
    if (target !== null && Math.abs(target - (value + best)) < 1e-6 && !lines.includes(target)) lines.push(target);
  }
  return { shift: best, lines };
}

// Moving bounds snapped: {dx, dy} to add, and the guides to draw ({axis: 'x'|'y', at}).
export function snapBounds(bounds, targets, threshold) {
  const x = snapAxis([bounds.x, bounds.x + bounds.width / 2, bounds.x + bounds.width], targets.xs, threshold);
  const y = snapAxis([bounds.y, bounds.y + bounds.height / 2, bounds.y + bounds.height], targets.ys, threshold);
  return {
    dx: x.shift, dy: y.shift,
    guides: [...x.lines.map((at) => ({ axis: 'x', at })), ...y.lines.map((at) => ({ axis: 'y', at }))],
  };
}

// The moving side of one axis (dir -1: the start, 1: the end) put on a target within reach.
function snapSide(start, size, dir, sorted, threshold) {
  const edge = dir > 0 ? start + size : start;
  const target = nearest(sorted, edge);
  if (target === null || Math.abs(target - edge) > threshold) return null;
  if (dir > 0) return { start, size: Math.max(1, target - start), at: target };
  return { start: target, size: Math.max(1, start + size - target), at: target };
}

// A box being resized by `handle` snapped on the sides that handle moves (boxes that are not
// rotated only: a turned box's sides are not along the guides).
export function snapResize(box, handle, targets, threshold) {
  if (box.rotation) return { box, guides: [] };
  const [hx, hy] = HANDLES[handle];
  const next = { ...box };
  const guides = [];
  const x = hx ? snapSide(box.x, box.width, hx, targets.xs, threshold) : null;
  if (x) { next.x = x.start; next.width = x.size; guides.push({ axis: 'x', at: x.at }); }
  const y = hy ? snapSide(box.y, box.height, hy, targets.ys, threshold) : null;
  if (y) { next.y = y.start; next.height = y.size; guides.push({ axis: 'y', at: y.at }); }
  return { box: next, guides };
}
