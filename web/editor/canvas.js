// The canvas: the viewport (zoom and pan, from design coordinates to the screen and back)
// and the overlay over the design: the selection with its handles, guides and the band. The
// design itself is drawn by the renderer's layer, the pointer is read by the gestures and a
// text is edited in place by the text editor; the canvas holds the three together.

import { svgEl, el } from '../dom.js';
import { full } from './model.js';
import { unionBounds, corners, centreOf, handlePoint, HANDLES } from './geometry.js';
import { DesignLayer } from './renderer.js';
import { Gestures } from './gestures.js';
import { TextEditor } from './text_editor.js';
import { attachContextMenu } from './context_menu.js';

const HANDLE = 8;            // handle size in screen pixels
const ROTATE_REACH = 28;     // the rotate handle's distance above the box, screen pixels
const OUTLINE_LIMIT = 300;   // beyond this many selected, one box shows them all
const MIN_ZOOM = 0.02, MAX_ZOOM = 32;

export class Canvas {
  constructor(editor) {
    this.editor = editor;
    this.zoom = 1; this.panX = 0; this.panY = 0;
    this.fitted = true;          // follows the window's size until the user zooms or pans
    this.guides = [];            // snapping guides of the drag under way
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
    this.root = el('div', { id: 'canvas-viewport', class: 'canvas-viewport', tabindex: '0' }, this.svg, this.overlayLayer, this.text.box);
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
    const selected = this.editor.selectedElements();
    if (selected.length && !this.text.editing) {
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
}

function rotateUnit(degrees) {
  const r = degrees * Math.PI / 180;
  return { x: Math.sin(r), y: -Math.cos(r) };
}
