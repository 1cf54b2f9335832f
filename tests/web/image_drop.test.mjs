// Images from outside the design: which dropped files go to the media store, where and how
// large they are placed, and what the user reads when one is not added.
import test from 'node:test';
import assert from 'node:assert/strict';
import {
  screenFiles, fittedImageSize, mediaErrorText, refusalsText, checkedAnswer, shownName, dropFiles,
  MAX_MEDIA_BYTES, MAX_DROP_FILES, CASCADE_STEP,
} from '../../web/editor/image_drop.js';
import { imageHref } from '../../web/editor/renderer.js';
import { setLanguage, TEXTS } from '../../web/texts.js';

const HASH = 'ab'.repeat(32);
const png = (name = 'a.png', bytes = 8) => new File([new Uint8Array(bytes)], name, { type: 'image/png' });

test('a drop keeps the files that look like images and fit, in order, and says why of the others', () => {
  const big = { name: 'huge.png', type: 'image/png', size: MAX_MEDIA_BYTES + 1 };
  const exact = { name: 'exact.png', type: 'image/png', size: MAX_MEDIA_BYTES };
  const files = [
    png('one.png'),
    new File(['x'], 'photo.JPG'),                                   // no type from the system: its name says
    new File(['x'], 'drawing.svg', { type: 'image/svg+xml' }),
    new File(['hello'], 'notes.txt', { type: 'text/plain' }),
    new File(['x'], 'sneaky.png', { type: 'application/pdf' }),      // the type wins over the name
    new File(['x'], 'noname'),
    new File([], 'empty.png', { type: 'image/png' }),
    new File(['x'], 'scan.tiff', { type: 'image/tiff' }),            // an image, not one the store takes
    big, exact,
  ];
  const { accepted, refused } = screenFiles(files);
  assert.deepEqual(accepted.map((f) => f.name), ['one.png', 'photo.JPG', 'drawing.svg', 'exact.png']);
  assert.deepEqual(refused.map(({ file, code }) => [file.name, code]), [
    ['notes.txt', 'not-image'], ['sneaky.png', 'not-image'], ['noname', 'not-image'], ['empty.png', 'not-image'],
    ['scan.tiff', 'not-image'], ['huge.png', 'too-large'],
  ]);

  const many = screenFiles([png('1.png'), new File(['t'], 't.txt', { type: 'text/plain' }), png('2.png'), png('3.png')], { maxFiles: 2 });
  assert.deepEqual(many.accepted.map((f) => f.name), ['1.png', '2.png']);
  assert.deepEqual(many.refused.map(({ file, code }) => [file.name, code]), [['t.txt', 'not-image'], ['3.png', 'too-many']]);
});

test('an image is fitted into half the design, never enlarged, its shape kept', () => {
  const design = { width: 800, height: 600 };
  const cases = [
    [[200, 100], { width: 200, height: 100 }],     // small: as it is
    [[4000, 1000], { width: 400, height: 100 }],   // wide: half the width
    [[1000, 3000], { width: 100, height: 300 }],   // tall: half the height
    [[0, 0], { width: 400, height: 300 }],          // no size told: the usual size
    [[NaN, 50], { width: 400, height: 300 }],
    [[Infinity, 50], { width: 400, height: 300 }],
    [[-20, 50], { width: 400, height: 300 }],
    [[100000, 1], { width: 400, height: 1 }],       // never thinner than a pixel
  ];
  for (const [[w, h], expected] of cases) assert.deepEqual(fittedImageSize(w, h, design), expected, `${w} x ${h}`);
});

test('a media copy is read from the engine by its checked name; older sources as they were', () => {
  const cases = [
    [`media:${HASH}.png`, `/api/media/${HASH}.png`],
    [`media:${HASH}.svg`, `/api/media/${HASH}.svg`],
    [`media:${HASH.toUpperCase()}.png`, null],
    [`media:${HASH.slice(2)}.png`, null],
    [`media:${HASH}.bmp`, null],
    [`media:${HASH}.png/../../designs`, null],
    [`media:../${HASH}.png`, null],
    [`media:${HASH}.png?x=1`, null],
    [`media:${HASH}.png\n`, null],
    ['asset:sub dir/a b.png', '/api/assets/sub%20dir/a%20b.png'],
    ['https://images.example/p.jpg', 'https://images.example/p.jpg'],
    ['http://images.example/p.jpg', null],
    [42, null],
  ];
  for (const [src, expected] of cases) assert.equal(imageHref(src), expected, String(src));
});

test('only a media source with its size is taken from the store', () => {
  assert.deepEqual(checkedAnswer({ src: `media:${HASH}.png`, type: 'image/png', width: 640, height: 480, bytes: 9, author: 'Ann', link: 'https://x' }),
    { src: `media:${HASH}.png`, width: 640, height: 480, author: 'Ann', link: 'https://x' });
  assert.deepEqual(checkedAnswer({ src: `media:${HASH}.gif`, width: '640', height: -1 }), { src: `media:${HASH}.gif`, width: 0, height: 0 });
  for (const answer of [null, {}, { src: 'asset:a.png' }, { src: `media:${HASH}.exe` }, { src: 'https://x/y.png' }]) {
    assert.throws(() => checkedAnswer(answer), (error) => error.code === 'failed', JSON.stringify(answer));
  }
});

