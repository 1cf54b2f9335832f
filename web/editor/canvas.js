// The canvas: the design drawn in SVG exactly as the engine's renderer draws it, the
// selection with its handles, guides, zoom and pan, and the pointer gestures that select,
// move, resize, rotate and draw. Changes go through the editor (preview while dragging,
// commit on drop).

import { svgEl, el, assetUrl } from '../dom.js';
import { full, cleanText, MAX_SIDE } from './model.js';
import {
  boundsOf, unionBounds, corners, centreOf, handlePoint, resizeBox, scaleInto, angleAround, snapAngle,
  rotateAbout, snapTargets, snapBounds, snapResize, boundsTouch, HANDLES,
} from './geometry.js';

const XML_NS = 'http://www.w3.org/XML/1998/namespace';
const DRAG_START = 3;        // screen pixels before a press becomes a drag
const SNAP = 6;              // screen pixels within which edges snap
const HANDLE = 8;            // handle size in screen pixels
const ROTATE_REACH = 28;     // the rotate handle's distance above the box, screen pixels
const OUTLINE_LIMIT = 300;   // beyond this many selected, one box shows them all
const MIN_ZOOM = 0.02, MAX_ZOOM = 32;

const n = (value) => (Number.isFinite(value) ? value : 0);

// ---- Drawing a design (the engine's renderer draws the same) -----------------------------

function shapeOf(element) {
  const { x, y, width, height } = element;
  const paint = { fill: element.fill, stroke: element.stroke, 'stroke-width': element.strokeWidth };
  switch (element.type) {
    case 'rect': return svgEl('rect', { x, y, width, height, ...paint });
    case 'ellipse': return svgEl('ellipse', { cx: x + width / 2, cy: y + height / 2, rx: width / 2, ry: height / 2, ...paint });
    case 'line':
      return svgEl('line', { x1: x, y1: y + height / 2, x2: x + width, y2: y + height / 2,
        stroke: element.stroke, 'stroke-width': element.strokeWidth, 'stroke-linecap': 'round' });
    case 'text': return textShape(element);
    case 'image': {
      const href = imageHref(element.src);
      if (!href) return svgEl('rect', { x, y, width, height, fill: '#d9d9d9' });
      return svgEl('image', { href, x, y, width, height, preserveAspectRatio: 'xMidYMid meet' });
    }
    default: return svgEl('g');
  }
}

export function imageHref(src) {
  if (typeof src !== 'string') return null;
  if (src.startsWith('asset:')) return assetUrl(src.slice(6));
  if (src.startsWith('https://')) return src;
  return null;
}

function textShape(element) {
  const font = element.font;
  const anchor = font.align === 'center' ? 'middle' : font.align === 'right' ? 'end' : 'start';
  const ax = font.align === 'center' ? element.x + element.width / 2 : font.align === 'right' ? element.x + element.width : element.x;
  const text = svgEl('text', {
    'font-family': font.family, 'font-size': font.size, 'font-weight': font.weight, 'font-style': font.style,
    fill: element.fill, 'text-anchor': anchor,
  });
  text.setAttributeNS(XML_NS, 'xml:space', 'preserve');
  if (element.stroke !== 'none' && element.strokeWidth > 0) {
    text.setAttribute('stroke', element.stroke);
    text.setAttribute('stroke-width', element.strokeWidth);
  }
  element.text.split('\n').forEach((line, i) => {
    const span = svgEl('tspan', { x: ax, y: element.y + font.size * (0.95 + 1.2 * i) });
    if (line.length <= LONG_LINE) span.textContent = line;
    else {
      for (const piece of pieces(line)) {
        const run = svgEl('tspan');
        run.textContent = piece;
        span.append(run);
      }
    }
    text.append(span);
  });
  return text;
}

// The browser lays out a run of SVG text in time that grows with the square of its length:
// one line of 8,000 characters took over a minute. A long line is drawn as short runs that
// follow on from each other (no position of their own), which looks the same and takes a
// second for 64 KiB. Runs end after a space where there is one, and never inside a character.
const LONG_LINE = 128;

