// The one rule for how much room a text element takes: the renderer places its lines by it,
// the box typed in grows by it, and every change of the text, its font or its spacing fits
// the element's box to it. Pure: the width of one line in a font is asked of `measureLine`
// (the page measures on a canvas, the tests with a stand-in).

import { full, MAX_SIDE, DEFAULT_LINE_HEIGHT } from './model.js';

// The keys whose change changes the room the text takes (align moves it within its box).
const SIZING_FONT_KEYS = ['family', 'size', 'weight', 'style'];
const SIZING_KEYS = ['text', 'lineHeight', 'letterSpacing'];

// Baselines, as the engine draws them: each line sits in a box lineHeight times the size
// tall with the leading shared above and below, so at 1.2 the first is 0.95 of the size down.
export function baselineOf(shown, line) {
  const { size } = shown.font;
  return shown.y + size * (0.95 + (shown.lineHeight - DEFAULT_LINE_HEIGHT) / 2 + shown.lineHeight * line);
}

// Letter spacing goes after every character a reader sees, not every UTF-16 unit: a base
// with its marks, skin tone and zero-width-joined parts counts once. (Intl.Segmenter says the
// same but takes a second for a line of 64 KiB, and this runs on every key typed.)
const CHARACTER = /\P{M}(?:[\p{M}\u{1F3FB}-\u{1F3FF}]|\u200d\P{M})*/gu;
export function characterCount(line) {
  let count = 0;
  CHARACTER.lastIndex = 0;
  while (CHARACTER.exec(line)) count++;
  return count;
}

const fit = (value) => Math.min(MAX_SIDE, Math.max(1, Math.ceil(value)));

// The box a text needs in an element as full() shows it: its widest line by its lines.
export function measureText(text, shown, measureLine) {
  const lines = text.split('\n');
  let width = 0;
  for (const line of lines) {
    const spacing = shown.letterSpacing ? shown.letterSpacing * characterCount(line) : 0;
    width = Math.max(width, measureLine(line, shown.font) + spacing);
  }
  return { width: fit(width), height: fit(shown.font.size * shown.lineHeight * lines.length) };
}

// Where a text `width` wide starts in the element's box when its aligned side stays put.
export function alignedLeft(shown, width) {
  if (shown.font.align === 'center') return shown.x + shown.width / 2 - width / 2;
  if (shown.font.align === 'right') return shown.x + shown.width - width;
  return shown.x;
}

export function changesSize(set) {
  return SIZING_KEYS.some((key) => key in set) ||
    Boolean(set.font && SIZING_FONT_KEYS.some((key) => key in set.font));
}

// The `set` of an update of a text element, with the box that fits the text afterwards
// (x, width and height) when the change makes it take more or less room. Other elements and
// other changes are left as they are.
export function withFittedBox(element, set, measureLine) {
  if (element.type !== 'text' || !changesSize(set)) return set;
  const before = full(element);
  const after = full({ ...element, ...set, font: { ...before.font, ...(set.font || {}) } });
  const size = measureText(after.text, after, measureLine);
  return { ...set, x: Math.round(alignedLeft(after, size.width) * 100) / 100, width: size.width, height: size.height };
}

export const FONT_SIZE_LIMITS = Object.freeze([1, 2000]);

// The `set` of a text element (as full() shows it) whose handles were dragged to `box`: its
// font grows or shrinks with the box's height and the box then fits the text at that size,
// by the same measure as every other change of a text, with its aligned side where the
// handles put it. `measure(text, shown)` answers {width, height} (measureText with the
// page's or a test's measure of a line).
export function resizedTextSet(shown, box, measure) {
  const [low, high] = FONT_SIZE_LIMITS;
  const scale = shown.height > 0 && box.height > 0 ? box.height / shown.height : 1;
  const size = Math.min(high, Math.max(low, Math.round(shown.font.size * scale * 100) / 100));
  const sized = { ...shown, font: { ...shown.font, size } };
  const room = measure(shown.text, sized);
  const placed = { ...sized, x: box.x, width: box.width };
  const round = (value) => Math.round(value * 100) / 100;
  return { x: round(alignedLeft(placed, room.width)), y: round(box.y), width: room.width, height: room.height, font: { size } };
}
