// An image's fit and crop as numbers: where its picture lands in its element's box, and how
// the crop rectangle follows the pointer in the crop mode. Pure: no DOM, so node's test
// runner checks the same code the page runs.
//
// A crop is {x, y, width, height}, parts of the picture's width and height (0 to 1), as the
// engine stores it; fit is 'contain' (the shown part whole in the box) or 'cover' (the box
// filled, cut to it), centred either way and never stretched.

export const WHOLE = Object.freeze({ x: 0, y: 0, width: 1, height: 1 });
// The engine's smallest part of the picture on a side.
export const MIN_CROP = 0.001;

const finite = (value, fallback) => (Number.isFinite(value) ? value : fallback);

// The crop of a stored element, the whole picture for anything that is not a usable one.
export function cropOf(element) {
  const crop = element && element.crop;
  if (!crop || typeof crop !== 'object') return WHOLE;
  const x = finite(crop.x, 0), y = finite(crop.y, 0), width = finite(crop.width, 1), height = finite(crop.height, 1);
  if (!(x >= 0 && y >= 0 && width >= MIN_CROP && height >= MIN_CROP && x + width <= 1 + 1e-9 && y + height <= 1 + 1e-9)) return WHOLE;
  return { x, y, width, height };
}

export const isWhole = (crop) => crop.x === 0 && crop.y === 0 && crop.width === 1 && crop.height === 1;

export const fitOf = (element) => (element && element.fit === 'cover' ? 'cover' : 'contain');

// Where the picture of `natural` pixels ({width, height}) lands for an element's box
// ({x, y, width, height}, unturned), `crop` and `fit`: `picture`, the rectangle of the whole
// picture, and `shown`, that of its cropped part (beyond the box when it covers it); `scale`
// design units per picture pixel. Nothing without a size to work from.
export function placement(box, natural, crop = WHOLE, fit = 'contain') {
  if (!natural || !(natural.width > 0) || !(natural.height > 0)) return null;
  const partWidth = crop.width * natural.width, partHeight = crop.height * natural.height;
  const across = box.width / partWidth, down = box.height / partHeight;
  const scale = fit === 'cover' ? Math.max(across, down) : Math.min(across, down);
  const shown = {
    width: partWidth * scale, height: partHeight * scale,
  };
  shown.x = box.x + (box.width - shown.width) / 2;
  shown.y = box.y + (box.height - shown.height) / 2;
  const picture = {
    x: shown.x - crop.x * natural.width * scale, y: shown.y - crop.y * natural.height * scale,
    width: natural.width * scale, height: natural.height * scale,
  };
  return { picture, shown, scale };
}

// The crop rectangle's handles and which of its edges each moves.
export const CROP_HANDLES = Object.freeze({
  nw: { x: -1, y: -1 }, n: { x: 0, y: -1 }, ne: { x: 1, y: -1 }, e: { x: 1, y: 0 },
  se: { x: 1, y: 1 }, s: { x: 0, y: 1 }, sw: { x: -1, y: 1 }, w: { x: -1, y: 0 },
});

const clamp = (value, low, high) => Math.min(high, Math.max(low, value));

// The crop as it was at the start of a drag (`start`) with `handle` moved by `dx`, `dy`
// (parts of the picture's width and height). Its edges stay on the picture and it stays at
// least MIN_CROP on each side; the opposite edge or corner stays where it was. With
// `keepAspect` the rectangle keeps its proportions (those of the part of the picture it
// cuts): a corner follows whichever of its two moves is larger, an edge grows the other side
// about its middle.
export function dragHandle(start, handle, dx, dy, { keepAspect = false } = {}) {
  const h = CROP_HANDLES[handle];
  if (!h) return { ...start };
  let left = start.x, top = start.y, right = start.x + start.width, bottom = start.y + start.height;
  if (h.x < 0) left = clamp(left + dx, 0, right - MIN_CROP);
  if (h.x > 0) right = clamp(right + dx, left + MIN_CROP, 1);
  if (h.y < 0) top = clamp(top + dy, 0, bottom - MIN_CROP);
  if (h.y > 0) bottom = clamp(bottom + dy, top + MIN_CROP, 1);
  if (!keepAspect) return { x: left, y: top, width: right - left, height: bottom - top };

  const ratio = start.width / start.height;  // width per height, in parts
  // Where the rectangle is held, and the most it may grow each way from there on the picture.
  const anchorX = h.x < 0 ? start.x + start.width : h.x > 0 ? start.x : start.x + start.width / 2;
  const anchorY = h.y < 0 ? start.y + start.height : h.y > 0 ? start.y : start.y + start.height / 2;
  const roomX = h.x < 0 ? anchorX : h.x > 0 ? 1 - anchorX : 2 * Math.min(anchorX, 1 - anchorX);
  const roomY = h.y < 0 ? anchorY : h.y > 0 ? 1 - anchorY : 2 * Math.min(anchorY, 1 - anchorY);
  let width = right - left, height = bottom - top;
  if (h.x === 0) width = height * ratio;
  else if (h.y === 0) height = width / ratio;
  else if (Math.abs(width / start.width - 1) >= Math.abs(height / start.height - 1)) height = width / ratio;
  else width = height * ratio;
  // Within the picture, then no smaller than the least crop, in proportion while both allow.
  const fits = Math.min(1, roomX / width, roomY / height);
  width *= fits; height *= fits;
  const grows = Math.max(1, MIN_CROP / width, MIN_CROP / height);
  width = Math.min(width * grows, roomX); height = Math.min(height * grows, roomY);
  width = Math.max(width, MIN_CROP); height = Math.max(height, MIN_CROP);
  const x = h.x < 0 ? anchorX - width : h.x > 0 ? anchorX : anchorX - width / 2;
  const y = h.y < 0 ? anchorY - height : h.y > 0 ? anchorY : anchorY - height / 2;
  return { x: clamp(x, 0, 1 - width), y: clamp(y, 0, 1 - height), width, height };
}

// The crop moved whole by `dx`, `dy` (parts of the picture), kept on the picture.
export function moveCrop(start, dx, dy) {
  return {
    x: clamp(start.x + dx, 0, 1 - start.width), y: clamp(start.y + dy, 0, 1 - start.height),
    width: start.width, height: start.height,
  };
}

// A move of the pointer on the design (`dx`, `dy` in design units) as parts of a picture
// drawn `picture.width` x `picture.height` in an element turned by `rotation` degrees.
export function pictureDelta(dx, dy, rotation, picture) {
  const r = (-finite(rotation, 0) * Math.PI) / 180;
  const along = dx * Math.cos(r) - dy * Math.sin(r), down = dx * Math.sin(r) + dy * Math.cos(r);
  return { dx: along / picture.width, dy: down / picture.height };
}

// A crop as the engine takes it: numbers rounded to six places (what it writes back), still
// within the picture and no smaller than MIN_CROP.
export function storedCrop(crop) {
  const round = (value) => Math.round(value * 1e6) / 1e6;
  const width = clamp(round(crop.width), MIN_CROP, 1), height = clamp(round(crop.height), MIN_CROP, 1);
  const x = clamp(round(crop.x), 0, round(1 - width)), y = clamp(round(crop.y), 0, round(1 - height));
  return { x, y, width, height };
}

export const sameCrop = (a, b) => a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;
