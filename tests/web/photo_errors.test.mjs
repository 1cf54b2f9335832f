// A failed photo search is told in the user's language from the engine's kind of failure;
// the engine's own text (English, internal) never reaches the page.
import test from 'node:test';
import assert from 'node:assert/strict';
import { photoErrorText, setLanguage, TEXTS } from '../../web/texts.js';

const failure = (status, code, message = 'nothing yet') => Object.assign(new Error(message), { status, code });

test('each kind of failure has its own text in both languages, and none is the engine\'s', () => {
  const cases = [
    [failure(502, 'offline'), 'photosErrorOffline'],
    [failure(502, 'site-changed'), 'photosErrorSiteChanged'],
    [failure(502, 'timeout'), 'photosErrorTimeout'],
    [failure(502, 'shell-unreachable'), 'photosErrorShell'],
    [failure(502, 'failed'), 'photosErrorFailed'],
    [failure(502, undefined), 'photosErrorFailed'],          // an older engine: no code at all
    [failure(502, 'toString'), 'photosErrorFailed'],         // not a kind, whatever it is named
    [failure(400, null, 'the query must hold 1 to 200 bytes'), 'photosErrorFailed'],
    [new TypeError('Load failed'), 'photosErrorEngine'],    // no answer: fetch's own error
  ];
  try {
    for (const lang of ['en', 'vi']) {
      setLanguage(lang);
      for (const [error, key] of cases) {
        const text = photoErrorText(error);
        assert.equal(text, TEXTS[lang][key], `${lang} ${error.code}`);
        assert.ok(!text.includes(error.message), `${lang} ${error.code} shows the engine's text`);
      }
    }
  } finally {
    setLanguage('en');
  }
  assert.notEqual(TEXTS.en.photosErrorOffline, TEXTS.vi.photosErrorOffline);
});
