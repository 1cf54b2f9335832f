// What the panels build their rows of buttons from.

import { el } from '../../dom.js';
import { t } from '../../texts.js';

// A button labelled (and named for screen readers) with the text of `key`.
export const button = (id, key, onclick, extra = {}) =>
  el('button', { id, type: 'button', class: 'tool', title: t(key), 'aria-label': t(key), onclick, ...extra }, t(key));
