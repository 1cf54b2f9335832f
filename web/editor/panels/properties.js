// The properties of the selected elements (what they have in common), or of the design
// when none is selected; a value typed and confirmed changes them all.

import { el, svgEl } from '../../dom.js';
import { t } from '../../texts.js';
import { full, SPACING_LIMITS } from '../model.js';
import { perform } from '../actions.js';
import { button } from './controls.js';
import { imageHref, whenSized } from '../renderer.js';
import {
  cropOf, fitOf, placement, dragHandle, moveCrop, pictureDelta, storedCrop, sameCrop, CROP_HANDLES, WHOLE,
} from '../crop.js';

const COLOUR = /^#([0-9a-f]{3}|[0-9a-f]{6}|[0-9a-f]{8})$/i;
const FAMILY = /^[A-Za-z0-9 _-]{1,100}$/;
const FAMILIES = ['sans-serif', 'serif', 'monospace', 'DejaVu Sans', 'DejaVu Serif', 'DejaVu Sans Mono', 'Liberation Sans', 'Liberation Serif', 'Noto Sans', 'Noto Serif'];

// Each field: the key it shows, how to read it from a shown element, and how a typed value
// becomes the `set` of an update (null: not valid).
const ELEMENT_FIELDS = [
  { id: 'x', label: 'propX', kind: 'number', get: (e) => e.x, set: (v) => number(v, -100000, 100000, (x) => ({ x })) },
  { id: 'y', label: 'propY', kind: 'number', get: (e) => e.y, set: (v) => number(v, -100000, 100000, (y) => ({ y })) },
  { id: 'width', label: 'width', kind: 'number', get: (e) => e.width, set: (v) => number(v, 0, 100000, (width) => ({ width })) },
  { id: 'height', label: 'height', kind: 'number', get: (e) => e.height, set: (v) => number(v, 0, 100000, (height) => ({ height })) },
  { id: 'rotation', label: 'propRotation', kind: 'number', get: (e) => e.rotation, set: (v) => number(v, -100000, 100000, (r) => ({ rotation: ((r % 360) + 360) % 360 })) },
  { id: 'opacity', label: 'propOpacity', kind: 'number', get: (e) => Math.round(e.opacity * 100), set: (v) => number(v, 0, 100, (o) => ({ opacity: o / 100 })) },
  { id: 'fill', label: 'propFill', kind: 'colour', none: true, types: ['rect', 'ellipse', 'text'], get: (e) => e.fill, set: colour('fill', true) },
  { id: 'stroke', label: 'propStroke', kind: 'colour', none: true, types: ['rect', 'ellipse', 'line', 'text'], get: (e) => e.stroke, set: colour('stroke', true) },
  { id: 'strokeWidth', label: 'propStrokeWidth', kind: 'number', types: ['rect', 'ellipse', 'line', 'text'], get: (e) => e.strokeWidth, set: (v) => number(v, 0, 1000, (strokeWidth) => ({ strokeWidth })) },
  { id: 'font-family', label: 'propFontFamily', kind: 'family', types: ['text'], get: (e) => e.font.family, set: (v) => (FAMILY.test(v.trim()) ? { font: { family: v.trim() } } : null) },
  { id: 'font-size', label: 'propFontSize', kind: 'number', types: ['text'], get: (e) => e.font.size, set: (v) => number(v, 1, 2000, (size) => ({ font: { size } })) },
  { id: 'font-weight', label: 'propFontWeight', kind: 'select', types: ['text'], options: [100, 200, 300, 400, 500, 600, 700, 800, 900].map((w) => [String(w), String(w)]), get: (e) => String(e.font.weight), set: (v) => ({ font: { weight: Number(v) } }) },
  { id: 'font-style', label: 'propFontStyle', kind: 'select', types: ['text'], options: [['normal', 'styleNormal'], ['italic', 'styleItalic']], get: (e) => e.font.style, set: (v) => ({ font: { style: v } }) },
  { id: 'radius', label: 'propRadius', kind: 'number', types: ['rect'], get: (e) => e.radius, set: (v) => number(v, ...SPACING_LIMITS.radius, (radius) => ({ radius })) },
  { id: 'line-height', label: 'propLineHeight', kind: 'number', types: ['text'], get: (e) => e.lineHeight, set: (v) => number(v, ...SPACING_LIMITS.lineHeight, (lineHeight) => ({ lineHeight })) },
  { id: 'letter-spacing', label: 'propLetterSpacing', kind: 'number', types: ['text'], get: (e) => e.letterSpacing, set: (v) => number(v, ...SPACING_LIMITS.letterSpacing, (letterSpacing) => ({ letterSpacing })) },
  { id: 'font-align', label: 'propFontAlign', kind: 'select', types: ['text'], options: [['left', 'alignLeft'], ['center', 'alignCenter'], ['right', 'alignRight']], get: (e) => e.font.align, set: (v) => ({ font: { align: v } }) },
  { id: 'fit', label: 'propFit', kind: 'select', types: ['image'], options: [['contain', 'fitContain'], ['cover', 'fitCover']], get: fitOf, set: (v) => (v === 'contain' || v === 'cover' ? { fit: v } : null) },
];

