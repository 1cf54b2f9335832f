// The design editor: holds the design as the engine last told it, the changes on their way
// to it, the selection and the history, and ties the canvas and the panels to them.
//
// What the user sees is `view`: the engine's state (`server`, moved on by live events) with
// the changes not yet in it replayed on top (`base`), and the drag in progress (`draft`).

import { api, designPath, el, download, showStatus } from '../dom.js';
import { askExport, exportFileName, exportQuery, showInFolderButton } from './export_dialog.js';
import { t } from '../texts.js';
import {
  applyOps, rebase, applyChange, docFromDesign, keepSame, withAnswer, newElementId, full, withoutVersion, cleanText, MAX_ELEMENTS,
} from './model.js';
import { History } from './history.js';
import { moveOp } from './layer_ops.js';
import { Saver } from './sync.js';
import { follow } from './live.js';
import { SelectionReporter } from './selection_report.js';
import { Canvas } from './canvas.js';
import { fittedTextBox, fittedSet } from './renderer.js';
import { fittedImageSize, copyAsset, mediaErrorText, shownName } from './image_drop.js';
import { alignMoves, distributeMoves } from './align.js';
import {
  withGroupOps, groupOps, ungroupOps, pickTarget, outermostOf, withDescendants, copiesWithNewIds, effectiveLooks, ancestors,
  isGroup, parentOf,
} from './groups.js';
import { resizedTextSet } from './text_fit.js';
import { measureText } from './renderer.js';
import { containsPoint } from './geometry.js';
import { guidesOf, droppedGuides, sameGuides, guidesOp, MAX_GUIDES } from './guides.js';
import { Toolbar } from './panels/toolbar.js';
import { LayersPanel } from './panels/layers.js';
import { PropertiesPanel } from './panels/properties.js';
import { AssetsPanel } from './panels/assets.js';
import { PhotosPanel } from './panels/photos.js';
import { joinLink, copyText } from './share.js';

const PASTE_STEP = 20;
// A pan or zoom is remembered once the view has been still this long.
const VIEW_SAVE_DELAY_MS = 400;
const CLIP_KIND = 'vorel-elements';
let clipboard = null;  // {elements}, kept for the life of the page

const DEFAULT_SIZE = { rect: [240, 160], ellipse: [200, 200], line: [240, 0] };

