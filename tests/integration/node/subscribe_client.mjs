// An AI app follows a design live through the bridge, as the MCP TypeScript SDK does it:
// subscribes to the design's resource, sees the page change it over the HTTP API, reads it
// again; then the engine is killed, and after the next request (which starts another) the
// subscription still holds. Prints one JSON summary.
// usage: node subscribe_client.mjs <sdk node_modules folder> <vorel executable> <data folder>
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { connect } from './connect.mjs';

const [modules, vorel, home] = process.argv.slice(2);
const { ResourceUpdatedNotificationSchema, ResourceListChangedNotificationSchema, LoggingMessageNotificationSchema } =
  await import(pathToFileURL(path.join(modules, '@modelcontextprotocol/sdk/dist/esm/types.js')).href);

const client = await connect(modules, vorel, home);
const updates = [];
let waiter = null;
client.setNotificationHandler(ResourceUpdatedNotificationSchema, (n) => {
  updates.push({ uri: n.params.uri, at: performance.now() });
  if (waiter) waiter();
});
let listChanges = 0;
client.setNotificationHandler(ResourceListChangedNotificationSchema, () => { listChanges += 1; });
const logs = [];
client.setNotificationHandler(LoggingMessageNotificationSchema, (n) => logs.push(n.params));

function nextUpdate(ms) {
  const seen = updates.length;
  return new Promise((resolve) => {
    const timer = setTimeout(() => { waiter = null; resolve(null); }, ms);
    waiter = () => {
      if (updates.length > seen) { clearTimeout(timer); waiter = null; resolve(updates[updates.length - 1]); }
    };
  });
}

// The page's way to change a design: a change batch over the HTTP API.
async function changeAsThePage(id, name) {
  const { port, token } = JSON.parse(fs.readFileSync(path.join(home, 'settings.json'), 'utf8'));
  const started = performance.now();
  const r = await fetch(`http://127.0.0.1:${port}/api/designs/${id}/changes`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
    body: JSON.stringify({ client: 'page-view', ops: [{ op: 'design', set: { name } }] }),
  });
  if (!r.ok) throw new Error(`the change was refused: ${r.status} ${await r.text()}`);
  return started;
}

async function nameOf(uri) {
  const read = await client.readResource({ uri });
  return JSON.parse(read.contents[0].text).name;
}

// The engine of this data folder, found by its environment.
function killEngine() {
  for (const pid of fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const cmd = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      const env = fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
      if (cmd.includes('vorel-engine') && !cmd.includes('draw-worker') && env.includes(`VOREL_DATA=${home}`)) {
        process.kill(Number(pid), 'SIGKILL');
        return true;
      }
    } catch (_) { /* gone meanwhile, or not ours to read */ }
  }
  return false;
}

const summary = {};
const created = await client.callTool({ name: 'create_design', arguments: { name: 'Followed' } });
const id = created.structuredContent?.id ?? JSON.parse(created.content[0].text).id;
const uri = `vorel://design/${id}`;
const listed = await client.listResources();
summary.listed = listed.resources.some((r) => r.uri === uri && r.name === 'Followed');
summary.templates = (await client.listResourceTemplates()).resourceTemplates.map((t) => t.uriTemplate);
await client.setLoggingLevel('info');
await client.subscribeResource({ uri });
await client.callTool({ name: 'get_design', arguments: { id: 'no-such-design' } });

let pending = nextUpdate(10000);
let started = await changeAsThePage(id, 'Changed by the page');
let update = await pending;
summary.first = { notified: update?.uri === uri, ms: update ? Math.round(update.at - started) : null, name: await nameOf(uri) };

summary.killed = killEngine();
// The next request starts an engine, which knows no session: the bridge makes it again.
await new Promise((r) => setTimeout(r, 300));
summary.afterRestartListed = (await client.listResources()).resources.some((r) => r.uri === uri);
pending = nextUpdate(10000);
started = await changeAsThePage(id, 'Changed after a restart');
update = await pending;
summary.second = { notified: update?.uri === uri, ms: update ? Math.round(update.at - started) : null, name: await nameOf(uri) };

await client.unsubscribeResource({ uri });
pending = nextUpdate(1500);
await changeAsThePage(id, 'Nobody follows this');
summary.afterUnsubscribe = (await pending) === null;
summary.listChanges = listChanges;
summary.toolLogs = logs.filter((l) => l.logger === 'tools').map((l) => `${l.level} ${l.data.tool} ${l.data.outcome}`);
await client.close();
console.log(JSON.stringify(summary));
