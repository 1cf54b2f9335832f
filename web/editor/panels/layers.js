// The layers: every element of the design, top first, to select, drag into another place in
// the order, raise, lower or delete.

import { el } from '../../dom.js';
import { t } from '../../texts.js';
import { full } from '../model.js';
import { perform } from '../actions.js';
import { button } from './controls.js';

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
