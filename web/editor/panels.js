// The editor's panels: the toolbar, layers, properties, the assets folder and the photo
// search. Each builds its DOM once and brings it up to date in update().

import { el, api, showStatus, postToShell, assetUrl } from '../dom.js';
import { t } from '../texts.js';
import { full } from './model.js';
import { isRefusal } from './sync.js';
import { perform } from './actions.js';

const button = (id, key, onclick, extra = {}) =>
  el('button', { id, type: 'button', class: 'tool', title: t(key), 'aria-label': t(key), onclick, ...extra }, t(key));

// Every write to the page makes the browser lay it out again, which is costly beside a
// canvas of thousands of elements: unchanged values are not written.
function setIfChanged(node, key, value) {
  if (node.getAttribute(key) !== value) node.setAttribute(key, value);
}

// ---- Toolbar -----------------------------------------------------------------------------

const TOOLS = [['select', 'toolSelect'], ['rect', 'toolRect'], ['ellipse', 'toolEllipse'], ['line', 'toolLine'], ['text', 'toolText']];

export class Toolbar {
  constructor(editor) {
    this.editor = editor;
    this.tools = TOOLS.map(([tool, key]) => button(`tool-${tool}`, key, () => perform(editor, 'tool', tool), { 'data-tool': tool }));
    this.undo = button('edit-undo', 'undo', () => perform(editor, 'undo'));
    this.redo = button('edit-redo', 'redo', () => perform(editor, 'redo'));
    this.zoomLevel = el('span', { id: 'zoom-level', class: 'zoom-level', text: '100%' });
    this.saveStatus = el('span', { id: 'save-status', class: 'save-status', 'data-state': 'saved', role: 'status', text: t('saveSaved') });
    this.liveStatus = el('span', { id: 'live-status', class: 'live-status', 'data-state': 'connecting', text: t('liveConnecting') });
    this.root = el('div', { class: 'toolbar', id: 'toolbar', role: 'toolbar' },
      el('div', { class: 'group' }, ...this.tools),
      el('div', { class: 'group' }, this.undo, this.redo,
        button('edit-duplicate', 'duplicate', () => perform(editor, 'duplicate')),
        button('edit-delete', 'delete', () => perform(editor, 'delete'))),
      el('div', { class: 'group' },
        button('zoom-out', 'zoomOut', () => perform(editor, 'zoomOut')),
        this.zoomLevel,
        button('zoom-in', 'zoomIn', () => perform(editor, 'zoomIn')),
        button('zoom-fit', 'zoomFit', () => perform(editor, 'zoomFit'))),
      el('div', { class: 'group' },
        button('export-png', 'exportPng', () => editor.exportAs('png')),
        button('export-svg', 'exportSvg', () => editor.exportAs('svg'))),
      el('div', { class: 'group states' }, this.saveStatus, this.liveStatus));
  }

  update() {
    const current = this.editor.tool || 'select';
    for (const tool of this.tools) setIfChanged(tool, 'aria-pressed', String(tool.dataset.tool === current));
    if (this.undo.disabled !== !this.editor.history.canUndo) this.undo.disabled = !this.editor.history.canUndo;
    if (this.redo.disabled !== !this.editor.history.canRedo) this.redo.disabled = !this.editor.history.canRedo;
  }

  showZoom(zoom) { this.zoomLevel.textContent = `${Math.round(zoom * 100)}%`; }

  showSaving(status) {
    clearInterval(this.countdown);
    this.saveStatus.dataset.state = status.state;
    this.saveStatus.classList.toggle('error', status.state === 'error');
    if (status.state !== 'error') {
      this.saveStatus.replaceChildren(t(status.state === 'saving' ? 'saveSaving' : 'saveSaved'));
      return;
    }
    const refused = isRefusal(status.error);
    const retry = el('button', { id: 'save-retry', type: 'button', class: 'quiet small', text: t('saveRetry'), onclick: () => this.editor.saver.retryNow() });
    const text = el('span');
    const tick = () => {
      const seconds = Math.max(0, Math.ceil((status.retryAt - Date.now()) / 1000));
      // No HTTP status: the request got no answer at all (the browser's own words for that
      // say little).
      const error = Number.isInteger(status.error.status) ? status.error.message : t('engineGone');
      text.textContent = refused ? t('saveRefused', { error }) : t('saveFailed', { error, seconds });
    };
    tick();
    if (!refused) this.countdown = setInterval(tick, 1000);
    this.saveStatus.replaceChildren(text, refused ? '' : retry);
  }

