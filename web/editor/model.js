// The design as the editor holds it, and the changes that move it on. Pure: no DOM, no
// network, so the same code runs in the page and under node's test runner.
//
// A doc is {id, name, width, height, background, guides, version, elements: [...]}, bottom
// first.
// Docs and elements are never changed in place: a change makes new objects for what it
// touches and keeps the others, so the canvas can tell what to redraw by identity.

import { checkedGuides } from './guides.js';

export const ELEMENT_TYPES = ['rect', 'ellipse', 'line', 'text', 'image', 'group'];
export const DEFAULT_FONT = Object.freeze({ family: 'sans-serif', size: 48, weight: 400, style: 'normal', align: 'left' });
export const MAX_ELEMENTS = 10000;
export const MAX_TEXT_BYTES = 65536;
export const MAX_SIDE = 100000;  // the largest width or height an element may have
// A rect's corners and a text's spacing, as the engine fills them in for files older than
// these keys: lines lineHeight times the font size apart, letterSpacing pixels after each
// character.
export const DEFAULT_LINE_HEIGHT = 1.2;
export const SPACING_LIMITS = Object.freeze({ radius: [0, MAX_SIDE], lineHeight: [0.5, 5], letterSpacing: [-100, 1000] });
// `guides` ({x, y} lists of places) are kept with the design but only the editor draws them.
const DESIGN_KEYS = ['name', 'width', 'height', 'background', 'guides'];

export function defaultsFor(type) {
  return {
    x: 0, y: 0, width: 100, height: 100, rotation: 0, opacity: 1,
    fill: type === 'rect' || type === 'ellipse' ? '#4f7cff' : type === 'text' ? '#111111' : 'none',
    stroke: type === 'line' ? '#111111' : 'none',
    strokeWidth: type === 'line' ? 4 : 0,
    ...(type === 'rect' ? { radius: 0 } : {}),
    ...(type === 'text' ? { lineHeight: DEFAULT_LINE_HEIGHT, letterSpacing: 0 } : {}),
    // Layers: hidden ones are not drawn, locked ones not picked on the canvas; a name shows
    // in the layers panel instead of the type.
    hidden: false, locked: false, name: '',
  };
}

// The element with every key it may leave out filled in, as it is drawn.
export function full(element) {
  const out = { ...defaultsFor(element.type), ...element };
  if (element.type === 'text') {
    out.font = { ...DEFAULT_FONT, ...(element.font || {}) };
    if (typeof out.text !== 'string') out.text = '';
  }
  return out;
}

