// The pointer on the canvas: presses that select, drags that move, resize, rotate, draw and
// select with a band, panning with the middle button or Space, the wheel's zoom and pan, a
// double click into a text, and assets dropped from their panel. A drag previews its ops
// through the editor and commits them on the drop; the canvas shows guides and the band.

import { full } from './model.js';
import { pickable } from './layer_ops.js';
import {
  boundsOf, unionBounds, centreOf, resizeBox, scaleInto, angleAround, snapAngle,
  rotateAbout, snapTargets, snapBounds, snapResize, boundsTouch,
} from './geometry.js';

const DRAG_START = 3;        // screen pixels before a press becomes a drag
const SNAP = 6;              // screen pixels within which edges snap
const ASSET_DRAG = 'application/x-vorel-asset';

const round = (value) => Math.round(value * 100) / 100;

export class Gestures {
  constructor(canvas) {
    this.canvas = canvas;
    this.editor = canvas.editor;
    this.gesture = null;
    this.spaceHeld = false;

    const root = canvas.root;
    root.addEventListener('pointerdown', (event) => this.pointerDown(event));
    // A middle press pans the canvas; it must not start the browser's own scrolling.
    root.addEventListener('mousedown', (event) => { if (event.button === 1) event.preventDefault(); });
    root.addEventListener('pointermove', (event) => this.pointerMove(event));
    root.addEventListener('pointerup', (event) => this.pointerUp(event));
    root.addEventListener('pointercancel', () => this.cancel());
    root.addEventListener('dblclick', (event) => this.doubleClick(event));
    root.addEventListener('wheel', (event) => this.wheel(event), { passive: false });
    root.addEventListener('dragover', (event) => {
      if (event.dataTransfer && [...event.dataTransfer.types].includes(ASSET_DRAG)) event.preventDefault();
    });
    root.addEventListener('drop', (event) => {
      const path = event.dataTransfer && event.dataTransfer.getData(ASSET_DRAG);
      if (!path) return;
      event.preventDefault();
      this.editor.placeAsset(path, canvas.toWorld(event));
    });
  }

  // While Space is held, the left button pans.
  setSpaceHeld(held) {
    this.spaceHeld = held;
    this.canvas.root.classList.toggle('panning', held);
  }

  pointerDown(event) {
    const canvas = this.canvas, editor = this.editor;
    if (event.target === canvas.text.box) return;
    if (canvas.text.editing) editor.finishTextEdit();
    canvas.root.focus({ preventScroll: true });
    const start = { x: event.clientX, y: event.clientY, world: canvas.toWorld(event) };
    if (event.button === 1 || (event.button === 0 && this.spaceHeld)) {
      event.preventDefault();
      this.begin(event, { kind: 'pan', start, panX: canvas.panX, panY: canvas.panY });
      return;
    }
    if (event.button !== 0) return;
    const handle = event.target.getAttribute && event.target.getAttribute('data-handle');
    // A locked element chosen in the layers panel stays put.
    const selected = editor.selectedElements().filter(pickable);
    if (handle && selected.length) {
      const box = canvas.selectionBox(selected);
      const originals = selected.map((element) => full(element));
      this.begin(event, { kind: handle === 'rotate' ? 'rotate' : 'resize', handle, start, box, originals,
        targets: this.targetsWithout(selected) });
      return;
    }
    if (editor.tool) {
      this.begin(event, { kind: 'draw', tool: editor.tool, start });
      return;
    }
    const hit = editor.elementAt(start.world, 4 / canvas.zoom);
    if (hit) {
      const isSelected = editor.selection.has(hit.id);
      if (event.shiftKey) editor.toggleSelected(hit.id);
      else if (!isSelected) editor.setSelection([hit.id]);
      const moving = editor.selectedElements().filter(pickable);
      if (!moving.length) return;
      this.begin(event, { kind: 'move', start, hit: hit.id, wasSelected: isSelected, shift: event.shiftKey,
        originals: moving.map(full), bounds: unionBounds(moving.map(full)), targets: this.targetsWithout(moving) });
      return;
    }
    if (!event.shiftKey) editor.setSelection([]);
    this.begin(event, { kind: 'band', start, before: event.shiftKey ? [...editor.selection] : [] });
  }

