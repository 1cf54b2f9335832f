// The body of an async function that the desktop shell runs in a stock-photo site's search
// page, again and again until it returns something other than null, undefined or []. It
// reads the result tiles from the page as it stands: every image inside a link to a photo's
// own page ("/photos/..." or "/photo/..."), with the link, the image's address and the
// photographer's name when the tile shows one. An empty list means "not loaded yet". The
// engine checks every field again: what comes back is only a page's say-so.
const photoPage = /\/photos?\//;
const most = 60;

const httpsAddress = (text) => {
  if (typeof text !== 'string' || text.trim() === '') return '';
  try {
    const address = new URL(text.trim(), document.baseURI);
    return address.protocol === 'https:' ? address.href : '';
  } catch (_) {
    return '';
  }
};

const plainText = (text) => String(text || '').replace(/\s+/g, ' ').trim().slice(0, 200);

// The first https address among what the browser shows, what the markup names, and the
// first candidate of srcset (lazy pages often fill only srcset or data-src at first).
const imageOf = (img) => {
  const firstOfSet = (img.getAttribute('srcset') || '').trim().split(/\s+/)[0] || '';
  for (const candidate of [img.currentSrc, img.src, firstOfSet, img.getAttribute('data-src')]) {
    const address = httpsAddress(candidate);
    if (address) return address;
  }
  return '';
};

const authorOf = (img, link) => {
  const tile = img.closest('figure, article') || link.parentElement;
  if (tile) {
    const byRel = tile.querySelector('a[rel~="author"]');
    if (byRel && plainText(byRel.textContent)) return plainText(byRel.textContent);
    const byData = tile.querySelector('[data-author]');
    if (byData) {
      const name = plainText(byData.getAttribute('data-author')) || plainText(byData.textContent);
      if (name) return name;
    }
    for (const named of tile.querySelectorAll('[class~="author"], [data-testid*="author" i], [class*="author" i]')) {
      const name = plainText(named.textContent);
      if (name) return name;
    }
  }
  const byLine = /\bby\s+(.+)$/i.exec(img.getAttribute('alt') || '');
  return byLine ? plainText(byLine[1]) : '';
};

const tiles = [];
const seen = new Set();
for (const img of document.querySelectorAll('a[href] img')) {
  const link = img.closest('a[href]');
  const href = httpsAddress(link.getAttribute('href'));
  if (!href || !photoPage.test(new URL(href).pathname) || seen.has(href)) continue;
  const image = imageOf(img);
  if (!image) continue;
  seen.add(href);
  tiles.push({ image, author: authorOf(img, link), link: href });
  if (tiles.length >= most) break;
}
return tiles;
