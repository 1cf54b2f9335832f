// Drawing a design in SVG exactly as the engine's renderer draws it, and measuring its text
// as it is drawn. Nothing here knows of the pointer, the selection or the zoom: the canvas
// puts the drawn layer into its world and draws its own overlay over it.

import { svgEl, assetUrl } from '../dom.js';
import { full } from './model.js';
import { groupIndex, effectiveLooks } from './groups.js';
import { mediaUrl } from './image_drop.js';
import { cropOf, fitOf, isWhole } from './crop.js';
import { baselineOf, measureText as measureWith, alignedLeft, withFittedBox } from './text_fit.js';

export { alignedLeft };

const XML_NS = 'http://www.w3.org/XML/1998/namespace';

const n = (value) => (Number.isFinite(value) ? value : 0);

function shapeOf(element) {
  const { x, y, width, height } = element;
  const paint = { fill: element.fill, stroke: element.stroke, 'stroke-width': element.strokeWidth };
  switch (element.type) {
    case 'rect': {
      // As the engine draws it: one radius for both axes, never past half the shorter side.
      const radius = Math.min(n(element.radius), width / 2, height / 2);
      return svgEl('rect', { x, y, width, height, ...(radius > 0 ? { rx: radius, ry: radius } : {}), ...paint });
    }
    case 'ellipse': return svgEl('ellipse', { cx: x + width / 2, cy: y + height / 2, rx: width / 2, ry: height / 2, ...paint });
    case 'line':
      return svgEl('line', { x1: x, y1: y + height / 2, x2: x + width, y2: y + height / 2,
        stroke: element.stroke, 'stroke-width': element.strokeWidth, 'stroke-linecap': 'round' });
    case 'text': return textShape(element);
    case 'image': {
      const href = imageHref(element.src);
      if (!href) return svgEl('rect', { x, y, width, height, fill: '#d9d9d9' });
      return imageShape(element, href);
    }
    default: return svgEl('g');
  }
}

// An image in its box as its fit and crop say, drawn as the engine draws it: the crop is a
// viewBox over the picture in its own pixels, a nested svg clips to its box. A crop needs the
// picture's size, which the page knows once it has loaded it (naturalSize): until then the
// whole picture is shown fitted, and the shape is drawn again when the size is known.
function imageShape(element, href) {
  const holder = svgEl('g');
  const draw = () => holder.replaceChildren(imageParts(element, href, naturalSize(href)));
  const crop = cropOf(element);
  if (!isWhole(crop) && naturalSize(href) === undefined) {
    whenSized(href, () => { if (holder.isConnected) draw(); });
  }
  draw();
  return holder;
}

function imageParts(element, href, size) {
  const { x, y, width, height } = element;
  const cover = fitOf(element) === 'cover';
  const crop = cropOf(element);
  const aspect = cover ? 'xMidYMid slice' : 'xMidYMid meet';
  if (isWhole(crop) || !size) {
    if (!cover || !isWhole(crop)) return svgEl('image', { href, x, y, width, height, preserveAspectRatio: 'xMidYMid meet' });
    const box = svgEl('svg', { x, y, width, height, overflow: 'hidden' });
    box.append(svgEl('image', { href, width, height, preserveAspectRatio: aspect }));
    return box;
  }
  const part = `${crop.x * size.width} ${crop.y * size.height} ${crop.width * size.width} ${crop.height * size.height}`;
  const box = svgEl('svg', { x, y, width, height, viewBox: part, preserveAspectRatio: aspect, overflow: 'hidden' });
  const picture = svgEl('image', { href, width: size.width, height: size.height, preserveAspectRatio: 'none' });
  if (cover) box.append(picture);
  else {
    // Fitted whole, the box has room where the rest of the picture would show.
    const kept = svgEl('svg', { x: crop.x * size.width, y: crop.y * size.height, width: crop.width * size.width,
      height: crop.height * size.height, viewBox: part, overflow: 'hidden' });
    kept.append(picture);
    box.append(kept);
  }
  return box;
}

// The pixel size of each picture the page has loaded ({width, height}; null when it could
// not be loaded or has none), each loaded once by an Image of its own.
const naturalSizes = new Map();
const sizeWaiters = new Map();

// The size of the picture at `href`: undefined while it is not known yet.
export function naturalSize(href) {
  return naturalSizes.get(href);
}