export function pieces(line) {
  const out = [];
  let start = 0;
  while (line.length - start > LONG_LINE) {
    const space = line.indexOf(' ', start + 64);
    const cut = space >= 0 && space < start + 256 ? space + 1 : characterEnd(line, start + 64);
    out.push(line.slice(start, cut));
    start = cut;
  }
  out.push(line.slice(start));
  return out;
}

// The first place at or after `at` that does not split a character: not inside a surrogate
// pair, not before a combining mark or variation selector, not around a zero-width joiner.
function characterEnd(line, at) {
  const joined = (i) => {
    const code = line.charCodeAt(i);
    return (code >= 0xdc00 && code <= 0xdfff) || /[\p{M}\u200d]/u.test(line[i]) || line[i - 1] === '\u200d';
  };
  while (at < line.length && joined(at)) at++;
  return at;
}

// One element as its group: <g transform="rotate(r cx cy)" opacity="o"> and its shape.
export function elementNode(stored, node = svgEl('g')) {
  const element = full(stored);
  const cx = n(element.x) + n(element.width) / 2, cy = n(element.y) + n(element.height) / 2;
  node.setAttribute('transform', `rotate(${n(element.rotation)} ${cx} ${cy})`);
  node.setAttribute('opacity', n(element.opacity));
  node.setAttribute('data-element-id', element.id);
  node.setAttribute('data-type', element.type);
  node.replaceChildren(shapeOf(element));
  return node;
}

// ---- Text measuring (for text boxes that fit their text) ---------------------------------

const GENERIC = new Set(['serif', 'sans-serif', 'monospace', 'cursive', 'fantasy', 'system-ui']);
let measurer = null;

export function cssFont(font, size = font.size) {
  const family = GENERIC.has(font.family) ? font.family : `"${font.family}"`;
  return `${font.style} ${font.weight} ${size}px ${family}`;
}

// The box a text needs: its widest line by the lines' height, within the largest box an
// element may have.
export function measureText(text, font) {
  measurer = measurer || document.createElement('canvas').getContext('2d');
  measurer.font = cssFont(font);
  const lines = text.split('\n');
  let width = 0;
  for (const line of lines) width = Math.max(width, measurer.measureText(line).width);
  const fit = (value) => Math.min(MAX_SIDE, Math.max(1, Math.ceil(value)));
  return { width: fit(width), height: fit(font.size * 1.2 * lines.length) };
}

// The text element's box resized to fit its text, with its aligned side kept where it was.
export function fittedTextBox(element, text) {
  const shown = full(element);
  const size = measureText(text, shown.font);
  let x = shown.x;
  if (shown.font.align === 'center') x = shown.x + shown.width / 2 - size.width / 2;
  else if (shown.font.align === 'right') x = shown.x + shown.width - size.width;
  return { x: Math.round(x * 100) / 100, width: size.width, height: size.height };
}

// ---- The canvas --------------------------------------------------------------------------

