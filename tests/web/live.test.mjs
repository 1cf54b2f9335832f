// Following a design's event stream: reopened with a growing pause when it drops, every
// opening starting over from a snapshot.
import test from 'node:test';
import assert from 'node:assert/strict';
import { follow } from '../../web/editor/live.js';

// An event source the test drives: it records every opening and delivers what it is told.
function sources() {
  const opened = [];
  class Source {
    constructor(url) { this.url = url; this.listeners = {}; this.closed = false; this.at = Date.now(); opened.push(this); }
    addEventListener(type, listener) { this.listeners[type] = listener; }
    emit(type, data) { this.listeners[type]({ data: typeof data === 'string' ? data : JSON.stringify(data) }); }
    fail() { this.onerror(); }
    close() { this.closed = true; }
  }
  return { Source, opened };
}
const until = async (check, ms = 3000) => {
  for (const end = Date.now() + ms; Date.now() < end; await new Promise((r) => setTimeout(r, 2))) if (check()) return;
  assert.fail('timed out');
};

test('a dropped stream is reopened after 1, 2, 4 pauses, back to 1 after a snapshot', async () => {
  const { Source, opened } = sources();
  const heard = [];
  const handlers = {
    onSnapshot: (d) => heard.push(['snapshot', d.version]), onChange: (c) => heard.push(['change', c.version]),
    onDeleted: () => heard.push(['deleted']), onState: (s) => heard.push(['state', s]),
  };
  const live = follow('/api/designs/x/events', handlers, { Source, firstPause: 20, maxPause: 80 });
  opened[0].emit('snapshot', { version: 3 });
  opened[0].emit('change', { version: 4 });
  const pauses = [];
  for (let i = 0; i < 4; i++) {
    const before = opened.length;
    const failedAt = Date.now();
    opened.at(-1).fail();
    assert.equal(opened.at(-1).closed, true, "the dropped stream is closed");
    await until(() => opened.length === before + 1);
    pauses.push(opened.at(-1).at - failedAt);
  }
  // 20, 40, 80, 80 (capped) apart, give or take the timer.
  assert.ok(pauses[1] >= 35 && pauses[2] >= 75 && pauses[3] >= 75 && pauses[3] < 400, JSON.stringify(pauses));
  opened.at(-1).emit('snapshot', { version: 9 });
  const before = opened.length;
  opened.at(-1).fail();
  await until(() => opened.length === before + 1);
  assert.ok(opened.at(-1).at - opened.at(-2).at < 60, 'a snapshot resets the pause');
  assert.deepEqual(heard.slice(0, 4), [['state', 'live'], ['snapshot', 3], ['change', 4], ['state', 'reconnecting']]);
  live.close();
});

test('unreadable data starts over from a snapshot; deleted ends the stream', async () => {
  const { Source, opened } = sources();
  const heard = [];
  const live = follow('/e', {
    onSnapshot: () => heard.push('snapshot'), onChange: () => heard.push('change'),
    onDeleted: () => heard.push('deleted'), onState: (s) => heard.push(s),
  }, { Source, firstPause: 5 });
  opened[0].emit('change', '{not json');
  assert.equal(opened[0].closed, true);
  await until(() => opened.length === 2);
  opened[1].emit('snapshot', { version: 1 });
  opened[1].emit('deleted', '{}');
  assert.equal(opened[1].closed, true);
  await new Promise((r) => setTimeout(r, 30));
  assert.equal(opened.length, 2, 'a deleted design is not followed again');
  assert.deepEqual(heard, ['reconnecting', 'live', 'snapshot', 'deleted']);
  live.close();
});
