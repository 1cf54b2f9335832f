// Editing a text element in place: a text box over the element, at its size, angle and
// zoom, that stands in for it until the edit ends. What the text becomes is the editor's
// business (finishTextEdit); this only shows the box and hands back what was typed.

import { el } from '../dom.js';
import { full, cleanText } from './model.js';
import { centreOf } from './geometry.js';
import { measureText, cssFont, alignedLeft } from './renderer.js';

export class TextEditor {
  constructor(canvas) {
    this.canvas = canvas;
    this.editor = canvas.editor;
    this.editing = null;  // {id} while a text is being edited
    this.box = el('textarea', { id: 'text-editor', class: 'text-editor', spellcheck: 'false', hidden: true });
    // Every key typed here belongs to the text: none may reach the page's key map.
    this.box.addEventListener('keydown', (event) => {
      if (event.key === 'Escape') { event.preventDefault(); this.editor.finishTextEdit(); }
      event.stopPropagation();
    });
    this.box.addEventListener('blur', () => this.editor.finishTextEdit());
    this.box.addEventListener('input', () => this.place());
  }

  open(element, selectAll) {
    this.editing = { id: element.id };
    this.canvas.design.hide(element.id);
    const box = this.box;
    box.value = full(element).text;
    box.hidden = false;
    this.place();
    this.canvas.drawOverlay();
    box.focus();
    if (selectAll) box.select();
    else box.setSelectionRange(box.value.length, box.value.length);
  }

  // Ends the edit: what was typed, for the element it was typed for (null when none was
  // under way).
  close() {
    if (!this.editing) return null;
    const id = this.editing.id;
    const value = this.box.value;
    this.editing = null;
    this.box.hidden = true;
    this.canvas.design.hide(null);
    this.canvas.root.focus({ preventScroll: true });
    this.canvas.drawOverlay();
    return { id, text: value };
  }

  // The box sits over the text, at the text's size and angle, and grows with it.
  place() {
    if (!this.editing) return;
    const canvas = this.canvas;
    const element = this.editor.view.elements.find((e) => e.id === this.editing.id);
    if (!element) { this.editor.cancelTextEdit(); return; }
    const shown = full(element);
    const size = measureText(cleanText(this.box.value).text || ' ', shown);
    const width = Math.max(size.width, 4), height = size.height;
    const centre = canvas.toScreen(centreOf(shown));
    const topLeft = canvas.toScreen({ x: alignedLeft(shown, width), y: shown.y });
    const style = this.box.style;
    style.left = `${topLeft.x}px`;
    style.top = `${topLeft.y}px`;
    style.width = `${(width + shown.font.size * 0.5) * canvas.zoom}px`;
    style.height = `${height * canvas.zoom}px`;
    style.font = cssFont(shown.font, shown.font.size * canvas.zoom);
    style.lineHeight = `${shown.font.size * shown.lineHeight * canvas.zoom}px`;
    style.letterSpacing = `${shown.letterSpacing * canvas.zoom}px`;
    style.textAlign = shown.font.align;
    style.color = shown.fill === 'none' ? '#111111' : shown.fill;
    style.opacity = String(shown.opacity);
    style.transformOrigin = `${centre.x - topLeft.x}px ${centre.y - topLeft.y}px`;
    style.transform = `rotate(${shown.rotation}deg)`;
  }
}