export function newElementId() {
  const bytes = new Uint8Array(6);
  globalThis.crypto.getRandomValues(bytes);
  return 'e-' + [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');
}

export const normalRotation = (degrees) => ((degrees % 360) + 360) % 360;

// A stored element as an add op carries it: the engine sets version itself.
export function withoutVersion(element) {
  const { version: _, ...rest } = element;
  return rest;
}

function applySet(element, set) {
  const next = { ...element, ...set };
  if (set.font) next.font = { ...DEFAULT_FONT, ...(element.font || {}), ...set.font };
  if (typeof set.rotation === 'number') next.rotation = normalRotation(set.rotation);
  // As the engine keeps it: "" takes the element out of its group, and no key is stored.
  if ('parent' in set && !set.parent) delete next.parent;
  return next;
}

// The values an update replaces, so that setting them back undoes it. A key the element
// leaves out reads as its default, which is what it showed.
function previousValues(element, set) {
  const shown = full(element);
  const before = {};
  for (const key of Object.keys(set)) {
    if (key === 'font') {
      before.font = {};
      for (const part of Object.keys(set.font)) before.font[part] = (shown.font || DEFAULT_FONT)[part];
    } else if (key === 'parent') {
      before.parent = shown.parent || '';
    } else {
      before[key] = shown[key];
    }
  }
  return before;
}

// Finds positions by id in an array that changes as ops apply. `valid` is the first index
// whose entry may be stale: removing from the top down keeps the lower entries right.
class Positions {
  constructor(elements) { this.elements = elements; this.map = null; }
  rebuild() {
    this.map = new Map();
    this.elements.forEach((element, index) => this.map.set(element.id, index));
    this.valid = Infinity;
  }
  find(id) {
    if (!this.map) this.rebuild();
    const index = this.map.get(id);
    if (index === undefined) return -1;
    if (index < this.valid) return index;
    this.rebuild();
    return this.map.get(id);
  }
  shifted(from) { this.valid = Math.min(this.valid, from); }
}

const clamp = (value, low, high) => Math.min(high, Math.max(low, value));

// Applies ops as the engine does, in order. Ops on an element the doc does not have (another
// window removed it) and adds of an id it already has are skipped and listed, never thrown:
// the same ops are replayed over newer states from the engine. `inverse` undoes the applied
// ones when applied in its order; `applied` lists the ops that took effect.
export function applyOps(doc, ops) {
  let elements = doc.elements;
  let copied = false;
  const own = () => {
    if (!copied) { elements = elements.slice(); copied = true; positions.elements = elements; }
  };
  const positions = new Positions(elements);
  const design = {};
  const inverse = [];
  const skipped = [];
  const applied = [];
  for (const op of ops) {
    const before = inverse.length;
    switch (op.op) {
      case 'add': {
        if (positions.find(op.element.id) >= 0) { skipped.push(op); break; }
        own();
        const index = clamp(Number.isInteger(op.index) ? op.index : elements.length, 0, elements.length);
        elements.splice(index, 0, op.element);
        if (index < elements.length - 1) positions.shifted(index);
        positions.map.set(op.element.id, index);
        inverse.push({ op: 'remove', id: op.element.id });
        break;
      }
      case 'remove': {
        const index = positions.find(op.id);
        if (index < 0) { skipped.push(op); break; }
        own();
        const [old] = elements.splice(index, 1);
        positions.map.delete(op.id);
        positions.shifted(index);
        inverse.push({ op: 'add', element: withoutVersion(old), index });
        break;
      }
      case 'update': {
        const index = positions.find(op.id);
        if (index < 0) { skipped.push(op); break; }
        own();
        const old = elements[index];
        elements[index] = applySet(old, op.set);
        inverse.push({ op: 'update', id: op.id, set: previousValues(old, op.set) });
        break;
      }
      case 'move': {
        const index = positions.find(op.id);
        if (index < 0) { skipped.push(op); break; }
        own();
        const target = clamp(op.index, 0, elements.length - 1);
        if (target !== index) {
          const [moved] = elements.splice(index, 1);
          elements.splice(target, 0, moved);
          positions.shifted(Math.min(index, target));
          positions.map.set(op.id, target);
        }
        inverse.push({ op: 'move', id: op.id, index });
        break;
      }
      case 'design': {
        const before = {};
        for (const key of DESIGN_KEYS) {
          if (!(key in op.set)) continue;
          before[key] = key in design ? design[key] : key === 'guides' ? checkedGuides(doc.guides) : doc[key];
          design[key] = key === 'guides' ? checkedGuides(op.set[key]) : op.set[key];
        }
        inverse.push({ op: 'design', set: before });
        break;
      }
      default:
        skipped.push(op);
    }
    if (inverse.length > before) applied.push(op);
  }
  inverse.reverse();
  const changed = copied || Object.keys(design).length > 0;
  return { doc: changed ? { ...doc, ...design, elements } : doc, inverse, applied, skipped };
}

// The doc the user sees: the engine's last known state with the changes not yet in it.
export function rebase(doc, batches) {
  for (const ops of batches) doc = applyOps(doc, ops).doc;
  return doc;
}

// A design as the engine answers it (GET, or the live snapshot), in the editor's shape.
export function docFromDesign(design) {
  return {
    id: String(design.id),
    name: String(design.name ?? ''),
    width: Number.isFinite(design.width) ? design.width : 1080,
    height: Number.isFinite(design.height) ? design.height : 1080,
    background: typeof design.background === 'string' ? design.background : '#ffffff',
    guides: checkedGuides(design.guides),
    version: Number.isInteger(design.version) ? design.version : 0,
    elements: Array.isArray(design.elements) ? design.elements.filter((e) => e && typeof e.id === 'string') : [],
  };
}

// A fresh copy of the design (a snapshot after a reconnection) with the element objects the
// old one had wherever the engine's version is the same: the canvas redraws only what changed.
export function keepSame(old, fresh) {
  if (!old) return fresh;
  const held = new Map(old.elements.map((element) => [element.id, element]));
  const elements = fresh.elements.map((element) => {
    const before = held.get(element.id);
    return before && versionOf(element) > 0 && versionOf(before) === versionOf(element) ? before : element;
  });
  return { ...fresh, elements };
}

const versionOf = (element) => (element && Number.isInteger(element.version) ? element.version : 0);

// One `change` event from the engine applied to the doc. An element is taken only when its
// version is above the one held (the last writer wins per element). `stale` says the doc may
// now differ from the engine's (a batch was missed, or the order named an unknown element):
// the caller fetches the design again.
export function applyChange(doc, change) {
  if (!change || !Number.isInteger(change.version)) return { doc, stale: true };
  if (change.version <= doc.version) return { doc, stale: false };
  let stale = change.version !== doc.version + 1;
  const held = new Map(doc.elements.map((element) => [element.id, element]));
  const removed = new Set(Array.isArray(change.removed) ? change.removed : []);
  for (const id of removed) held.delete(id);
  const added = [];
  for (const entry of Array.isArray(change.upserted) ? change.upserted : []) {
    const element = entry && entry.element;
    if (!element || typeof element.id !== 'string') { stale = true; continue; }
    const current = held.get(element.id);
    if (!current) added.push(entry);
    if (!current || versionOf(element) > versionOf(current)) held.set(element.id, element);
  }
  let elements;
  if (Array.isArray(change.order)) {
    elements = [];
    for (const id of change.order) {
      const element = held.get(id);
      if (element) { elements.push(element); held.delete(id); } else stale = true;
    }
    // Anything the order leaves out is kept on top rather than lost until the refetch.
    if (held.size > 0) { stale = true; elements.push(...held.values()); }
  } else {
    elements = doc.elements.filter((element) => held.has(element.id)).map((element) => held.get(element.id));
    for (const { index, element } of added) {
      elements.splice(clamp(Number.isInteger(index) ? index : elements.length, 0, elements.length), 0, held.get(element.id));
    }
  }
  const design = {};
  if (change.design && typeof change.design === 'object') {
    for (const key of DESIGN_KEYS) {
      if (key in change.design) design[key] = key === 'guides' ? checkedGuides(change.design[key]) : change.design[key];
    }
  }
  return { doc: { ...doc, ...design, version: change.version, elements }, stale };
}

// The stored versions from a changes answer put onto the doc, so later events of the same
// batch are not taken as news.
export function withAnswer(doc, ops, answer) {
  let next = applyOps(doc, ops).doc;
  const stored = new Map((answer.elements || []).map((element) => [element.id, element]));
  if (stored.size > 0) next = { ...next, elements: next.elements.map((element) => stored.get(element.id) || element) };
  return { ...next, version: Math.max(doc.version, answer.version) };
}

export function utf8Length(text) {
  return new TextEncoder().encode(text).length;
}

// Text as the engine keeps it: lines split by \n, no control characters but tab, at most
// 64 KiB of UTF-8 (cut at a character, never inside one).
export function cleanText(text) {
  let clean = String(text).replace(/\r\n?/g, '\n').replace(/[\u0000-\u0008\u000b-\u001f\u007f]/g, '');
  if (utf8Length(clean) <= MAX_TEXT_BYTES) return { text: clean, cut: false };
  const bytes = new TextEncoder().encode(clean).slice(0, MAX_TEXT_BYTES);
  clean = new TextDecoder('utf-8', { fatal: false }).decode(bytes).replace(/\uFFFD$/, '');
  while (utf8Length(clean) > MAX_TEXT_BYTES) clean = clean.slice(0, -1);
  return { text: clean, cut: true };
}
