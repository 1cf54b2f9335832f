// The view's selection told to the engine: once it settles, again when the live stream
// reopens, and through the real engine to an AI app's get_selection, gone with the stream.
import test from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { SelectionReporter } from '../../web/editor/selection_report.js';

const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const until = async (check, what, ms = 5000) => {
  for (const end = Date.now() + ms; Date.now() < end; await pause(10)) if (await check()) return;
  assert.fail(`timed out waiting until ${what}`);
};

test('a settled selection is sent once, unchanged ones not again, and all again after the stream reopens', async () => {
  const sent = [];
  let failing = false;
  const reporter = new SelectionReporter({
    send: async (ids) => { sent.push(ids); if (failing) throw Object.assign(new Error('no view'), { status: 409 }); },
    delay: 20, refresh: 10000,
  });
  reporter.changed(new Set(['a']));
  reporter.changed(new Set(['a', 'b']));
  reporter.changed(new Set(['b']));
  await pause(60);
  assert.deepEqual(sent, [['b']], 'quick changes make one report of the last');
  reporter.changed(new Set(['b']));
  await pause(40);
  assert.equal(sent.length, 1, 'the same ids are not sent again');
  failing = true;
  reporter.changed(['c']);
  await until(() => sent.length === 2, 'the failing report');
  failing = false;
  reporter.resend();
  await until(() => sent.length === 3, 'the report after the stream reopened');
  assert.deepEqual(sent[2], ['c']);
  reporter.changed([]);
  await until(() => sent.length === 4, 'the cleared selection');
  assert.deepEqual(sent[3], []);
  reporter.resend();
  await pause(40);
  assert.equal(sent.length, 4, 'nothing selected: a reopened stream has nothing to be told');
  reporter.stop();
});

const engineProgram = process.env.VOREL_TEST_ENGINE;
const auth = { Authorization: 'Bearer test-token' };

test('the engine shows a view\'s reported selection to get_selection until its stream ends', { skip: !engineProgram && 'VOREL_TEST_ENGINE names no engine' }, async () => {
  const home = mkdtempSync(path.join(tmpdir(), 'vorel-web-'));
  const child = spawn(engineProgram, [], {
    env: { ...process.env, PORT: '0', VOREL_DATA: home, VOREL_MCP_TOKEN: 'test-token' }, stdio: ['pipe', 'pipe', 'inherit'],
  });
  const stream = new AbortController();
  try {
    const port = await new Promise((resolve, reject) => {
      let out = '';
      child.stdout.on('data', (chunk) => { out += chunk; const m = /VOREL_READY (\d+)/.exec(out); if (m) resolve(Number(m[1])); });
      child.on('exit', (code) => reject(new Error(`the engine ended (${code})`)));
    });
    const base = `http://127.0.0.1:${port}`;
    const call = async (route, body) => {
      const response = await fetch(base + route, { method: 'POST', headers: { ...auth, 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
      const data = await response.json();
      if (!response.ok) throw Object.assign(new Error(data.error), { status: response.status });
      return data;
    };
    const design = await call('/api/designs', { name: 'Picked', width: 200, height: 100 });
    await call(`/api/designs/${design.id}/changes`, { client: 'seed', ops: [{ op: 'add', element: { id: 'title', type: 'text', x: 5, y: 5, width: 90, text: 'Hello' } }] });
    const selected = async () => {
      const answer = await call('/mcp', { jsonrpc: '2.0', id: 1, method: 'tools/call', params: { name: 'get_selection', arguments: {} } });
      return answer.result.structuredContent.selections;
    };
    const client = 'view-0123456789abcdef';
    const events = await fetch(`${base}/api/designs/${design.id}/events?client=${client}`, { headers: auth, signal: stream.signal });
    const reader = events.body.getReader();
    await reader.read();  // the snapshot: the stream is open
    const reporter = new SelectionReporter({ send: (ids) => call(`/api/designs/${design.id}/selection`, { client, elementIds: ids }), delay: 5 });
    reporter.changed(new Set(['title']));
    await until(async () => (await selected()).length === 1, 'the selection is there');
    const [view] = await selected();
    assert.equal(view.view, client);
    assert.deepEqual(view.elements.map((e) => [e.id, e.type, e.text]), [['title', 'text', 'Hello']]);
    reporter.stop();
    stream.abort();
    await until(async () => (await selected()).length === 0, 'the selection went with the stream');
  } finally {
    stream.abort();
    child.stdin.end();
    await new Promise((resolve) => (child.exitCode !== null ? resolve() : child.on('exit', resolve)));
    rmSync(home, { recursive: true, force: true });
  }
});