const DESIGN_FIELDS = [
  { id: 'name', label: 'name', kind: 'text', get: (d) => d.name, set: (v) => { const name = v.trim(); return name && new TextEncoder().encode(name).length <= 200 ? { name } : null; } },
  { id: 'background', label: 'propBackground', kind: 'colour', none: false, get: (d) => d.background, set: colour('background', false) },
  { id: 'width', label: 'width', kind: 'number', get: (d) => d.width, set: (v) => number(v, 1, 16384, (width) => (Number.isInteger(width) ? { width } : null)) },
  { id: 'height', label: 'height', kind: 'number', get: (d) => d.height, set: (v) => number(v, 1, 16384, (height) => (Number.isInteger(height) ? { height } : null)) },
];

function colour(key, noneAllowed) {
  return (value) => (COLOUR.test(value) || (noneAllowed && value === 'none') ? { [key]: value } : null);
}

function number(text, low, high, make) {
  if (String(text).trim() === '') return null;
  const value = Number(text);
  return Number.isFinite(value) && value >= low && value <= high ? make(value) : null;
}

const shownNumber = (value) => (typeof value === 'number' ? String(Math.round(value * 100) / 100) : value);

export class PropertiesPanel {
  constructor(editor) {
    this.editor = editor;
    this.title = el('h2', { text: t('propertiesTitle') });
    this.body = el('div', { class: 'fields' });
    // Lining up: to the selection, or to the page for one element; spreading takes three.
    const arrange = (id, key, action, arg) => button(`arrange-${id}`, key, () => perform(editor, action, arg));
    this.distribute = [arrange('distribute-x', 'distributeX', 'distribute', 'x'), arrange('distribute-y', 'distributeY', 'distribute', 'y')];
    this.arrange = el('div', { class: 'arrange', id: 'arrange', role: 'group', 'aria-label': t('arrangeTitle'), hidden: true },
      ...[['left', 'alignLeftEdge'], ['centre', 'alignCentres'], ['right', 'alignRightEdge'],
        ['top', 'alignTopEdge'], ['middle', 'alignMiddles'], ['bottom', 'alignBottomEdge']].map(([edge, key]) => arrange(edge, key, 'align', edge)),
      ...this.distribute);
    // Cropping one image: its buttons, and the crop mode on the canvas while it is on.
    this.cropButton = button('prop-crop', 'cropStart', () => (this.crop ? this.crop.finish(true) : this.startCrop(this.croppable())));
    this.cropReset = button('prop-crop-reset', 'cropReset', () => this.resetCrop());
    this.cropHint = el('p', { class: 'hint crop-hint', text: t('cropHint'), hidden: true });
    this.cropTools = el('div', { class: 'crop-tools', id: 'crop-tools', hidden: true }, this.cropButton, this.cropReset, this.cropHint);
    this.root = el('section', { class: 'panel compact', id: 'properties' }, this.title, this.arrange, this.body, this.cropTools);
    this.dirty = false;  // a field holds typed text not yet applied
    this.signature = null;
    this.crop = null;    // the crop mode under way
  }

  // The one selected image, when that is the selection and it may be changed.
  croppable() {
    const selected = this.editor.selectedElements();
    return selected.length === 1 && selected[0].type === 'image' && !full(selected[0]).locked ? selected[0].id : null;
  }

  // Enters the crop mode of image `id` once its picture's size is known (the double click
  // on an image, or the Crop button).
  startCrop(id) {
    const editor = this.editor;
    const element = id && editor.view && editor.idMap().get(id);
    if (!element || element.type !== 'image' || full(element).locked || editor.readOnly || this.crop) return;
    if (!(full(element).width > 0 && full(element).height > 0)) return;  // a box of no size shows nothing to crop
    const href = imageHref(element.src);
    if (!href) { editor.say(t('cropNoPicture'), true); return; }
    if (!editor.selection.has(id) || editor.selection.size !== 1) editor.setSelection([id]);
    whenSized(href, (size) => {
      if (!size) { editor.say(t('cropNoPicture'), true); return; }
      if (this.crop || !editor.view || !editor.idMap().get(id)) return;
      this.crop = new CropMode(editor, id, href, size, () => { this.crop = null; this.showCrop(); });
      this.showCrop();
    });
  }