export class Canvas {
  constructor(editor) {
    this.editor = editor;
    this.zoom = 1; this.panX = 0; this.panY = 0;
    this.fitted = true;          // follows the window's size until the user zooms or pans
    this.nodes = new Map();      // id -> {element, node}
    this.order = [];
    this.guides = [];
    this.band = null;
    this.gesture = null;
    this.spaceDown = false;

    this.background = svgEl('rect', { id: 'canvas-background', x: 0, y: 0 });
    this.layer = svgEl('g', { id: 'canvas-elements' });
    this.size = null;  // the viewport's, as last observed
    this.world = svgEl('g', { id: 'canvas-world' });
    this.world.append(this.background, this.layer);
    this.svg = svgEl('svg', { id: 'design-canvas', class: 'canvas' });
    this.svg.append(this.world);
    // Handles and guides change with every move of the pointer: on a layer of their own they
    // never make the browser paint the design again.
    this.overlay = svgEl('g', { id: 'canvas-overlay' });
    this.overlayLayer = svgEl('svg', { class: 'canvas-overlay' });
    this.overlayLayer.append(this.overlay);
    this.textBox = el('textarea', { id: 'text-editor', class: 'text-editor', spellcheck: 'false', hidden: true });
    this.root = el('div', { id: 'canvas-viewport', class: 'canvas-viewport', tabindex: '0' }, this.svg, this.overlayLayer, this.textBox);

    this.root.addEventListener('pointerdown', (event) => this.pointerDown(event));
    // A middle press pans the canvas; it must not start the browser's own scrolling.
    this.root.addEventListener('mousedown', (event) => { if (event.button === 1) event.preventDefault(); });
    this.root.addEventListener('pointermove', (event) => this.pointerMove(event));
    this.root.addEventListener('pointerup', (event) => this.pointerUp(event));
    this.root.addEventListener('pointercancel', () => this.cancelGesture());
    this.root.addEventListener('dblclick', (event) => this.doubleClick(event));
    this.root.addEventListener('wheel', (event) => this.wheel(event), { passive: false });
    this.root.addEventListener('dragover', (event) => {
      if (event.dataTransfer && [...event.dataTransfer.types].includes('application/x-vorel-asset')) event.preventDefault();
    });
    this.root.addEventListener('drop', (event) => {
      const path = event.dataTransfer && event.dataTransfer.getData('application/x-vorel-asset');
      if (!path) return;
      event.preventDefault();
      this.editor.placeAsset(path, this.toWorld(event));
    });
    new ResizeObserver(([entry]) => {
      const { width, height } = entry.contentRect;
      this.size = { width, height };
      for (const layer of [this.svg, this.overlayLayer]) {
        layer.setAttribute('width', Math.round(width));
        layer.setAttribute('height', Math.round(height));
      }
      if (this.fitted) this.fit(); else this.drawOverlay();
    }).observe(this.root);
  }

  // ---- coordinates ----
  toWorld(event) {
    const rect = this.svg.getBoundingClientRect();
    return { x: (event.clientX - rect.left - this.panX) / this.zoom, y: (event.clientY - rect.top - this.panY) / this.zoom };
  }
  toScreen(point) { return { x: point.x * this.zoom + this.panX, y: point.y * this.zoom + this.panY }; }

  applyView() {
    this.world.setAttribute('transform', `matrix(${this.zoom} 0 0 ${this.zoom} ${this.panX} ${this.panY})`);
    this.editor.viewChanged();
    this.drawOverlay();
    this.placeTextBox();
  }

  fit() {
    const doc = this.editor.view;
    const rect = this.size || this.root.getBoundingClientRect();
    if (!doc || rect.width < 10 || rect.height < 10) return;
    const margin = 32;
    this.zoom = Math.max(MIN_ZOOM, Math.min(MAX_ZOOM, Math.min((rect.width - margin * 2) / doc.width, (rect.height - margin * 2) / doc.height)));
    this.panX = (rect.width - doc.width * this.zoom) / 2;
    this.panY = (rect.height - doc.height * this.zoom) / 2;
    this.fitted = true;
    this.applyView();
  }

  // Zooms keeping the world point under `at` (screen, relative to the canvas) in place.
  zoomTo(zoom, at = null) {
    const rect = this.size || this.root.getBoundingClientRect();
    const point = at || { x: rect.width / 2, y: rect.height / 2 };
    const next = Math.max(MIN_ZOOM, Math.min(MAX_ZOOM, zoom));
    this.panX = point.x - (point.x - this.panX) * (next / this.zoom);
    this.panY = point.y - (point.y - this.panY) * (next / this.zoom);
    this.zoom = next;
    this.fitted = false;
    this.applyView();
  }

  panBy(dx, dy) {
    this.panX += dx; this.panY += dy;
    this.fitted = false;
    this.applyView();
  }

  // The middle of what is in view, in design coordinates.
  visibleCentre() {
    const rect = this.size || this.root.getBoundingClientRect();
    return { x: (rect.width / 2 - this.panX) / this.zoom, y: (rect.height / 2 - this.panY) / this.zoom };
  }

  // ---- drawing ----

