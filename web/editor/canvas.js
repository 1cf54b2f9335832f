// The canvas: the viewport (zoom and pan, from design coordinates to the screen and back),
// the rulers along its top and left, and the overlay over the design: the design's guides,
// the selection with its handles, the snapping lines of a drag and the band. The design
// itself is drawn by the renderer's layer, the pointer is read by the gestures and a text is
// edited in place by the text editor; the canvas holds the three together.

import { svgEl, el } from '../dom.js';
import { t } from '../texts.js';
import { full } from './model.js';
import { pickable } from './layer_ops.js';
import { AXES, RULER_SIZE, guidesOf, rulerTicks } from './guides.js';
import { unionBounds, corners, centreOf, handlePoint, HANDLES } from './geometry.js';
import { DesignLayer } from './renderer.js';
import { Gestures } from './gestures.js';
import { TextEditor } from './text_editor.js';
import { attachContextMenu } from './context_menu.js';

const HANDLE = 8;            // handle size in screen pixels
const ROTATE_REACH = 28;     // the rotate handle's distance above the box, screen pixels
const OUTLINE_LIMIT = 300;   // beyond this many selected, one box shows them all
const MIN_ZOOM = 0.02, MAX_ZOOM = 32;
const RULER_COLOURS = { ground: '#f5f6f8', edge: '#d0d5dd', tick: '#8a93a6', text: '#4b5565', selection: 'rgba(59, 91, 219, 0.16)' };

// The handles a selection gets: none unless the canvas may move some of it (a locked or
// hidden element chosen in the layers panel shows its outline alone): a line's two ends, a
// text's corners (its box is its text's: they scale the font), else all eight; and the
// rotate knob.
export function handleNames(selected) {
  const movable = selected.filter(pickable);
  if (!movable.length) return [];
  const only = movable.length === 1 ? full(movable[0]).type : null;
  if (only === 'line') return ['e', 'w', 'rotate'];
  if (only === 'text') return ['nw', 'ne', 'se', 'sw', 'rotate'];
  return [...Object.keys(HANDLES), 'rotate'];
}

