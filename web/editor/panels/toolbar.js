// The toolbar: the drawing tools, undo and redo, zoom, export, and whether changes are saved
// and the live stream is on. Built once; update() brings the pressed tool and the undo and
// redo buttons up to date.

import { el } from '../../dom.js';
import { t } from '../../texts.js';
import { isRefusal } from '../sync.js';
import { perform } from '../actions.js';
import { button } from './controls.js';

// Every write to the page makes the browser lay it out again, which is costly beside a
// canvas of thousands of elements: unchanged values are not written.
function setIfChanged(node, key, value) {
  if (node.getAttribute(key) !== value) node.setAttribute(key, value);
}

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
        button('export-more', 'exportMore', () => editor.exportWithDialog())),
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
