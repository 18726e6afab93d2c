import assert from 'node:assert/strict';
import { test } from 'node:test';
import { browserSession, unlocked } from '../testlib/session.mjs';

const s = browserSession();
const config = { auto_lock_minutes: 0 };

async function openImport(page) {
  await page.getByRole('button', { name: 'Import passwords' }).click();
  const dialog = page.getByRole('dialog', { name: 'Import' });
  await dialog.waitFor();
  return dialog;
}

test('import dialog: a KeePass file previews, imports with the chosen strategy and shows the progress events', async (t) => {
  if (s.skip(t)) return;
  const answers = {
    preview_import: [
      { title: 'Mail', folder: '', fields: [{ key: 'username', value: 'me' }, { key: 'password', value: 'x' }] },
      { title: 'Bank', folder: 'finance', fields: [{ key: 'password', value: 'y' }] },
    ],
  };
  const page = await unlocked(s, answers, { vault: { config, dialogPick: '/home/u/export.xml' } });
  const dialog = await openImport(page);
  const preview = dialog.getByRole('button', { name: 'Preview' });
  assert.equal(await preview.isDisabled(), true, 'no file chosen yet');
  await dialog.getByLabel('Source Format').selectOption('KeePass');
  await dialog.getByRole('button', { name: 'Choose File' }).click();
  await dialog.getByText('/home/u/export.xml').waitFor();
  const [pick] = await page.calls('plugin:dialog|open');
  assert.deepEqual(pick.filters, [{ name: 'KeePass XML', extensions: ['xml'] }]);
  await preview.click();
  await dialog.getByText('Found 2 entries to import:').waitFor();
  assert.deepEqual(await page.calls('preview_import'), [{ filePath: '/home/u/export.xml', format: 'KeePass', columnMappings: null }]);
  const rows = dialog.locator('tbody tr');
  assert.deepEqual(await rows.allInnerTexts(), ['Mail\tgeneral\t2', 'Bank\tfinance\t1']);
  assert.equal(await dialog.getByLabel(/Skip duplicates/).isChecked(), true, 'skip is the default');
  await dialog.getByLabel(/Overwrite existing/).check();

  // The answer waits until the test has sent its progress events.
  await page.evaluate(() => {
    window.__fake.answers.execute_import = new Promise((r) => (window.__finishImport = r));
  });
  const listenersBefore = await page.evaluate(() => window.__fake.listenerCount());
  const listsBefore = await page.evaluate(() => window.__fake.count('list_pages'));
  await dialog.getByRole('button', { name: 'Import 2 Entries' }).click();
  await dialog.getByText('Importing... 0 / 2').waitFor();
  await page.fire('import-progress', { imported: 1, skipped: 0, total: 2 });
  await dialog.getByText('Importing... 1 / 2').waitFor();
  await dialog.getByText('50%').waitFor();
  await dialog.getByText('1 imported', { exact: true }).waitFor();
  await page.fire('import-progress', { imported: 1, skipped: 1, total: 2 });
  await dialog.getByText('1 imported, 1 duplicates skipped').waitFor();
  assert.equal(await dialog.getByLabel('Import progress').getAttribute('value'), '100');
  await page.evaluate(() => window.__finishImport({ imported: 1, skipped: 1, total: 2 }));
  await dialog.getByText('Successfully imported 1 of 2 entries').waitFor();
  await dialog.getByText('1 duplicate(s) skipped').waitFor();
  await dialog.getByText('Pages have been created with encrypted secret blocks.').waitFor();
  assert.equal(await dialog.getByText('All entries imported successfully').count(), 0);
  assert.deepEqual(await page.calls('execute_import'), [{ filePath: '/home/u/export.xml', format: 'KeePass', duplicateStrategy: 'overwrite', columnMappings: null }]);
  assert.equal(await page.evaluate(() => window.__fake.listenerCount()), listenersBefore, 'the progress listener is gone');
  assert.ok((await page.evaluate(() => window.__fake.count('list_pages'))) > listsBefore, 'the page list reloads');
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  await page.done();
});

