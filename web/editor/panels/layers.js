// The layers: every element of the design, top first, to select, hide, lock, rename, drag
// into another place in the order (or Alt+Up/Down from the keyboard), raise, lower or delete.
// A group's members show one step in under it; its eye and lock are its own, and its
// members follow them (shown dimmed while a group around them is hidden or locked).

import { el } from '../../dom.js';
import { t } from '../../texts.js';
import { full } from '../model.js';
import { perform } from '../actions.js';
import { askText } from '../../dialogs.js';
import { MAX_LAYER_NAME_BYTES, moveOp, renameOp, toggleOp, layerRows } from '../layer_ops.js';
import { effectiveLooks } from '../groups.js';
import { button } from './controls.js';

const ROW = 30;       // px; the list draws only the rows in view, so 10,000 layers cost 20 rows
const INDENT_LEVELS = 8;  // deeper members are indented no further, so their names still show
const LAYER_DRAG = 'application/x-vorel-layer';

export function layerLabel(element) {
  const shown = full(element);
  if (shown.name) return shown.name;
  if (shown.type === 'text') {
    const line = shown.text.split('\n').find((l) => l.trim()) || '';
    return line ? (line.length > 40 ? line.slice(0, 40) + '…' : line) : t('layerText');
  }
  if (shown.type === 'image') {
    if (typeof shown.src === 'string' && shown.src.startsWith('asset:')) return shown.src.slice(6).split('/').pop();
    return shown.author ? t('photoBy', { author: shown.author }) : t('layerImage');
  }
  return t({ rect: 'layerRect', ellipse: 'layerEllipse', line: 'layerLine', group: 'layerGroup' }[shown.type] || 'layerImage');
}

