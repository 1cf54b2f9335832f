// The pointer on the canvas: presses that select, drags that move, resize, rotate, draw and
// select with a band, panning with the middle button or Space, the wheel's zoom and pan, a
// double click into a text, and assets dropped from their panel. A drag previews its ops
// through the editor and commits them on the drop; the canvas shows guides and the band.

import { full } from './model.js';
import { withDescendants, pickTarget, effectiveLooks, isGroup } from './groups.js';
import { carriesFiles, dropFiles } from './image_drop.js';
import {
  boundsOf, unionBounds, centreOf, resizeBox, scaleInto, angleAround, snapAngle,
  rotateAbout, snapTargets, snapBounds, snapResize, boundsTouch,
} from './geometry.js';
import { guideAt, guidesOf, snapGuide, guideDrop, GUIDE_REACH, RULER_SIZE } from './guides.js';
import { resizedTextSet } from './text_fit.js';
import { measureText } from './renderer.js';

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
    // An asset dragged from its panel, or files dragged from the desktop (image_drop.js). Any
    // other drop is left alone; a file drop is always taken, so the browser never opens the
    // file in place of the editor.
    root.addEventListener('dragover', (event) => {
      const types = event.dataTransfer ? [...event.dataTransfer.types] : [];
      if (!types.includes(ASSET_DRAG) && !carriesFiles(types)) return;
      event.preventDefault();
      event.dataTransfer.dropEffect = 'copy';
    });
    root.addEventListener('drop', (event) => {
      if (!event.dataTransfer) return;
      const path = event.dataTransfer.getData(ASSET_DRAG);
      if (path) {
        event.preventDefault();
        this.editor.placeAsset(path, canvas.toWorld(event));
      } else if (carriesFiles(event.dataTransfer.types)) {
        event.preventDefault();
        dropFiles(this.editor, [...event.dataTransfer.files], canvas.toWorld(event));
      }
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
    if (event.target.closest && event.target.closest('.ruler-corner')) return;  // a button of its own
    if (canvas.text.editing) editor.finishTextEdit();
    canvas.root.focus({ preventScroll: true });
    const start = { x: event.clientX, y: event.clientY, world: canvas.toWorld(event) };
    if (event.button === 1 || (event.button === 0 && this.spaceHeld)) {
      event.preventDefault();
      this.begin(event, { kind: 'pan', start, panX: canvas.panX, panY: canvas.panY });
      return;
    }
    if (event.button !== 0) return;
    // A level guide comes out of the top ruler, an upright one out of the left.
    const ruler = event.target.closest && event.target.closest('[data-ruler]');
    if (ruler) {
      this.begin(event, { kind: 'guide', axis: ruler.dataset.ruler === 'top' ? 'y' : 'x', from: null, start });
      return;
    }
    const handle = event.target.getAttribute && event.target.getAttribute('data-handle');
    // A locked element chosen in the layers panel stays put.
    const selected = editor.movableSelection();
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
    const guide = guideAt(guidesOf(editor.view), start.world, GUIDE_REACH / canvas.zoom);
    if (guide) {
      this.begin(event, { kind: 'guide', axis: guide.axis, from: guide.at, start });
      return;
    }
    const hit = editor.elementAt(start.world, 4 / canvas.zoom);
    if (hit) {
      const isSelected = editor.selection.has(hit.id);
      if (event.shiftKey) editor.toggleSelected(hit.id);
      else if (!isSelected) editor.setSelection([hit.id]);
      const moving = editor.movableSelection();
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
    const doc = this.editor.view;
    // A group's members move with it: they are no target for it to snap to.
    const ids = new Set(withDescendants(doc.elements, elements.map((element) => element.id)).map((element) => element.id));
    const others = doc.elements.filter((element) => !ids.has(element.id)).map(full);
    return snapTargets(doc.width, doc.height, others, guidesOf(doc));
  }

  pointerMove(event) {
    const g = this.gesture;
    if (!g) return this.hover(event);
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
      case 'guide': return this.dragGuide(g, world, snap, event);
    }
  }

  // Over a guide the pointer shows that it can be dragged.
  hover(event) {
    const canvas = this.canvas;
    if (!this.editor.view) return;
    const onRuler = event.target.closest && event.target.closest('[data-ruler], .ruler-corner');
    const hit = onRuler ? null : guideAt(guidesOf(this.editor.view), canvas.toWorld(event), GUIDE_REACH / canvas.zoom);
    const axis = hit ? hit.axis : '';
    if ((canvas.root.dataset.guideHover || '') === axis) return;
    if (axis) canvas.root.dataset.guideHover = axis; else delete canvas.root.dataset.guideHover;
  }

  // A guide follows the pointer along its axis, snapping to the page's edges and centre; the
  // canvas shows it fading when a drop there would take it away.
  dragGuide(g, world, snap, event) {
    const canvas = this.canvas, doc = this.editor.view;
    g.at = snap ? snapGuide(world[g.axis], g.axis, doc, SNAP / canvas.zoom) : world[g.axis];
    const rect = canvas.root.getBoundingClientRect();
    g.drop = guideDrop(g.axis, { x: event.clientX - rect.left, y: event.clientY - rect.top },
      { width: rect.width, height: rect.height }, canvas.rulersShown ? RULER_SIZE : 0);
    canvas.guideDrag = { axis: g.axis, from: g.from, at: g.at, removing: g.drop === 'remove' };
    canvas.drawOverlay();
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
    // A text's box is its text's: its handles scale the font, keeping its proportions.
    const text = g.originals.length === 1 && g.originals[0].type === 'text';
    if (text) keepRatio = true;
    let box = resizeBox(g.box, g.handle, world, { keepRatio });
    if (snap && !keepRatio) {
      const snapped = snapResize(box, g.handle, g.targets, SNAP / canvas.zoom);
      box = snapped.box;
      canvas.guides = snapped.guides;
    }
    if (g.originals.length === 1) {
      const e = g.originals[0];
      g.ops = [{ op: 'update', id: e.id, set: text ? resizedTextSet(e, box, measureText)
        : { x: round(box.x), y: round(box.y), width: round(box.width), height: round(box.height) } }];
    } else {
      g.ops = g.originals.map((e) => {
        const scaled = scaleInto(e, g.box, box);
        if (e.type === 'text') return { op: 'update', id: e.id, set: resizedTextSet(e, scaled, measureText) };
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
    // What the band touches is picked as a press would pick it: a member by its group.
    const elements = this.editor.view.elements;
    const looks = effectiveLooks(elements);
    const inside = elements.filter((e) => !isGroup(e) && !looks.get(e.id).hidden && !looks.get(e.id).locked && boundsTouch(boundsOf(full(e)), band))
      .map((e) => pickTarget(elements, e.id, this.editor.groupScope).id)
      .filter((id) => !looks.get(id).hidden && !looks.get(id).locked);
    this.editor.setSelection([...new Set([...g.before, ...inside])]);
  }

  pointerUp(event) {
    const g = this.gesture;
    if (!g) return;
    const canvas = this.canvas, editor = this.editor;
    this.gesture = null;
    canvas.guides = [];
    canvas.band = null;
    canvas.guideDrag = null;
    try { canvas.root.releasePointerCapture(event.pointerId); } catch (_) { /* already released */ }
    if (g.kind === 'guide') {
      if (g.moved) {
        this.dragGuide(g, canvas.toWorld(event), !event.altKey, event);
        canvas.guideDrag = null;
        editor.dropGuide(g);
      }
    } else if (g.kind === 'draw') {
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
    this.canvas.guideDrag = null;
    this.editor.endPreview(null);
    this.editor.setInteracting(false);
  }

  doubleClick(event) {
    if (this.canvas.text.editing) return;
    const point = this.canvas.toWorld(event), reach = 4 / this.canvas.zoom;
    // Into a selected group first: its member under the pointer is selected.
    if (this.editor.enterGroupAt(point, reach)) return;
    const hit = this.editor.elementAt(point, reach);
    if (hit && hit.type === 'text') this.editor.startTextEdit(hit.id);
    else if (hit && hit.type === 'image') this.editor.startCrop(hit.id);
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