  // Brings the SVG in line with the doc: only elements whose object changed are redrawn,
  // and the nodes are reordered only when the order changed.
  render(doc) {
    // Setting even an unchanged value makes the browser repaint all that lies over the
    // background, that is the whole design.
    for (const [key, value] of [['width', doc.width], ['height', doc.height], ['fill', doc.background]]) {
      if (this.background.getAttribute(key) !== String(value)) this.background.setAttribute(key, value);
    }
    const elements = doc.elements;
    let reordered = elements.length !== this.order.length;
    for (let i = 0; i < elements.length; i++) {
      const element = elements[i];
      if (!reordered && this.order[i] !== element.id) reordered = true;
      const entry = this.nodes.get(element.id);
      if (!entry) this.nodes.set(element.id, { element, node: elementNode(element) });
      else if (entry.element !== element) { entry.element = element; elementNode(element, entry.node); }
    }
    if (reordered) {
      const ids = new Set();
      const fragment = document.createDocumentFragment();
      for (const element of elements) { ids.add(element.id); fragment.append(this.nodes.get(element.id).node); }
      for (const [id, entry] of this.nodes) if (!ids.has(id)) { entry.node.remove(); this.nodes.delete(id); }
      this.layer.append(fragment);
      this.order = elements.map((element) => element.id);
    }
    if (this.editing) {
      const entry = this.nodes.get(this.editing.id);
      if (entry) entry.node.setAttribute('visibility', 'hidden');
    }
    this.drawOverlay();
  }

  screenPolygon(box) {
    return corners(box).map((p) => this.toScreen(p)).map((p) => `${p.x},${p.y}`).join(' ');
  }

  // Selection outlines, handles, guides and the selecting band, in screen pixels so that
  // they keep their size at any zoom.
  drawOverlay() {
    const parts = [];
    const selected = this.editor.selectedElements();
    if (selected.length && !this.editing) {
      if (selected.length <= OUTLINE_LIMIT) {
        for (const element of selected) parts.push(svgEl('polygon', { class: 'outline', points: this.screenPolygon(full(element)) }));
      }
      const box = this.selectionBox(selected);
      if (selected.length > 1) parts.push(svgEl('polygon', { class: 'outline group', points: this.screenPolygon(box) }));
      parts.push(...this.handles(box, selected));
    }
    for (const guide of this.guides) {
      const p = this.toScreen({ x: guide.at, y: guide.at });
      parts.push(guide.axis === 'x'
        ? svgEl('line', { class: 'guide', x1: p.x, x2: p.x, y1: 0, y2: '100%' })
        : svgEl('line', { class: 'guide', y1: p.y, y2: p.y, x1: 0, x2: '100%' }));
    }
    if (this.band) {
      const a = this.toScreen(this.band), b = this.toScreen({ x: this.band.x + this.band.width, y: this.band.y + this.band.height });
      parts.push(svgEl('rect', { class: 'band', x: a.x, y: a.y, width: b.x - a.x, height: b.y - a.y }));
    }
    this.overlay.replaceChildren(...parts);
  }

  // One element's own box (turned with it); several: the box around them all.
  selectionBox(selected) {
    if (selected.length === 1) return full(selected[0]);
    return { ...unionBounds(selected.map(full)), rotation: 0 };
  }

  handles(box, selected) {
    const lineOnly = selected.length === 1 && selected[0].type === 'line';
    const names = lineOnly ? ['e', 'w'] : Object.keys(HANDLES);
    const nodes = names.map((name) => {
      const p = this.toScreen(handlePoint(box, name));
      return svgEl('rect', { class: 'handle', 'data-handle': name, x: p.x - HANDLE / 2, y: p.y - HANDLE / 2, width: HANDLE, height: HANDLE });
    });
    const top = this.toScreen(handlePoint(box, 'n'));
    const c = this.toScreen(centreOf(box));
    const length = Math.hypot(top.x - c.x, top.y - c.y) || 1;
    const ux = (top.x - c.x) / length, uy = (top.y - c.y) / length;
    const away = length > 0.5 ? { x: ux, y: uy } : rotateUnit(box.rotation || 0);
    const knob = { x: top.x + away.x * ROTATE_REACH, y: top.y + away.y * ROTATE_REACH };
    nodes.unshift(svgEl('line', { class: 'rotate-arm', x1: top.x, y1: top.y, x2: knob.x, y2: knob.y }));
    nodes.push(svgEl('circle', { class: 'handle rotate', 'data-handle': 'rotate', cx: knob.x, cy: knob.y, r: HANDLE / 2 + 1 }));
    return nodes;
  }

