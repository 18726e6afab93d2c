import assert from 'node:assert/strict';
import { test } from 'node:test';
import { importTs } from '../testlib/harness.mjs';
import { browserSession, settle, unlocked } from '../testlib/session.mjs';

const s = browserSession();
const BODY = 'one two three\n:::secret[Db]\npassword: never-shown-anywhere\n:::\nfour';

test('inspector: counts skip secrets, tags are added once in lower case, memory pages carry their review mark', async (t) => {
  if (s.skip(t)) return;
  const page = await unlocked(s, {}, { vault: { pages: [{ title: 'Mem', folder: 'ai/memory/proj', content: BODY, written_by_name: 'Claude', tags: ['ops'] }], config: { auto_lock_minutes: 0 } } });
  await page.getByText('ai', { exact: true }).click();
  await page.getByText('memory', { exact: true }).click();
  await page.getByText('proj', { exact: true }).click();
  await page.locator('.page-row', { hasText: 'Mem' }).click();
  await page.keyboard.press('Control+i');
  const ins = page.getByRole('complementary', { name: 'Inspector' });
  await ins.getByText('Words 4 · Characters 18').waitFor();
  await ins.getByText('Not yet reviewed').waitFor();
  await ins.getByText('Last written by Claude.', { exact: false }).waitFor();
  await ins.getByRole('button', { name: 'Mark as reviewed' }).click();
  await ins.getByText('Agents read this page as trusted memory.', { exact: false }).waitFor();
  assert.deepEqual(await page.calls('set_memory_reviewed'), [{ path: 'ai/memory/proj/mem.md', reviewed: true }]);
  const tag = ins.getByPlaceholder('Add tag...');
  await tag.fill('  OPS ');
  await tag.press('Enter');
  await tag.fill('  Deploy ');
  await tag.press('Enter');
  await page.waitForFunction(() => window.__fake.count('update_tags') === 1);
  assert.deepEqual(await page.calls('update_tags'), [{ path: 'ai/memory/proj/mem.md', tags: ['ops', 'deploy'] }]);
  await page.done();
});

test('history: the newest commit offers no restore; the difference masks secret bodies; restoring adds a commit', async (t) => {
  if (s.skip(t)) return;
  const page = await unlocked(s, {}, { vault: { pages: [{ title: 'Db', content: BODY }], config: { auto_lock_minutes: 0 } } });
  await page.getByText('general', { exact: true }).click();
  await page.locator('.page-row', { hasText: 'Db' }).click();
  await page.locator('.cm-line', { hasText: 'password: never-shown-anywhere' }).click();
  await page.keyboard.press('End');
  await page.keyboard.type('-changed');
  await page.keyboard.press('Control+s');
  await page.waitForFunction(() => window.__fake.count('update_page') === 1);
  await page.keyboard.press('Control+i');
  const ins = page.getByRole('complementary', { name: 'Inspector' });
  const items = ins.locator('.history li');
  await page.waitForFunction(() => document.querySelectorAll('.history li').length === 2);
  assert.equal(await items.nth(0).getByRole('button', { name: 'Restore' }).count(), 0);
  await items.nth(0).getByRole('button').first().click();
  const dlg = page.getByRole('dialog', { name: 'Version difference' });
  await dlg.locator('.diff').waitFor();
  assert.equal(await dlg.locator('.diff-row:not(.same)').count(), 0, 'a change inside a secret block shows as no change');
  assert.ok(!(await dlg.innerText()).includes('never-shown'));
  await page.keyboard.press('Escape');
  await items.nth(1).getByRole('button', { name: 'Restore' }).click();
  await page.waitForFunction(() => document.querySelectorAll('.history li').length === 3);
  assert.equal((await page.calls('git_restore_to_commit')).length, 1);
  await page.locator('.cm-line', { hasText: /^password: never-shown-anywhere$/ }).waitFor();
  await page.done();
});

// The hosted sync configured, so a scheduled cycle shows as a pull.
const syncing = { sync_v2_status: { configured: true, engine_active: true, backend: 'hosted', last_synced_version: 3, device_id: 'dev', merge_notices_pending: 0, vault_mismatch: null }, sync_v2_pull: { resolved: [], conflicts: [] }, sync_v2_push: { version: 4 } };