  showLive(state) {
    this.liveStatus.dataset.state = state;
    this.liveStatus.textContent = t({ live: 'liveOn', reconnecting: 'liveReconnecting', deleted: 'liveDeleted' }[state] || 'liveConnecting');
    this.liveStatus.classList.toggle('error', state !== 'live');
  }
}

// ---- Layers ------------------------------------------------------------------------------

const ROW = 30;       // px; the list draws only the rows in view, so 10,000 layers cost 20 rows
const LAYER_DRAG = 'application/x-vorel-layer';

export function layerLabel(element) {
  const shown = full(element);
  if (shown.type === 'text') {
    const line = shown.text.split('\n').find((l) => l.trim()) || '';
    return line ? (line.length > 40 ? line.slice(0, 40) + '…' : line) : t('layerText');
  }
  if (shown.type === 'image') {
    if (typeof shown.src === 'string' && shown.src.startsWith('asset:')) return shown.src.slice(6).split('/').pop();
    return shown.author ? t('photoBy', { author: shown.author }) : t('layerImage');
  }
  return t({ rect: 'layerRect', ellipse: 'layerEllipse', line: 'layerLine' }[shown.type] || 'layerImage');
}

export class LayersPanel {
  constructor(editor) {
    this.editor = editor;
    this.spacer = el('div', { class: 'layer-spacer' });
    this.list = el('div', { id: 'layer-list', class: 'layer-list', role: 'listbox', 'aria-multiselectable': 'true' }, this.spacer);
    // The list's height and scroll position are kept as they change: reading them while
    // drawing would make the browser lay out the page first.
    this.height = 600;
    this.scrollTop = 0;
    this.list.addEventListener('scroll', () => { this.scrollTop = this.list.scrollTop; this.draw(); });
    new ResizeObserver(([entry]) => { this.height = entry.contentRect.height || 600; this.draw(); }).observe(this.list);
    this.list.addEventListener('click', (event) => {
      const row = event.target.closest('[data-layer-id]');
      if (!row) return;
      const id = row.dataset.layerId;
      if (event.shiftKey || event.ctrlKey || event.metaKey) editor.toggleSelected(id); else editor.setSelection([id]);
    });
    this.list.addEventListener('dragstart', (event) => {
      const row = event.target.closest('[data-layer-id]');
      if (row) event.dataTransfer.setData(LAYER_DRAG, row.dataset.layerId);
    });
    this.list.addEventListener('dragover', (event) => {
      if ([...event.dataTransfer.types].includes(LAYER_DRAG)) event.preventDefault();
    });
    this.list.addEventListener('drop', (event) => {
      const id = event.dataTransfer.getData(LAYER_DRAG);
      const row = event.target.closest('[data-layer-id]');
      if (!id || !row) return;
      event.preventDefault();
      editor.moveTo(id, Number(row.dataset.index));
    });
    this.count = el('span', { class: 'muted count' });
    this.root = el('section', { class: 'panel compact', id: 'layers' },
      el('h2', {}, t('layersTitle'), ' ', this.count),
      el('div', { class: 'row tight' },
        button('layer-front', 'layerFront', () => editor.reorder('front')),
        button('layer-raise', 'layerRaise', () => editor.reorder(1)),
        button('layer-lower', 'layerLower', () => editor.reorder(-1)),
        button('layer-back', 'layerBack', () => editor.reorder('back')),
        button('layer-delete', 'delete', () => perform(editor, 'delete'))),
      this.list);
  }