// Calls `then(size)` once the picture at `href` has a known size (at once when it has).
export function whenSized(href, then) {
  if (naturalSizes.has(href)) { then(naturalSizes.get(href)); return; }
  let waiting = sizeWaiters.get(href);
  if (!waiting) {
    waiting = [];
    sizeWaiters.set(href, waiting);
    const image = new Image();
    const settle = (size) => {
      naturalSizes.set(href, size);
      sizeWaiters.delete(href);
      for (const waiter of waiting) waiter(size);
    };
    image.onload = () => settle(image.naturalWidth > 0 && image.naturalHeight > 0
      ? { width: image.naturalWidth, height: image.naturalHeight } : null);
    image.onerror = () => settle(null);
    image.src = href;
  }
  waiting.push(then);
}

// Where the page reads an image's picture: a media store copy from the engine (by a checked
// name only), an asset from the assets folder as it is now, a site's picture from the site.
export function imageHref(src) {
  if (typeof src !== 'string') return null;
  if (src.startsWith('media:')) return mediaUrl(src.slice(6));
  if (src.startsWith('asset:')) return assetUrl(src.slice(6));
  if (src.startsWith('https://')) return src;
  return null;
}

function textShape(element) {
  const font = element.font;
  const anchor = font.align === 'center' ? 'middle' : font.align === 'right' ? 'end' : 'start';
  const ax = font.align === 'center' ? element.x + element.width / 2 : font.align === 'right' ? element.x + element.width : element.x;
  const text = svgEl('text', {
    'font-family': font.family, 'font-size': font.size, 'font-weight': font.weight, 'font-style': font.style,
    fill: element.fill, 'text-anchor': anchor,
  });
  if (element.letterSpacing) text.setAttribute('letter-spacing', element.letterSpacing);
  text.setAttributeNS(XML_NS, 'xml:space', 'preserve');
  if (element.stroke !== 'none' && element.strokeWidth > 0) {
    text.setAttribute('stroke', element.stroke);
    text.setAttribute('stroke-width', element.strokeWidth);
  }
  element.text.split('\n').forEach((line, i) => {
    const span = svgEl('tspan', { x: ax, y: baselineOf(element, i) });
    if (line.length <= LONG_LINE) span.textContent = line;
    else {
      for (const piece of pieces(line)) {
        const run = svgEl('tspan');
        run.textContent = piece;
        span.append(run);
      }
    }
    text.append(span);
  });
  return text;
}

// The browser lays out a run of SVG text in time that grows with the square of its length:
// one line of 8,000 characters took over a minute. A long line is drawn as short runs that
// follow on from each other (no position of their own), which looks the same and takes a
// second for 64 KiB. Runs end after a space where there is one, and never inside a character.
const LONG_LINE = 128;

export function pieces(line) {
  const out = [];
  let start = 0;
  while (line.length - start > LONG_LINE) {
    const space = line.indexOf(' ', start + 64);
    const cut = space >= 0 && space < start + 256 ? space + 1 : characterEnd(line, start + 64);
    out.push(line.slice(start, cut));
    start = cut;
  }
  out.push(line.slice(start));
  return out;
}

// The first place at or after `at` that does not split a character: not inside a surrogate
// pair, not before a combining mark or variation selector, not around a zero-width joiner.
function characterEnd(line, at) {
  const joined = (i) => {
    const code = line.charCodeAt(i);
    return (code >= 0xdc00 && code <= 0xdfff) || /[\p{M}\u200d]/u.test(line[i]) || line[i - 1] === '\u200d';
  };
  while (at < line.length && joined(at)) at++;
  return at;
}

// One element as its group: <g transform="rotate(r cx cy)" opacity="o"> and its shape.
// `look` ({hidden, opacity}, groups.js effectiveLooks) is how the groups around it show it:
// hidden with them, its opacity times theirs. A group element itself draws nothing.
export function elementNode(stored, node = svgEl('g'), look = null) {
  const element = full(stored);
  const cx = n(element.x) + n(element.width) / 2, cy = n(element.y) + n(element.height) / 2;
  node.setAttribute('transform', `rotate(${n(element.rotation)} ${cx} ${cy})`);
  node.setAttribute('data-element-id', element.id);
  node.setAttribute('data-type', element.type);
  showLook(node, look || { hidden: element.hidden === true, opacity: n(element.opacity) });
  node.replaceChildren(shapeOf(element));
  return node;
}

