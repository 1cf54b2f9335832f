// An AI app's side of the bridge, played by the MCP TypeScript SDK: launches
// `vorel mcp-stdio`, connects, lists tools, calls them, closes. Prints one JSON summary.
// usage: node mcp_client.mjs <sdk node_modules folder> <vorel executable> <data folder>
import { connect } from './connect.mjs';

const [modules, vorel, home] = process.argv.slice(2);
const client = await connect(modules, vorel, home);

const summary = {};
summary.server = client.getServerVersion()?.name;
summary.tools = (await client.listTools()).tools.map((t) => t.name).sort();
await client.ping();
const created = await client.callTool({ name: 'create_design', arguments: { name: 'Poster from the SDK' } });
summary.createdIsError = created.isError ?? false;
// The SDK checks every structuredContent against its tool's outputSchema, and throws when it does not match.
const id = created.structuredContent.id;
const applied = await client.callTool({
  name: 'apply_changes',
  arguments: { design_id: id, ops: [{ op: 'add', element: { type: 'text', text: 'SDK' } }, { op: 'design', set: { background: '#000' } }] },
});
summary.appliedVersion = applied.structuredContent.version;
const got = await client.callTool({ name: 'get_design', arguments: { id } });
summary.got = { count: got.structuredContent.elementCount, background: got.structuredContent.background };
const listed = await client.callTool({ name: 'list_designs', arguments: {} });
summary.listText = listed.content.map((c) => c.text ?? '').join('\n');
const unknown = await client.callTool({ name: 'no_such_tool', arguments: {} }).then(
  (r) => ({ isError: r.isError ?? false }),
  (e) => ({ thrown: String(e.message ?? e) }),
);
summary.unknownTool = unknown;
await client.close();
console.log(JSON.stringify(summary));
