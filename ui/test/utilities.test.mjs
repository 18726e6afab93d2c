import assert from 'node:assert/strict';
import { test } from 'node:test';
import { browserSession, openSettings, unlocked } from '../testlib/session.mjs';

const s = browserSession();
const config = { auto_lock_minutes: 0 };

async function openUtility(page, tool) {
  const dialog = await openSettings(page, 'Utilities');
  await dialog.locator('.settings-nav').getByRole('button', { name: tool, exact: true }).click();
  return dialog;
}
const navTools = ['Vault Statistics', 'Password Health', 'Duplicate Finder', 'Consolidate', 'Tag Manager', 'Breach Check', 'Trash', 'Version History'];

test('utilities: statistics, health, duplicates and the breach check show their answers on request', async (t) => {
  if (s.skip(t)) return;
  const tags = Array.from({ length: 15 }, (_, i) => [`tag${i}`, 20 - i]);
  const answers = {
    utility_vault_stats: { total_pages: 42, total_folders: 5, total_secrets: 17, total_tags: 15, total_size_bytes: 204800, pages_by_folder: {}, avg_secrets_per_page: 0.40476, top_tags: tags },
    utility_password_health: {
      entries: [
        { page_title: 'Mail', page_path: 'general/mail.md', label: 'Login', score: 1, label_text: 'Weak', crack_time: 'minutes', entropy_bits: 20, reused: true },
        { page_title: 'Bank', page_path: 'general/bank.md', label: 'Card', score: 4, label_text: 'Very Strong', crack_time: 'centuries', entropy_bits: 90, reused: false },
      ],
      summary: { total: 2, by_score: { 1: 1, 4: 1 }, reused_count: 1 },
    },
    utility_find_duplicates: { groups: [{ key: 'GitHub', entries: [{ page_title: 'Work', page_path: 'w.md', label: 'GitHub', username: 'me', url: null }, { page_title: 'Home', page_path: 'h.md', label: 'github', username: null, url: null }] }] },
    utility_breach_check: { entries: [{ page_title: 'Mail', page_path: 'general/mail.md', label: 'Login', breach_count: 3912 }], total_checked: 6, total_breached: 1 },
  };
  const page = await unlocked(s, answers, { vault: { config } });
  const dialog = await openUtility(page, 'Vault Statistics');
  const nav = dialog.locator('.settings-nav');
  for (const tool of navTools) await nav.getByRole('button', { name: tool, exact: true }).waitFor();
  await dialog.getByRole('button', { name: 'Calculate Statistics' }).click();
  await dialog.getByText('200.0 KB').waitFor();
  await dialog.getByText('0.4', { exact: true }).waitFor();
  await dialog.getByText('tag0 (20)').waitFor();
  await dialog.getByText('tag11 (9)').waitFor();
  assert.equal(await dialog.getByText('tag12 (8)').count(), 0, 'at most 12 top tags');

  await nav.getByRole('button', { name: 'Password Health' }).click();
  await dialog.getByRole('button', { name: 'Check Password Health' }).click();
  await dialog.getByText('All Entries (2)').waitFor();
  await dialog.getByText('Reused', { exact: true }).waitFor();
  assert.equal(await dialog.getByLabel('Very Strong', { exact: true }).getAttribute('value'), '1');
  assert.equal(await dialog.getByLabel('Fair', { exact: true }).getAttribute('value'), '0');
  await dialog.getByText('Login · Weak · Mail').waitFor();

  await nav.getByRole('button', { name: 'Duplicate Finder' }).click();
  await dialog.getByRole('button', { name: 'Find Duplicates' }).click();
  await dialog.getByText('1 duplicate group(s) found').waitFor();
  await dialog.getByText('GitHub in Work · me').waitFor();
  await dialog.getByText('github in Home', { exact: true }).waitFor();
  await page.evaluate(() => (window.__fake.answers.utility_find_duplicates = { groups: [] }));
  await dialog.getByRole('button', { name: 'Find Duplicates' }).click();
  await dialog.getByText('No duplicates found. Your vault is clean.').waitFor();

  await nav.getByRole('button', { name: 'Breach Check' }).click();
  await dialog.getByText('your passwords never leave your device', { exact: false }).waitFor();
  await dialog.getByRole('button', { name: 'Check for Breaches' }).click();
  await dialog.getByText('3912x exposed').waitFor();
  await dialog.getByText('Breached Passwords').waitFor();
  await page.evaluate(() => (window.__fake.answers.utility_breach_check = { reject: 'breach API error: HTTP 503' }));
  await dialog.getByRole('button', { name: 'Check for Breaches' }).click();
  await dialog.getByText('breach API error: HTTP 503').waitFor();
  await page.done();
});

