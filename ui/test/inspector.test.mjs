import assert from 'node:assert/strict';
import { test } from 'node:test';
import { browserSession, unlocked } from '../testlib/session.mjs';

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
