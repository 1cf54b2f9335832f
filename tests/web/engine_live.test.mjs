// Two editor views of one design against the real engine: each saves through the changes
// route and follows the live event stream with the editor's own model, and both end up
// showing exactly the engine's design, whatever order their changes met in.
import test from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { applyOps, applyChange, docFromDesign, rebase, withoutVersion } from '../../web/editor/model.js';
import { Saver } from '../../web/editor/sync.js';
import { History } from '../../web/editor/history.js';

const engineProgram = process.env.VOREL_TEST_ENGINE;

async function startEngine() {
  const home = mkdtempSync(path.join(tmpdir(), 'vorel-web-'));
  const child = spawn(engineProgram, [], {
    env: { ...process.env, PORT: '0', VOREL_DATA: home, VOREL_MCP_TOKEN: 'test-token' },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const port = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const ready = /VOREL_READY (\d+)/.exec(out);
      if (ready) resolve(Number(ready[1]));
    });
    child.on('exit', (code) => reject(new Error(`the engine ended (${code}) before it was ready`)));
  });
  const stop = async () => {
    child.stdin.end();
    await new Promise((resolve) => child.on('exit', resolve));
    rmSync(home, { recursive: true, force: true });
  };
  return { base: `http://127.0.0.1:${port}`, stop };
}

// The engine answers its API only to its token (or the shell's page session).
const auth = { Authorization: 'Bearer test-token' };

async function call(base, method, route, body) {
  const response = await fetch(base + route, {
    method, headers: { ...auth, ...(body ? { 'Content-Type': 'application/json' } : {}) }, body: body && JSON.stringify(body),
  });
  const data = await response.json();
  if (!response.ok) throw Object.assign(new Error(data.error), { status: response.status });
  return data;
}

// The page's editor without its DOM: the engine's state from the stream, the changes on their
// way, and the view that is both.
class View {
  constructor(base, id, client) {
    this.refused = [];
    this.history = new History();
    this.saver = new Saver({
      send: (ops) => call(base, 'POST', `/api/designs/${id}/changes`, { client, ops }),
      onRefused: (action, error) => this.refused.push(error.status),
      // As the editor: a batch whose event came before its answer is in the state already.
      onSaved: () => this.saver.reached(this.server.version),
      delay: 5,
    });
    this.stream = new AbortController();
    this.following = this.follow(`${base}/api/designs/${id}/events`);
  }

  async follow(url) {
    const response = await fetch(url, { signal: this.stream.signal, headers: auth });
    const decoder = new TextDecoder();
    let buffer = '';
    try {
      for await (const chunk of response.body) {
        buffer += decoder.decode(chunk, { stream: true });
        let end;
        while ((end = buffer.indexOf('\n\n')) >= 0) {
          const block = buffer.slice(0, end);
          buffer = buffer.slice(end + 2);
          const type = /^event: ?(.*)$/m.exec(block)?.[1];
          const data = block.split('\n').filter((l) => l.startsWith('data:')).map((l) => l.replace(/^data: ?/, '')).join('\n');
          if (type === 'snapshot') this.server = docFromDesign(JSON.parse(data));
          else if (type === 'change') {
            const { doc, stale } = applyChange(this.server, JSON.parse(data));
            assert.equal(stale, false, 'no change event is missed or unknown');
            this.server = doc;
          } else continue;
          this.saver.reached(this.server.version);
        }
      }
    } catch (error) {
      if (error.name !== 'AbortError') throw error;
    }
  }

  get shown() { return rebase(this.server, this.saver.pending()); }

  commit(ops, record = true) {
    const result = applyOps(this.shown, ops);
    this.saver.push(result.applied);
    if (record) this.history.record(result.applied, result.inverse);
    return result;
  }

  close() { this.stream.abort(); return this.following; }
}

async function until(check, what, ms = 10000) {
  for (const end = Date.now() + ms; Date.now() < end; await new Promise((r) => setTimeout(r, 10))) if (check()) return;
  assert.fail(`timed out waiting until ${what}`);
}

const rect = (id, x) => ({ id, type: 'rect', x, y: 10, width: 50, height: 50 });
const settled = (views, version) => views.every((v) => !v.saver.unsaved && v.server && v.server.version === version && !v.saver.pending().length);

test('two views converge on the engine\'s design through saving and the live stream', { skip: !engineProgram && 'VOREL_TEST_ENGINE names no engine' }, async () => {
  const engine = await startEngine();
  const views = [];
  try {
    const design = await call(engine.base, 'POST', '/api/designs', { name: 'Shared', width: 800, height: 600 });
    const a = new View(engine.base, design.id, 'view-a');
    const b = new View(engine.base, design.id, 'view-b');
    views.push(a, b);
    await until(() => a.server && b.server, 'both views have their snapshot');
    const engineNow = () => call(engine.base, 'GET', `/api/designs/${design.id}`);
    const matches = async () => {
      await until(() => views.every((v) => !v.saver.unsaved), 'both views saved all');
      const stored = docFromDesign(await engineNow());
      await until(() => settled(views, stored.version), 'both views heard every change');
      for (const view of views) assert.deepEqual(view.shown, stored);
    };

    a.commit([{ op: 'add', element: rect('r1', 0) }, { op: 'add', element: rect('r2', 100) }, { op: 'add', element: rect('r3', 200) }]);
    await until(() => b.shown.elements.length === 3, 'the other view shows the added elements');
    await matches();

    // Both at once: a moves r1 while b recolours it, b removes r2 while a still changes it,
    // a sends r3 to the back while b adds r4.
    a.commit([{ op: 'update', id: 'r1', set: { x: 333 } }]);
    b.commit([{ op: 'update', id: 'r1', set: { fill: '#ff0000' } }]);
    b.commit([{ op: 'remove', id: 'r2' }]);
    a.commit([{ op: 'move', id: 'r3', index: 0 }]);
    a.commit([{ op: 'update', id: 'r2', set: { y: 99 } }]);
    b.commit([{ op: 'add', element: rect('r4', 400), index: 1 }]);
    await matches();
    const r1 = a.shown.elements.find((e) => e.id === 'r1');
    assert.deepEqual([r1.x, r1.fill], [333, '#ff0000'], 'both changes of r1 are kept');
    assert.equal(a.shown.elements.some((e) => e.id === 'r2'), false);
    assert.ok(a.refused.every((status) => status === 404), 'only a change of the removed element may be refused');

    // Undo goes through the same route: a's last change that still applies is the move of r3.
    a.history.undo((ops) => a.commit(ops, false));
    await matches();
    assert.deepEqual(a.shown.elements.map((e) => e.id).indexOf('r3') > 0, true, 'r3 is back above the bottom');

    // Removing and restoring keeps ids, contents and places.
    const before = (await engineNow()).elements.map(withoutVersion);
    b.commit(b.shown.elements.slice().reverse().map((e) => ({ op: 'remove', id: e.id })));
    await matches();
    assert.equal(a.shown.elements.length, 0);
    b.history.undo((ops) => b.commit(ops, false));
    await matches();
    assert.deepEqual((await engineNow()).elements.map(withoutVersion), before);
  } finally {
    await Promise.all(views.map((view) => view.close()));
    await engine.stop();
  }
});