export class Canvas {
  constructor(editor) {
    this.editor = editor;
    this.zoom = 1; this.panX = 0; this.panY = 0;
    this.fitted = true;          // follows the window's size until the user zooms or pans
    this.guides = [];            // snapping lines of the drag under way
    this.guideDrag = null;       // a design guide being dragged: {axis, from, at, removing}
    this.band = null;            // the selecting band, or the box being drawn
    this.size = null;            // the viewport's, as last observed

    this.design = new DesignLayer();
    this.world = svgEl('g', { id: 'canvas-world' });
    this.world.append(this.design.background, this.design.group);
    this.svg = svgEl('svg', { id: 'design-canvas', class: 'canvas' });
    this.svg.append(this.world);
    // Handles and guides change with every move of the pointer: on a layer of their own they
    // never make the browser paint the design again.
    this.overlay = svgEl('g', { id: 'canvas-overlay' });
    this.overlayLayer = svgEl('svg', { class: 'canvas-overlay' });
    this.overlayLayer.append(this.overlay);
    this.text = new TextEditor(this);
    // The rulers are drawn on canvases at the screen's own pixel density; a guide is dragged
    // out of them (gestures.js reads data-ruler). The corner where they meet shows or hides them.
    this.rulerTop = el('canvas', { class: 'ruler top', 'data-ruler': 'top', 'aria-hidden': 'true' });
    this.rulerLeft = el('canvas', { class: 'ruler left', 'data-ruler': 'left', 'aria-hidden': 'true' });
    this.rulerCorner = el('button', { type: 'button', class: 'ruler-corner', id: 'rulers-toggle',
      onclick: () => { this.setRulersShown(!this.rulersShown); this.root.focus({ preventScroll: true }); } });
    // In the Tab order between the layers and the properties: arrows, Delete and the
    // shortcuts act on the selection from here.
    this.root = el('div', { id: 'canvas-viewport', class: 'canvas-viewport', tabindex: '0', role: 'group',
      'aria-label': t('canvasLabel') },
      this.svg, this.overlayLayer, this.text.box, this.rulerTop, this.rulerLeft, this.rulerCorner);
    this.showRulers(!editor.memory || editor.memory.rulersShown());
    this.gestures = new Gestures(this);
    this.menu = attachContextMenu(this);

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
    this.text.place();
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

  // A view kept from before (zoom and scroll), as the user left it.
  setView({ zoom, panX, panY }) {
    this.zoom = Math.max(MIN_ZOOM, Math.min(MAX_ZOOM, zoom));
    this.panX = panX; this.panY = panY;
    this.fitted = false;
    this.applyView();
  }

  panTo(x, y) {
    this.panX = x; this.panY = y;
    this.fitted = false;
    this.applyView();
  }

  panBy(dx, dy) { this.panTo(this.panX + dx, this.panY + dy); }

  // Rulers shown or hidden, as the user left them last (view_memory.js).
  setRulersShown(on) {
    this.showRulers(on);
    if (this.editor.memory) this.editor.memory.rememberRulers(on);
  }

  showRulers(on) {
    this.rulersShown = on;
    this.root.classList.toggle('rulers-hidden', !on);
    const label = t(on ? 'rulersHide' : 'rulersShow');
    this.rulerCorner.setAttribute('aria-pressed', String(on));
    this.rulerCorner.setAttribute('title', label);
    this.rulerCorner.setAttribute('aria-label', label);
    this.drawRulers();
  }

  // The middle of what is in view, in design coordinates.
  visibleCentre() {
    const rect = this.size || this.root.getBoundingClientRect();
    return { x: (rect.width / 2 - this.panX) / this.zoom, y: (rect.height / 2 - this.panY) / this.zoom };
  }

  // ---- drawing ----

  render(doc) {
    this.design.render(doc);
    this.drawOverlay();
  }

  screenPolygon(box) {
    return corners(box).map((p) => this.toScreen(p)).map((p) => `${p.x},${p.y}`).join(' ');
  }

  // Selection outlines, handles, guides and the selecting band, in screen pixels so that
  // they keep their size at any zoom.
  drawOverlay() {
    const parts = [];
    // The design's guides, under the selection; the one being dragged is drawn where it goes.
    const drag = this.guideDrag;
    const guides = guidesOf(this.editor.view);
    for (const axis of AXES) {
      let lifted = !drag || drag.axis !== axis || drag.from === null;
      for (const at of guides[axis]) {
        if (!lifted && at === drag.from) { lifted = true; continue; }
        parts.push(this.line(axis, at, 'design-guide'));
      }
    }
    if (drag) parts.push(this.line(drag.axis, drag.at, drag.removing ? 'design-guide dragged removing' : 'design-guide dragged'));
    const selected = this.editor.selectedElements();
    if (selected.length && !this.text.editing) {
      if (selected.length <= OUTLINE_LIMIT) {
        for (const element of selected) parts.push(svgEl('polygon', { class: 'outline', points: this.screenPolygon(full(element)) }));
      }
      if (selected.length > 1) parts.push(svgEl('polygon', { class: 'outline group', points: this.screenPolygon(this.selectionBox(selected)) }));
      // Handles go round what they can move, as the gestures move it.
      const movable = this.editor.movableSelection().filter(pickable);
      const names = handleNames(movable);
      if (names.length) parts.push(...this.handles(this.selectionBox(movable), names));
    }
    for (const guide of this.guides) parts.push(this.line(guide.axis, guide.at, 'guide'));
    if (this.band) {
      const a = this.toScreen(this.band), b = this.toScreen({ x: this.band.x + this.band.width, y: this.band.y + this.band.height });
      parts.push(svgEl('rect', { class: 'band', x: a.x, y: a.y, width: b.x - a.x, height: b.y - a.y }));
    }
    this.overlay.replaceChildren(...parts);
    this.drawRulers(selected);
  }

  // A line across the whole canvas: upright at design x (axis 'x'), level at design y.
  line(axis, at, kind) {
    const p = this.toScreen({ x: at, y: at });
    return axis === 'x'
      ? svgEl('line', { class: kind, x1: p.x, x2: p.x, y1: 0, y2: '100%' })
      : svgEl('line', { class: kind, y1: p.y, y2: p.y, x1: 0, x2: '100%' });
  }

  // Both rulers, with the selection's extent shaded on them.
  drawRulers(selected = this.editor.selectedElements()) {
    if (!this.rulersShown || !this.size) return;
    const dpr = window.devicePixelRatio || 1;
    const bounds = selected.length ? unionBounds(selected.map(full)) : null;
    const along = (axis) => bounds && { from: bounds[axis], to: bounds[axis] + (axis === 'x' ? bounds.width : bounds.height) };
    this.paintRuler(this.rulerTop, this.size.width, this.panX, true, along('x'), dpr);
    this.paintRuler(this.rulerLeft, this.size.height, this.panY, false, along('y'), dpr);
  }

  paintRuler(node, length, pan, top, span, dpr) {
    const cssWidth = top ? length : RULER_SIZE, cssHeight = top ? RULER_SIZE : length;
    const width = Math.max(1, Math.round(cssWidth * dpr)), height = Math.max(1, Math.round(cssHeight * dpr));
    if (node.width !== width) node.width = width;
    if (node.height !== height) node.height = height;
    node.style.width = `${cssWidth}px`;
    node.style.height = `${cssHeight}px`;
    const g = node.getContext('2d');
    if (!g) return;
    g.setTransform(dpr, 0, 0, dpr, 0, 0);
    g.fillStyle = RULER_COLOURS.ground;
    g.fillRect(0, 0, cssWidth, cssHeight);
    if (span) {
      const a = span.from * this.zoom + pan, b = span.to * this.zoom + pan;
      g.fillStyle = RULER_COLOURS.selection;
      if (top) g.fillRect(a, 0, Math.max(1, b - a), RULER_SIZE); else g.fillRect(0, a, RULER_SIZE, Math.max(1, b - a));
    }
    // One device pixel wide, on a device pixel: crisp at any density.
    const crisp = (value) => (Math.round(value * dpr) + 0.5) / dpr;
    const ticks = rulerTicks(length, pan, this.zoom);
    g.lineWidth = 1 / dpr;
    g.strokeStyle = RULER_COLOURS.tick;
    g.beginPath();
    for (const tick of ticks) {
      const p = crisp(tick.screen);
      const reach = tick.kind === 'major' ? RULER_SIZE : tick.kind === 'mid' ? RULER_SIZE * 0.45 : RULER_SIZE * 0.25;
      if (top) { g.moveTo(p, RULER_SIZE); g.lineTo(p, RULER_SIZE - reach); } else { g.moveTo(RULER_SIZE, p); g.lineTo(RULER_SIZE - reach, p); }
    }
    g.stroke();
    g.strokeStyle = RULER_COLOURS.edge;
    g.beginPath();
    const edge = crisp(RULER_SIZE) - 1 / dpr;
    if (top) { g.moveTo(0, edge); g.lineTo(cssWidth, edge); } else { g.moveTo(edge, 0); g.lineTo(edge, cssHeight); }
    g.stroke();
    g.fillStyle = RULER_COLOURS.text;
    g.font = '10px system-ui, sans-serif';
    g.textBaseline = 'top';
    for (const tick of ticks) {
      if (!tick.label || tick.screen < RULER_SIZE - 2) continue;
      if (top) { g.fillText(tick.label, tick.screen + 3, 2); continue; }
      // Upright along the left ruler, reading upwards, just below its tick.
      const room = g.measureText(tick.label).width;
      g.save();
      g.translate(2, tick.screen + 3 + room);
      g.rotate(-Math.PI / 2);
      g.fillText(tick.label, 0, 0);
      g.restore();
    }
  }

  // One element's own box (turned with it); several: the box around them all.
  selectionBox(selected) {
    if (selected.length === 1) return full(selected[0]);
    return { ...unionBounds(selected.map(full)), rotation: 0 };
  }

  handles(box, names) {
    const nodes = names.filter((name) => name !== 'rotate').map((name) => {
      const p = this.toScreen(handlePoint(box, name));
      return svgEl('rect', { class: 'handle', 'data-handle': name, x: p.x - HANDLE / 2, y: p.y - HANDLE / 2, width: HANDLE, height: HANDLE });
    });
    const top = this.toScreen(handlePoint(box, 'n'));
    const c = this.toScreen(centreOf(box));
    const length = Math.hypot(top.x - c.x, top.y - c.y) || 1;
    const ux = (top.x - c.x) / length, uy = (top.y - c.y) / length;
    const away = length > 0.5 ? { x: ux, y: uy } : rotateUnit(box.rotation || 0);
    const knob = { x: top.x + away.x * ROTATE_REACH, y: top.y + away.y * ROTATE_REACH };
    if (!names.includes('rotate')) return nodes;
    nodes.unshift(svgEl('line', { class: 'rotate-arm', x1: top.x, y1: top.y, x2: knob.x, y2: knob.y }));
    nodes.push(svgEl('circle', { class: 'handle rotate', 'data-handle': 'rotate', cx: knob.x, cy: knob.y, r: HANDLE / 2 + 1 }));
    return nodes;
  }
}

function rotateUnit(degrees) {
  const r = degrees * Math.PI / 180;
  return { x: Math.sin(r), y: -Math.cos(r) };
}
