// Stands in for `vorel mcp-stdio` behind mcp_http_adapter.mjs, to show what the adapter does
// with a bridge's lines: answers each request with its process id and the line it got,
// writes a server notification before the answer to initialize, and at end of input notes
// in <folder>/ended-<pid> that it saw its input end.
//   node fake_bridge.mjs <folder> mcp-stdio
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';

const folder = process.argv[2];
const lines = readline.createInterface({ input: process.stdin });
const write = (message) => process.stdout.write(`${JSON.stringify(message)}\n`);
lines.on('line', (line) => {
  let message;
  try {
    message = JSON.parse(line);
  } catch {
    return;
  }
  if (!('id' in message) || !message.method) return;
  if (message.method === 'initialize')
    write({ jsonrpc: '2.0', method: 'notifications/message', params: { level: 'info', data: `hello from ${process.pid}` } });
  write({ jsonrpc: '2.0', id: message.id, result: { pid: process.pid, line } });
});
lines.on('close', () => fs.writeFileSync(path.join(folder, `ended-${process.pid}`), ''));
