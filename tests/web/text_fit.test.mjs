// Text boxes that fit their text after any change of it, its font or its spacing, by the
// one rule the renderer draws by.
import test from 'node:test';
import assert from 'node:assert/strict';
import { withFittedBox, baselineOf, characterCount, measureText, resizedTextSet } from '../../web/editor/text_fit.js';
import { full } from '../../web/editor/model.js';

// A stand-in for the canvas: every part of the font that sizes a line changes its width.
const measureLine = (line, font) =>
  [...line].length * font.size * (font.weight >= 700 ? 0.7 : 0.5) * (font.style === 'italic' ? 1.1 : 1) *
  (font.family === 'monospace' ? 1.2 : 1);

// 48 px: "Hello" is 120 wide, two lines 115.2 tall (fitted up to whole pixels).
const text = (extra = {}) => ({ id: 't', type: 'text', x: 100, y: 10, width: 120, height: 116, text: 'Hello\nyou', ...extra });

test('each change of the font, the spacing or the text fits the box', () => {
  const cases = [
    [{ font: { size: 120 } }, { x: 100, width: 300, height: 288 }],
    [{ font: { weight: 700 } }, { x: 100, width: 168, height: 116 }],
    [{ font: { style: 'italic' } }, { x: 100, width: 132, height: 116 }],
    [{ font: { family: 'monospace' } }, { x: 100, width: 144, height: 116 }],
    [{ lineHeight: 2 }, { x: 100, width: 120, height: 192 }],
    [{ letterSpacing: 4 }, { x: 100, width: 140, height: 116 }],
    [{ letterSpacing: -30 }, { x: 100, width: 1, height: 116 }],   // never below one pixel
    [{ text: 'Hi' }, { x: 100, width: 48, height: 58 }],
    [{ font: { size: 2000 }, text: 'x'.repeat(200) }, { x: 100, width: 100000, height: 2400 }],  // within the largest box
  ];
  for (const [set, box] of cases) assert.deepEqual(withFittedBox(text(), set, measureLine), { ...set, ...box }, JSON.stringify(set));
});

test('the aligned side stays put, and changes that take no more room leave the box', () => {
  // Centred on 160 and right-aligned on 220 before, as after.
  assert.deepEqual(withFittedBox(text({ font: { align: 'center' } }), { font: { size: 120 } }, measureLine),
    { font: { size: 120 }, x: 10, width: 300, height: 288 });
  assert.deepEqual(withFittedBox(text({ font: { align: 'right' } }), { font: { size: 120 } }, measureLine),
    { font: { size: 120 }, x: -80, width: 300, height: 288 });
  for (const set of [{ font: { align: 'center' } }, { fill: '#ff0000' }, { x: 5 }]) {
    assert.deepEqual(withFittedBox(text(), set, measureLine), set, JSON.stringify(set));
  }
  assert.deepEqual(withFittedBox({ id: 'r', type: 'rect' }, { font: { size: 120 } }, measureLine), { font: { size: 120 } });
});

test('spacing counts characters as read, and lines sit where the engine draws them', () => {
  // A family of four joined by zero-width joiners, and an e with a combining accent.
  assert.equal(characterCount('\u{1F468}\u200D\u{1F469}\u200D\u{1F467}\u200D\u{1F466}e\u0301'), 2);
  assert.equal(characterCount('\u{1F44D}\u{1F3FD}x'), 2);
  assert.equal(characterCount(''), 0);
  // The same baselines as the engine's SVG (design_drawing_test: "text, two lines centred"
  // and "lines twice the size apart").
  const usual = full({ type: 'text', y: 20, font: { size: 20 } });
  assert.deepEqual([baselineOf(usual, 0), baselineOf(usual, 1)], [39, 63]);
  const apart = full({ type: 'text', y: 0, font: { size: 10 }, lineHeight: 2 });
  assert.deepEqual([baselineOf(apart, 0), baselineOf(apart, 1)], [13.5, 33.5]);
});

test('a text resized by its handles scales its font and fits its box to the text again', () => {
  const measure = (words, shown) => measureText(words, shown, measureLine);
  // Twice as tall: 96 px, "Hello" 240 wide, two lines 230.4 tall (231); the aligned side stays
  // where the handles put the box.
  const cases = [
    ['left', { x: 100, y: 10, width: 250, height: 232 }, { x: 100, y: 10, width: 240, height: 231, font: { size: 96 } }],
    ['center', { x: 50, y: 0, width: 250, height: 232 }, { x: 55, y: 0, width: 240, height: 231, font: { size: 96 } }],
    ['right', { x: 50, y: 0, width: 250, height: 232 }, { x: 60, y: 0, width: 240, height: 231, font: { size: 96 } }],
    // Half as tall, dragged from the top left: the box's new corner is where it starts.
    ['left', { x: 160, y: 68, width: 60, height: 58 }, { x: 160, y: 68, width: 60, height: 58, font: { size: 24 } }],
    // Within the font's limits however far the handle goes.
    ['left', { x: 100, y: 10, width: 1, height: 0.5 }, { x: 100, y: 10, width: 3, height: 3, font: { size: 1 } }],
    ['left', { x: 100, y: 10, width: 9e4, height: 9e4 }, { x: 100, y: 10, width: 5000, height: 4800, font: { size: 2000 } }],
  ];
  for (const [align, box, expected] of cases) {
    const shown = full(text({ font: { align } }));
    assert.deepEqual(resizedTextSet(shown, box, measure), expected, `${align} ${JSON.stringify(box)}`);
  }
});