  // Reset crop: in the crop mode the rectangle goes back to the whole picture, to be applied
  // with the rest; otherwise the image shows its whole picture again, as one change.
  resetCrop() {
    if (this.crop) { this.crop.reset(); return; }
    const id = this.croppable();
    const element = id && this.editor.idMap().get(id);
    if (element && !sameCrop(cropOf(element), WHOLE)) this.editor.commit([{ op: 'update', id, set: { crop: { ...WHOLE } } }]);
  }

  showCrop() {
    const id = this.croppable();
    const shown = Boolean(id) || Boolean(this.crop);
    if (this.cropTools.hidden !== !shown) this.cropTools.hidden = !shown;
    const label = t(this.crop ? 'cropDone' : 'cropStart');
    if (this.cropButton.textContent !== label) {
      this.cropButton.textContent = label;
      this.cropButton.title = label;
      this.cropButton.setAttribute('aria-label', label);
    }
    this.cropButton.classList.toggle('active', Boolean(this.crop));
    this.cropHint.hidden = !this.crop;
    const element = id && this.editor.idMap().get(id);
    this.cropReset.disabled = !this.crop && !(element && !sameCrop(cropOf(element), WHOLE));
  }

  update(doc) {
    const selected = this.editor.selectedElements().map(full);
    const types = [...new Set(selected.map((e) => e.type))].sort();
    const signature = selected.length ? `elements:${types.join(',')}` : 'design';
    if (signature !== this.signature) {
      this.signature = signature;
      this.build(selected.length ? ELEMENT_FIELDS.filter((f) => !f.types || types.every((type) => f.types.includes(type))) : DESIGN_FIELDS,
        selected.length ? 'prop' : 'design');
      this.title.textContent = t(selected.length ? 'propertiesTitle' : 'designTitle');
    }
    if (this.arrange.hidden !== !selected.length) this.arrange.hidden = !selected.length;
    for (const node of this.distribute) if (node.disabled !== selected.length < 3) node.disabled = selected.length < 3;
    const sources = selected.length ? selected : [doc];
    for (const field of this.fields) this.show(field, sources);
    this.showCrop();
  }

  build(fields, prefix) {
    this.fields = fields.map((spec) => ({ spec, ...this.control(spec, `${prefix}-${spec.id}`, prefix === 'design') }));
    const wide = (spec) => spec.kind === 'colour' || spec.kind === 'text';
    this.body.replaceChildren(...this.fields.map((f) => el('label', { class: wide(f.spec) ? 'field wide' : 'field' }, t(f.spec.label), f.node)));
  }

  control(spec, id, isDesign) {
    const apply = (value) => {
      const set = spec.set(value);
      this.dirty = false;
      if (!set) { this.editor.say(t('badValue', { field: t(spec.label) }), true); this.editor.requestRender(); this.signature = null; return; }
      if (isDesign) this.editor.updateDesign(set); else this.editor.updateSelected(set);
    };
    const typed = () => { this.dirty = true; };
    if (spec.kind === 'select') {
      const input = el('select', { id, onchange: () => apply(input.value) },
        ...spec.options.map(([value, key]) => el('option', { value, text: /^\d+$/.test(key) ? key : t(key) })));
      return { node: input, input };
    }
    if (spec.kind === 'colour') {
      const input = el('input', { id, class: 'colour-text', maxlength: '9', spellcheck: 'false', oninput: typed, onchange: () => {
        const value = input.value.trim().toLowerCase();
        apply(value);
      } });
      const swatch = el('input', { id: `${id}-swatch`, type: 'color', onchange: () => apply(swatch.value.toLowerCase()) });
      const none = spec.none ? el('input', { id: `${id}-none`, type: 'checkbox', onchange: () => apply(none.checked ? 'none' : (COLOUR.test(input.value) ? input.value : swatch.value)) }) : null;
      const node = el('span', { class: 'colour' }, swatch, input, none ? el('label', { class: 'inline' }, none, t('colourNone')) : null);
      return { node, input, swatch, none };
    }
    const input = el('input', { id, type: spec.kind === 'number' ? 'number' : 'text', step: 'any', oninput: typed, onchange: () => apply(input.value),
      list: spec.kind === 'family' ? `${id}-list` : undefined });
    if (spec.kind === 'family') {
      return { node: el('span', {}, input, el('datalist', { id: `${id}-list` }, ...FAMILIES.map((f) => el('option', { value: f })))), input };
    }
    return { node: input, input };
  }

