// What the export dialog asks the engine for: only the options of the chosen format, since
// the engine refuses the others, and a file name that every file system takes.
import test from 'node:test';
import assert from 'node:assert/strict';
import { exportQuery, exportFileName } from '../../web/editor/export_dialog.js';

test('only the options of the chosen format are sent, in range', () => {
  const all = { scale: 2, transparent: true, quality: 40 };
  const cases = [
    [{ format: 'png', ...all }, 'format=png&scale=2&transparent=1'],
    [{ format: 'jpeg', ...all }, 'format=jpeg&scale=2&quality=40'],
    [{ format: 'svg', ...all }, 'format=svg'],
    [{ format: 'pdf', ...all }, 'format=pdf'],
    [{ format: 'png', scale: 1 }, 'format=png'],
    [{ format: 'png', scale: 7 }, 'format=png'],
    [{ format: 'jpeg', quality: 500 }, 'format=jpeg&quality=100'],
    [{ format: 'jpeg', quality: 'x' }, 'format=jpeg&quality=85'],
    [{ format: 'gif' }, 'format=png'],
  ];
  for (const [choice, query] of cases) assert.equal(exportQuery(choice), query, JSON.stringify(choice));
});

test('the file is named after the design, with the format\'s extension', () => {
  assert.equal(exportFileName('Spring sale', 'jpeg'), 'Spring sale.jpg');
  assert.equal(exportFileName('a/b:c', 'pdf'), 'a_b_c.pdf');
  assert.equal(exportFileName('  ', 'svg'), 'design.svg');
});