test('utilities: the tag manager deletes and renames, then reloads tags and pages', async (t) => {
  if (s.skip(t)) return;
  const answers = {
    utility_list_tags_usage: [
      { tag: 'work', count: 3, pages: [] },
      { tag: 'old', count: 1, pages: [] },
    ],
    utility_bulk_tag_operation: { affected_pages: 1 },
  };
  const page = await unlocked(s, answers, { vault: { config } });
  const dialog = await openUtility(page, 'Tag Manager');
  await dialog.getByRole('button', { name: 'Load Tags' }).click();
  await dialog.getByText('Tags (2)').waitFor();
  await dialog.getByText('3 page(s)').waitFor();
  const pagesBefore = await page.evaluate(() => window.__fake.count('list_pages'));
  await dialog.getByRole('button', { name: 'Delete old' }).click();
  await page.waitForFunction(() => window.__fake.count('utility_list_tags_usage') === 2);
  await dialog.getByLabel('From').fill('work');
  await dialog.getByLabel('To').fill('job');
  await dialog.getByRole('button', { name: 'Rename', exact: true }).click();
  await page.waitForFunction(() => window.__fake.count('utility_list_tags_usage') === 3);
  assert.deepEqual(await page.calls('utility_bulk_tag_operation'), [{ op: { type: 'delete', tag: 'old' } }, { op: { type: 'rename', from: 'work', to: 'job' } }]);
  assert.ok((await page.evaluate(() => window.__fake.count('list_pages'))) >= pagesBefore + 2);
  await page.done();
});

test('utilities: the trash restores, deletes one entry, empties after asking; the history reset shows the new version', async (t) => {
  if (s.skip(t)) return;
  const entry = (id, title, encrypted = false) => ({ id, original_path: `general/${id}.md`, title, folder: 'general', encrypted, deleted_at: new Date(Date.now() - 3 * 3600e3).toISOString(), purge_at: '2031-05-01T00:00:00Z' });
  const answers = {
    trash_list: [entry('a1', 'Old plan', true), entry('b2', 'Recipe')],
    trash_restore: { path: 'general/a1.md', content: '', meta: {} },
    trash_purge: null,
    trash_empty: 2,
    git_reset_history: '0a1b2c3d4e5f60718293',
  };
  const page = await unlocked(s, answers, { vault: { config } });
  const dialog = await openUtility(page, 'Trash');
  await dialog.getByText('Old plan').waitFor();
  await dialog.getByText('encrypted', { exact: true }).waitFor();
  await dialog.getByText('general · deleted 3h ago · goes', { exact: false }).first().waitFor();
  const row = dialog.locator('.trash-entry', { hasText: 'Old plan' });
  await row.getByRole('button', { name: 'Restore' }).click();
  await page.waitForFunction(() => window.__fake.count('trash_list') === 2);
  await dialog.locator('.trash-entry', { hasText: 'Recipe' }).getByRole('button', { name: 'Delete now' }).click();
  await page.getByText('“Recipe” removed from the trash').waitFor();
  await dialog.getByRole('button', { name: 'Empty trash…' }).click();
  await dialog.getByText('Remove all 2 for good?').waitFor();
  await dialog.getByRole('button', { name: 'Keep' }).click();
  assert.equal((await page.calls('trash_empty')).length, 0);
  await dialog.getByRole('button', { name: 'Empty trash…' }).click();
  await dialog.getByRole('button', { name: 'Empty trash', exact: true }).click();
  await page.getByText('2 page(s) removed from the trash').waitFor();
  assert.deepEqual(await page.calls('trash_restore'), [{ entryId: 'a1' }]);
  assert.deepEqual(await page.calls('trash_purge'), [{ entryId: 'b2' }]);
  await page.evaluate(() => (window.__fake.answers.trash_list = []));
  await dialog.locator('.settings-nav').getByRole('button', { name: 'Version History' }).click();
  await dialog.locator('.settings-nav').getByRole('button', { name: 'Trash' }).click();
  await dialog.getByText('The trash is empty.').waitFor();

  await dialog.locator('.settings-nav').getByRole('button', { name: 'Version History' }).click();
  await dialog.getByRole('button', { name: 'Reset version history…' }).click();
  await dialog.getByText('Remove every earlier version?').waitFor();
  await dialog.getByRole('button', { name: 'Reset history' }).click();
  await dialog.getByText('Done. History now has one version, 0a1b2c3.').waitFor();
  assert.equal((await page.calls('git_reset_history')).length, 1);
  await page.done();
});

