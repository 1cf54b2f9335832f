// Resizing and rotating boxes that turn about their centre, and snapping to guides.
import test from 'node:test';
import assert from 'node:assert/strict';
import {
  resizeBox, handlePoint, HANDLES, containsPoint, boundsOf, snapTargets, snapBounds, snapResize, angleAround,
  rotateAbout, centreOf, scaleInto,
} from '../../web/editor/geometry.js';

const near = (a, b, message) => {
  assert.ok(Math.abs(a.x - b.x) < 1e-6 && Math.abs(a.y - b.y) < 1e-6, `${message}: ${JSON.stringify(a)} != ${JSON.stringify(b)}`);
};
const OPPOSITE = { nw: 'se', n: 's', ne: 'sw', e: 'w', se: 'nw', s: 'n', sw: 'ne', w: 'e' };

test('a resized box keeps the opposite handle where it was and brings its own to the pointer', () => {
  for (const rotation of [0, 30, 90, 200, 333]) {
    const box = { x: 100, y: 50, width: 120, height: 80, rotation };
    for (const handle of Object.keys(HANDLES)) {
      const from = handlePoint(box, handle);
      const pointer = { x: from.x + 17, y: from.y - 9 };
      const resized = resizeBox(box, handle, pointer);
      const where = `${handle} at ${rotation}°`;
      near(handlePoint(resized, OPPOSITE[handle]), handlePoint(box, OPPOSITE[handle]), where);
      assert.equal(resized.rotation, rotation);
      if (handle.length === 2) near(handlePoint(resized, handle), pointer, where);
    }
  }
});

test('resizing never flips the box, and shift keeps its proportions', () => {
  const box = { x: 0, y: 0, width: 100, height: 50, rotation: 0 };
  assert.deepEqual(resizeBox(box, 'se', { x: -40, y: -40 }), { x: 0, y: 0, width: 1, height: 1, rotation: 0 });
  const kept = resizeBox(box, 'se', { x: 300, y: 60 }, { keepRatio: true });
  assert.equal(kept.width / kept.height, 2);
  assert.equal(kept.width, 300);
  const side = resizeBox(box, 'e', { x: 200, y: 0 }, { keepRatio: true });
  assert.deepEqual([side.width, side.height, side.y + side.height / 2], [200, 100, 25]);
});

test('rotation: angles around a centre, and boxes turned about a group centre', () => {
  const c = { x: 0, y: 0 };
  assert.equal(angleAround(c, { x: 0, y: -5 }), 0);
  assert.equal(angleAround(c, { x: 5, y: 0 }), 90);
  assert.equal(Math.abs(angleAround(c, { x: 0, y: 5 })), 180);
  const turned = rotateAbout({ x: 10, y: -5, width: 20, height: 10, rotation: 10 }, c, 90);
  near(centreOf(turned), { x: 0, y: 20 }, 'centre turned a quarter clockwise');
  assert.equal(turned.rotation, 100);
});

test('hits and bounds follow the rotation', () => {
  const box = { x: 0, y: 40, width: 100, height: 20, rotation: 90 };  // stands upright about (50, 50)
  assert.equal(containsPoint(box, { x: 50, y: 5 }), true);
  assert.equal(containsPoint(box, { x: 5, y: 50 }), false);
  assert.equal(containsPoint({ x: 0, y: 10, width: 100, height: 0, rotation: 0 }, { x: 50, y: 13 }, 4), true, 'a line is hit near it');
  const b = boundsOf(box);
  near({ x: b.x, y: b.y }, { x: 40, y: 0 }, 'bounds');
  near({ x: b.width, y: b.height }, { x: 20, y: 100 }, 'bounds size');
  assert.deepEqual(scaleInto({ x: 10, y: 10, width: 10, height: 10 }, { x: 0, y: 0, width: 20, height: 20 }, { x: 100, y: 0, width: 40, height: 10 }),
    { x: 120, y: 5, width: 20, height: 5 });
});

test('moving bounds snap to the canvas and other elements within the threshold only', () => {
  const targets = snapTargets(1000, 800, [{ x: 600, y: 100, width: 100, height: 50, rotation: 0 }]);
  const cases = [
    // [moving bounds, threshold, dx, dy, guides]
    [{ x: 447, y: 310, width: 100, height: 100 }, 6, 3, 0, [{ axis: 'x', at: 500 }]],        // centre to the canvas centre
    [{ x: 703, y: 152, width: 50, height: 50 }, 6, -3, -2, [{ axis: 'x', at: 700 }, { axis: 'y', at: 150 }]],  // left to its right, top to its bottom
    [{ x: 447, y: 310, width: 100, height: 100 }, 2, 0, 0, []],                                // too far
  ];
  for (const [bounds, threshold, dx, dy, guides] of cases) {
    const snapped = snapBounds(bounds, targets, threshold);
    assert.deepEqual([snapped.dx, snapped.dy], [dx, dy], JSON.stringify(bounds));
    assert.deepEqual(snapped.guides, guides);
  }
  // Of two targets in reach, the nearer wins.
  const snapped = snapBounds({ x: 3, y: 403, width: 10, height: 10 }, targets, 6);
  assert.deepEqual([snapped.dx, snapped.dy], [-3, -3]);
});

test('a resized side snaps to a guide; a turned box does not', () => {
  const targets = snapTargets(1000, 800, []);
  const { box, guides } = snapResize({ x: 100, y: 100, width: 396, height: 50, rotation: 0 }, 'e', targets, 6);
  assert.equal(box.width, 400);
  assert.deepEqual(guides, [{ axis: 'x', at: 500 }]);
  const left = snapResize({ x: 3, y: 100, width: 100, height: 50, rotation: 0 }, 'w', targets, 6).box;
  assert.deepEqual([left.x, left.width], [0, 103]);
  const turned = { x: 100, y: 100, width: 396, height: 50, rotation: 45 };
  assert.equal(snapResize(turned, 'e', targets, 6).box, turned);
});
