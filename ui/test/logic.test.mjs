import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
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
  // The 192 commands of the dispatcher's table, and check_server, which the interface calls
  // before the sharing commands exist and reads "not found" as "no server".
  assert.equal(list.filter((c) => c.name !== 'check_server').length, 192);
  const camel = (s) => s.replace(/_([a-z0-9])/g, (_, c) => c.toUpperCase());
  for (const c of list.filter((c) => c.ui && !c.name.startsWith('restore_'))) {
    const line = onDisk.split('\n').find((l) => l.startsWith(`export const ${camel(c.name)} =`));
    assert.ok(line, `no wrapper for ${c.name}`);
    const sent = line.match(/invoke<T>\('([a-z0-9_]+)', \{ ?(.*?) ?\}\)/);
    assert.equal(sent[1], c.name);
    assert.deepEqual(sent[2] ? sent[2].split(', ') : [], c.args.map((a) => a.key), c.name);
  }
});

test('spreadsheet formulas: ranges skip formulas, text counts as 0, anything else is #ERR', async () => {
  const { evaluate, parseGrid } = await importTs('src/extensions/spreadsheet.ts');
  const grid = parseGrid('1, =SUM(A1:A3), 4\nword, =B1*2, =A1/0\n2, =AVG(A1:C1), =COUNT(A1:A3)\n=SUM(A1:A3), =SUM(D1:D2), =-(A1+A3)*2');
  const cases = [
    ['=SUM(A1:A3)', '3'], // 1 + word + 2
    ['=B1*2', '6'],
    ['=A1/0', 'Infinity'],
    ['=AVG(A1:C1)', String(5 / 2)], // the formula cell B1 is skipped
    ['=COUNT(A1:A3)', '3'],
    ['=SUM(D1:D2)', '0'], // an empty range
    ['=-(A1+A3)*2', '-6'],
    ['=FOO(1)', '#ERR'],
    ['=1+', '#ERR'],
    ['=', '#ERR'],
    ['=SUM(A1)', '#ERR'],
    ['plain', 'plain'],
  ];
  for (const [cell, want] of cases) assert.equal(evaluate(grid, cell), want, cell);
});

test('embeds: only allowed hosts (and their subdomains) over https, rewritten to embed addresses', async () => {
  const { embedSource } = await importTs('src/extensions/embeds.ts');
  const cases = [
    ['https://www.youtube.com/watch?v=abc_1-2', 'https://www.youtube.com/embed/abc_1-2'],
    ['https://youtu.be/xyz', 'https://www.youtube.com/embed/xyz'],
    ['https://youtube.com/shorts/s1', 'https://www.youtube.com/embed/s1'],
    ['https://vimeo.com/12345', 'https://player.vimeo.com/video/12345'],
    ['https://open.spotify.com/track/T1', 'https://open.spotify.com/embed/track/T1'],
    ['https://codepen.io/a/pen/b', 'https://codepen.io/a/pen/b'],
    ['https://www.google.com/maps/embed?pb=1', 'https://www.google.com/maps/embed?pb=1'],
    ['https://www.google.com/search?q=x', null], // only maps on that host
    ['https://www.google.com/maps', null],
    ['http://www.youtube.com/watch?v=a', null],
    ['https://youtube.com.evil.example/watch?v=a', null],
    ['https://evilyoutube.com/watch?v=a', null],
    ['https://user:pw@codepen.io/x', null],
    ['https://codepen.io:8443/x', null],
    ['javascript:alert(1)', null],
    ['https://youtu.be/', null],
  ];
  for (const [url, want] of cases) assert.equal(embedSource(url), want, url);
});

