// An AI app's MCP client, the TypeScript SDK from npm, connected to `vorel mcp-stdio` with
// the data folder in VOREL_HOME.
import path from 'node:path';
import { pathToFileURL } from 'node:url';

export async function connect(modules, vorel, home) {
  const load = (p) => import(pathToFileURL(path.join(modules, '@modelcontextprotocol/sdk/dist/esm', p)).href);
  const { Client } = await load('client/index.js');
  const { StdioClientTransport } = await load('client/stdio.js');
  const transport = new StdioClientTransport({
    command: vorel,
    args: ['mcp-stdio'],
    env: { ...process.env, VOREL_HOME: home },
    stderr: 'inherit',
  });
  const client = new Client({ name: 'vorel-tests', version: '1.0.0' });
  await client.connect(transport);
  return client;
}