test('utilities: the consolidation wizard scans the chosen folders, clamps the test limit and shows the progress', async (t) => {
  if (s.skip(t)) return;
  const group = (domain, n) => ({ domain, entries: Array.from({ length: n }, (_, i) => ({ page_title: `${domain} ${i}`, page_path: `general/${domain}-${i}.md`, label: 'Login', domain, updated_at: '2024-01-01T00:00:00+00:00' })) });
  const plan = { groups: [group('github.com', 2), group('mail.example', 1), group('other', 1)], total_secrets: 4, total_pages_scanned: 9 };
  const answers = { utility_consolidate_preview: plan };
  const page = await unlocked(s, answers, { vault: { config, folders: ['general', 'personal'] } });
  const dialog = await openUtility(page, 'Consolidate');
  await dialog.getByRole('button', { name: 'Open Consolidation Wizard' }).click();
  const wizard = page.getByRole('dialog', { name: 'Consolidate Passwords' });
  await wizard.getByText('0 of 2 selected').waitFor();
  assert.equal(await wizard.getByLabel('Consolidate into folder').inputValue(), 'credentials');
  await wizard.getByRole('option', { name: 'credentials/ (new)' }).waitFor({ state: 'attached' });
  await wizard.getByRole('button', { name: 'Select all' }).click();
  await wizard.getByText('2 of 2 selected').waitFor();
  await wizard.getByRole('checkbox', { name: 'personal', exact: true }).uncheck();
  await wizard.getByRole('button', { name: 'Scan folders' }).click();
  await wizard.getByRole('button', { name: 'Show domains (3)' }).waitFor();
  assert.deepEqual(await page.calls('utility_consolidate_preview'), [{ sourceFolders: ['general'] }]);
  assert.equal(await wizard.getByLabel('Test', { exact: true }).inputValue(), '3', 'the default 10 is held to the 3 domains');
  await wizard.getByLabel('Test', { exact: true }).fill('25');

  await page.evaluate(() => {
    window.__fake.answers.utility_consolidate_execute = new Promise((r) => (window.__finishRun = r));
  });
  await wizard.getByRole('button', { name: 'Test Run' }).click();
  await page.fire('consolidate-progress', { current: 2, total: 3, current_domain: 'mail.example', pages_created: 1, secrets_moved: 2 });
  await wizard.getByText('2 / 3').waitFor();
  await wizard.getByText('mail.example').waitFor();
  await wizard.getByText('1 pages created · 2 secrets moved').waitFor();
  await wizard.getByText('67% complete').waitFor();
  await page.evaluate(() => window.__finishRun({ pages_created: 3, pages_merged: 0, secrets_moved: 4, source_pages_deleted: 0, source_folders_deleted: [], folders_created: [] }));
  await wizard.getByText('Consolidation complete').waitFor();
  await wizard.getByText('"_consolidate-test/"', { exact: false }).waitFor();
  const [run] = await page.calls('utility_consolidate_execute');
  assert.deepEqual([run.targetFolder, run.sourceFolders, run.testMode, run.testLimit], ['credentials', ['general'], true, 3]);
  assert.deepEqual(run.plan, plan);
  await wizard.getByRole('button', { name: 'Close' }).click();

  // A failing scan offers the way back to the folder choice.
  await page.evaluate(() => (window.__fake.answers.utility_consolidate_preview = { reject: 'Vault not open' }));
  await dialog.getByRole('button', { name: 'Open Consolidation Wizard' }).click();
  await wizard.getByRole('checkbox', { name: 'general', exact: true }).check();
  await wizard.getByRole('button', { name: 'Scan folders' }).click();
  await wizard.getByText('Vault not open').waitFor();
  await wizard.getByRole('button', { name: 'Go back' }).click();
  await wizard.getByText('1 of 2 selected').waitFor();
  await page.done();
});