  begin(event, gesture) {
    this.gesture = { ...gesture, moved: false };
    this.editor.setInteracting(true);
    try { this.canvas.root.setPointerCapture(event.pointerId); } catch (_) { /* a synthetic pointer */ }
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
    const world = this.canvas.toWorld(event);
    const snap = !event.altKey;
    switch (g.kind) {
      case 'pan': return this.canvas.panTo(g.panX + event.clientX - g.start.x, g.panY + event.clientY - g.start.y);
      case 'move': return this.dragMove(g, world, snap);
      case 'resize': return this.dragResize(g, world, event.shiftKey, snap);
      case 'rotate': return this.dragRotate(g, world, event.shiftKey);
      case 'draw': return this.dragDraw(g, world, event.shiftKey);
      case 'band': return this.dragBand(g, world);
    }
  }

  dragMove(g, world, snap) {
    const canvas = this.canvas;
    let dx = world.x - g.start.world.x, dy = world.y - g.start.world.y;
    canvas.guides = [];
    if (snap) {
      const moved = { ...g.bounds, x: g.bounds.x + dx, y: g.bounds.y + dy };
      const snapped = snapBounds(moved, g.targets, SNAP / canvas.zoom);
      dx += snapped.dx; dy += snapped.dy;
      canvas.guides = snapped.guides;
    }
    g.ops = g.originals.map((e) => ({ op: 'update', id: e.id, set: { x: round(e.x + dx), y: round(e.y + dy) } }));
    this.editor.preview(g.ops);
  }

  dragResize(g, world, keepRatio, snap) {
    const canvas = this.canvas;
    canvas.guides = [];
    let box = resizeBox(g.box, g.handle, world, { keepRatio });
    if (snap && !keepRatio) {
      const snapped = snapResize(box, g.handle, g.targets, SNAP / canvas.zoom);
      box = snapped.box;
      canvas.guides = snapped.guides;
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
    this.canvas.band = g.tool === 'line' ? null : g.box;
    this.editor.previewPlace(g.tool, g.box);
  }

  dragBand(g, world) {
    const a = g.start.world;
    const band = { x: Math.min(a.x, world.x), y: Math.min(a.y, world.y), width: Math.abs(world.x - a.x), height: Math.abs(world.y - a.y) };
    this.canvas.band = band;
    const inside = this.editor.view.elements.filter((e) => pickable(e) && boundsTouch(boundsOf(full(e)), band)).map((e) => e.id);
    this.editor.setSelection([...new Set([...g.before, ...inside])]);
  }

  pointerUp(event) {
    const g = this.gesture;
    if (!g) return;
    const canvas = this.canvas, editor = this.editor;
    this.gesture = null;
    canvas.guides = [];
    canvas.band = null;
    try { canvas.root.releasePointerCapture(event.pointerId); } catch (_) { /* already released */ }
    if (g.kind === 'draw') {
      editor.place(g.tool, g.moved ? g.box : null, g.start.world);
    } else if (g.moved && g.ops) {
      editor.endPreview(g.ops);
    } else if (g.kind === 'move' && !g.moved && g.wasSelected && !g.shift) {
      editor.setSelection([g.hit]);  // a click on one of several selected picks it alone
    } else {
      editor.endPreview(null);
    }
    editor.setInteracting(false);
    canvas.drawOverlay();
  }

  cancel() {
    if (!this.gesture) return;
    this.gesture = null;
    this.canvas.guides = [];
    this.canvas.band = null;
    this.editor.endPreview(null);
    this.editor.setInteracting(false);
  }

  doubleClick(event) {
    if (this.canvas.text.editing) return;
    const hit = this.editor.elementAt(this.canvas.toWorld(event), 4 / this.canvas.zoom);
    if (hit && hit.type === 'text') this.editor.startTextEdit(hit.id);
  }

  wheel(event) {
    event.preventDefault();
    const canvas = this.canvas;
    const rect = canvas.svg.getBoundingClientRect();
    if (event.ctrlKey || event.metaKey) {
      const factor = Math.exp(-event.deltaY * (event.deltaMode === 1 ? 0.05 : 0.002));
      canvas.zoomTo(canvas.zoom * factor, { x: event.clientX - rect.left, y: event.clientY - rect.top });
    } else {
      const scale = event.deltaMode === 1 ? 16 : 1;
      const dx = event.shiftKey && !event.deltaX ? event.deltaY : event.deltaX;
      const dy = event.shiftKey && !event.deltaX ? 0 : event.deltaY;
      canvas.panBy(-dx * scale, -dy * scale);
    }
  }
}