test('each failure reads in the user\'s language, names the file, and never shows the engine\'s text', () => {
  const failure = (status, code) => Object.assign(new Error('internal: errno 5 at media_store.cpp'), { status, code });
  const fileCases = [
    [failure(400, 'not-image'), 'mediaNotImage'],
    [failure(413, 'too-large'), 'mediaTooLarge'],
    [{ code: 'not-image' }, 'mediaNotImage'],                 // refused before sending
    [failure(500, undefined), 'mediaFailed'],
    [failure(404, 'toString'), 'mediaFailed'],
    [Object.assign(new Error('no answer in time'), { code: 'timeout' }), 'mediaTimeout'],
    [Object.assign(new Error('the file cannot be read'), { code: 'unreadable' }), 'mediaUnreadable'],
    [failure(404, 'missing'), 'mediaMissing'],
    [failure(503, 'busy'), 'mediaBusy'],
    [new TypeError('Load failed'), 'mediaEngine'],
  ];
  const photoCases = [
    [failure(400, 'refused'), 'mediaPhotoRefused'],
    [failure(502, 'offline'), 'mediaPhotoOffline'],
    [failure(502, 'timeout'), 'mediaPhotoTimeout'],
    [failure(502, 'too-large'), 'mediaPhotoTooLarge'],
    [failure(502, 'not-image'), 'mediaPhotoNotImage'],
    [failure(502, 'failed'), 'mediaPhotoFailed'],
    [failure(503, 'busy'), 'mediaPhotoBusy'],
    [failure(400, 'bad-request'), 'mediaPhotoFailed'],
    [failure(502, 'hasOwnProperty'), 'mediaPhotoFailed'],
    [new TypeError('Load failed'), 'mediaPhotoEngine'],
  ];
  try {
    for (const lang of ['en', 'vi']) {
      setLanguage(lang);
      for (const [error, key] of fileCases) {
        const text = mediaErrorText(error, 'cat.png');
        assert.ok(TEXTS[lang][key], `${lang} ${key}`);
        assert.ok(text.startsWith(TEXTS[lang][key].split('{')[0]), `${lang} ${error.code}: ${text}`);
        assert.ok(text.includes('"cat.png"'), `${lang} ${error.code} names the file: ${text}`);
        assert.ok(!text.includes('internal') && !text.includes('{'), `${lang} ${error.code}: ${text}`);
      }
      for (const [error, key] of photoCases) assert.equal(mediaErrorText(error), TEXTS[lang][key], `${lang} ${error.code}`);
    }
  } finally {
    setLanguage('en');
  }
  assert.match(mediaErrorText({ code: 'too-large' }, 'big.png'), /32 MB/);
});

test('a name in a message is one line and not too long, whatever the file was called', () => {
  assert.equal(shownName('two\nlines\u0000and\ttabs.png'), 'two lines and tabs.png');
  const long = 'ả'.repeat(300) + '.png';
  const shown = shownName(long);
  assert.ok([...shown].length <= 80, shown);
  assert.ok(shown.startsWith('ảả') && shown.endsWith('.png') && shown.includes('…'));
  assert.equal(shownName('😀'.repeat(40)), '😀'.repeat(40));           // characters, not UTF-16 units
  assert.equal(refusalsText(['a.', 'b.', 'c.']), 'a. b. c.');
  assert.equal(refusalsText(['a.', 'b.', 'c.', 'd.', 'e.']), 'a. b. c. And 2 more were not added.');
});

// ---- the drop, against an engine that answers as the media store does ----

// An editor that records what it says and places; at zoom 2, so the cascade is 12 units.
function recordingEditor() {
  const said = [], placed = [];
  return {
    said, placed, readOnly: false, disposed: false,
    view: { width: 800, height: 600 }, canvas: { zoom: 2 },
    say: (text, isError = false) => said.push([text, isError]),
    placeImages: (images) => { placed.push(images); return true; },
  };
}

// fetch as the engine answers it: PNG bytes are stored (a name from the file's size), bytes
// that are not an image are refused as the store refuses them. Records each request.
function withStore(run) {
  const sent = [];
  const before = globalThis.fetch;
  globalThis.fetch = async (path, options) => {
    const bytes = new Uint8Array(await new Response(options.body).arrayBuffer());
    sent.push({ path, method: options.method, type: options.headers['Content-Type'], size: bytes.length });
    if (bytes[0] !== 0x89) return new Response(JSON.stringify({ error: 'the bytes are no image', code: 'not-image' }), { status: 400 });
    const src = `media:${bytes.length.toString(16).padStart(64, '0')}.png`;
    return new Response(JSON.stringify({ src, type: 'image/png', width: 100 * bytes.length, height: 50, bytes: bytes.length }), { status: 201 });
  };
  return Promise.resolve(run(sent)).finally(() => { globalThis.fetch = before; });
}

const pngBytes = (name, size) => {
  const bytes = new Uint8Array(size);
  bytes[0] = 0x89;
  return new File([bytes], name, { type: 'image/png' });
};

