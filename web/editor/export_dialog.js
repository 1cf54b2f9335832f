// Exporting a design: the choices (format, size, background, quality), the engine's address
// that makes the file, and the small dialog that asks for them. The engine refuses options
// that do not go together, so only those of the chosen format are sent.

import { el } from '../dom.js';
import { t } from '../texts.js';
import { show } from '../dialogs.js';

export const FORMATS = ['png', 'jpeg', 'svg', 'pdf'];
export const SCALES = [1, 2, 3];
export const DEFAULT_QUALITY = 85;
const EXTENSIONS = { png: 'png', jpeg: 'jpg', svg: 'svg', pdf: 'pdf' };

// The query of GET /api/designs/<id>/export for `choice` ({format, scale, transparent, quality}).
export function exportQuery(choice) {
  const format = FORMATS.includes(choice.format) ? choice.format : 'png';
  const query = new URLSearchParams({ format });
  const picture = format === 'png' || format === 'jpeg';
  if (picture && SCALES.includes(Number(choice.scale)) && Number(choice.scale) !== 1) query.set('scale', String(choice.scale));
  if (format === 'png' && choice.transparent) query.set('transparent', '1');
  if (format === 'jpeg') {
    const quality = Math.round(Number(choice.quality));
    query.set('quality', String(Number.isFinite(quality) ? Math.min(100, Math.max(1, quality)) : DEFAULT_QUALITY));
  }
  return query.toString();
}

// The file's name: the design's, without what file systems refuse, and the format's extension.
export function exportFileName(designName, format) {
  const base = String(designName || '').replace(/[\\/:*?"<>|\u0000-\u001f]+/g, '_').trim() || 'design';
  return `${base}.${EXTENSIONS[format] || 'png'}`;
}

// The message that asks the Vorel window to open the folder its downloads go to.
export const SHOW_DOWNLOADS = JSON.stringify({ t: 'show-downloads' });

// A "Show in folder" button for a message about an exported file; none outside the Vorel
// window, which alone can open the folder (a browser chooses its own).
export function showInFolderButton(ipc = globalThis.window && window.ipc) {
  if (!ipc || typeof ipc.postMessage !== 'function') return null;
  return el('button', { type: 'button', class: 'quiet export-shown', id: 'show-downloads', text: t('showInFolder'),
    onclick: () => ipc.postMessage(SHOW_DOWNLOADS) });
}

let last = { format: 'png', scale: 1, transparent: false, quality: DEFAULT_QUALITY };

// Asks how to export the design named `name`; resolves with the choice or null when cancelled.
// The dialog remembers the last choice for the next export.
export function askExport(name) {
  // A plain block of its own: a class that lays rows out as flex boxes would outdo `hidden`.
  const field = (labelKey, control) => el('div', { class: 'export-option' }, el('label', {}, t(labelKey), ' ', control));
  const format = el('select', { id: 'export-format', 'aria-label': t('exportFormat') },
    ...FORMATS.map((f) => el('option', { value: f, text: t(`exportFormat_${f}`), selected: f === last.format })));
  const scale = el('select', { id: 'export-scale', 'aria-label': t('exportScale') },
    ...SCALES.map((s) => el('option', { value: String(s), text: `${s}×`, selected: s === last.scale })));
  const transparent = el('input', { id: 'export-transparent', type: 'checkbox', checked: last.transparent });
  const quality = el('input', { id: 'export-quality', type: 'number', min: '1', max: '100', step: '1', value: String(last.quality) });
  const rows = { scale: field('exportScale', scale), transparent: field('exportTransparent', transparent), quality: field('exportQuality', quality) };
  const showRows = () => {
    rows.scale.hidden = !['png', 'jpeg'].includes(format.value);
    rows.transparent.hidden = format.value !== 'png';
    rows.quality.hidden = format.value !== 'jpeg';
  };
  format.addEventListener('change', showRows);
  showRows();
  const chosen = () => ({ format: format.value, scale: Number(scale.value), transparent: transparent.checked,
    quality: Math.min(100, Math.max(1, Math.round(Number(quality.value)) || DEFAULT_QUALITY)) });
  const body = el('div', {}, field('exportFormat', format), rows.scale, rows.transparent, rows.quality);
  return show({ title: t('exportTitle', { name }), body, confirmLabel: t('exportConfirm'), answer: chosen,
    first: () => format, ids: { dialog: 'export-dialog', confirm: 'export-confirm', cancel: 'export-cancel' } })
    .then((value) => {
      if (value) last = value;
      return value;
    });
}
