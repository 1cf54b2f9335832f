// What the editor keeps between starts: the design open last and each design's zoom and
// scroll, in a storage that may hold anything or refuse to write.
import test from 'node:test';
import assert from 'node:assert/strict';
import { ViewMemory, MOST_VIEWS } from '../../web/editor/view_memory.js';

// localStorage's interface over a Map; `full` makes every write throw as a full storage does.
function storage(entries = {}) {
  const map = new Map(Object.entries(entries));
  return {
    map, full: false,
    getItem: (key) => (map.has(key) ? map.get(key) : null),
    setItem(key, value) { if (this.full) throw new Error('QuotaExceededError'); map.set(key, String(value)); },
    removeItem: (key) => map.delete(key),
  };
}

test('the last design and each design\'s view come back in a new page', () => {
  const kept = storage();
  const first = new ViewMemory(kept);
  first.rememberDesign('abc');
  first.rememberView('abc', { zoom: 2.5, panX: -120.5, panY: 40 });
  first.rememberView('other', { zoom: 0.5, panX: 0, panY: 0 });
  const again = new ViewMemory(kept);
  assert.equal(again.lastDesign(), 'abc');
  assert.deepEqual(again.viewOf('abc'), { zoom: 2.5, panX: -120.5, panY: 40 });
  assert.deepEqual(again.viewOf('other'), { zoom: 0.5, panX: 0, panY: 0 });
  assert.equal(again.viewOf('never'), null);
  // Fitted to the window again: nothing of the old view is kept.
  again.rememberView('abc', null);
  assert.equal(new ViewMemory(kept).viewOf('abc'), null);
});

test('a deleted design is neither reopened nor its view kept', () => {
  const kept = storage();
  const memory = new ViewMemory(kept);
  memory.rememberDesign('gone');
  memory.rememberView('gone', { zoom: 2, panX: 1, panY: 1 });
  memory.rememberView('stays', { zoom: 3, panX: 1, panY: 1 });
  memory.forgetDesign('gone');
  assert.equal(memory.lastDesign(), null);
  assert.equal(memory.viewOf('gone'), null);
  assert.deepEqual(memory.viewOf('stays'), { zoom: 3, panX: 1, panY: 1 });
  // Forgetting another design leaves the last one alone.
  memory.rememberDesign('stays');
  memory.forgetDesign('gone');
  assert.equal(memory.lastDesign(), 'stays');
});

test('what the storage holds is checked: nothing unreadable reaches the canvas', () => {
  const views = (value) => new ViewMemory(storage({ 'vorel.editor.views': value }));
  for (const [name, text] of [
    ['not JSON', '{['], ['an object', '{"a":{"zoom":1,"panX":0,"panY":0}}'], ['null', 'null'],
    ['zoom as text', '[["a",{"zoom":"2","panX":0,"panY":0}]]'], ['zoom 0', '[["a",{"zoom":0,"panX":0,"panY":0}]]'],
    ['zoom beyond the canvas\'s', '[["a",{"zoom":1000,"panX":0,"panY":0}]]'],
    ['a pan far off', '[["a",{"zoom":1,"panX":1e300,"panY":0}]]'], ['no pan', '[["a",{"zoom":1}]]'],
    ['a bad entry', '[["a"]]'],
  ]) assert.equal(views(text).viewOf('a'), null, name);
  // One bad entry leaves the good ones readable.
  assert.deepEqual(views('[5,["a",{"zoom":1,"panX":2,"panY":3}],["../x",{"zoom":1,"panX":0,"panY":0}]]').viewOf('a'),
    { zoom: 1, panX: 2, panY: 3 });
  for (const id of ['../etc', 'A B', '', 'x'.repeat(65), '<script>']) {
    assert.equal(new ViewMemory(storage({ 'vorel.editor.last': id })).lastDesign(), null, id);
  }
});

test('a storage that is full, refuses or is missing changes nothing else', () => {
  const kept = storage();
  const memory = new ViewMemory(kept);
  memory.rememberDesign('abc');
  kept.full = true;
  assert.doesNotThrow(() => memory.rememberView('abc', { zoom: 2, panX: 0, panY: 0 }));
  assert.doesNotThrow(() => memory.rememberDesign('def'));
  assert.equal(memory.lastDesign(), 'abc');
  const refusing = { getItem() { throw new Error('SecurityError'); }, setItem() { throw new Error('SecurityError'); }, removeItem() {} };
  for (const broken of [refusing, null]) {
    const none = new ViewMemory(broken);
    assert.doesNotThrow(() => { none.rememberDesign('abc'); none.rememberView('abc', { zoom: 2, panX: 0, panY: 0 }); none.forgetDesign('abc'); });
    assert.equal(none.lastDesign(), null);
    assert.equal(none.viewOf('abc'), null);
  }
});

test('the views kept are bounded: the design left longest ago goes first', () => {
  const kept = storage();
  const memory = new ViewMemory(kept);
  for (let i = 0; i < MOST_VIEWS + 5; i++) {
    memory.rememberView(`d${i}`, { zoom: 1, panX: i, panY: 0 });
    if (i === 10) memory.rememberView('d0', { zoom: 2, panX: 0, panY: 0 });  // used again: kept
  }
  assert.equal(JSON.parse(kept.getItem('vorel.editor.views')).length, MOST_VIEWS);
  assert.deepEqual(memory.viewOf('d0'), { zoom: 2, panX: 0, panY: 0 });
  assert.equal(memory.viewOf('d1'), null);
  assert.deepEqual(memory.viewOf(`d${MOST_VIEWS + 4}`), { zoom: 1, panX: MOST_VIEWS + 4, panY: 0 });
});
