// An image's fit and crop as numbers: where the picture lands in its box, and the crop
// rectangle dragged by its handles or whole.
import test from 'node:test';
import assert from 'node:assert/strict';
import {
  placement, dragHandle, moveCrop, pictureDelta, cropOf, storedCrop, CROP_HANDLES, MIN_CROP, WHOLE,
} from '../../web/editor/crop.js';

const close = (a, b, message) => {
  for (const key of Object.keys(b)) assert.ok(Math.abs(a[key] - b[key]) < 1e-9, `${message}: ${key} ${JSON.stringify(a)} != ${JSON.stringify(b)}`);
};

// Every crop lies on the picture and is at least MIN_CROP on a side.
const valid = (crop, message) => {
  assert.ok(crop.x >= 0 && crop.y >= 0, `${message}: ${JSON.stringify(crop)} starts off the picture`);
  assert.ok(crop.x + crop.width <= 1 + 1e-12 && crop.y + crop.height <= 1 + 1e-12, `${message}: ${JSON.stringify(crop)} ends off it`);
  assert.ok(crop.width >= MIN_CROP - 1e-12 && crop.height >= MIN_CROP - 1e-12, `${message}: ${JSON.stringify(crop)} is too small`);
};

test('the picture lands centred, whole or covering its box, the crop undone', () => {
  const box = { x: 50, y: 50, width: 100, height: 100 };
  const picture = { width: 200, height: 100 };
  const cases = [
    ['contain', WHOLE, 'contain', { x: 50, y: 75, width: 100, height: 50 }, { x: 50, y: 75, width: 100, height: 50 }],
    ['cover', WHOLE, 'cover', { x: 0, y: 50, width: 200, height: 100 }, { x: 0, y: 50, width: 200, height: 100 }],
    // The right half is square: it fills the box, and the whole picture reaches out to its left.
    ['right half', { x: 0.5, y: 0, width: 0.5, height: 1 }, 'contain', { x: -50, y: 50, width: 200, height: 100 },
      { x: 50, y: 50, width: 100, height: 100 }],
    // 20 x 10 pixels covering a square box: scaled by 10, 200 x 100, cut to the box.
    ['a tenth, covering', { x: 0.1, y: 0.1, width: 0.1, height: 0.1 }, 'cover', { x: -200, y: -50, width: 2000, height: 1000 },
      { x: 0, y: 50, width: 200, height: 100 }],
  ];
  for (const [name, crop, fit, whole, shown] of cases) {
    const placed = placement(box, picture, crop, fit);
    close(placed.picture, whole, name);
    close(placed.shown, shown, name);
  }
  assert.equal(placement(box, null), null);
  assert.equal(placement(box, { width: 0, height: 10 }), null);
});

test('a handle moves its own edges only and stops at the picture and at the least crop', () => {
  const start = { x: 0.2, y: 0.2, width: 0.5, height: 0.4 };
  close(dragHandle(start, 'se', 0.1, 0.1), { x: 0.2, y: 0.2, width: 0.6, height: 0.5 }, 'se');
  close(dragHandle(start, 'nw', -0.1, 0.05), { x: 0.1, y: 0.25, width: 0.6, height: 0.35 }, 'nw');
  close(dragHandle(start, 'e', 0.1, 0.3), { x: 0.2, y: 0.2, width: 0.6, height: 0.4 }, 'e moves across only');
  close(dragHandle(start, 'n', 0.3, -0.1), { x: 0.2, y: 0.1, width: 0.5, height: 0.5 }, 'n moves down only');
  // Far past the picture's edge: to its edge; far past the opposite edge: the least crop.
  close(dragHandle(start, 'nw', -5, -5), { x: 0, y: 0, width: 0.7, height: 0.6 }, 'clamped to the picture');
  close(dragHandle(start, 'se', -5, -5), { x: 0.2, y: 0.2, width: MIN_CROP, height: MIN_CROP }, 'never flipped');
  close(dragHandle(start, 'w', 5, 0), { x: 0.7 - MIN_CROP, y: 0.2, width: MIN_CROP, height: 0.4 }, 'w past e');
  for (const handle of Object.keys(CROP_HANDLES)) {
    for (const [dx, dy] of [[3, 3], [-3, -3], [3, -3], [-3, 3], [0.0001, -0.0002], [1e-7, 1e-7]]) {
      for (const keepAspect of [false, true]) valid(dragHandle(start, handle, dx, dy, { keepAspect }), `${handle} ${dx},${dy} ${keepAspect}`);
    }
  }
});