function randomClientId() {
  const bytes = new Uint8Array(8);
  crypto.getRandomValues(bytes);
  return 'view-' + [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');
}

export class Editor {
  constructor(id, { live = false, memory = null } = {}) {
    this.id = id;
    this.memory = memory;      // where the zoom and scroll of each design are kept
    this.onMissing = null;     // (opening) => {}: the design is not (or no longer) there
    this.client = randomClientId();
    this.server = null;
    this.base = null;
    this.view = null;
    this.draft = null;
    this.selection = new Set();
    this.groupScope = null;    // the group double-clicked into, whose members presses pick
    this.tool = null;
    this.interacting = false;
    this.textEditing = false;
    this.liveState = 'connecting';
    this.readOnly = false;
    this.pasteCount = 0;
    this.history = new History();
    this.saver = new Saver({
      // A save still on its way when the page goes (the user leaves it) is finished anyway.
      send: (ops) => api('POST', designPath(id, '/changes'), { client: this.client, ops }, { keepalive: true }),
      onSaved: (actions, answer) => this.saved(actions, answer),
      onRefused: (action, error) => this.refused(action, error),
      onStatus: () => this.toolbar && this.toolbar.showSaving(this.saver.status),
    });
    // The engine ties this view's selection to its live stream (the client id names both).
    this.selectionReport = new SelectionReporter({
      send: (ids) => api('POST', designPath(id, '/selection'), { client: this.client, elementIds: ids }),
    });

    this.canvas = new Canvas(this);
    this.toolbar = new Toolbar(this);
    this.layers = new LayersPanel(this);
    this.properties = new PropertiesPanel(this);
    this.assets = new AssetsPanel(this);
    this.photos = new PhotosPanel(this);
    this.heading = el('h1', { id: 'design-name', class: 'design-title', text: t('loading') });
    this.message = el('div', { id: 'editor-message', class: 'status', role: 'status' });
    const liveNote = live ? el('span', { class: 'live-badge', text: t('liveTitle') }) : null;
    const share = el('button', { type: 'button', class: 'quiet', id: 'share-design', text: t('share'),
      title: t('shareHelp'), onclick: () => this.share() });
    this.section = el('div', { class: 'editor', id: 'editor', 'data-design-id': id },
      el('div', { class: 'editor-head' }, this.heading, liveNote, share, this.message),
      this.toolbar.root,
      el('div', { class: 'editor-body' },
        el('aside', { class: 'side left', 'aria-label': t('sideLayers') }, this.layers.root, this.assets.root),
        this.canvas.root,
        el('aside', { class: 'side right', 'aria-label': t('sideProperties') }, this.properties.root, this.photos.root)));
    this.unload = (event) => { if (this.busy) { event.preventDefault(); event.returnValue = ''; } };
    window.addEventListener('beforeunload', this.unload);
    this.leaving = () => { this.saveView(); this.saver.sendNow(); };
    window.addEventListener('pagehide', this.leaving);
  }

  async open() {
    try {
      const design = await api('GET', designPath(this.id));
      this.server = docFromDesign(design);
    } catch (error) {
      if (error.status === 404 && this.onMissing) this.onMissing(true);
      if (this.disposed) return;
      this.heading.textContent = t('designLoadFailed', { error: error.message });
      this.heading.classList.add('error');
      this.section.classList.add('failed');
      this.section.replaceChildren(el('div', { class: 'editor-head' }, this.heading),
        el('p', { class: 'editor-head' }, el('a', { href: '/org/local/library', text: t('openLibrary') })));
      return;
    }
    if (this.disposed) return;
    this.refresh();
    const kept = this.memory && this.memory.viewOf(this.id);
    if (kept) this.canvas.setView(kept); else this.canvas.fit();
    this.live = follow(designPath(this.id, `/events?client=${encodeURIComponent(this.client)}`), {
      onSnapshot: (design) => {
        this.heard(keepSame(this.server, docFromDesign(design)));
        this.selectionReport.resend();
      },
      onChange: (change) => {
        const { doc, stale } = applyChange(this.server, change);
        this.heard(doc);
        if (stale) this.live.restart();  // its first event is a fresh snapshot
      },
      onDeleted: () => this.deleted(),
      onState: (state) => { this.liveState = state; this.toolbar.showLive(state); },
    });
  }

  dispose() {
    this.disposed = true;
    this.saveView();
    if (this.live) this.live.close();
    this.selectionReport.stop();
    this.saver.stop();
    window.removeEventListener('beforeunload', this.unload);
    window.removeEventListener('pagehide', this.leaving);
  }

  // ---- the engine's side ----

  heard(doc) {
    this.server = doc;
    this.saver.reached(doc.version);
    this.refresh();
  }

  saved(actions, answer) {
    // Without the live stream no event will bring this batch: take the answer instead.
    if (this.liveState !== 'live') this.server = withAnswer(this.server, actions.flatMap((a) => a.ops), answer);
    this.saver.reached(this.server.version);
    this.refresh();
  }

  refused(action, error) {
    if (action.tag) this.history.forget(action.tag);
    this.say(t('changeRefused', { error: error.message }), true);
    this.refresh();
  }

  deleted() {
    this.readOnly = true;
    this.saver.stop();
    this.selectionReport.stop();
    this.say(t('designDeleted'), true);
    if (this.onMissing) this.onMissing(false);
    this.toolbar.showLive('deleted');
  }

  // ---- what is shown ----

  refresh() {
    if (!this.server) return;
    this.base = rebase(this.server, this.saver.pending());
    this.view = this.draft ? applyOps(this.base, this.draft).doc : this.base;
    // What another window removed (or an undo took back) is no longer selected.
    const ids = this.idMap();
    if ([...this.selection].some((id) => !ids.has(id))) this.selection = new Set([...this.selection].filter((id) => ids.has(id)));
    this.requestRender();
  }

  requestRender() {
    if (this.renderQueued) return;
    this.renderQueued = true;
    // Animation frames wait while the window is hidden; the timer does not.
    const run = () => {
      if (!this.renderQueued) return;
      this.renderQueued = false;
      cancelAnimationFrame(frame);
      clearTimeout(timer);
      this.render();
    };
    const frame = requestAnimationFrame(run);
    const timer = setTimeout(run, 100);
  }

  render() {
    const started = performance.now();
    const doc = this.view;
    if (this.heading.textContent !== doc.name) this.heading.textContent = doc.name;
    this.canvas.render(doc);
    this.layers.update(doc);
    this.properties.update(doc);
    this.toolbar.update();
    this.selectionReport.changed(this.selection);
    this.lastRenderMs = performance.now() - started;
  }

  idMap() {
    if (this.idMapOf !== this.view.elements) {
      this.idMapOf = this.view.elements;
      this.idMapCache = new Map(this.view.elements.map((element) => [element.id, element]));
    }
    return this.idMapCache;
  }

  viewChanged() {
    if (this.toolbar) this.toolbar.showZoom(this.canvas.zoom);
    if (!this.memory || !this.view) return;
    clearTimeout(this.viewTimer);
    this.viewTimer = setTimeout(() => this.saveView(), VIEW_SAVE_DELAY_MS);
  }

  // A view fitted to the window is the default: only a zoom or pan of the user's is kept.
  saveView() {
    clearTimeout(this.viewTimer);
    if (!this.memory || !this.view) return;
    const { zoom, panX, panY, fitted } = this.canvas;
    this.memory.rememberView(this.id, fitted ? null : { zoom, panX, panY });
  }

  // Copies the design's join link, which another Vorel window opens to follow it live.
  async share() {
    const link = joinLink(this.id);
    if (!link) return this.say(t('shareNoLink'), true);
    if (await copyText(link)) this.say(t('shareCopied', { link }));
    else this.say(t('shareCopyFailed', { link }), true);
  }

  say(text, isError = false) { showStatus(this.message, text, isError); }

  get busy() { return this.saver.unsaved || this.interacting || this.textEditing; }

  setInteracting(on) { this.interacting = on; }

  // ---- selection ----

  selectedElements() {
    if (!this.view || !this.selection.size) return [];
    return this.view.elements.filter((element) => this.selection.has(element.id));
  }

  setSelection(ids) {
    this.selection = new Set(ids);
    // Members of one group selected (double-clicked into, or chosen in the layers panel):
    // presses pick among that group's members until the selection leaves it.
    const parents = new Set(this.view ? [...this.selection].map((id) => parentOf(this.idMap().get(id))) : []);
    const [shared] = parents;
    this.groupScope = parents.size === 1 && shared && isGroup(this.idMap().get(shared)) ? shared : null;
    if (this.selection.size === 1) this.layers.reveal([...this.selection][0]);
    this.requestRender();
  }

  toggleSelected(id) {
    const next = new Set(this.selection);
    if (next.has(id)) next.delete(id); else next.add(id);
    this.setSelection(next);
  }

  // Everything outside groups: a group brings its members along.
  selectAll() {
    this.setSelection(this.view.elements.filter((element) => !ancestors(this.view.elements, element.id).length).map((element) => element.id));
  }

  // What a press at the point picks: the top drawn element there that the canvas may pick
  // (neither it nor a group around it hidden or locked), or the group it belongs to
  // (groups.js pickTarget). `leaf` takes the drawn element itself.
  elementAt(point, tolerance, { leaf = false } = {}) {
    const elements = this.view.elements;
    const looks = effectiveLooks(elements);
    for (let i = elements.length - 1; i >= 0; i--) {
      if (isGroup(elements[i])) continue;  // a group draws nothing: its members are hit
      const look = looks.get(elements[i].id);
      if (look.hidden || look.locked) continue;
      const shown = full(elements[i]);
      const reach = tolerance + (shown.type === 'line' ? shown.strokeWidth / 2 : 0);
      if (!containsPoint(shown, point, reach)) continue;
      if (leaf) return elements[i];
      const target = this.idMap().get(pickTarget(elements, elements[i].id, this.groupScope).id);
      const targetLook = looks.get(target.id);
      return targetLook.hidden || targetLook.locked ? null : target;
    }
    return null;
  }

  // The selected elements a drag, a nudge or a line-up moves: a group once (its members
  // follow it), none hidden or locked, by itself or by a group around it.
  movableSelection() {
    const elements = this.view ? this.view.elements : [];
    const looks = effectiveLooks(elements);
    const ids = new Set(outermostOf(elements, [...this.selection]));
    return elements.filter((element) => ids.has(element.id) && !looks.get(element.id).hidden && !looks.get(element.id).locked);
  }

  // Double-click on a selected group: the member under the pointer is selected, and
  // presses pick among that group's members until the selection leaves it.
  enterGroupAt(point, tolerance) {
    const [only] = this.selectedElements();
    if (this.selection.size !== 1 || !isGroup(only)) return false;
    const leaf = this.elementAt(point, tolerance, { leaf: true });
    if (!leaf) return false;
    const { id } = pickTarget(this.view.elements, leaf.id, only.id);
    if (id === only.id) return false;
    this.setSelection([id]);
    return true;
  }

  // ---- changes ----

  // Applies ops to what the user sees, sends them and keeps them for undo. Ops on elements
  // that are gone are left out.
  commit(ops, { record = true, groups = true } = {}) {
    if (this.readOnly || !this.base) return null;
    if (groups) ops = this.withGroups(ops);
    const result = applyOps(this.base, ops);
    if (!result.applied.length) return null;
    const count = result.doc.elements.length;
    if (count > MAX_ELEMENTS && count > this.base.elements.length) {
      this.say(t('tooManyElements', { count: MAX_ELEMENTS }), true);
      return null;
    }
    const entry = record ? this.history.record(result.applied, result.inverse) : null;
    this.saver.push(result.applied, entry);
    this.refresh();
    return result;
  }

  // What groups make of ops (groups.js): members carried with their group, boxes refitted.
  withGroups(ops) {
    return withGroupOps(this.base, ops, { textSet: (shown, box) => resizedTextSet(shown, box, measureText) });
  }

  preview(ops) {
    if (this.readOnly || !this.base) return;
    this.draft = this.withGroups(ops);
    this.view = applyOps(this.base, this.draft).doc;
    this.requestRender();
  }

  endPreview(ops) {
    this.draft = null;
    if (ops) this.commit(ops); else this.refresh();
  }

  undo() { this.step('undo'); }
  redo() { this.step('redo'); }

  step(which) {
    if (this.readOnly) return;
    // Undo ops are whole already: groups add nothing to them.
    const apply = (ops) => this.commit(ops, { record: false, groups: false });
    if (!this.history[which](apply)) this.say(t(which === 'undo' ? 'nothingToUndo' : 'nothingToRedo'));
  }

  // A text whose font, spacing or words change is fitted to its text in the same op, so
  // its handles, hit area and snapping follow what is drawn.
  updateSelected(set) {
    const ops = this.selectedElements().map((element) => {
      const own = filterSet(element, set);
      return { op: 'update', id: element.id, set: Object.keys(own).length ? fittedSet(element, own) : own };
    });
    this.commit(ops.filter((op) => Object.keys(op.set).length));
  }

  // Lines the selection up on an edge (of its bounds; of the page for one element), or
  // spreads three or more evenly: one batch, one step of undo.
  align(edge) {
    const moves = alignMoves(this.movableSelection().map(full), edge, this.view);
    this.commit(moves.map(({ id, ...set }) => ({ op: 'update', id, set })));
  }

  distribute(axis) {
    const moves = distributeMoves(this.movableSelection().map(full), axis);
    this.commit(moves.map(({ id, ...set }) => ({ op: 'update', id, set })));
  }

  updateDesign(set) { this.commit([{ op: 'design', set }]); }

  // A guide dragged out of a ruler, moved, or dropped back on it (gestures.js): one design
  // op, one step of undo; a drop that changes nothing is neither.
  dropGuide(drag) {
    const guides = guidesOf(this.view);
    const next = droppedGuides(guides, drag);
    if (!next) return this.say(t('guidesFull', { count: MAX_GUIDES }), true);
    if (!sameGuides(next, guides)) this.commit([guidesOp(next)]);
  }

  deleteSelected() {
    // From the top down: each remove leaves the positions below it as they were, so undo
    // puts every element back where it was.
    const ops = this.selectedElements().reverse().map((element) => ({ op: 'remove', id: element.id }));
    if (this.commit(ops)) this.setSelection([]);
  }

  // Raise (+1) or lower (-1) each selected element one step past its neighbour, or move
  // them all to the 'front' or the 'back', keeping their order among themselves.
  reorder(direction) {
    const count = this.view.elements.length;
    const chosen = [];
    // A group moves with its members, so they keep drawing where it is.
    const moving = new Set(withDescendants(this.view.elements, [...this.selection]).map((element) => element.id));
    this.view.elements.forEach((element, index) => { if (moving.has(element.id)) chosen.push({ id: element.id, index }); });
    if (!chosen.length) return;
    const ops = [];
    if (direction === 'front') chosen.forEach(({ id }) => ops.push({ op: 'move', id, index: count - 1 }));
    else if (direction === 'back') chosen.reverse().forEach(({ id }) => ops.push({ op: 'move', id, index: 0 }));
    else {
      // Nearest the end first: a step only swaps two neighbours, so the positions of the
      // ones still to go are as they were. One that cannot go further blocks the next.
      let limit = direction > 0 ? count - 1 : 0;
      for (const { id, index } of direction > 0 ? chosen.reverse() : chosen) {
        const to = index + direction;
        if (direction > 0 ? to > limit : to < limit) { limit = index - direction; continue; }
        ops.push({ op: 'move', id, index: to });
      }
    }
    this.commit(ops);
  }

  moveTo(id, index) {
    const op = moveOp(this.view.elements, id, index);
    if (op) this.commit([op]);
  }

  nudge(dx, dy) {
    this.commit(this.movableSelection().map((e) => ({ op: 'update', id: e.id, set: { x: round(full(e).x + dx), y: round(full(e).y + dy) } })));
  }

  // ---- adding ----

  setTool(tool) {
    this.tool = tool === 'select' ? null : tool;
    this.canvas.root.classList.toggle('drawing', Boolean(this.tool));
    this.toolbar.update();
  }

  newElement(type, box) {
    const element = { ...full({ type }), id: newElementId(), type, x: round(box.x), y: round(box.y),
      width: round(box.width), height: round(box.height), rotation: round(box.rotation || 0) };
    if (type === 'text') element.text = box.text ?? t('newText');
    return element;
  }

  previewPlace(tool, box) {
    if (tool === 'text') return;
    this.preview([{ op: 'add', element: { ...this.newElement(tool, box), id: 'e-drawing' } }]);
  }

  // Adds an element of the tool's kind: the drawn box, or the usual size centred at `at`.
  place(tool, box, at) {
    this.draft = null;
    this.setTool('select');
    let element;
    if (tool === 'text') {
      element = this.newElement('text', { x: at.x, y: at.y, width: 1, height: 1 });
      Object.assign(element, fittedTextBox(element, element.text));
    } else {
      if (!box || (box.width < 2 && box.height < 2)) {
        const [w, h] = DEFAULT_SIZE[tool];
        box = { x: at.x - w / 2, y: at.y - h / 2, width: w, height: h, rotation: 0 };
      }
      element = this.newElement(tool, box);
    }
    if (this.commit([{ op: 'add', element }])) {
      this.setSelection([element.id]);
      if (tool === 'text') this.startTextEdit(element.id, true);
    } else {
      this.refresh();
    }
  }

  // An image of `size` ({width, height}, as the media store measured it) fitted into half
  // the design (never enlarged), centred at `at` or in the design.
  placeImage(src, size, at, extra = {}) {
    return this.placeImages([{ src, size, at, extra }]);
  }

  // Several images in one change (one undo), selected together; false when the design did
  // not take them.
  placeImages(images) {
    if (!this.view) return false;
    const doc = this.view;
    const elements = images.map(({ src, size, at, extra = {} }) => {
      const { width, height } = fittedImageSize(size && size.width, size && size.height, doc);
      const centre = at || { x: doc.width / 2, y: doc.height / 2 };
      return { ...this.newElement('image', { x: centre.x - width / 2, y: centre.y - height / 2, width, height }), src, ...extra };
    });
    if (!this.commit(elements.map((element) => ({ op: 'add', element })))) return false;
    this.setSelection(elements.map((element) => element.id));
    return true;
  }

  // A picture of the assets folder, copied into the media store first: the design keeps it
  // when the folder moves. The assets panel's status line tells how it goes.
  async placeAsset(path, at = null) {
    const name = String(path).split('/').pop();
    const status = this.assets.status;
    showStatus(status, t('mediaAdding', { name: shownName(name) }));
    try {
      const answer = await copyAsset(path);
      if (this.disposed) return;
      if (this.placeImage(answer.src, answer, at)) showStatus(status, t('mediaPlacedOne', { name: shownName(name) }));
      else showStatus(status, '');
    } catch (error) {
      if (!this.disposed) showStatus(status, mediaErrorText(error, name), true);
    }
  }

  // The crop mode of an image (panels/properties.js): on the canvas until applied or left.
  startCrop(id) { this.properties.startCrop(id); }

  // ---- text in place ----

  startTextEdit(id, selectAll = false) {
    const element = this.idMap().get(id);
    if (!element || element.type !== 'text' || this.readOnly) return;
    this.setSelection([id]);
    this.textEditing = true;
    this.canvas.text.open(element, selectAll);
  }

  finishTextEdit() {
    const edited = this.canvas.text.close();
    this.textEditing = false;
    if (!edited) return;
    const element = this.idMap().get(edited.id);
    if (!element) return;
    const { text, cut } = cleanText(edited.text);
    if (cut) this.say(t('textCut'), true);
    if (text === '') {
      this.commit([{ op: 'remove', id: element.id }]);
      return;
    }
    if (text !== full(element).text) this.commit([{ op: 'update', id: element.id, set: { text, ...fittedTextBox(element, text) } }]);
    this.requestRender();
  }

  cancelTextEdit() {
    this.canvas.text.close();
    this.textEditing = false;
  }

  // ---- clipboard ----

  copy() {
    const elements = withDescendants(this.view ? this.view.elements : [], [...this.selection]).map(withoutVersion);
    if (!elements.length) return false;
    clipboard = { elements };
    this.pasteCount = 0;
    const text = JSON.stringify({ kind: CLIP_KIND, elements });
    if (navigator.clipboard && navigator.clipboard.writeText) navigator.clipboard.writeText(text).catch(() => {});
    return true;
  }

  cut() {
    if (!this.copy()) return false;
    this.deleteSelected();
    return true;
  }

  // Elements copied in another Vorel window come through the system clipboard as our JSON;
  // other text there becomes a text element; without access to it, this page's copy is used.
  async paste() {
    let elements = null, text = null;
    if (navigator.clipboard && navigator.clipboard.readText) {
      try {
        text = await Promise.race([navigator.clipboard.readText(), new Promise((_, no) => setTimeout(() => no(new Error('slow')), 1000))]);
        const parsed = JSON.parse(text);
        if (parsed && parsed.kind === CLIP_KIND && Array.isArray(parsed.elements)) { elements = parsed.elements; text = null; }
      } catch (_) { /* not ours, or not readable */ }
    }
    if (!elements && clipboard && (!text || text === JSON.stringify({ kind: CLIP_KIND, elements: clipboard.elements }))) {
      elements = clipboard.elements;
      text = null;
    }
    if (elements) return this.addCopies(elements, PASTE_STEP * ++this.pasteCount);
    if (text && text.trim()) {
      const centre = this.canvas.visibleCentre();
      const clean = cleanText(text).text;
      const element = this.newElement('text', { x: centre.x, y: centre.y, width: 1, height: 1, text: clean });
      Object.assign(element, fittedTextBox(element, clean));
      if (this.commit([{ op: 'add', element }])) this.setSelection([element.id]);
    }
  }

  duplicate() {
    const elements = withDescendants(this.view.elements, [...this.selection]).map(withoutVersion);
    if (elements.length) this.addCopies(elements, PASTE_STEP);
  }

  // Copies with new ids; a copied group's members point at the copy of their group.
  addCopies(elements, offset) {
    const valid = elements.filter((e) => e && typeof e === 'object' && typeof e.type === 'string' && typeof e.id === 'string');
    const groups = new Set(this.view.elements.filter(isGroup).map((element) => element.id));
    const copies = copiesWithNewIds(valid, newElementId, groups).map((copy) => ({
      ...copy, x: round((Number(copy.x) || 0) + offset), y: round((Number(copy.y) || 0) + offset),
    }));
    if (!this.commit(copies.map((element) => ({ op: 'add', element })))) return;
    const ids = new Set(copies.map((copy) => copy.id));
    this.setSelection(copies.filter((copy) => !ids.has(parentOf(copy))).map((copy) => copy.id));
  }

  // ---- groups ----

  // Two or more selected elements, none locked, become one group, which is then selected:
  // one batch, one step of undo.
  group() {
    const looks = effectiveLooks(this.view.elements);
    const ids = outermostOf(this.view.elements, [...this.selection]);
    if (ids.length < 2 || ids.some((id) => looks.get(id).locked)) return false;
    const id = newElementId();
    const ops = groupOps(this.view.elements, ids, { id });
    if (!ops || !this.commit(ops)) return false;
    this.setSelection([id]);
    return true;
  }

  // The selected groups give their members back to the group around them (or none) and go;
  // the members are then selected.
  ungroup() {
    const taken = ungroupOps(this.view.elements, [...this.selection]);
    if (!taken || !this.commit(taken.ops)) return false;
    this.setSelection(taken.members);
    return true;
  }

  // ---- export ----

  // Asks how (export_dialog.js), then exports.
  async exportWithDialog() {
    const choice = await askExport(this.view.name);
    if (choice) await this.exportAs(choice);
  }

  // `choice`: a format ('png', 'svg', ...) or {format, scale, transparent, quality}. The file
  // is fetched first so that a refusal is said in the engine's words, then saved under the
  // design's name; either way the message names the file.
  async exportAs(choice) {
    const options = typeof choice === 'string' ? { format: choice } : choice;
    const name = exportFileName(this.view.name, options.format);
    this.say(t('exporting', { file: name }));
    // The engine draws what it has: wait (a little) for what is still on its way.
    for (let waited = 0; this.saver.unsaved && waited < 5000; waited += 100) await new Promise((r) => setTimeout(r, 100));
    let blob;
    try {
      const answer = await fetch(designPath(this.id, `/export?${exportQuery(options)}`), { cache: 'no-store' });
      if (!answer.ok) {
        let error = `${answer.status}`;
        try { error = (await answer.json()).error || error; } catch (_) { /* no JSON: the status says it */ }
        throw new Error(error);
      }
      blob = await answer.blob();
    } catch (error) {
      this.say(t('exportFailed', { file: name, error: error && error.message ? error.message : t('engineGone') }), true);
      return;
    }
    const address = URL.createObjectURL(blob);
    download(address, name);
    // The browser has taken the file by the time the click is over; the address goes later,
    // since some browsers read it after the click returns.
    setTimeout(() => URL.revokeObjectURL(address), 60000);
    this.say(t('exported', { file: name }));
    const show = showInFolderButton();
    if (show) this.message.append(' ', show);
  }
}

const round = (value) => Math.round(value * 100) / 100;

const TEXT_ONLY = new Set(['font', 'lineHeight', 'letterSpacing']);

// Only what an element of this type takes: font and spacing for text, radius for rects,
// fill not on lines.
function filterSet(element, set) {
  const out = {};
  for (const [key, value] of Object.entries(set)) {
    if (TEXT_ONLY.has(key) && element.type !== 'text') continue;
    if (key === 'radius' && element.type !== 'rect') continue;
    if (key === 'fill' && element.type === 'line') continue;
    // A group draws nothing of its own: only its box, look and name are its.
    if (element.type === 'group' && ['fill', 'stroke', 'strokeWidth', 'radius', 'src', 'fit', 'crop', 'text'].includes(key)) continue;
    out[key] = value;
  }
  return out;
}