test('import dialog: a generic CSV previews with the edited mappings, and Back returns to the mappings', async (t) => {
  if (s.skip(t)) return;
  const answers = {
    detect_csv_columns: [
      { header: 'Name', role: 'title' },
      { header: 'Login', role: 'username' },
      { header: 'Secret', role: 'field' },
    ],
    preview_import: [{ title: 'Router', folder: 'home', fields: [1, 2] }],
    execute_import: { imported: 1, skipped: 0, total: 1 },
  };
  const page = await unlocked(s, answers, { vault: { config, dialogPick: '/tmp/list.csv' } });
  const dialog = await openImport(page);
  await dialog.getByLabel('Source Format').selectOption('GenericCsv');
  await dialog.getByRole('button', { name: 'Choose File' }).click();
  await dialog.getByText('/tmp/list.csv').waitFor();
  await dialog.getByRole('button', { name: 'Preview' }).click();
  await dialog.getByText('Auto-detected column mappings. Adjust if needed:').waitFor();
  assert.deepEqual(await page.calls('detect_csv_columns'), [{ filePath: '/tmp/list.csv' }]);
  await dialog.getByLabel('Maps To Secret').selectOption('password');
  await dialog.getByRole('button', { name: 'Continue' }).click();
  await dialog.getByText('Found 1 entries to import:').waitFor();
  await dialog.getByRole('button', { name: 'Back' }).click();
  await dialog.getByText('Auto-detected column mappings. Adjust if needed:').waitFor();
  assert.equal(await dialog.getByLabel('Maps To Secret').inputValue(), 'password', 'the mappings keep the edit');
  await dialog.getByLabel('Maps To Login').selectOption('email');
  await dialog.getByRole('button', { name: 'Continue' }).click();
  await dialog.getByRole('button', { name: 'Import 1 Entries' }).click();
  await dialog.getByText('Successfully imported 1 of 1 entries').waitFor();
  await dialog.getByText('All entries imported successfully').waitFor();
  const edited = [
    { header: 'Name', role: 'title' },
    { header: 'Login', role: 'username' },
    { header: 'Secret', role: 'password' },
  ];
  const twice = [edited, edited.map((m) => (m.header === 'Login' ? { ...m, role: 'email' } : m))];
  assert.deepEqual((await page.calls('preview_import')).map((c) => c.columnMappings), twice);
  assert.deepEqual((await page.calls('execute_import'))[0].columnMappings, twice[1]);
  await page.done();
});

test('import dialog: a Markdown file offers its suggested folder and sends the tags split at commas; an error stays in place', async (t) => {
  if (s.skip(t)) return;
  const answers = {
    preview_markdown_import: { title: 'Ideas', suggested_folder: 'journal', tags: ['draft'], word_count: 12, has_frontmatter: true, content_preview: '', warnings: ['Front matter key "x" was ignored'] },
    import_markdown_page: { reject: 'page already exists: journal/ideas.md' },
  };
  const page = await unlocked(s, answers, { vault: { config, dialogPick: '/tmp/ideas.md' } });
  const dialog = await openImport(page);
  await dialog.getByLabel('Source Format').selectOption('Markdown');
  await dialog.getByRole('button', { name: 'Choose File' }).click();
  assert.deepEqual((await page.calls('plugin:dialog|open'))[0].filters, [{ name: 'Markdown File', extensions: ['md', 'markdown'] }]);
  await dialog.getByRole('button', { name: 'Preview' }).click();
  await dialog.getByText('12 words · Has frontmatter').waitFor();
  await dialog.getByText('(empty)').waitFor();
  await dialog.getByText('Front matter key "x" was ignored').waitFor();
  assert.equal(await dialog.getByLabel('Folder').inputValue(), 'journal', 'offered although it does not exist yet');
  assert.equal(await dialog.getByLabel('Tags (comma-separated)').inputValue(), 'draft');
  await dialog.getByLabel('Title').fill('My ideas');
  await dialog.getByLabel('Tags (comma-separated)').fill(' work, ,ideas , ');
  await dialog.getByRole('button', { name: 'Import Page' }).click();
  await dialog.getByText('page already exists: journal/ideas.md').waitFor();
  await page.evaluate(() => {
    window.__fake.answers.import_markdown_page = null;
  });
  await dialog.getByRole('button', { name: 'Import Page' }).click();
  await dialog.getByText('Successfully imported page: My ideas').waitFor();
  const calls = await page.calls('import_markdown_page');
  assert.equal(calls.length, 2);
  assert.deepEqual(calls[1], { filePath: '/tmp/ideas.md', title: 'My ideas', folder: 'journal', tags: ['work', 'ideas'] });
  await page.done();
});
