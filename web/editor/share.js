// The link that asks another Vorel window to join a design live: vorel://join/<id>.

// Same rule as the shell's deep links: "vorel://join/" + an id of 16 to 64 letters,
// digits, "-" or "_", then optionally "#" and a fragment. The id, or null.
export function joinSessionId(link) {
  const match = /^vorel:\/\/join\/([A-Za-z0-9_-]{16,64})(#[A-Za-z0-9\-_=&%.:/~]*)?$/.exec(link || '');
  return match && link.length <= 2048 ? match[1] : null;
}

// The join link of a design, or null when its id cannot travel in one (ids made outside
// the engine may be shorter than a link allows).
export function joinLink(designId) {
  const link = `vorel://join/${designId}`;
  return joinSessionId(link) === designId ? link : null;
}

// Puts `text` on the clipboard; resolves true when it is there. The clipboard interface
// needs a secure page and the user's permission; the older copy command is the fallback.
export async function copyText(text, doc = globalThis.document, nav = globalThis.navigator) {
  try {
    if (nav && nav.clipboard && typeof nav.clipboard.writeText === 'function') {
      await nav.clipboard.writeText(text);
      return true;
    }
  } catch (_) {
    // Refused: try the copy command below.
  }
  if (!doc || typeof doc.execCommand !== 'function') return false;
  const box = doc.createElement('textarea');
  box.value = text;
  box.setAttribute('readonly', '');
  box.style.position = 'fixed';
  box.style.opacity = '0';
  const focused = doc.activeElement;
  doc.body.append(box);
  box.select();
  let copied = false;
  try { copied = doc.execCommand('copy'); } catch (_) { copied = false; }
  box.remove();
  if (focused && typeof focused.focus === 'function') focused.focus();
  return copied;
}