  // ---- gestures ----

  pointerDown(event) {
    if (event.target === this.textBox) return;
    if (this.editing) { this.editor.finishTextEdit(); }
    this.root.focus({ preventScroll: true });
    const start = { x: event.clientX, y: event.clientY, world: this.toWorld(event) };
    if (event.button === 1 || (event.button === 0 && this.spaceDown)) {
      event.preventDefault();
      this.begin(event, { kind: 'pan', start, panX: this.panX, panY: this.panY });
      return;
    }
    if (event.button !== 0) return;
    const handle = event.target.getAttribute && event.target.getAttribute('data-handle');
    const selected = this.editor.selectedElements();
    if (handle && selected.length) {
      const box = this.selectionBox(selected);
      const originals = selected.map((element) => full(element));
      this.begin(event, { kind: handle === 'rotate' ? 'rotate' : 'resize', handle, start, box, originals,
        targets: this.targetsWithout(selected) });
      return;
    }
    if (this.editor.tool) {
      this.begin(event, { kind: 'draw', tool: this.editor.tool, start });
      return;
    }
    const hit = this.editor.elementAt(start.world, 4 / this.zoom);
    if (hit) {
      const isSelected = this.editor.selection.has(hit.id);
      if (event.shiftKey) this.editor.toggleSelected(hit.id);
      else if (!isSelected) this.editor.setSelection([hit.id]);
      const moving = this.editor.selectedElements();
      if (!moving.length) return;
      this.begin(event, { kind: 'move', start, hit: hit.id, wasSelected: isSelected, shift: event.shiftKey,
        originals: moving.map(full), bounds: unionBounds(moving.map(full)), targets: this.targetsWithout(moving) });
      return;
    }
    if (!event.shiftKey) this.editor.setSelection([]);
    this.begin(event, { kind: 'band', start, before: event.shiftKey ? [...this.editor.selection] : [] });
  }

  begin(event, gesture) {
    this.gesture = { ...gesture, moved: false };
    this.editor.setInteracting(true);
    try { this.root.setPointerCapture(event.pointerId); } catch (_) { /* a synthetic pointer */ }
  }

  targetsWithout(elements) {
    const ids = new Set(elements.map((element) => element.id));
    const doc = this.editor.view;
    const others = doc.elements.filter((element) => !ids.has(element.id)).map(full);
    return snapTargets(doc.width, doc.height, others);
  }

  pointerMove(event) {
    const g = this.gesture;
    if (!g) return;
    if (!g.moved && Math.hypot(event.clientX - g.start.x, event.clientY - g.start.y) < DRAG_START) return;
    g.moved = true;
    const world = this.toWorld(event);
    const snap = !event.altKey;
    switch (g.kind) {
      case 'pan':
        this.panX = g.panX + event.clientX - g.start.x;
        this.panY = g.panY + event.clientY - g.start.y;
        this.fitted = false;
        this.applyView();
        return;
      case 'move': return this.dragMove(g, world, snap);
      case 'resize': return this.dragResize(g, world, event.shiftKey, snap);
      case 'rotate': return this.dragRotate(g, world, event.shiftKey);
      case 'draw': return this.dragDraw(g, world, event.shiftKey);
      case 'band': return this.dragBand(g, world);
    }
  }

  dragMove(g, world, snap) {
    let dx = world.x - g.start.world.x, dy = world.y - g.start.world.y;
    this.guides = [];
    if (snap) {
      const moved = { ...g.bounds, x: g.bounds.x + dx, y: g.bounds.y + dy };
      const snapped = snapBounds(moved, g.targets, SNAP / this.zoom);
      dx += snapped.dx; dy += snapped.dy;
      this.guides = snapped.guides;
    }
    g.ops = g.originals.map((e) => ({ op: 'update', id: e.id, set: { x: round(e.x + dx), y: round(e.y + dy) } }));
    this.editor.preview(g.ops);
  }

