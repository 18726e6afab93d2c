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

test('dragging pages: the image shows the title or the count, and the root strip reads "Drop here" while over it', async (t) => {
  if (s.skip(t)) return;
  const vault = { config, folders: ['general', 'work'], pages: [{ title: 'Plan', folder: 'work' }, { title: 'Memo', folder: 'work' }] };
  const page = await s.open({}, { vault });
  await page.addInitScript(() => {
    window.__dragImages = [];
    const set = DataTransfer.prototype.setDragImage;
    DataTransfer.prototype.setDragImage = function (el, x, y) {
      window.__dragImages.push(el.textContent);
      return set.call(this, el, x, y);
    };
  });
  await page.goto(s.server.url);
  await page.getByLabel('Master password', { exact: true }).fill('correct horse battery');
  await page.getByRole('button', { name: 'Unlock vault' }).click();
  await page.locator('.folder-row', { hasText: 'work' }).click();
  const strip = page.locator('.root-strip');
  async function drag(row) {
    await row.hover();
    await page.mouse.down();
    const box = await strip.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2, { steps: 8 });
    await strip.getByText('Drop here').waitFor();
    await page.mouse.up();
    await strip.getByText('Root level').waitFor();
  }
  await drag(page.locator('.page-row', { hasText: 'Plan' }));
  await page.waitForFunction(() => window.__fake.count('move_page') === 1);
  assert.deepEqual(await page.calls('move_page'), [{ path: 'work/plan.md', newFolder: 'general' }]);
  await page.locator('.page-row', { hasText: 'Memo' }).click({ modifiers: ['Control'] });
  await page.locator('.folder-row', { hasText: 'general' }).click();
  await page.locator('.page-row', { hasText: 'Plan' }).click({ modifiers: ['Control'] });
  await page.locator('.bulk-bar').getByText('2 selected').waitFor();
  await drag(page.locator('.page-row', { hasText: 'Memo' }));
  assert.deepEqual(await page.evaluate(() => window.__dragImages), ['Plan', '2 pages']);
  await page.done();
});
