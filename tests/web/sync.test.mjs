// Saving: batches in order, kept and retried when a request fails, and a refused batch
// narrowed to the one change the engine refuses.
import test from 'node:test';
import assert from 'node:assert/strict';
import { Saver } from '../../web/editor/sync.js';

const httpError = (status, message = `HTTP ${status}`) => Object.assign(new Error(message), { status });
const until = async (check, ms = 3000) => {
  for (const end = Date.now() + ms; Date.now() < end; await new Promise((r) => setTimeout(r, 5))) if (check()) return;
  assert.fail('timed out');
};
const op = (n) => ({ op: 'update', id: `e${n}`, set: { x: n } });

// An engine that takes ops unless `answer` says otherwise, and records each request.
function engine(answer = () => null) {
  const state = { requests: [], version: 0 };
  state.send = async (ops) => {
    state.requests.push(ops);
    const problem = answer(ops, state.requests.length);
    if (problem) throw problem;
    return { version: ++state.version, elements: [] };
  };
  return state;
}

test('changes made close together go in one request, in order', async () => {
  const e = engine();
  const saver = new Saver({ send: e.send, delay: 10 });
  saver.push([op(1)]); saver.push([op(2), op(3)]);
  assert.equal(saver.unsaved, true);
  assert.equal(saver.status.state, 'saving');
  await until(() => !saver.unsaved);
  assert.deepEqual(e.requests, [[op(1), op(2), op(3)]]);
  assert.equal(saver.pending().length, 2, 'saved changes are shown until the engine state holds them');
  saver.reached(1);
  assert.deepEqual(saver.pending(), []);
  assert.equal(saver.status.state, 'saved');
});

test('a failed request keeps its changes, shows the error and is sent again', async () => {
  const e = engine((_, n) => (n <= 2 ? (n === 1 ? new TypeError('Load failed') : httpError(503, 'busy')) : null));
  const statuses = [];
  const saver = new Saver({ send: e.send, delay: 0, firstPause: 20, onStatus: () => statuses.push(saver.status.state) });
  saver.push([op(1)]);
  await until(() => e.requests.length === 1 && !saver.sending);
  assert.equal(saver.status.state, 'error');
  assert.equal(saver.status.error.message, 'Load failed');
  saver.push([op(2)]);  // made while the engine is away: waits for the retry, then goes along
  await until(() => !saver.unsaved);
  assert.deepEqual(e.requests.at(-1), [op(1), op(2)]);
  assert.equal(e.requests.length, 3);
  assert.ok(statuses.includes('error'));
  assert.equal(saver.status.state, 'saved');
});

test('a refused batch is retried one change at a time and only the refused one is dropped', async () => {
  const bad = { op: 'update', id: 'gone', set: { x: 0 } };
  const e = engine((ops) => (ops.includes(bad) ? httpError(404, 'no element "gone"') : null));
  const refused = [];
  const saver = new Saver({ send: e.send, delay: 5, onRefused: (action, error) => refused.push([action.tag, error.message]) });
  saver.push([op(1)], 'first'); saver.push([bad], 'bad'); saver.push([op(3)], 'third');
  await until(() => !saver.unsaved);
  assert.deepEqual(e.requests, [[op(1), bad, op(3)], [op(1)], [bad], [op(3)]]);
  assert.deepEqual(refused, [['bad', 'no element "gone"']]);
  assert.deepEqual(saver.pending(), [[op(1)], [op(3)]]);
  assert.equal(saver.status.state, 'saved', 'the later success clears the error');
});

test('a large change is cut to the engine limits, everything else waits its turn', async () => {
  const e = engine();
  const saver = new Saver({ send: e.send, delay: 0, limits: { ops: 1000, bytes: 4000 } });
  saver.push(Array.from({ length: 2500 }, (_, i) => ({ op: 'remove', id: `e${i}` })));
  await until(() => !saver.unsaved);
  assert.ok(e.requests.every((ops) => ops.length <= 1000 && JSON.stringify(ops).length <= 4000 + ops.length));
  assert.deepEqual(e.requests.flat().map((o) => o.id), Array.from({ length: 2500 }, (_, i) => `e${i}`));
});

test('changes still waiting when the page goes are sent at once', async () => {
  const e = engine();
  const saver = new Saver({ send: e.send, delay: 10000 });
  saver.push([op(1)]);
  saver.sendNow();
  assert.deepEqual(e.requests, [[op(1)]], 'sent without waiting for the batching pause');
  await until(() => !saver.unsaved);
});