test('dropped images are sent one each and placed together, cascading; the bad ones are named', () => withStore(async (sent) => {
  const editor = recordingEditor();
  const files = [
    pngBytes('first.png', 3),
    new File(['plain words'], 'notes.txt', { type: 'text/plain' }),
    pngBytes('second.png', 5),
    new File(['GIF89a but no'], 'fake.png', { type: 'image/png' }),   // refused by the store itself
  ];
  await dropFiles(editor, files, { x: 100, y: 200 });

  assert.deepEqual(sent.map((r) => [r.path, r.method, r.type, r.size]),
    [['/api/media', 'POST', 'image/png', 3], ['/api/media', 'POST', 'image/png', 5], ['/api/media', 'POST', 'image/png', 13]]);
  assert.equal(editor.placed.length, 1, 'one change');
  const step = CASCADE_STEP / 2;
  assert.deepEqual(editor.placed[0].map(({ src, size, at }) => [src.slice(-6), size.width, size.height, at]), [
    ['03.png', 300, 50, { x: 100, y: 200 }],
    ['05.png', 500, 50, { x: 100 + step, y: 200 + step }],
  ]);
  // Progress while they went, then the refusals, each by its name.
  assert.deepEqual(editor.said.slice(0, 3).map(([text]) => text),
    ['Adding "first.png" (1 of 3)…', 'Adding "second.png" (2 of 3)…', 'Adding "fake.png" (3 of 3)…']);
  const [last, isError] = editor.said.at(-1);
  assert.ok(isError);
  assert.match(last, /"notes\.txt" is not an image/);
  assert.match(last, /"fake\.png" is not an image/);
  assert.doesNotMatch(last, /first|second|bytes are no image/);
}));

test('a drop of only bad files, on a read-only design, or past the limit places nothing more', () => withStore(async (sent) => {
  const editor = recordingEditor();
  await dropFiles(editor, [new File(['x'], 'a.txt', { type: 'text/plain' })], { x: 0, y: 0 });
  assert.equal(sent.length, 0);
  assert.equal(editor.placed.length, 0);
  assert.deepEqual(editor.said, [[TEXTS.en.mediaNotImage.replace('{name}', 'a.txt'), true]]);

  const readOnly = { ...recordingEditor(), readOnly: true };
  await dropFiles(readOnly, [pngBytes('a.png', 2)], { x: 0, y: 0 });
  assert.equal(sent.length, 0);
  assert.equal(readOnly.placed.length + readOnly.said.length, 0);

  const many = recordingEditor();
  await dropFiles(many, Array.from({ length: MAX_DROP_FILES + 2 }, (_, i) => pngBytes(`p${i}.png`, 2)), { x: 0, y: 0 });
  assert.equal(sent.length, MAX_DROP_FILES);
  assert.equal(many.placed[0].length, MAX_DROP_FILES);
  assert.deepEqual(many.said.at(-1), [`At most ${MAX_DROP_FILES} images are placed at once: 2 more were left out.`, true]);
}));

test('an editor closed while the files go sends no more and places nothing', () => withStore(async (sent) => {
  const editor = recordingEditor();
  const store = globalThis.fetch;
  globalThis.fetch = async (...request) => {
    const answer = await store(...request);
    editor.disposed = true;  // the user left the design while this one was on its way
    return answer;
  };
  await dropFiles(editor, [pngBytes('a.png', 2), pngBytes('b.png', 3)], { x: 0, y: 0 });
  assert.equal(editor.placed.length, 0);
  assert.equal(sent.length, 1);
}));

test('with no answer, a file that can no longer be read is told apart from an engine that is gone', async () => {
  const before = globalThis.fetch;
  globalThis.fetch = async () => { throw new TypeError('Load failed'); };
  try {
    const gone = { name: 'gone.png', type: 'image/png', size: 10, slice: () => ({ arrayBuffer: () => Promise.reject(new Error('NotFoundError')) }) };
    const editor = recordingEditor();
    await dropFiles(editor, [gone, pngBytes('here.png', 4)], { x: 0, y: 0 });
    assert.equal(editor.placed.length, 0);
    assert.deepEqual(editor.said.at(-1), [
      '"gone.png" could not be read: it may have been moved or deleted. The Vorel engine does not answer: "here.png" was not added.', true]);
  } finally {
    globalThis.fetch = before;
  }
});

test('a store too busy for a picture is asked again a little later', () => withStore(async (sent) => {
  const store = globalThis.fetch;
  let busy = 2;
  globalThis.fetch = async (...request) => {
    if (busy-- > 0) {
      sent.push({ busy: true });
      return new Response(JSON.stringify({ error: 'storing others', code: 'busy' }), { status: 503 });
    }
    return store(...request);
  };
  const editor = recordingEditor();
  await dropFiles(editor, [pngBytes('later.png', 6)], { x: 10, y: 10 });
  assert.equal(sent.length, 3);
  assert.equal(sent[2].size, 6, 'the whole file again');
  assert.equal(editor.placed.length, 1);
  assert.deepEqual(editor.said.at(-1), ['Placed "later.png".', false]);
}));
