// The canvas's own context menu: right-click, the context-menu key or Shift+F10. Each item
// runs the command its key runs, through perform(), so the menu never does anything the
// keyboard would not; an item that cannot apply to the selection is shown disabled. The
// browser's menu (Back, Forward, Reload) means nothing on a design and never shows there.

import { el } from '../dom.js';
import { t } from '../texts.js';
import { perform } from './actions.js';

// What the menu holds, in order; null is a separator. `needs`: 'selection' (something
// selected), 'raise' (a selected element has an unselected one above it), 'lower' (below
// it), 'several' (two or more selected, to group), 'group' (a selected group, to take
// apart). `changes`: the item changes the design, so a design that can no longer be changed
// disables it.
const ITEMS = [
  { id: 'cut', label: 'menuCut', action: ['cut'], needs: 'selection', changes: true },
  { id: 'copy', label: 'menuCopy', action: ['copy'], needs: 'selection' },
  { id: 'paste', label: 'menuPaste', action: ['paste'], changes: true },
  { id: 'duplicate', label: 'duplicate', action: ['duplicate'], needs: 'selection', changes: true },
  { id: 'delete', label: 'delete', action: ['delete'], needs: 'selection', changes: true },
  null,
  { id: 'group', label: 'menuGroup', action: ['group'], needs: 'several', changes: true },
  { id: 'ungroup', label: 'menuUngroup', action: ['ungroup'], needs: 'group', changes: true },
  null,
  { id: 'forward', label: 'menuForward', action: ['reorder', 1], needs: 'raise', changes: true },
  { id: 'backward', label: 'menuBackward', action: ['reorder', -1], needs: 'lower', changes: true },
  { id: 'front', label: 'menuFront', action: ['reorder', 'front'], needs: 'raise', changes: true },
  { id: 'back', label: 'menuBack', action: ['reorder', 'back'], needs: 'lower', changes: true },
  null,
  ...[['left', 'alignLeftEdge'], ['centre', 'alignCentres'], ['right', 'alignRightEdge'],
    ['top', 'alignTopEdge'], ['middle', 'alignMiddles'], ['bottom', 'alignBottomEdge']]
    .map(([edge, label]) => ({ id: `align-${edge}`, label, action: ['align', edge], needs: 'selection', changes: true })),
];

// The menu for a design whose elements are `order` (ids, bottom to top) with `selected`
// (a Set of ids) chosen, `groups` (a Set) the ids of its groups: the items with their
// labels' keys, actions and whether they apply.
export function menuItems({ order, selected, groups = new Set(), readOnly = false }) {
  const chosen = order.map((id) => selected.has(id));
  const count = chosen.filter(Boolean).length;
  // Raising does something when some chosen element has an unchosen one above it.
  const firstChosen = chosen.indexOf(true), lastUnchosen = chosen.lastIndexOf(false);
  const lastChosen = chosen.lastIndexOf(true), firstUnchosen = chosen.indexOf(false);
  const can = {
    selection: count > 0,
    raise: count > 0 && lastUnchosen > firstChosen,
    lower: count > 0 && firstUnchosen !== -1 && firstUnchosen < lastChosen,
    several: count > 1,
    group: order.some((id) => groups.has(id) && selected.has(id)),
  };
  return ITEMS.map((item) => item && {
    ...item,
    enabled: !(item.changes && readOnly) && (!item.needs || can[item.needs]),
  });
}

// What the editor shows, as menuItems takes it.
function menuStateOf(editor) {
  const elements = editor.view ? editor.view.elements : [];
  return { order: elements.map((e) => e.id), selected: editor.selection, readOnly: editor.readOnly,
    groups: new Set(elements.filter((e) => e.type === 'group').map((e) => e.id)) };
}

const MARGIN = 4;  // pixels kept between the menu and the window's edges

export class ContextMenu {
  constructor(editor) {
    this.editor = editor;
    this.root = null;
    this.closeOnOutside = (event) => { if (this.root && !this.root.contains(event.target)) this.close(false); };
    this.closeOnLeave = () => this.close(false);
  }

  get isOpen() { return this.root !== null; }

