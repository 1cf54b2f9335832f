// The properties of the selected elements (what they have in common), or of the design
// when none is selected; a value typed and confirmed changes them all.

import { el } from '../../dom.js';
import { t } from '../../texts.js';
import { full, SPACING_LIMITS } from '../model.js';
import { perform } from '../actions.js';
import { button } from './controls.js';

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
    this.root = el('section', { class: 'panel compact', id: 'properties' }, this.title, this.arrange, this.body);
    this.dirty = false;  // a field holds typed text not yet applied
    this.signature = null;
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