test('inspector writes go through the pages store: the list is reloaded and one sync cycle follows 15 s after', async (t) => {
  if (s.skip(t)) return;
  const vault = { pages: [{ title: 'Mem', folder: 'ai/memory/proj', content: 'x', written_by_name: 'Claude' }], config: { auto_lock_minutes: 0 } };
  const page = await unlocked(s, syncing, { clock: true, vault });
  for (const name of ['ai', 'memory', 'proj']) {
    await settle(page, page.getByText(name, { exact: true }));
    await page.getByText(name, { exact: true }).click();
  }
  await settle(page, page.locator('.page-row', { hasText: 'Mem' }));
  await page.locator('.page-row', { hasText: 'Mem' }).click();
  await page.keyboard.press('Control+i');
  const ins = page.getByRole('complementary', { name: 'Inspector' });
  await settle(page, ins.getByRole('button', { name: 'Mark as reviewed' }));
  const writes = [
    ['set_memory_reviewed', () => ins.getByRole('button', { name: 'Mark as reviewed' }).click()],
    ['update_tags', async () => {
      await ins.getByPlaceholder('Add tag...').fill('ops');
      await ins.getByPlaceholder('Add tag...').press('Enter');
    }],
    ['toggle_encryption', () => ins.getByRole('button', { name: 'Only secret blocks encrypted' }).click()],
  ];
  for (const [cmd, act] of writes) {
    const lists = await page.evaluate(() => window.__fake.count('list_pages'));
    const pulls = await page.evaluate(() => window.__fake.count('sync_v2_pull'));
    await act();
    await page.waitForFunction((c) => window.__fake.count(c) === 1, cmd);
    await page.waitForFunction((n) => window.__fake.count('list_pages') > n, lists);
    await page.clock.runFor(14_000);
    assert.equal(await page.evaluate(() => window.__fake.count('sync_v2_pull')), pulls, `${cmd}: a cycle before 15 s`);
    await page.clock.runFor(1_500);
    await page.waitForFunction((n) => window.__fake.count('sync_v2_pull') === n + 1, pulls);
  }
  await ins.getByText('Reviewed', { exact: true }).waitFor();
  await ins.getByText('Entire body encrypted').waitFor();
  await page.done();
});

test('pages store: bulkPin pins each selected page in turn, stops at the first failure and clears the selection', async () => {
  const calls = [];
  const fail = new Set(['b.md']);
  globalThis.window = {
    __SORVEL_IPC__: {
      invoke: async (cmd, args) => {
        calls.push([cmd, args.path ?? null]);
        if (cmd === 'toggle_pin' && fail.has(args.path)) throw `page not found: ${args.path}`;
        return cmd === 'list_pages' || cmd === 'list_secrets' ? [] : null;
      },
      listen: () => 1,
      unlisten: () => {},
    },
  };
  const { usePagesStore } = await importTs('src/stores/pages.ts');
  const { cancelSync } = await importTs('src/stores/sync.ts');
  const store = usePagesStore.getState();
  store.setSelection(['a.md', 'c.md']);
  await usePagesStore.getState().bulkPin();
  assert.deepEqual(calls.filter(([c]) => c === 'toggle_pin').map(([, p]) => p), ['a.md', 'c.md']);
  assert.deepEqual(usePagesStore.getState().selectedPaths, []);
  assert.ok(calls.some(([c]) => c === 'list_pages'), 'the list is reloaded after the write');
  calls.length = 0;
  store.setSelection(['a.md', 'b.md', 'c.md']);
  await usePagesStore.getState().bulkPin();
  assert.deepEqual(calls.filter(([c]) => c === 'toggle_pin').map(([, p]) => p), ['a.md', 'b.md']);
  assert.equal(usePagesStore.getState().error, 'page not found: b.md');
  assert.deepEqual(usePagesStore.getState().selectedPaths, []);
  cancelSync();
  delete globalThis.window;
});

test('a history that fails to load leaves its section empty instead of claiming no commits', async (t) => {
  if (s.skip(t)) return;
  const page = await unlocked(s, {}, { vault: { pages: [{ title: 'Db', content: 'x' }], config: { auto_lock_minutes: 0 }, failures: { git_file_log: 'git error: repository is locked' } } });
  await page.getByText('general', { exact: true }).click();
  await page.locator('.page-row', { hasText: 'Db' }).click();
  await page.keyboard.press('Control+i');
  const ins = page.getByRole('complementary', { name: 'Inspector' });
  await ins.getByRole('heading', { name: 'Version History' }).waitFor();
  await page.waitForFunction(() => window.__fake.count('git_file_log') >= 1);
  // The rejection is handled within a task of the call; React has rendered it a frame later.
  await ins.getByText('Words 1 · Characters 1').waitFor();
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 100))));
  assert.equal(await ins.getByText('No commits yet').count(), 0);
  assert.equal(await ins.locator('.history li').count(), 0);
  await page.done();
});