  // Opens at (x, y) in the window's pixels, inside the window whatever the point.
  open(x, y) {
    this.close(false);
    const items = menuItems(menuStateOf(this.editor));
    this.root = el('div', { class: 'context-menu', id: 'editor-context-menu', role: 'menu', 'aria-label': t('menuTitle') },
      ...items.map((item) => item
        ? el('button', { type: 'button', role: 'menuitem', 'data-command': item.id, text: t(item.label), disabled: !item.enabled,
          onclick: () => this.choose(item) })
        : el('div', { role: 'separator', class: 'context-menu-separator' })));
    this.root.addEventListener('keydown', (event) => this.key(event));
    // The editor's keys stay away while the menu is open; the menu's own keys are its own.
    this.root.addEventListener('keyup', (event) => event.stopPropagation());
    this.root.addEventListener('contextmenu', (event) => event.preventDefault());
    document.body.append(this.root);
    const width = this.root.offsetWidth, height = this.root.offsetHeight;
    const left = Math.max(MARGIN, Math.min(x, window.innerWidth - width - MARGIN));
    const top = Math.max(MARGIN, Math.min(y, window.innerHeight - height - MARGIN));
    this.root.style.left = `${left}px`;
    this.root.style.top = `${top}px`;
    document.addEventListener('pointerdown', this.closeOnOutside, true);
    window.addEventListener('blur', this.closeOnLeave);
    window.addEventListener('resize', this.closeOnLeave);
    // Focus stays in the menu, so its keys are its own, even when no item applies.
    const first = this.enabledItems()[0];
    if (!first) this.root.tabIndex = -1;
    (first || this.root).focus();
  }

  // `refocus`: the canvas takes the focus back, so its keys work at once.
  close(refocus = true) {
    if (!this.root) return;
    const hadFocus = this.root.contains(document.activeElement);
    this.root.remove();
    this.root = null;
    document.removeEventListener('pointerdown', this.closeOnOutside, true);
    window.removeEventListener('blur', this.closeOnLeave);
    window.removeEventListener('resize', this.closeOnLeave);
    if (refocus || hadFocus) this.editor.canvas.root.focus({ preventScroll: true });
  }

  choose(item) {
    if (!item.enabled) return;
    this.close();
    perform(this.editor, ...item.action);
  }

  enabledItems() { return this.root ? [...this.root.querySelectorAll('button:not([disabled])')] : []; }

  key(event) {
    event.stopPropagation();
    const items = this.enabledItems();
    const at = items.indexOf(document.activeElement);
    const move = { ArrowDown: 1, ArrowUp: -1 }[event.key];
    if (move && items.length) items[(at + move + items.length) % items.length].focus();
    else if (event.key === 'Home' && items.length) items[0].focus();
    else if (event.key === 'End' && items.length) items[items.length - 1].focus();
    else if (event.key === 'Escape' || event.key === 'Tab') this.close();
    else if (event.key === 'Enter' || event.key === ' ') { if (at >= 0) items[at].click(); }
    else return;
    event.preventDefault();
  }
}

const isMenuKey = (event) => event.key === 'ContextMenu' || (event.key === 'F10' && event.shiftKey && !event.ctrlKey && !event.altKey);

// Gives the canvas its menu. A right-click on an element that is not selected selects it
// first, and one on the empty page clears the selection, so the menu is about what was
// clicked. From the keyboard the menu opens over the selection (else the canvas's middle).
// The text being edited in place keeps the browser's menu: it is a text field.
export function attachContextMenu(canvas) {
  const menu = new ContextMenu(canvas.editor);
  const editor = canvas.editor;
  let keyOpenedAt = -Infinity;
  canvas.root.addEventListener('contextmenu', (event) => {
    if (canvas.text.box.contains(event.target)) return;
    event.preventDefault();
    // The key's own menu event may follow its keydown, which opened the menu already.
    if (menu.isOpen && performance.now() - keyOpenedAt < 500) return;
    if (!editor.view) return;
    if (event.button === 2 || event.clientX || event.clientY) {
      const hit = editor.elementAt(canvas.toWorld(event), 4 / canvas.zoom);
      if (!hit) editor.setSelection([]);
      else if (!editor.selection.has(hit.id)) editor.setSelection([hit.id]);
      menu.open(event.clientX, event.clientY);
    } else {
      openFromKeyboard();
    }
  });
  canvas.root.addEventListener('keydown', (event) => {
    if (!isMenuKey(event) || canvas.text.box.contains(event.target) || !editor.view) return;
    event.preventDefault();
    event.stopPropagation();
    keyOpenedAt = performance.now();
    openFromKeyboard();
  });
  // The view moving under the menu leaves it pointing at nothing.
  canvas.root.addEventListener('wheel', () => menu.close(false), { passive: true });
  function openFromKeyboard() {
    const rect = canvas.root.getBoundingClientRect();
    const selected = editor.selectedElements();
    let at = { x: rect.width / 2, y: rect.height / 2 };
    if (selected.length) {
      const box = canvas.selectionBox(selected);
      at = canvas.toScreen({ x: box.x + box.width / 2, y: box.y + box.height / 2 });
    }
    const x = Math.max(0, Math.min(rect.width, at.x)), y = Math.max(0, Math.min(rect.height, at.y));
    menu.open(rect.left + x, rect.top + y);
  }
  return menu;
}