  // The common value of the selection, or empty with a dash when they differ. A field being
  // typed in is left alone.
  show(field, sources) {
    const values = sources.map(field.spec.get);
    const same = values.every((v) => v === values[0]);
    const value = same ? values[0] : '';
    const { input, swatch, none } = field;
    if (document.activeElement !== input) {
      input.value = same ? shownNumber(value) : '';
      input.placeholder = same ? '' : '—';
    }
    if (swatch) {
      const colour = typeof value === 'string' && COLOUR.test(value) ? longColour(value) : '#000000';
      swatch.value = colour;
      swatch.disabled = value === 'none';
      if (document.activeElement !== input && value === 'none') input.value = '';
    }
    if (none) none.checked = same && value === 'none';
  }
}

// #rgb and #rrggbbaa as the colour picker takes them (#rrggbb).
function longColour(value) {
  if (value.length === 4) return '#' + [...value.slice(1)].map((c) => c + c).join('');
  return value.slice(0, 7);
}

// ---- The crop mode ---------------------------------------------------------------------

const CROP_HANDLE = 8;   // screen pixels
const FAINT = 0.35;      // how much of the picture outside the crop shows

// The crop of one image on the canvas: the whole picture shown faintly where it lies, the
// part kept bright, and a rectangle with handles to drag (or to drag whole). Enter, Done, a
// double click or a press beside the picture applies it as one change; Escape leaves the
// image as it was. The image itself is not drawn meanwhile, nor the selection's handles.
class CropMode {
  constructor(editor, id, href, size, onEnd) {
    this.editor = editor;
    this.canvas = editor.canvas;
    this.id = id;
    this.href = href;
    this.size = size;
    this.onEnd = onEnd;
    const element = editor.idMap().get(id);
    this.started = element;
    this.draft = cropOf(element);
    this.drag = null;
    this.layer = svgEl('svg', { class: 'crop-layer', id: 'crop-layer' });
    this.world = svgEl('g');
    this.layer.append(this.world);
    const rect = this.canvas.root.getBoundingClientRect();
    this.layer.setAttribute('width', Math.round(rect.width));
    this.layer.setAttribute('height', Math.round(rect.height));
    this.canvas.root.append(this.layer);
    this.canvas.root.classList.add('cropping');
    this.canvas.design.hide(id);

    this.layer.addEventListener('pointerdown', (event) => this.pointerDown(event));
    this.layer.addEventListener('pointermove', (event) => this.pointerMove(event));
    this.layer.addEventListener('pointerup', (event) => this.pointerUp(event));
    this.layer.addEventListener('pointercancel', () => { this.drag = null; });
    this.layer.addEventListener('dblclick', (event) => { event.stopPropagation(); this.finish(true); });
    this.onKey = (event) => this.key(event);
    document.addEventListener('keydown', this.onKey, true);
    this.seen = null;
    this.draw();
    this.tick = () => {
      if (!this.layer.isConnected) { this.finish(false); return; }  // the editor went
      this.follow();
      this.frame = requestAnimationFrame(this.tick);
    };
    this.frame = requestAnimationFrame(this.tick);
  }

  // The element as it is now, or nothing once it is gone.
  element() {
    return this.editor.view ? this.editor.idMap().get(this.id) : null;
  }

  // Where the whole picture lies in the element's box, as the crop it had when the mode began
  // places it: it stays put while the rectangle moves over it.
  geometry(element) {
    const shown = full(element);
    return { box: shown, ...placement(shown, this.size, cropOf(this.started), fitOf(this.started)) };
  }

  // Redrawn when the view or the element changed; ended when the element went.
  follow() {
    const element = this.element();
    if (!element || element.type !== 'image' || element.src !== this.started.src) { this.finish(false); return; }
    const rect = this.canvas.size || this.canvas.root.getBoundingClientRect();
    const seen = `${this.canvas.zoom} ${this.canvas.panX} ${this.canvas.panY} ${rect.width} ${rect.height}`;
    if (seen !== this.seen || element !== this.drawnFor) this.draw();
  }

