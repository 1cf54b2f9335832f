// What the editor remembers between starts, in the page's storage: the design open last,
// for each design the zoom and scroll it was left at, and whether the rulers are shown. Storage is the user's machine: what
// comes back is checked, anything unreadable is as if nothing was kept, and a storage that
// refuses (full, switched off) only means nothing is remembered.

const LAST_KEY = 'vorel.editor.last';
const VIEWS_KEY = 'vorel.editor.views';
const RULERS_KEY = 'vorel.editor.rulers';
// Enough for every design a person works on; the ones left longest ago go first.
export const MOST_VIEWS = 200;
const ID = /^[a-z0-9-]{1,64}$/;
const MIN_ZOOM = 0.02, MAX_ZOOM = 32;
// Far beyond any screen: a pan outside this is not one the user made.
const MAX_PAN = 1e6;

const isPan = (value) => Number.isFinite(value) && Math.abs(value) <= MAX_PAN;

// A stored view as the canvas can take it, or null.
export function checkedView(value) {
  if (!value || typeof value !== 'object') return null;
  const { zoom, panX, panY } = value;
  if (!Number.isFinite(zoom) || zoom < MIN_ZOOM || zoom > MAX_ZOOM || !isPan(panX) || !isPan(panY)) return null;
  return { zoom, panX, panY };
}

export class ViewMemory {
  constructor(storage) { this.storage = storage || null; }

  read(key) {
    try { return this.storage ? this.storage.getItem(key) : null; } catch (_) { return null; }
  }

  write(key, value) {
    try {
      if (!this.storage) return;
      if (value === null) this.storage.removeItem(key); else this.storage.setItem(key, value);
    } catch (_) {
      // Full or refused: nothing is remembered, nothing else changes.
    }
  }

  lastDesign() {
    const id = this.read(LAST_KEY);
    return typeof id === 'string' && ID.test(id) ? id : null;
  }

  // Shown unless the user hid them: only 'hidden' hides them.
  rulersShown() { return this.read(RULERS_KEY) !== 'hidden'; }

  rememberRulers(shown) { this.write(RULERS_KEY, shown ? null : 'hidden'); }

  rememberDesign(id) { if (ID.test(String(id))) this.write(LAST_KEY, String(id)); }

  // A design that is gone: neither reopened nor its view kept.
  forgetDesign(id) {
    if (this.lastDesign() === id) this.write(LAST_KEY, null);
    const views = this.views();
    if (views.has(id)) {
      views.delete(id);
      this.writeViews(views);
    }
  }

  // The design's view, or null: never set, fitted to the window, or unreadable.
  viewOf(id) { return checkedView(this.views().get(id)); }

  // `view` null means "fitted to the window", the editor's default, so nothing is kept.
  rememberView(id, view) {
    if (!ID.test(String(id))) return;
    const views = this.views();
    views.delete(id);  // last written goes last: the order is how recently each was used
    const checked = view === null ? null : checkedView(view);
    if (checked) views.set(id, checked);
    while (views.size > MOST_VIEWS) views.delete(views.keys().next().value);
    this.writeViews(views);
  }

  views() {
    let parsed = null;
    try { parsed = JSON.parse(this.read(VIEWS_KEY) || 'null'); } catch (_) { parsed = null; }
    const views = new Map();
    if (!Array.isArray(parsed)) return views;
    for (const entry of parsed) {
      if (!Array.isArray(entry) || entry.length !== 2 || typeof entry[0] !== 'string' || !ID.test(entry[0])) continue;
      const view = checkedView(entry[1]);
      if (view) { views.delete(entry[0]); views.set(entry[0], view); }
    }
    return views;
  }

  writeViews(views) {
    this.write(VIEWS_KEY, views.size ? JSON.stringify([...views]) : null);
  }
}