  dragResize(g, world, keepRatio, snap) {
    this.guides = [];
    let box = resizeBox(g.box, g.handle, world, { keepRatio });
    if (snap && !keepRatio) {
      const snapped = snapResize(box, g.handle, g.targets, SNAP / this.zoom);
      box = snapped.box;
      this.guides = snapped.guides;
    }
    if (g.originals.length === 1) {
      const e = g.originals[0];
      g.ops = [{ op: 'update', id: e.id, set: { x: round(box.x), y: round(box.y), width: round(box.width), height: round(box.height) } }];
    } else {
      g.ops = g.originals.map((e) => {
        const scaled = scaleInto(e, g.box, box);
        return { op: 'update', id: e.id, set: { x: round(scaled.x), y: round(scaled.y), width: round(scaled.width), height: round(scaled.height) } };
      });
    }
    this.editor.preview(g.ops);
  }

  dragRotate(g, world, step) {
    const centre = centreOf(g.box);
    let delta = angleAround(centre, world) - angleAround(centre, g.start.world);
    if (g.originals.length === 1) {
      let rotation = (g.originals[0].rotation || 0) + delta;
      if (step) rotation = snapAngle(rotation);
      g.ops = [{ op: 'update', id: g.originals[0].id, set: { rotation: round(((rotation % 360) + 360) % 360) } }];
    } else {
      if (step) delta = snapAngle(delta);
      g.ops = g.originals.map((e) => {
        const turned = rotateAbout(e, centre, delta);
        return { op: 'update', id: e.id, set: { x: round(turned.x), y: round(turned.y), rotation: round(((turned.rotation % 360) + 360) % 360) } };
      });
    }
    this.editor.preview(g.ops);
  }

  dragDraw(g, world, square) {
    const a = g.start.world;
    let w = world.x - a.x, h = world.y - a.y;
    if (g.tool === 'line') {
      // A line runs across the middle of its box; its angle is the box's rotation.
      let angle = Math.atan2(h, w) * 180 / Math.PI;
      if (square) angle = snapAngle(angle, 45);
      const length = Math.hypot(w, h);
      const mid = { x: a.x + Math.cos(angle * Math.PI / 180) * length / 2, y: a.y + Math.sin(angle * Math.PI / 180) * length / 2 };
      g.box = { x: mid.x - length / 2, y: mid.y, width: length, height: 0, rotation: ((angle % 360) + 360) % 360 };
    } else {
      if (square) { const side = Math.max(Math.abs(w), Math.abs(h)); w = Math.sign(w || 1) * side; h = Math.sign(h || 1) * side; }
      g.box = { x: Math.min(a.x, a.x + w), y: Math.min(a.y, a.y + h), width: Math.abs(w), height: Math.abs(h), rotation: 0 };
    }
    this.band = g.tool === 'line' ? null : g.box;
    this.editor.previewPlace(g.tool, g.box);
  }

  dragBand(g, world) {
    const a = g.start.world;
    this.band = { x: Math.min(a.x, world.x), y: Math.min(a.y, world.y), width: Math.abs(world.x - a.x), height: Math.abs(world.y - a.y) };
    const inside = this.editor.view.elements.filter((e) => boundsTouch(boundsOf(full(e)), this.band)).map((e) => e.id);
    this.editor.setSelection([...new Set([...g.before, ...inside])]);
  }

  pointerUp(event) {
    const g = this.gesture;
    if (!g) return;
    this.gesture = null;
    this.guides = [];
    this.band = null;
    try { this.root.releasePointerCapture(event.pointerId); } catch (_) { /* already released */ }
    if (g.kind === 'draw') {
      this.editor.place(g.tool, g.moved ? g.box : null, g.start.world);
    } else if (g.moved && g.ops) {
      this.editor.endPreview(g.ops);
    } else if (g.kind === 'move' && !g.moved && g.wasSelected && !g.shift) {
      this.editor.setSelection([g.hit]);  // a click on one of several selected picks it alone
    } else {
      this.editor.endPreview(null);
    }
    this.editor.setInteracting(false);
    this.drawOverlay();
  }