  draw() {
    const element = this.element();
    if (!element) return;
    const canvas = this.canvas;
    const rect = canvas.size || canvas.root.getBoundingClientRect();
    this.seen = `${canvas.zoom} ${canvas.panX} ${canvas.panY} ${rect.width} ${rect.height}`;
    this.drawnFor = element;
    this.layer.setAttribute('width', Math.round(rect.width));
    this.layer.setAttribute('height', Math.round(rect.height));
    const { box, picture } = this.geometry(element);
    const unit = 1 / canvas.zoom;
    const crop = this.draft;
    const kept = {
      x: picture.x + crop.x * picture.width, y: picture.y + crop.y * picture.height,
      width: crop.width * picture.width, height: crop.height * picture.height,
    };
    const cx = box.x + box.width / 2, cy = box.y + box.height / 2;
    const frame = svgEl('g', { transform: `rotate(${box.rotation || 0} ${cx} ${cy})` });
    const whole = { href: this.href, x: picture.x, y: picture.y, width: picture.width, height: picture.height, preserveAspectRatio: 'none' };
    const bright = svgEl('svg', { ...box4(kept), viewBox: `${kept.x} ${kept.y} ${kept.width} ${kept.height}`, overflow: 'hidden' });
    bright.append(svgEl('image', whole));
    frame.append(
      svgEl('image', { ...whole, opacity: FAINT, class: 'crop-faint' }),
      bright,
      svgEl('rect', { ...box4(box), class: 'crop-box', 'stroke-width': unit, 'stroke-dasharray': `${4 * unit} ${3 * unit}` }),
      svgEl('rect', { ...box4(kept), class: 'crop-frame', 'data-crop': 'move', 'stroke-width': 1.5 * unit }));
    const half = (CROP_HANDLE / 2) * unit;
    for (const [name, h] of Object.entries(CROP_HANDLES)) {
      const px = kept.x + ((h.x + 1) / 2) * kept.width, py = kept.y + ((h.y + 1) / 2) * kept.height;
      frame.append(svgEl('rect', { class: 'crop-handle', 'data-crop': name, x: px - half, y: py - half,
        width: 2 * half, height: 2 * half, 'stroke-width': unit }));
    }
    this.world.setAttribute('transform', `matrix(${canvas.zoom} 0 0 ${canvas.zoom} ${canvas.panX} ${canvas.panY})`);
    this.world.replaceChildren(frame);
  }

  // Presses of the left button are the crop's; the canvas keeps its panning (the middle
  // button, or Space held) and its wheel.
  pointerDown(event) {
    if (event.button !== 0 || this.canvas.gestures.spaceHeld) return;
    event.stopPropagation();
    const part = event.target.getAttribute && event.target.getAttribute('data-crop');
    if (!part) { this.finish(true); return; }
    event.preventDefault();
    this.layer.setPointerCapture(event.pointerId);
    this.drag = { part, start: this.canvas.toWorld(event), crop: this.draft };
  }

  pointerMove(event) {
    const drag = this.drag;
    const element = this.element();
    if (!drag || !element) return;
    event.stopPropagation();
    const at = this.canvas.toWorld(event);
    const { picture, box } = this.geometry(element);
    if (!(picture.width > 0 && picture.height > 0)) return;
    const { dx, dy } = pictureDelta(at.x - drag.start.x, at.y - drag.start.y, box.rotation, picture);
    this.draft = drag.part === 'move' ? moveCrop(drag.crop, dx, dy)
      : dragHandle(drag.crop, drag.part, dx, dy, { keepAspect: event.shiftKey });
    this.draw();
  }

  pointerUp(event) {
    if (!this.drag) return;
    event.stopPropagation();
    this.drag = null;
  }

  key(event) {
    if (isTextField(event.target)) return;  // a field of the panel takes its own keys
    if (event.key === 'Enter') { event.preventDefault(); event.stopPropagation(); this.finish(true); }
    else if (event.key === 'Escape') { event.preventDefault(); event.stopPropagation(); this.finish(false); }
    else if (['Delete', 'Backspace', 'ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown'].includes(event.key)) {
      // The image stays as it is while it is being cropped.
      event.preventDefault();
      event.stopPropagation();
    }
  }

  reset() {
    this.draft = { ...WHOLE };
    this.draw();
  }

  // Leaves the mode, applying the crop as one change (one step of undo) when `apply` and it
  // differs from the image's.
  finish(apply) {
    if (this.ended) return;
    this.ended = true;
    cancelAnimationFrame(this.frame);
    document.removeEventListener('keydown', this.onKey, true);
    this.layer.remove();
    this.canvas.root.classList.remove('cropping');
    this.canvas.design.hide(null);
    const element = this.element();
    if (apply && element) {
      const crop = storedCrop(this.draft);
      if (!sameCrop(crop, cropOf(element))) this.editor.commit([{ op: 'update', id: this.id, set: { crop } }]);
    }
    this.editor.requestRender();
    this.onEnd();
  }
}

const box4 = ({ x, y, width, height }) => ({ x, y, width, height });

function isTextField(node) {
  return Boolean(node && node.closest && node.closest('input, textarea, select, [contenteditable]'));
}
