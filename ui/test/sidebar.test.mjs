import assert from 'node:assert/strict';
import { test } from 'node:test';
import { browserSession, unlocked } from '../testlib/session.mjs';

const s = browserSession();
const config = { auto_lock_minutes: 0 };

async function deleteFolder(page, name) {
  await page.locator('.folder-row', { hasText: name }).click({ button: 'right' });
  await page.getByRole('button', { name: 'Delete Folder' }).click();
}

test('Delete Folder: a folder whose pages are all hidden asks first and counts them; an empty one goes at once', async (t) => {
  if (s.skip(t)) return;
  const vault = {
    config,
    folders: ['general', 'attic', 'notes', 'work', 'empty'],
    pages: [
      { title: 'Old', folder: 'attic', archived: true },
      { title: 'Older', folder: 'attic', archived: true },
      { title: 'Plan', folder: 'work', tags: ['x'] },
      { title: 'Diary', folder: 'notes', tags: ['y'] },
    ],
  };
  const page = await unlocked(s, {}, { vault });
  const dialog = page.getByRole('dialog');

  // Archived pages hidden while "Show Archived" is off.
  await deleteFolder(page, 'attic');
  await dialog.getByText('This folder contains 2 pages.', { exact: false }).waitFor();
  assert.equal((await page.calls('delete_folder')).length, 0, 'a folder holding archived pages was deleted without asking');
  await dialog.getByRole('button', { name: 'Cancel' }).click();

  // A page outside the tag filter.
  await page.locator('.tag-filter').getByRole('button', { name: 'x', exact: true }).click();
  await page.locator('.tag-filter').getByText('Filter:').waitFor();
  await deleteFolder(page, 'notes');
  await dialog.getByText('This folder contains 1 page.', { exact: false }).waitFor();
  assert.equal((await page.calls('delete_folder')).length, 0, 'a folder holding a page outside the tag filter was deleted without asking');
  await dialog.getByRole('button', { name: 'Delete all pages' }).click();
  await page.waitForFunction(() => window.__fake.count('delete_folder') === 1);
  assert.deepEqual(await page.calls('delete_folder'), [{ name: 'notes', action: 'delete_pages' }]);

  // A tree with no page at all is deleted at once.
  await deleteFolder(page, 'empty');
  await page.waitForFunction(() => window.__fake.count('delete_folder') === 2);
  assert.deepEqual((await page.calls('delete_folder'))[1], { name: 'empty', action: 'delete_pages' });
  assert.equal(await dialog.count(), 0);
  await page.done();
});