test('convert to secret: the five sources, header rows, duplicates and the replacement text', async () => {
  const { parseCandidates, convertSelection, defaultLabel } = await importTs('src/editor/convert.ts');
  const text = [
    '┌──────┬───────┐', '│ Key  │ Value │', '├──────┼───────┤', '│ host │ db1   │', '└──────┴───────┘',
    '| Name | Value |', '| --- | --- |', '| port | 5432 |',
    '- user name: admin',
    'This is a sentence.: not a key',
    'API_TOKEN=abc123',
    '# COMMENT=x',
    'ann@example.com / s3cret-pass',
    'user name: admin',
  ].join('\n');
  const c = parseCandidates(text);
  assert.deepEqual(c.map((x) => [x.key, x.value, x.source]), [
    ['host', 'db1', 'Table'],
    ['port', '5432', 'Table'],
    ['user name', 'admin', 'Key: Value'],
    ['API_TOKEN', 'abc123', 'ENV'],
    ['Email', 'ann@example.com', 'Login'],
    ['Password', 's3cret-pass', 'Login'],
  ]);
  assert.equal(defaultLabel('# Top\n## Servers\ntext\n#### too deep'), 'Servers');
  assert.equal(defaultLabel('no heading'), 'Credentials');
  const one = convertSelection(text, c, c, false, 'Prod]');
  assert.ok(one.startsWith(':::secret[Prod\\]]\nhost: db1\nport: 5432\nuser name: admin\nAPI_TOKEN: abc123\nEmail: ann@example.com\nPassword: s3cret-pass\n:::'), one);
  assert.ok(!one.includes('│') && !one.includes('| port'), 'whole table runs go when all their fields are chosen');
  assert.ok(one.includes('This is a sentence.: not a key') && one.includes('# COMMENT=x'));
  const small = 'ann@example.com / s3cret-pass\nA=1';
  const sc = parseCandidates(small);
  assert.equal(convertSelection(small, sc, sc, true, 'Mail'), ':::secret[Mail]\nEmail: ann@example.com\nPassword: s3cret-pass\n:::\n\n:::secret[A]\nA: 1\n:::');
});

test('window geometry: a saved rectangle counts only when mostly on an attached monitor', async () => {
  const { visibleOnSomeMonitor } = await importTs('src/windowGeometry.ts');
  const m = (x, y, w, h, f = 1) => ({ position: { x, y }, size: { width: w, height: h }, scaleFactor: f });
  const cases = [
    [{ x: 100, y: 100, width: 1200, height: 800 }, [m(0, 0, 1920, 1080)], true],
    [{ x: 1700, y: 100, width: 1200, height: 800 }, [m(0, 0, 1920, 1080)], false], // mostly on a detached monitor
    [{ x: 1700, y: 100, width: 1200, height: 800 }, [m(0, 0, 1920, 1080), m(1920, 0, 1920, 1080)], true],
    [{ x: 100, y: -20, width: 1200, height: 800 }, [m(0, 0, 1920, 1080)], false], // title bar above the screen
    [{ x: 100, y: 100, width: 1200, height: 800 }, [m(0, 0, 2560, 1600, 2)], true], // logical units
    [{ x: 1250, y: 100, width: 1200, height: 800 }, [m(0, 0, 2560, 1600, 2)], false],
  ];
  for (const [r, mons, want] of cases) assert.equal(visibleOnSomeMonitor(r, mons), want, JSON.stringify([r, mons.length]));
});

test('sidebar: folder tree, order, ages, folder moves and range selection', async () => {
  const t = await importTs('src/workspace/tree.ts');
  const p = (path, title, extra = {}) => ({ path, meta: { title, folder: path.slice(0, path.lastIndexOf('/')), updated_at: '2025-03-01T09:00:00Z', created_at: '2025-01-01T00:00:00Z', ...extra } });
  const pages = [p('a/b/x.md', 'Zeta'), p('a/y.md', 'émile'), p('a/z.md', 'Alpha', { pinned: true }), p('c/w.md', 'beta')];
  const tree = t.buildTree(['general', 'a', 'a/b'], pages);
  assert.deepEqual(tree.map((n) => [n.path, n.count]), [['general', 0], ['a', 3], ['c', 1]]);
  assert.deepEqual(tree[1].children.map((n) => [n.name, n.count]), [['b', 1]]);
  assert.deepEqual(t.sortPages(pages, 'title', false).map((x) => x.meta.title), ['Alpha', 'beta', 'émile', 'Zeta']);
  assert.deepEqual(t.sortPages(pages, 'title', true).map((x) => x.meta.title), ['Alpha', 'Zeta', 'émile', 'beta']);
  assert.equal(t.canMoveFolder('a', 'a/b'), false);
  assert.equal(t.canMoveFolder('a', 'a'), false);
  assert.equal(t.canMoveFolder('a', 'ab'), true);
  const now = Date.parse('2025-03-01T10:00:00Z');
  assert.deepEqual(['2025-03-01T09:59:30Z', '2025-03-01T09:15:00Z', '2025-03-01T01:00:00Z', '2025-02-26T10:00:00Z'].map((x) => t.ageText(x, now)), ['just now', '45m ago', '9h ago', '3d ago']);
  const ordered = [p('a/1.md', '1'), p('a/2.md', '2'), p('a/3.md', '3'), p('b/4.md', '4')];
  assert.deepEqual(t.rangeSelect(ordered, 'a/1.md', 'a/3.md'), ['a/1.md', 'a/2.md', 'a/3.md']);
  assert.deepEqual(t.rangeSelect(ordered, 'a/1.md', 'b/4.md'), ['b/4.md']);
});