export class LayersPanel {
  constructor(editor) {
    this.editor = editor;
    this.spacer = el('div', { class: 'layer-spacer' });
    // A tree grid, not a list box: each row holds its own eye, lock and rename buttons, and an
    // option may hold nothing a user can press.
    this.list = el('div', { id: 'layer-list', class: 'layer-list', role: 'treegrid', 'aria-multiselectable': 'true',
      'aria-label': t('layersTitle') }, this.spacer);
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
      const what = event.target.closest('[data-layer-do]');
      if (what) { this.act(id, what.dataset.layerDo); return; }
      if (event.shiftKey || event.ctrlKey || event.metaKey) editor.toggleSelected(id); else editor.setSelection([id]);
    });
    this.list.addEventListener('dblclick', (event) => {
      const row = event.target.closest('[data-layer-id]');
      if (row && !event.target.closest('[data-layer-do]')) this.act(row.dataset.layerId, 'rename');
    });
    this.list.addEventListener('keydown', (event) => this.key(event));
    // The rows are drawn anew on every change: the focused one is found again by id.
    this.list.addEventListener('focusin', (event) => {
      const row = event.target.closest('[data-layer-id]');
      this.focused = row ? { id: row.dataset.layerId, part: event.target.dataset.layerDo || 'row' } : null;
    });
    this.list.addEventListener('focusout', (event) => {
      if (!this.list.contains(event.relatedTarget) && !this.redrawing) this.focused = null;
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
    this.renaming = false;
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

  element(id) { return (this.elements || []).find((element) => element.id === id); }

  // An eye, a lock or a rename on a row: one change each, undone as one.
  async act(id, what) {
    const element = this.element(id);
    if (!element) return;
    if (what === 'hidden' || what === 'locked') { this.editor.commit([toggleOp(element, what)]); return; }
    if (what !== 'rename' || this.renaming) return;
    this.renaming = true;
    try {
      const typed = await askText({ title: t('layerRenameTitle'), label: t('layerNameLabel'),
        value: full(element).name || layerLabel(element), confirmLabel: t('layerRename'), maxLength: MAX_LAYER_NAME_BYTES,
        allowEmpty: true });  // an emptied field takes the name away
      // The element may have changed or gone while the dialog was open.
      const now = this.element(id);
      const op = now && renameOp(now, typed, layerLabel({ ...now, name: '' }));
      if (op) this.editor.commit([op]);
    } finally {
      this.renaming = false;
    }
  }

  // Keys on a focused row: Enter selects, F2 renames, Alt+Up/Down moves it one place, Up and
  // Down go to the next row. Taken keys go no further (the canvas would nudge on arrows).
  key(event) {
    const row = event.target.closest('[data-layer-id]');
    if (!row || event.target !== row) return;
    const id = row.dataset.layerId;
    const index = Number(row.dataset.index);
    const up = event.key === 'ArrowUp', down = event.key === 'ArrowDown';
    if (event.key === 'Enter' || event.key === ' ') this.editor.setSelection([id]);
    else if (event.key === 'F2') this.act(id, 'rename');
    else if ((up || down) && event.altKey) {
      const op = moveOp(this.elements, id, index + (up ? 1 : -1));
      if (op) this.editor.commit([op]);
    } else if ((up || down) && !event.ctrlKey && !event.metaKey) {
      const rows = layerRows(this.elements);
      const at = rows.findIndex((r) => r.index === index);
      const below = rows[at + (up ? -1 : 1)];
      const next = below && this.elements[below.index];
      if (next) { this.focused = { id: next.id, part: 'row' }; this.reveal(next.id); this.draw(); }
    } else return;
    event.preventDefault();
    event.stopPropagation();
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
    const order = layerRows(elements);
    const looks = effectiveLooks(elements);
    this.spacer.style.height = `${total * ROW}px`;
    const visible = Math.ceil(this.height / ROW) + 1;
    const first = Math.max(0, Math.min(total - visible, Math.floor(this.scrollTop / ROW)));
    const rows = [];
    for (let row = Math.max(0, first); row < Math.min(total, first + visible); row++) {
      const { index, depth } = order[row];
      const element = elements[index];
      const selected = this.editor.selection.has(element.id);
      const shown = full(element);
      const look = looks.get(element.id);
      // Hidden or locked by a group around it, not by its own eye or lock.
      const inherited = (look.hidden && !shown.hidden) || (look.locked && !shown.locked);
      const cell = (...children) => el('span', { class: 'layer-cell', role: 'gridcell' }, ...children);
      const toggle = (key, on, offKey, onKey) => cell(el('button', {
        type: 'button', class: `layer-toggle ${key}`, 'data-layer-do': key, 'aria-pressed': String(on),
        title: t(on ? onKey : offKey), 'aria-label': t(on ? onKey : offKey),
      }));
      rows.push(el('div', {
        class: `layer-row${selected ? ' selected' : ''}${look.hidden ? ' is-hidden' : ''}${look.locked ? ' is-locked' : ''}`,
        role: 'row', 'aria-selected': String(selected), tabindex: '0', 'aria-level': String(depth + 1),
        ...(inherited ? { title: t('layerInGroup') } : {}),
        draggable: 'true', 'data-layer-id': element.id, 'data-index': String(index), 'data-depth': String(depth),
        style: `top:${row * ROW}px${depth ? `;padding-left:calc(0.5rem + ${Math.min(depth, INDENT_LEVELS) * 0.9}rem)` : ''}`,
      }, el('span', { class: 'layer-cell label', role: 'gridcell' },
        el('span', { class: `kind ${element.type}`, 'aria-hidden': 'true' }), el('span', { class: 'name', text: layerLabel(element) })),
      toggle('hidden', shown.hidden, 'layerHide', 'layerShow'),
      toggle('locked', shown.locked, 'layerLock', 'layerUnlock'),
      cell(el('button', { type: 'button', class: 'layer-toggle rename', 'data-layer-do': 'rename', title: t('layerRename'), 'aria-label': t('layerRename') }))));
    }
    this.redrawing = true;
    this.spacer.replaceChildren(...rows);
    this.redrawing = false;
    if (this.focused) {
      const row = this.spacer.querySelector(`[data-layer-id="${CSS.escape(this.focused.id)}"]`);
      const target = row && (this.focused.part === 'row' ? row : row.querySelector(`[data-layer-do="${this.focused.part}"]`));
      if (target) target.focus({ preventScroll: true });
    }
  }

  // Scrolls the top selected layer into view (after a click on the canvas).
  reveal(id) {
    const index = (this.elements || []).findIndex((element) => element.id === id);
    if (index < 0) return;
    const top = layerRows(this.elements).findIndex((row) => row.index === index) * ROW;
    if (top < this.scrollTop || top > this.scrollTop + this.height - ROW) this.list.scrollTop = top - ROW;
  }
}
