// The page's own dialogs for a confirmation or a text to type. A browser's built-in dialogs
// show the page's address as their title and block the page; these stay inside it, in its
// language: the focus is kept inside while one is open, Escape cancels, Enter confirms.

import { el } from './dom.js';
import { t } from './texts.js';

// What a key pressed in a dialog asks for, from what has the focus:
// {do: 'cancel' | 'confirm' | 'focus', index} or null (the key is the focused control's).
// `focusables` are the dialog's controls in tab order; `active` is the one with the focus.
export function dialogKey(event, focusables, active, cancelButton = null) {
  if (event.key === 'Escape') return { do: 'cancel' };
  if (event.key === 'Enter' && !event.shiftKey && !event.isComposing) {
    // Enter on the cancel button means that button, as it would anywhere else.
    return { do: active && active === cancelButton ? 'cancel' : 'confirm' };
  }
  if (event.key === 'Tab' && focusables.length > 0) {
    const at = focusables.indexOf(active);
    const step = event.shiftKey ? -1 : 1;
    // From outside the dialog (or nothing) the focus comes back to its first or last control.
    const index = at < 0 ? (event.shiftKey ? focusables.length - 1 : 0) : (at + step + focusables.length) % focusables.length;
    return { do: 'focus', index };
  }
  return null;
}

let open = null;  // the dialog on screen: one at a time

export const dialogOpen = () => open !== null;

// Shows a dialog; resolves with `answer()` when confirmed and null when cancelled (or when
// another dialog takes its place). `ids` names the backdrop and the two buttons for a
// dialog of its own (the export dialog's); `first` gives what has the focus at first.
export function show({ title, message, body = null, confirmLabel, danger = false, answer, first,
  ids = { dialog: 'dialog' } }) {
  if (open) open.close(null);
  const opener = document.activeElement;
  const titleId = `dialog-title-${Date.now()}`;
  const cancel = el('button', { type: 'button', class: 'quiet', 'data-dialog': 'cancel', id: ids.cancel || false, text: t('cancel') });
  const confirm = el('button', { type: 'button', class: danger ? 'danger' : false, 'data-dialog': 'confirm', id: ids.confirm || false,
    text: confirmLabel });
  const text = message ? el('p', { class: 'dialog-message', id: `${titleId}-text`, text: message }) : null;
  const box = el('div', { class: 'dialog', role: danger ? 'alertdialog' : 'dialog', 'aria-modal': 'true',
    'aria-labelledby': titleId, 'aria-describedby': text ? `${titleId}-text` : false },
    el('h2', { id: titleId, text: title }), text, body, el('div', { class: 'row dialog-buttons' }, cancel, confirm));
  const backdrop = el('div', { class: 'dialog-backdrop', id: ids.dialog }, box);
  // The page behind takes no clicks and no focus while the dialog is up.
  const behind = [...document.body.children];
  for (const node of behind) node.inert = true;
  document.body.append(backdrop);

  return new Promise((resolve) => {
    const close = (value) => {
      if (open !== dialog) return;
      open = null;
      document.removeEventListener('keydown', onKey, true);
      document.removeEventListener('keyup', swallow, true);
      for (const node of behind) node.inert = false;
      backdrop.remove();
      if (opener && opener.isConnected && typeof opener.focus === 'function') opener.focus();
      resolve(value);
    };
    const dialog = { close };
    open = dialog;
    cancel.addEventListener('click', () => close(null));
    // An answer of undefined is no answer yet (an empty name): the dialog stays.
    const confirmed = () => { const value = answer(); if (value !== undefined) close(value); };
    confirm.addEventListener('click', confirmed);
    // Listened for on the whole document, ahead of the page's own keys: Escape still cancels
    // when the focus has somehow left the box, and the editor's keys do not reach it.
    const onKey = (event) => {
      event.stopPropagation();
      // Enter in a list chooses in it, as lists do.
      if (event.key === 'Enter' && event.target.tagName === 'SELECT') return;
      const focusables = [...box.querySelectorAll('input, button, select, textarea')]
        .filter((node) => !node.disabled && !node.closest('[hidden]'));
      const action = dialogKey(event, focusables, document.activeElement, cancel);
      if (!action) return;
      event.preventDefault();
      if (action.do === 'cancel') close(null);
      else if (action.do === 'confirm') confirmed();
      else focusables[action.index].focus();
    };
    const swallow = (event) => event.stopPropagation();
    document.addEventListener('keydown', onKey, true);
    document.addEventListener('keyup', swallow, true);
    // A click outside the box is not an answer; the focus goes back inside.
    backdrop.addEventListener('mousedown', (event) => { if (event.target === backdrop) { event.preventDefault(); first(confirm).focus(); } });
    first(confirm).focus();
  });
}

// Resolves true when the user confirms, false otherwise.
export async function askConfirm({ title, message = '', confirmLabel, danger = false }) {
  const answer = await show({ title, message, confirmLabel, danger, answer: () => true, first: (confirm) => confirm });
  return answer === true;
}

// What confirming a text dialog answers: the text trimmed, or undefined (no answer yet, the
// dialog stays) for an empty one unless an empty text is an answer (a name taken away).
export function typedAnswer(value, allowEmpty = false) {
  const text = String(value).trim();
  return text || allowEmpty ? text : undefined;
}

// Resolves with the text typed (trimmed) or null when cancelled. An empty text is no answer,
// confirming then leaves the dialog open, unless `allowEmpty`.
export function askText({ title, label, value = '', confirmLabel, maxLength = 200, allowEmpty = false }) {
  const input = el('input', { class: 'wide', value, maxlength: String(maxLength), 'aria-label': label, id: 'dialog-input' });
  const body = el('label', {}, label, input);
  const promise = show({ title, body, confirmLabel, answer: () => typedAnswer(input.value, allowEmpty), first: () => input });
  input.select();
  return promise;
}
