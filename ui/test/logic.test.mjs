import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { importTs, root } from '../testlib/harness.mjs';

test('errorText turns every kind of rejection into its text', async () => {
  const { errorText } = await importTs('src/api/errorText.ts');
  const cases = [
    ['incorrect password', 'incorrect password'],
    ['', ''],
    [new Error('boom'), 'boom'],
    [{ NotFound: 'share not found' }, 'share not found'],   // a one-key error object
    [{ code: 7, message: 'from message' }, 'from message'],  // first value not a text
    [{ a: 1 }, '[object Object]'],
    [42, '42'],
    [null, 'null'],
    [undefined, 'undefined'],
    [false, 'false'],
  ];
  for (const [input, want] of cases) assert.equal(errorText(input), want, JSON.stringify(input));
});

test('command wrappers are generated from the one command list and pass its keys', async () => {
  const { render } = await import('../scripts/gen-api.mjs');
  const onDisk = readFileSync(join(root, 'src/api/commands.ts'), 'utf8');
  assert.equal(onDisk, render(), 'src/api/commands.ts is stale: run node scripts/gen-api.mjs');
  const list = JSON.parse(readFileSync(join(root, 'commands.json'), 'utf8')).commands;
  assert.equal(list.length, 192);
  const camel = (s) => s.replace(/_([a-z0-9])/g, (_, c) => c.toUpperCase());
  for (const c of list.filter((c) => c.ui && !c.name.startsWith('restore_'))) {
    const line = onDisk.split('\n').find((l) => l.startsWith(`export const ${camel(c.name)} =`));
    assert.ok(line, `no wrapper for ${c.name}`);
    const sent = line.match(/invoke<T>\('([a-z0-9_]+)', \{ ?(.*?) ?\}\)/);
    assert.equal(sent[1], c.name);
    assert.deepEqual(sent[2] ? sent[2].split(', ') : [], c.args.map((a) => a.key), c.name);
  }
});
