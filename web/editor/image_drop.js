// Images that come into a design from outside it: files dropped from the desktop onto the
// canvas, pictures of the assets folder and stock photos. Each is copied into the engine's
// media store first, and the design holds the copy ("media:<name>"), so its pictures stay
// when the assets folder moves, when the computer is offline and when the design goes to
// another computer.
//
// The checks, the placing rule and the wording are pure (no DOM, no network) and run under
// node's test runner; the requests and the drop itself use the page's fetch and the editor.

import { t } from '../texts.js';

// A media store file name: the SHA-256 of the bytes in lower-case hex and the type's suffix.
export const MEDIA_NAME = /^[0-9a-f]{64}\.(?:png|jpg|gif|webp|svg)$/;

// The address the engine serves a media store file at; null for anything that is not one
// (then the renderer draws the grey box of an image without data).
export function mediaUrl(name) {
  return typeof name === 'string' && MEDIA_NAME.test(name) ? '/api/media/' + name : null;
}

// What a drop or a request may hold. The engine takes image files of up to MAX_MEDIA_BYTES;
// larger ones are refused here before a byte is sent. A drop of more files than
// MAX_DROP_FILES places the first ones and says what was left out.
export const MAX_MEDIA_BYTES = 32 * 1024 * 1024;
export const MAX_DROP_FILES = 50;
// Screen pixels between the images of one drop, each lower and further right.
export const CASCADE_STEP = 24;
// A fetch of a photo waits on the photo's site; past this the page stops waiting.
export const REQUEST_TIME_LIMIT_MS = 120000;
// Milliseconds before each new try of a request that the store was too busy for.
const BUSY_RETRIES = [250, 500, 1000, 2000, 4000];
// How many refusals one message spells out; the rest are counted.
const LISTED = 3;
// A file's name as a message shows it: one line, not longer than this.
const NAME_LIMIT = 80;

// 'image/jpg' is not a registered type, but some systems give it to JPEG files.
const IMAGE_TYPES = new Set(['image/png', 'image/jpeg', 'image/jpg', 'image/gif', 'image/webp', 'image/svg+xml']);
const IMAGE_SUFFIX = /\.(?:png|jpe?g|gif|webp|svg)$/i;

// Whether a drag carries files from outside the page (the desktop's file manager).
export function carriesFiles(types) {
  return Boolean(types) && [...types].includes('Files');
}

// The dropped files that look like images and fit, in their order, and the others, each
// with why: 'not-image' (by its type, or by its name when the system gave no type; the
// engine then reads the bytes themselves), 'too-large', or 'too-many' past the limit.
export function screenFiles(files, { maxBytes = MAX_MEDIA_BYTES, maxFiles = MAX_DROP_FILES } = {}) {
  const accepted = [], refused = [];
  for (const file of files) {
    const type = typeof file.type === 'string' ? file.type.toLowerCase() : '';
    const looksImage = type ? IMAGE_TYPES.has(type) : IMAGE_SUFFIX.test(String(file.name));
    if (!looksImage || !(file.size > 0)) refused.push({ file, code: 'not-image' });
    else if (file.size > maxBytes) refused.push({ file, code: 'too-large' });
    else if (accepted.length >= maxFiles) refused.push({ file, code: 'too-many' });
    else accepted.push(file);
  }
  return { accepted, refused };
}

// Where the index-th image of a drop at `at` goes: a little lower and further right than the
// one before, by `step` design units.
export function cascadePoint(at, index, step) {
  return { x: at.x + index * step, y: at.y + index * step };
}