test('with Shift a handle keeps the crop\'s proportions, within the picture; without it, it does not', () => {
  const start = { x: 0.2, y: 0.2, width: 0.4, height: 0.2 };  // 2:1 in parts
  const ratio = (crop) => crop.width / crop.height;
  const cases = [
    ['se, the larger move wins', 'se', 0.2, 0.02, { x: 0.2, y: 0.2, width: 0.6, height: 0.3 }],
    ['nw, held at se', 'nw', -0.1, -0.1, { x: 0, y: 0.1, width: 0.6, height: 0.3 }],
    ['e grows about the middle', 'e', 0.2, 0, { x: 0.2, y: 0.15, width: 0.6, height: 0.3 }],
    ['s grows about the middle', 's', 0, 0.1, { x: 0.1, y: 0.2, width: 0.6, height: 0.3 }],
  ];
  for (const [name, handle, dx, dy, expected] of cases) {
    const crop = dragHandle(start, handle, dx, dy, { keepAspect: true });
    close(crop, expected, name);
    assert.ok(Math.abs(ratio(crop) - 2) < 1e-9, name);
  }
  // Past the picture the rectangle stops where it still fits, in proportion.
  const far = dragHandle(start, 'se', 5, 5, { keepAspect: true });
  close(far, { x: 0.2, y: 0.2, width: 0.8, height: 0.4 }, 'se far');
  const tall = dragHandle(start, 's', 0, 5, { keepAspect: true });
  valid(tall, 's far');
  assert.ok(Math.abs(ratio(tall) - 2) < 1e-9);
  // Without Shift the same drag changes the proportions.
  assert.notEqual(ratio(dragHandle(start, 'se', 0.2, 0.02)), 2);
});

test('the crop moves whole and stays on the picture', () => {
  const start = { x: 0.2, y: 0.3, width: 0.5, height: 0.5 };
  close(moveCrop(start, 0.1, -0.1), { x: 0.3, y: 0.2, width: 0.5, height: 0.5 }, 'moved');
  close(moveCrop(start, 9, 9), { x: 0.5, y: 0.5, width: 0.5, height: 0.5 }, 'to the far edge');
  close(moveCrop(start, -9, -9), { x: 0, y: 0, width: 0.5, height: 0.5 }, 'to the near edge');
  close(moveCrop(WHOLE, 0.3, 0.3), WHOLE, 'the whole picture cannot move');
});

test('a move of the pointer becomes parts of the picture in the turned element', () => {
  const picture = { width: 200, height: 100 };
  close(pictureDelta(20, 10, 0, picture), { dx: 0.1, dy: 0.1 }, 'unturned');
  // Turned a quarter clockwise, the picture's rightward runs down the screen.
  close(pictureDelta(0, 20, 90, picture), { dx: 0.1, dy: 0 }, 'a quarter turn');
  close(pictureDelta(-20, 0, 90, picture), { dx: 0, dy: 0.2 }, 'a quarter turn, across');
  close(pictureDelta(20, 0, 180, picture), { dx: -0.1, dy: 0 }, 'upside down');
});

test('a stored crop reads back as the engine keeps it; anything else is the whole picture', () => {
  assert.deepEqual(cropOf({ crop: { x: 0.5, y: 0, width: 0.5, height: 1 } }), { x: 0.5, y: 0, width: 0.5, height: 1 });
  for (const crop of [undefined, null, 'all', { x: -0.1, y: 0, width: 1, height: 1 }, { x: 0.6, y: 0, width: 0.5, height: 1 },
    { x: 0, y: 0, width: 0, height: 1 }, { x: 0, y: 0, width: 0.0001, height: 1 }]) {
    assert.deepEqual(cropOf({ crop }), WHOLE, JSON.stringify(crop));
  }
  // Rounded to six places and kept on the picture: what the engine takes.
  const stored = storedCrop({ x: 0.3333333333, y: 0.6666666667, width: 0.6666666667, height: 0.3333333333 });
  assert.deepEqual(stored, { x: 0.333333, y: 0.666667, width: 0.666667, height: 0.333333 });
  valid(stored, 'stored');
  valid(storedCrop({ x: 0.9999999, y: 0, width: 0.0000001, height: 1 }), 'a sliver');
});
