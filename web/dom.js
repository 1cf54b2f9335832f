// Small helpers of every page: building elements, talking to the engine.

// Builds an element; text always goes in as text, never as markup (names are user data).
export function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (key === 'text') node.textContent = value;
    else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
    else if (value !== false && value !== undefined && value !== null) node.setAttribute(key, value === true ? '' : value);
  }
  for (const child of children) if (child !== null && child !== undefined && child !== false) node.append(child);
  return node;
}

export const SVG_NS = 'http://www.w3.org/2000/svg';

export function svgEl(tag, attributes = {}) {
  const node = document.createElementNS(SVG_NS, tag);
  for (const [key, value] of Object.entries(attributes)) node.setAttribute(key, String(value));
  return node;
}

export function showStatus(node, text, isError = false) {
  node.textContent = text;
  node.classList.toggle('error', isError);
}

export const requests = { count: 0 };

// JSON in, JSON out. An HTTP error throws an Error with the engine's own text, .status and
// .code; no answer at all throws fetch's own error (no .status).
// `keepalive` lets a small request outlive the page. Browsers refuse such requests outright
// once those under way hold 64 KiB in all, so only bodies well below that ask for it.
export async function api(method, path, body, { keepalive = false } = {}) {
  const options = { method, headers: {} };
  if (body !== undefined) {
    options.headers['Content-Type'] = 'application/json';
    options.body = JSON.stringify(body);
    options.keepalive = keepalive && options.body.length < 16384 && new TextEncoder().encode(options.body).length < 16384;
  }
  requests.count++;
  try {
    const response = await fetch(path, options);
    const text = await response.text();
    let data = null;
    try { data = text ? JSON.parse(text) : null; } catch (_) { /* not JSON: use the status */ }
    if (!response.ok) {
      const error = new Error((data && data.error) || `HTTP ${response.status}`);
      error.status = response.status;
      error.code = data && data.code;
      throw error;
    }
    return data;
  } finally {
    requests.count--;
  }
}

export const designPath = (id, rest = '') => `/api/designs/${encodeURIComponent(id)}${rest}`;

// An asset's relative path as an address: each part encoded, the slashes kept.
export const assetUrl = (path) => '/api/assets/' + String(path).split('/').map(encodeURIComponent).join('/');

// Starts a download the shell saves: a click on a link with `download`.
export function download(href, name = '') {
  const link = el('a', { href, download: name });
  document.body.append(link);
  link.click();
  link.remove();
}

export function postToShell(message) {
  if (window.ipc && typeof window.ipc.postMessage === 'function') window.ipc.postMessage(JSON.stringify(message));
}

// Keys typed here belong to the field, not to the canvas or the page's commands.
export function isTextField(node) {
  if (!node || !node.tagName) return false;
  if (node.isContentEditable || node.tagName === 'TEXTAREA' || node.tagName === 'SELECT') return true;
  return node.tagName === 'INPUT' && !['checkbox', 'radio', 'button', 'submit', 'reset', 'color', 'range'].includes(node.type);
}