test('code boxes take a paste only when it holds exactly six digits', async () => {
  const { pastedCode } = await importTs('src/gate/otp.ts');
  assert.deepEqual(pastedCode('code: 123 456.'), ['1', '2', '3', '4', '5', '6']);
  assert.equal(pastedCode('12345'), null);
  assert.equal(pastedCode('1234567'), null);
});

// A preview waits for its extensions: they load side by side, each after its own dependency, and
// one that fails is left out of the list, which keeps the extensions' order.
test('enabled extensions load side by side, keep their order and leave out a failed one', async () => {
  const { registry } = await importTs('src/extensions/registry.ts');
  const started = [];
  let release;
  const gate = new Promise((r) => (release = r));
  const ext = (id, loader, dependsOn) => ({ id, name: id, description: '', category: 'core', insert: '', order: 0, icon: '', dependsOn, loader });
  registry.register(ext('t-slow', async () => { started.push('t-slow'); await gate; started.push('t-slow done'); }));
  registry.register(ext('t-fails', async () => { started.push('t-fails'); throw new Error('no module'); }));
  registry.register(ext('t-after', async () => started.push('t-after'), 't-slow'));
  registry.register(ext('t-plain', undefined));
  const error = console.error;
  console.error = () => {};
  try {
    const loading = registry.ensureEnabledLoaded({});
    // The loaders start from promise jobs only, which have all run by the next macrotask.
    await new Promise((r) => setImmediate(r));
    assert.deepEqual(started, ['t-slow', 't-fails'], 'the failing loader ran while the slow one was loading, the dependent waits');
    release();
    const ids = (await loading).map((e) => e.id).filter((id) => id.startsWith('t-'));
    assert.deepEqual(ids, ['t-slow', 't-after', 't-plain']);
    assert.deepEqual(started, ['t-slow', 't-fails', 't-slow done', 't-after']);
  } finally {
    console.error = error;
  }
});

test('a component from a module fetched before it is shown needs no fallback; a failed fetch is tried again', async () => {
  const { lazyModule } = await importTs('src/components/lazyModule.tsx');
  const { createElement: h, lazy, Suspense } = await import('react');
  const { renderToString } = await import('react-dom/server');
  const shown = (C) => renderToString(h(Suspense, { fallback: h('i', null, 'wait') }, h(C, { x: 'hi' })));
  const mod = { default: (p) => h('b', null, p.x) };

  // React's own lazy component waits behind its fallback even when the module is long in.
  const Plain = lazy(() => Promise.resolve(mod));
  assert.match(shown(Plain), /<i>wait<\/i>/);

  let calls = 0;
  const M = lazyModule(() => (++calls === 1 ? Promise.reject(new Error('offline')) : Promise.resolve(mod)));
  assert.match(shown(M), /<i>wait<\/i>/, 'not fetched yet');
  await new Promise((r) => setImmediate(r)); // the fetch that showing it started has failed
  await M.preload();
  await M.preload();
  assert.equal(calls, 2, 'the failed fetch was started again, the one that worked only once');
  assert.equal(shown(M), '<!--$--><b>hi</b><!--/$-->');
});

// The interface's modules import one another in one direction: a circle (a settings section that
// imports the dialog it sits in) keeps every module on it from being read or tested alone. Type
// imports are left out; they vanish from the built code.
test('no two modules of the interface import each other, directly or round a circle', () => {
  const walk = (d) => readdirSync(d).flatMap((n) => (statSync(join(d, n)).isDirectory() ? walk(join(d, n)) : [join(d, n)]));
  const files = walk(join(root, 'src')).filter((f) => /\.tsx?$/.test(f));
  const imports = new Map(
    files.map((f) => [
      f,
      [...readFileSync(f, 'utf8').matchAll(/^import\s+(?!type\b)[^'"]*?from\s+['"](\.{1,2}\/[^'"]+)['"]/gm)]
        .map((m) => ['.ts', '.tsx'].map((e) => join(dirname(f), m[1]) + e).find(existsSync))
        .filter(Boolean),
    ]),
  );
  assert.ok(imports.get(join(root, 'src/settings/SettingsDialog.tsx')).length > 5, 'the scan reads the imports');
  const state = new Map();
  const path = [];
  const circles = [];
  const visit = (f) => {
    state.set(f, 'open');
    path.push(f);
    for (const d of imports.get(f)) {
      if (state.get(d) === 'open') circles.push(path.slice(path.indexOf(d)).map((x) => relative(join(root, 'src'), x)).join(' → '));
      else if (!state.has(d)) visit(d);
    }
    path.pop();
    state.set(f, 'done');
  };
  for (const f of files) if (!state.has(f)) visit(f);
  assert.deepEqual(circles, []);
});