function showLook(node, look) {
  node.setAttribute('opacity', n(look.opacity));
  // display, not visibility: the text editor hides and shows nodes by visibility.
  if (look.hidden) node.setAttribute('display', 'none'); else node.removeAttribute('display');
}

const lookKey = (look) => (look ? `${look.hidden}|${look.opacity}` : '');

// ---- The drawn design ----------------------------------------------------------------------

// The design's background and its elements, one group each, kept in step with the doc.
export class DesignLayer {
  constructor() {
    this.background = svgEl('rect', { id: 'canvas-background', x: 0, y: 0 });
    this.group = svgEl('g', { id: 'canvas-elements' });
    this.nodes = new Map();      // id -> {element, node}
    this.order = [];
    this.hidden = null;          // the element not drawn (a text box stands in its place)
  }

  // Brings the SVG in line with the doc: only elements whose object changed are redrawn,
  // and the nodes are reordered only when the order changed.
  render(doc) {
    // Setting even an unchanged value makes the browser repaint all that lies over the
    // background, that is the whole design.
    for (const [key, value] of [['width', doc.width], ['height', doc.height], ['fill', doc.background]]) {
      if (this.background.getAttribute(key) !== String(value)) this.background.setAttribute(key, value);
    }
    const elements = doc.elements;
    // Members of groups take their look from the groups around them: a change of a group's
    // eye or opacity shows on members whose own objects did not change.
    const looks = groupIndex(elements).any ? effectiveLooks(elements) : null;
    let reordered = elements.length !== this.order.length;
    for (let i = 0; i < elements.length; i++) {
      const element = elements[i];
      if (!reordered && this.order[i] !== element.id) reordered = true;
      const entry = this.nodes.get(element.id);
      const look = looks && looks.get(element.id);
      if (!entry) this.nodes.set(element.id, { element, look: lookKey(look), node: elementNode(element, undefined, look) });
      else if (entry.element !== element) { entry.element = element; entry.look = lookKey(look); elementNode(element, entry.node, look); }
      else if (entry.look !== lookKey(look)) {
        entry.look = lookKey(look);
        showLook(entry.node, look || { hidden: full(element).hidden === true, opacity: n(full(element).opacity) });
      }
    }
    if (reordered) {
      const ids = new Set();
      const fragment = document.createDocumentFragment();
      for (const element of elements) { ids.add(element.id); fragment.append(this.nodes.get(element.id).node); }
      for (const [id, entry] of this.nodes) if (!ids.has(id)) { entry.node.remove(); this.nodes.delete(id); }
      this.group.append(fragment);
      this.order = elements.map((element) => element.id);
    }
    // A node drawn anew for the hidden element (it went and came back) is hidden too.
    if (this.hidden) this.setVisible(this.hidden, false);
  }

  // Leaves the element with this id undrawn until hide(null).
  hide(id) {
    if (this.hidden) this.setVisible(this.hidden, true);
    this.hidden = id;
    if (id) this.setVisible(id, false);
  }

  setVisible(id, visible) {
    const entry = this.nodes.get(id);
    if (!entry) return;
    if (visible) entry.node.removeAttribute('visibility');
    else entry.node.setAttribute('visibility', 'hidden');
  }
}

// ---- Text measuring (for text boxes that fit their text) ---------------------------------

const GENERIC = new Set(['serif', 'sans-serif', 'monospace', 'cursive', 'fantasy', 'system-ui']);
let measurer = null;

export function cssFont(font, size = font.size) {
  const family = GENERIC.has(font.family) ? font.family : `"${font.family}"`;
  return `${font.style} ${font.weight} ${size}px ${family}`;
}

function measureLine(line, font) {
  measurer = measurer || document.createElement('canvas').getContext('2d');
  const css = cssFont(font);
  if (measurer.font !== css) measurer.font = css;
  return measurer.measureText(line).width;
}

// The box a text needs in the element (as full() shows it), by the rule of text_fit.js.
export function measureText(text, shown) {
  return measureWith(text, shown, measureLine);
}

// An update's `set` with the text element's box fitted to its text afterwards.
export function fittedSet(element, set) {
  return withFittedBox(element, set, measureLine);
}

// The text element's box resized to fit `text`, with its aligned side kept where it was.
export function fittedTextBox(element, text) {
  const { x, width, height } = fittedSet(element, { text });
  return { x, width, height };
}
