// An AI app makes a small poster with the MCP tools through `vorel mcp-stdio` and looks at it:
// render_design's PNG is written to a file, the rest summed up as one JSON line.
// usage: node render_client.mjs <sdk node_modules folder> <vorel executable> <data folder> <png file>
import { writeFileSync } from 'node:fs';
import { connect } from './connect.mjs';

const [modules, vorel, home, pngFile] = process.argv.slice(2);
const client = await connect(modules, vorel, home);
const call = async (name, args) => {
  const result = await client.callTool({ name, arguments: args });
  if (result.isError) throw new Error(`${name}: ${result.content.map((c) => c.text).join(' ')}`);
  return result;
};

const created = await call('create_design', { name: 'Poster from the SDK', width: 300, height: 200 });
const id = created.structuredContent.id;
await call('set_background', { design_id: id, color: '#00ff00' });
await call('add_element', { design_id: id, element: { type: 'rect', x: 20, y: 20, width: 100, height: 60, fill: '#ff0000' } });
await call('add_element', { design_id: id, element: { type: 'ellipse', x: 180, y: 20, width: 100, height: 100, fill: '#0000ff' } });
await call('add_element', {
  design_id: id,
  element: { type: 'line', x: 20, y: 150, width: 260, height: 20, stroke: '#000000', strokeWidth: 10 },
});
await call('add_element', {
  design_id: id,
  element: { type: 'text', x: 20, y: 90, width: 100, text: 'SDK <&>', fill: '#ffffff', font: { size: 24, align: 'center' } },
});

const rendered = await call('render_design', { design_id: id, width: 150 });
const image = rendered.content.find((c) => c.type === 'image');
writeFileSync(pngFile, Buffer.from(image.data, 'base64'));
const exported = await call('export_design', { design_id: id, format: 'svg' });
const pdf = (await call('export_design', { design_id: id, format: 'pdf' })).content[0];
const tooNarrow = await client.callTool({ name: 'render_design', arguments: { design_id: id, width: 8 } }).then(
  (r) => ({ isError: r.isError ?? false, text: r.content.map((c) => c.text ?? '').join(' ') }),
  (e) => ({ thrown: String(e.message ?? e) }),
);
await client.close();
console.log(JSON.stringify({
  contentTypes: rendered.content.map((c) => c.type),
  mimeType: image.mimeType,
  text: rendered.content.find((c) => c.type === 'text')?.text,
  svg: exported.content[0].text,
  pdf: { type: pdf.type, mimeType: pdf.resource?.mimeType, head: Buffer.from(pdf.resource?.blob ?? '', 'base64').subarray(0, 5).toString() },
  tooNarrow,
}));
