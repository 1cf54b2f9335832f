// The editor's commands and the keys that run them. The keyboard, the Edit menu and the
// toolbar all go through perform(), so a command does the same whichever way it came.
//
// An action that answers false did not take the command, and the browser's own is left to
// run (copy with no element selected copies what is selected on the page).

const ZOOM_STEP = 1.25;
const NUDGE = 1, NUDGE_FAR = 10;

export const ACTIONS = {
  undo: (editor) => editor.undo(),
  redo: (editor) => editor.redo(),
  copy: (editor) => editor.copy(),
  cut: (editor) => editor.cut(),
  paste: (editor) => { editor.paste(); },
  selectAll: (editor) => editor.selectAll(),
  duplicate: (editor) => editor.duplicate(),
  delete: (editor) => editor.deleteSelected(),
  // Ctrl+G makes a group of two or more; Ctrl+Shift+G takes the selected groups apart.
  group: (editor) => editor.group(),
  ungroup: (editor) => editor.ungroup(),
  nudge: (editor, dx, dy) => editor.nudge(dx, dy),
  align: (editor, edge) => { if (!editor.selection.size) return false; editor.align(edge); },
  distribute: (editor, axis) => { if (editor.selection.size < 3) return false; editor.distribute(axis); },
  // One step up (1) or down (-1), or to the 'front' or the 'back' (the context menu's).
  reorder: (editor, direction) => { if (!editor.selection.size) return false; editor.reorder(direction); },
  tool: (editor, tool) => editor.setTool(tool),
  zoomIn: (editor) => editor.canvas.zoomTo(editor.canvas.zoom * ZOOM_STEP),
  zoomOut: (editor) => editor.canvas.zoomTo(editor.canvas.zoom / ZOOM_STEP),
  zoomFit: (editor) => editor.canvas.fit(),
  // Drawing stops first; with no tool, the selection goes.
  escape: (editor) => { if (editor.tool) editor.setTool('select'); else editor.setSelection([]); },
  // A single selected text opens for editing; anything else leaves the key alone.
  editText: (editor) => {
    const [only] = editor.selectedElements();
    if (!only || editor.selection.size !== 1 || only.type !== 'text') return false;
    editor.startTextEdit(only.id);
  },
  panWithPointer: (editor, held) => editor.canvas.gestures.setSpaceHeld(held),
};

// What the Edit menu may ask of the page.
const MENU_COMMANDS = new Set(['undo', 'redo', 'copy', 'cut', 'paste', 'selectAll', 'group', 'ungroup']);

const TOOL_KEYS = { v: 'select', r: 'rect', o: 'ellipse', l: 'line', t: 'text' };
const CTRL_KEYS = { y: 'redo', c: 'copy', x: 'cut', v: 'paste', a: 'selectAll', d: 'duplicate', '=': 'zoomIn', '+': 'zoomIn', '-': 'zoomOut', '0': 'zoomFit' };
// Alt+Shift and a letter lines the selection up; by the key's place on the keyboard, since
// Alt changes the character some layouts type.
const ARRANGE_KEYS = {
  KeyL: ['align', 'left'], KeyC: ['align', 'centre'], KeyR: ['align', 'right'],
  KeyT: ['align', 'top'], KeyM: ['align', 'middle'], KeyB: ['align', 'bottom'],
  KeyH: ['distribute', 'x'], KeyV: ['distribute', 'y'],
};
const ARROWS = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };

// The action a key press asks for, as [name, ...arguments], or null. Ctrl and Cmd are one;
// letters count whatever their case, so Shift and Caps Lock change nothing but Ctrl+Shift+Z.
export function actionForKey(event) {
  const ctrl = event.ctrlKey || event.metaKey;
  const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
  if (event.altKey && event.shiftKey && !ctrl) {
    const code = event.code || (/^[a-z]$/.test(key) ? `Key${key.toUpperCase()}` : '');
    return Object.hasOwn(ARRANGE_KEYS, code) ? [...ARRANGE_KEYS[code]] : null;
  }
  if (ctrl) {
    if (key === 'z') return [event.shiftKey ? 'redo' : 'undo'];
    if (key === 'g') return [event.shiftKey ? 'ungroup' : 'group'];
    return Object.hasOwn(CTRL_KEYS, key) ? [CTRL_KEYS[key]] : null;
  }
  if (key === 'Delete' || key === 'Backspace') return ['delete'];
  if (Object.hasOwn(ARROWS, key)) {
    const step = event.shiftKey ? NUDGE_FAR : NUDGE;
    return ['nudge', ARROWS[key][0] * step, ARROWS[key][1] * step];
  }
  if (key === 'Escape') return ['escape'];
  if (key === 'Enter') return ['editText'];
  if (key === ' ') return ['panWithPointer', true];
  if (Object.hasOwn(TOOL_KEYS, key)) return ['tool', TOOL_KEYS[key]];
  return null;
}

// Runs an action; true when it took the command.
export function perform(editor, name, ...args) {
  return ACTIONS[name](editor, ...args) !== false;
}

// A command of the Edit menu: true when the editor took it, false leaves it to the browser.
export function command(editor, name) {
  if (!editor.view || !MENU_COMMANDS.has(name)) return false;
  return perform(editor, name);
}

// A key pressed on the page (outside text fields); a key the editor takes does nothing else.
export function keyDown(editor, event) {
  const action = actionForKey(event);
  if (action && perform(editor, ...action)) event.preventDefault();
}

export function keyUp(editor, event) {
  if (event.key === ' ') perform(editor, 'panWithPointer', false);
}
