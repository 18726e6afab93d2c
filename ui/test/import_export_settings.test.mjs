import assert from 'node:assert/strict';
import { test } from 'node:test';
import { browserSession, openSettings, unlocked } from '../testlib/session.mjs';

const s = browserSession();
const config = { auto_lock_minutes: 0 };

const setPick = (page, key, value) => page.evaluate(([k, v]) => (window.__fake.vault[k] = v), [key, value]);

test('import / export: the encrypted export waits for a password; the save dialogs propose the file names', async (t) => {
  if (s.skip(t)) return;
  const answers = { export_vault_complete: { pages_exported: 12, secrets_exported: 3 }, export_secrets_only: { pages_exported: 4, secrets_exported: 9 } };
  const page = await unlocked(s, answers, { vault: { config, savePick: '/home/u/out.zip' } });
  const dialog = await openSettings(page, 'Import / Export');
  const protect = dialog.getByLabel('Protect with password (AES-256)');
  assert.equal(await protect.isChecked(), true, 'ticked by default');
  const encrypted = dialog.getByRole('button', { name: 'Export as Encrypted ZIP' });
  assert.equal(await encrypted.isDisabled(), true, 'ticked without a password');
  await dialog.getByLabel('Archive password').fill('zip secret');
  assert.equal(await encrypted.isDisabled(), false);
  await encrypted.click();
  await dialog.getByText('12 page(s), 3 secret(s) exported.').waitFor();
  await dialog.getByText('Export complete').first().waitFor();
  // The archive holds pages only: the vault's attachments (three, by media_usage) are named as left out.
  await dialog.getByText('3 attachment(s) not included: Complete Export holds pages only.', { exact: true }).waitFor();
  await protect.uncheck();
  await dialog.getByRole('button', { name: 'Export as ZIP', exact: true }).click();
  await page.waitForFunction(() => window.__fake.count('export_vault_complete') === 2);
  assert.deepEqual(await page.calls('export_vault_complete'), [
    { filePath: '/home/u/out.zip', password: 'zip secret' },
    { filePath: '/home/u/out.zip', password: null },
  ]);
  const saves = await page.calls('plugin:dialog|save');
  assert.deepEqual(saves[0], { defaultPath: 'sorvel-vault-export.zip', filters: [{ name: 'ZIP Archive', extensions: ['zip'] }] });

  await dialog.getByRole('group', { name: 'Secrets format' }).getByRole('button', { name: 'JSON' }).click();
  await setPick(page, 'savePick', '/home/u/secrets.json');
  await dialog.getByRole('button', { name: 'Export Secrets' }).click();
  await dialog.getByText('4 page(s), 9 secret(s) exported.').waitFor();
  assert.equal((await page.calls('plugin:dialog|save'))[2].defaultPath, 'sorvel-secrets.json');
  assert.deepEqual(await page.calls('export_secrets_only'), [{ filePath: '/home/u/secrets.json', format: 'json' }]);
  await dialog.getByText('Security notice: Exported files contain your decrypted secrets in plaintext. Store them securely and delete after use.').waitFor();

  // A cancelled save dialog exports nothing.
  await setPick(page, 'savePick', null);
  await dialog.getByRole('button', { name: 'Export Secrets' }).click();
  await page.waitForFunction(() => window.__fake.count('plugin:dialog|save') === 4);
  assert.equal((await page.calls('export_secrets_only')).length, 1);
  await page.done();
});

test('import / export: the ZIP import sends an empty password as null; the folder import lists five errors and how many more', async (t) => {
  if (s.skip(t)) return;
  const errors = Array.from({ length: 7 }, (_, i) => `bad-${i + 1}.md: stream did not contain valid UTF-8`);
  const answers = {
    import_from_zip: { imported: 3, skipped: 1, errors: errors.slice(0, 2) },
    utility_import_folder: { imported: 4, skipped: 0, errors },
  };
  const page = await unlocked(s, answers, { vault: { config, dialogPick: '/home/u/old-export.zip' } });
  const dialog = await openSettings(page, 'Import / Export');
  const importZip = dialog.getByRole('button', { name: 'Import ZIP' });
  assert.equal(await importZip.isDisabled(), true, 'no archive chosen');
  await dialog.getByRole('button', { name: 'Choose ZIP file...' }).click();
  await dialog.getByText('/home/u/old-export.zip').waitFor();
  assert.equal(await dialog.getByLabel('ZIP password (if encrypted)').getAttribute('placeholder'), 'Leave empty if not encrypted');
  await importZip.click();
  await dialog.getByText('3 page(s) imported, 1 skipped').waitFor();
  await dialog.getByText('2 error(s):').waitFor();
  assert.deepEqual(await page.calls('import_from_zip'), [{ zipPath: '/home/u/old-export.zip', password: null }]);

  await dialog.getByText('No folder selected').waitFor();
  await setPick(page, 'dialogPick', '/home/u/notes');
  await dialog.getByRole('button', { name: 'Browse...' }).click();
  await dialog.getByText('/home/u/notes', { exact: true }).waitFor();
  assert.equal(await dialog.getByLabel('Import into:').inputValue(), 'general');
  await dialog.getByLabel('Import into:').selectOption('personal');
  await dialog.getByRole('button', { name: 'Import Folder' }).click();
  await dialog.getByText('4 page(s) imported', { exact: true }).waitFor();
  await dialog.getByText('7 error(s):').waitFor();
  await dialog.getByText('...and 2 more').waitFor();
  assert.equal(await dialog.getByText('bad-5.md', { exact: false }).count(), 1);
  assert.equal(await dialog.getByText('bad-6.md', { exact: false }).count(), 0);
  assert.deepEqual(await page.calls('utility_import_folder'), [{ folderPath: '/home/u/notes', targetFolder: 'personal' }]);
  assert.equal((await page.calls('plugin:dialog|open'))[1].directory, true);
  await page.done();
});