  update(doc) {
    if (doc.elements === this.elements && this.editor.selection === this.selection) return;
    this.elements = doc.elements;
    this.selection = this.editor.selection;
    this.count.textContent = `(${doc.elements.length})`;
    this.draw();
  }

  // Top layer first; only the rows in view exist.
  draw() {
    const elements = this.elements || [];
    const total = elements.length;
    this.spacer.style.height = `${total * ROW}px`;
    const visible = Math.ceil(this.height / ROW) + 1;
    const first = Math.max(0, Math.min(total - visible, Math.floor(this.scrollTop / ROW)));
    const rows = [];
    for (let row = Math.max(0, first); row < Math.min(total, first + visible); row++) {
      const index = total - 1 - row;
      const element = elements[index];
      const selected = this.editor.selection.has(element.id);
      rows.push(el('div', {
        class: `layer-row${selected ? ' selected' : ''}`, role: 'option', 'aria-selected': String(selected),
        draggable: 'true', 'data-layer-id': element.id, 'data-index': String(index), style: `top:${row * ROW}px`,
      }, el('span', { class: `kind ${element.type}` }), el('span', { class: 'name', text: layerLabel(element) })));
    }
    this.spacer.replaceChildren(...rows);
  }

  // Scrolls the top selected layer into view (after a click on the canvas).
  reveal(id) {
    const index = (this.elements || []).findIndex((element) => element.id === id);
    if (index < 0) return;
    const top = (this.elements.length - 1 - index) * ROW;
    if (top < this.scrollTop || top > this.scrollTop + this.height - ROW) this.list.scrollTop = top - ROW;
  }
}

// ---- Properties --------------------------------------------------------------------------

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
    this.root = el('section', { class: 'panel compact', id: 'properties' }, this.title, this.body);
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

// ---- Assets folder -----------------------------------------------------------------------

const ASSET_DRAG = 'application/x-vorel-asset';
const folders = { next: 1, asked: new Set(), panel: null };

// The shell answers {"t":"folder","id":..,"path":..}; path null means nothing was chosen.
export function chooseFolder() {
  const id = folders.next++;
  folders.asked.add(id);
  postToShell({ t: 'choose-folder', id, prompt: t('chooseFolderPrompt') });
}

export function folderAnswered(message) {
  if (!folders.asked.delete(message.id)) return;
  if (typeof message.path !== 'string' || !folders.panel) return;
  folders.panel.store(message.path);
}

// The assets folder and its images; with an editor, a click or a drag puts one on the design.
export class AssetsPanel {
  constructor(editor = null) {
    this.editor = editor;
    folders.panel = this;
    this.chosen = el('p', { id: 'chosen-folder', class: 'muted', text: t('loading') });
    this.status = el('div', { id: 'assets-status', class: 'status', role: 'status' });
    this.grid = el('div', { id: 'asset-list', class: 'asset-grid' });
    const choose = window.ipc
      ? el('button', { id: 'choose-folder', type: 'button', onclick: chooseFolder, text: t('chooseFolder') })
      : el('p', { class: 'muted', text: t('folderOutsideShell') });
    this.root = el('section', { class: 'panel compact', id: 'assets' },
      el('h2', { text: t('assetsTitle') }), this.chosen, choose, this.status, this.grid);
    this.load();
  }

  showFolder(folder) {
    this.chosen.textContent = folder ? t('chosenFolder', { path: folder }) : t('noFolder');
  }

  async store(path) {
    this.showFolder(path);
    try {
      await api('PUT', '/api/settings', { assetsFolder: path });
      await this.load();
    } catch (error) {
      showStatus(this.status, t('failed', { error: error.message }), true);
    }
  }

  async load() {
    try {
      const { folder, images } = await api('GET', '/api/assets');
      this.showFolder(folder);
      this.grid.replaceChildren(...(images || []).map((image) => this.tile(image.path)));
      showStatus(this.status, folder && !images.length ? t('assetsNone') : '');
    } catch (error) {
      if (this.chosen.textContent === t('loading')) this.showFolder(null);
      showStatus(this.status, t('failed', { error: error.message }), true);
    }
  }