// An image's size on the design: its own, fitted into half the design and never enlarged;
// an image that does not tell its size gets 400 x 300.
export function fittedImageSize(width, height, design) {
  if (!(width > 0) || !(height > 0) || !Number.isFinite(width) || !Number.isFinite(height)) { width = 400; height = 300; }
  const scale = Math.min(1, (design.width / 2) / width, (design.height / 2) / height);
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

// A name fit for a message: on one line, shortened in the middle when long.
export function shownName(name) {
  const line = String(name ?? '').replace(/[\u0000-\u001f\u007f\u2028\u2029]+/g, ' ').trim();
  const chars = [...line];
  if (chars.length <= NAME_LIMIT) return line;
  const half = Math.floor((NAME_LIMIT - 1) / 2);
  return chars.slice(0, half).join('') + '…' + chars.slice(chars.length - half).join('');
}

// What the user reads when an image was not added: by the engine's kind of failure (its
// `code`), never its own text. `name` is the file's or the asset's; a stock photo has none.
const FILE_ERRORS = {
  'not-image': 'mediaNotImage', 'too-large': 'mediaTooLarge', unreadable: 'mediaUnreadable', missing: 'mediaMissing', busy: 'mediaBusy',
};
const PHOTO_ERRORS = {
  refused: 'mediaPhotoRefused', offline: 'mediaPhotoOffline', timeout: 'mediaPhotoTimeout',
  'too-large': 'mediaPhotoTooLarge', 'not-image': 'mediaPhotoNotImage', busy: 'mediaPhotoBusy',
};

export function mediaErrorText(error, name = null) {
  const code = error && typeof error.code === 'string' ? error.code : '';
  if (name === null) {
    if (!error || error.status === undefined) return t(code === 'timeout' ? 'mediaPhotoTimeout' : 'mediaPhotoEngine');
    return t(Object.hasOwn(PHOTO_ERRORS, code) ? PHOTO_ERRORS[code] : 'mediaPhotoFailed');
  }
  const values = { name: shownName(name), size: `${Math.round(MAX_MEDIA_BYTES / (1024 * 1024))} MB` };
  if (Object.hasOwn(FILE_ERRORS, code)) return t(FILE_ERRORS[code], values);
  if (!error || error.status === undefined) return t(code === 'timeout' ? 'mediaTimeout' : 'mediaEngine', values);
  return t('mediaFailed', values);
}

// Several refusals in one message: the first few in full, the others counted.
export function refusalsText(texts) {
  if (texts.length <= LISTED) return texts.join(' ');
  return [...texts.slice(0, LISTED), t('mediaMore', { count: texts.length - LISTED })].join(' ');
}

// The store's answer as the page uses it, or why it cannot: a media source and a size.
export function checkedAnswer(answer) {
  const src = answer && typeof answer.src === 'string' ? answer.src : '';
  if (!src.startsWith('media:') || !MEDIA_NAME.test(src.slice(6))) {
    throw Object.assign(new Error('the engine gave no media source'), { status: 200, code: 'failed' });
  }
  const number = (value) => (typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : 0);
  const out = { src, width: number(answer.width), height: number(answer.height) };
  for (const key of ['author', 'link']) if (typeof answer[key] === 'string') out[key] = answer[key];
  return out;
}

// One request to the media store. An error answer throws with the engine's .status and
// .code (as dom.js api does); no answer in time throws with code 'timeout' and no status.
// The store takes a few pictures at a time and answers 'busy' past them: then the request
// is made again a little later, a few times.
async function mediaRequest(path, body, contentType) {
  const stop = new AbortController();
  const timer = setTimeout(() => stop.abort(), REQUEST_TIME_LIMIT_MS);
  try {
    for (let attempt = 0; ; attempt++) {
      const response = await fetch(path, { method: 'POST', headers: { 'Content-Type': contentType }, body, signal: stop.signal, cache: 'no-store' });
      const text = await response.text();
      let data = null;
      try { data = text ? JSON.parse(text) : null; } catch (_) { /* not JSON: the status says it */ }
      if (response.ok) return checkedAnswer(data);
      const code = data && data.code;
      if (code === 'busy' && attempt < BUSY_RETRIES.length) {
        await new Promise((resolve) => setTimeout(resolve, BUSY_RETRIES[attempt]));
        continue;
      }
      throw Object.assign(new Error((data && data.error) || `HTTP ${response.status}`), { status: response.status, code });
    }
  } catch (error) {
    if (stop.signal.aborted && !(error && error.status)) throw Object.assign(new Error('no answer in time'), { code: 'timeout' });
    throw error;
  } finally {
    clearTimeout(timer);
  }
}

// A file's bytes into the store. A file that went from the disk after it was dropped fails
// the request as an engine that is gone does: it is told apart by reading it.
export async function uploadFile(file) {
  try {
    return await mediaRequest('/api/media', file, file.type || 'application/octet-stream');
  } catch (error) {
    if (error.status === undefined && error.code !== 'timeout' && !(await readable(file))) {
      throw Object.assign(new Error('the file cannot be read'), { code: 'unreadable' });
    }
    throw error;
  }
}

async function readable(file) {
  try { await file.slice(0, 1).arrayBuffer(); return true; } catch (_) { return false; }
}

// A picture of the assets folder (its path inside the folder) into the store.
export function copyAsset(path) {
  return mediaRequest('/api/media/asset', JSON.stringify({ path }), 'application/json');
}

// A stock photo (as the photo search found it) fetched by the engine into the store.
export function copyPhoto(photo) {
  const body = { image: photo.image, link: photo.link };
  if (photo.author) body.author = photo.author;
  return mediaRequest('/api/media/photo', JSON.stringify(body), 'application/json');
}

// Files dropped on the canvas at the design point `at`: each image sent to the store in
// turn, the editor's message telling how far it is, then all that arrived placed in one
// change (one undo), a little apart. What was refused is named in the message; nothing is
// placed for it.
export async function dropFiles(editor, files, at) {
  if (editor.readOnly || !editor.view) return;
  const { accepted, refused } = screenFiles(files);
  const failures = refused.filter((one) => one.code !== 'too-many').map(({ file, code }) => mediaErrorText({ code }, file.name));
  const left = refused.filter((one) => one.code === 'too-many').length;
  const step = CASCADE_STEP / (editor.canvas.zoom || 1);
  const placed = [];
  for (const [index, file] of accepted.entries()) {
    if (editor.disposed) return;
    const name = shownName(file.name);
    editor.say(accepted.length > 1 ? t('mediaAddingOf', { name, index: index + 1, count: accepted.length }) : t('mediaAdding', { name }));
    try {
      const answer = await uploadFile(file);
      placed.push({ src: answer.src, size: answer, at: cascadePoint(at, placed.length, step) });
    } catch (error) {
      failures.push(mediaErrorText(error, file.name));
    }
    if (editor.disposed) return;
  }
  if (left) failures.push(t('mediaTooMany', { count: MAX_DROP_FILES, left }));
  // A design that cannot take them (deleted meanwhile, or full) has said so itself.
  if (placed.length && !editor.placeImages(placed)) return;
  if (failures.length) editor.say(refusalsText(failures), true);
  else if (placed.length === 1) editor.say(t('mediaPlacedOne', { name: shownName(accepted[0].name) }));
  else if (placed.length) editor.say(t('mediaPlacedMany', { count: placed.length }));
}
