// The assets folder: the folder the user chose (through the shell's folder picker) and its
// images.

import { el, api, showStatus, postToShell, assetUrl } from '../../dom.js';
import { t } from '../../texts.js';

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

// The assets folder and its images; with an editor, a click or a drag puts a copy of one on
// the design (the media store keeps it, so the design does not depend on the folder).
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