  tile(path) {
    const tile = el('button', { type: 'button', class: 'asset', title: path, draggable: 'true', 'data-asset-path': path,
      onclick: () => this.editor && this.editor.placeAsset(path) },
    el('img', { src: assetUrl(path), alt: path, loading: 'lazy', draggable: 'false' }),
    el('span', { class: 'asset-name', text: path.split('/').pop() }));
    tile.addEventListener('dragstart', (event) => {
      event.dataTransfer.setData(ASSET_DRAG, path);
      event.dataTransfer.effectAllowed = 'copy';
    });
    return tile;
  }
}

// ---- Photos ------------------------------------------------------------------------------

const PHOTO_SITES = [['unsplash', 'Unsplash'], ['pexels', 'Pexels'], ['pixabay', 'Pixabay']];

// Search is done by the desktop shell in a hidden page of the site; a click puts the photo on
// the open design (fitted, centred) as any other change, so it can be undone.
export class PhotosPanel {
  constructor(editor = null) {
    const query = el('input', { id: 'photo-query', name: 'q', required: true, maxlength: '200', 'data-draft': '' });
    const site = el('select', { id: 'photo-site' }, ...PHOTO_SITES.map(([value, label]) => el('option', { value, text: label })));
    const searchButton = el('button', { type: 'submit', text: t('photosSearch'), disabled: true });
    const status = el('div', { id: 'photo-status', class: 'status', role: 'status' });
    const grid = el('div', { id: 'photo-results', class: 'photo-grid' });
    let available = false;
    const unavailable = () => {
      available = false;
      searchButton.disabled = true;
      showStatus(status, t('photosNeedsDesktop'));
    };
    (async () => {
      try {
        ({ available } = await api('GET', '/api/photos/status'));
        if (available) searchButton.disabled = false; else unavailable();
      } catch (_) {
        // The engine is not answering: the engine panel says so.
      }
    })();

    const search = async (event) => {
      event.preventDefault();
      const text = query.value.trim();
      if (!text || !available) return;
      searchButton.disabled = true;
      grid.replaceChildren();
      showStatus(status, t('photosSearching'));
      try {
        const { photos } = await api('GET', `/api/photos?q=${encodeURIComponent(text)}&site=${encodeURIComponent(site.value)}`);
        grid.replaceChildren(...photos.map(tile));
        showStatus(status, photos.length ? t('photosFound', { count: photos.length }) : t('photosNone'));
      } catch (error) {
        if (error.code === 'needs-desktop') unavailable();
        else showStatus(status, t('failed', { error: error.message }), true);
      } finally {
        searchButton.disabled = !available;
      }
    };

    const tile = (photo) => {
      const byLine = photo.author ? t('photoBy', { author: photo.author }) : t('photoNoAuthor');
      const image = el('img', { src: photo.image, alt: byLine, loading: 'lazy', referrerpolicy: 'no-referrer' });
      return el('figure', { class: 'photo' },
        el('button', { type: 'button', class: 'photo-place', title: byLine, onclick: () => place(photo, image) }, image),
        el('figcaption', {}, el('a', { href: photo.link, target: '_blank', rel: 'noopener noreferrer', text: photo.author || t('photoNoAuthor') })));
    };

    const place = (photo, image) => {
      if (!editor || !editor.view) return showStatus(status, t('photosOpenDesign'), true);
      const extra = { link: photo.link };
      if (photo.author) extra.author = photo.author;
      editor.placeImage(photo.image, image, null, extra);
      showStatus(status, t('photoPlaced', { name: editor.view.name }));
    };

    this.root = el('section', { class: 'panel compact', id: 'photos' },
      el('h2', { text: t('photosTitle') }),
      el('form', { class: 'row', onsubmit: search },
        el('label', {}, t('photosQuery'), query),
        el('label', {}, t('photosSite'), site),
        searchButton),
      status,
      grid);
  }
}