  cancelGesture() {
    if (!this.gesture) return;
    this.gesture = null;
    this.guides = [];
    this.band = null;
    this.editor.endPreview(null);
    this.editor.setInteracting(false);
  }

  doubleClick(event) {
    if (this.editing) return;
    const hit = this.editor.elementAt(this.toWorld(event), 4 / this.zoom);
    if (hit && hit.type === 'text') this.editor.startTextEdit(hit.id);
  }

  wheel(event) {
    event.preventDefault();
    const rect = this.svg.getBoundingClientRect();
    if (event.ctrlKey || event.metaKey) {
      const factor = Math.exp(-event.deltaY * (event.deltaMode === 1 ? 0.05 : 0.002));
      this.zoomTo(this.zoom * factor, { x: event.clientX - rect.left, y: event.clientY - rect.top });
    } else {
      const scale = event.deltaMode === 1 ? 16 : 1;
      const dx = event.shiftKey && !event.deltaX ? event.deltaY : event.deltaX;
      const dy = event.shiftKey && !event.deltaX ? 0 : event.deltaY;
      this.panBy(-dx * scale, -dy * scale);
    }
  }

  // ---- text editing in place ----

  openTextEditor(element, selectAll) {
    this.editing = { id: element.id };
    const entry = this.nodes.get(element.id);
    if (entry) entry.node.setAttribute('visibility', 'hidden');
    const box = this.textBox;
    box.value = full(element).text;
    box.hidden = false;
    this.placeTextBox();
    this.drawOverlay();
    box.focus();
    if (selectAll) box.select();
    else box.setSelectionRange(box.value.length, box.value.length);
  }

  closeTextEditor() {
    if (!this.editing) return null;
    const id = this.editing.id;
    const value = this.textBox.value;
    this.editing = null;
    this.textBox.hidden = true;
    const entry = this.nodes.get(id);
    if (entry) entry.node.removeAttribute('visibility');
    this.root.focus({ preventScroll: true });
    this.drawOverlay();
    return { id, text: value };
  }

  // The editor box sits over the text, at the text's size and angle, and grows with it.
  placeTextBox() {
    if (!this.editing) return;
    const element = this.editor.view.elements.find((e) => e.id === this.editing.id);
    if (!element) { this.editor.cancelTextEdit(); return; }
    const shown = full(element);
    const size = measureText(cleanText(this.textBox.value).text || ' ', shown.font);
    const width = Math.max(size.width, 4), height = size.height;
    let x = shown.x;
    if (shown.font.align === 'center') x = shown.x + shown.width / 2 - width / 2;
    else if (shown.font.align === 'right') x = shown.x + shown.width - width;
    const centre = this.toScreen(centreOf(shown));
    const topLeft = this.toScreen({ x, y: shown.y });
    const style = this.textBox.style;
    style.left = `${topLeft.x}px`;
    style.top = `${topLeft.y}px`;
    style.width = `${(width + shown.font.size * 0.5) * this.zoom}px`;
    style.height = `${height * this.zoom}px`;
    style.font = cssFont(shown.font, shown.font.size * this.zoom);
    style.lineHeight = `${shown.font.size * 1.2 * this.zoom}px`;
    style.textAlign = shown.font.align;
    style.color = shown.fill === 'none' ? '#111111' : shown.fill;
    style.opacity = String(shown.opacity);
    style.transformOrigin = `${centre.x - topLeft.x}px ${centre.y - topLeft.y}px`;
    style.transform = `rotate(${shown.rotation}deg)`;
  }
}

const round = (value) => Math.round(value * 100) / 100;

function rotateUnit(degrees) {
  const r = degrees * Math.PI / 180;
  return { x: Math.sin(r), y: -Math.cos(r) };
}
