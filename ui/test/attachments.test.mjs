import assert from 'node:assert/strict';
import { test } from 'node:test';
import { browserSession, unlocked } from '../testlib/session.mjs';

const s = browserSession();
const MB = 1_048_576;

async function openNote(page) {
  await page.getByText('general', { exact: true }).click();
  await page.locator('.page-row', { hasText: 'Note' }).click();
  await page.locator('.cm-content').waitFor();
  await page.locator('.cm-line').first().click();
  await page.keyboard.press('End');
}

test('attach by picker: the comment and the encrypt answer go with the file; over the limit the limit can be raised', async (t) => {
  if (s.skip(t)) return;
  const page = await unlocked(s, {}, {
    vault: {
      pages: [{ title: 'Note', content: 'hello' }],
      dialogPick: ['/tmp/scan.png', '/tmp/notes.txt', '/tmp/manual.pdf'],
      stats: { '/tmp/scan.png': { name: 'scan.png', ext: 'png', size: 100_000 }, '/tmp/manual.pdf': { name: 'manual.pdf', ext: 'pdf', size: 7 * MB - 10 } },
      config: { auto_lock_minutes: 0 },
    },
  });
  await openNote(page);
  await page.getByRole('button', { name: 'Attach file (image or PDF)' }).click();
  const dlg = page.getByRole('dialog', { name: 'Attach file' });
  await dlg.getByText('scan.png').waitFor();
  await dlg.getByLabel('Encrypt this file').check();
  await dlg.getByLabel('Comment (optional)').fill('My "scan"');
  await dlg.getByRole('button', { name: 'Attach', exact: true }).click();
  await dlg.getByText('manual.pdf').waitFor();
  assert.deepEqual(await page.calls('save_media_from_path'), [{ folder: 'general', sourcePath: '/tmp/scan.png', encrypt: true }]);
  await page.locator('.cm-line', { hasText: '![scan](_media/scan.png "My \\"scan\\"")' }).waitFor();
  await dlg.getByText("This file is 7.0 MB. This vault's limit is 5 MB per attachment.").waitFor();
  assert.equal(await dlg.getByRole('button', { name: 'Attach', exact: true }).count(), 0);
  await dlg.getByRole('button', { name: 'Raise the limit to 7 MB' }).click();
  await dlg.getByLabel('Encrypt this file').waitFor();
  assert.equal(await dlg.getByLabel('Encrypt this file').isChecked(), true, 'the last answer is the new default');
  await dlg.getByRole('button', { name: 'Attach', exact: true }).click();
  await dlg.waitFor({ state: 'detached' });
  assert.deepEqual((await page.calls('stat_source_file')).map((c) => c.sourcePath), ['/tmp/scan.png', '/tmp/manual.pdf'], 'a picked text file is left out');
  const limits = (await page.calls('set_vault_config')).map((c) => [c.config.attachment_size_limit_mb, c.config.attachment_encrypt_default]);
  assert.deepEqual(limits[0], [undefined, true]);
  assert.deepEqual(limits.at(-1), [7, true]);
  await page.done();
});

test('a pasted file over the limit is never read; a 30 MB image can only be resized; dropped files queue up', async (t) => {
  if (s.skip(t)) return;
  const page = await unlocked(s, {}, {
    vault: {
      pages: [{ title: 'Note', content: 'hello' }],
      stats: { '/d/a.png': { name: 'a.png', ext: 'png', size: 30 * MB }, '/d/b.pdf': { name: 'b.pdf', ext: 'pdf', size: 1000 } },
      config: { auto_lock_minutes: 0 },
    },
  });
  await openNote(page);
  await page.evaluate(() => {
    window.__reads = 0;
    const orig = Blob.prototype.arrayBuffer;
    Blob.prototype.arrayBuffer = function () {
      window.__reads++;
      return orig.call(this);
    };
    const dt = new DataTransfer();
    dt.items.add(new File([new Uint8Array(6 * 1_048_576)], '', { type: 'image/png' }));
    document.querySelector('.cm-content').dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
  });
  const dlg = page.getByRole('dialog', { name: 'Attach file' });
  await dlg.getByText('pasted.png').waitFor();
  await dlg.getByText("This file is 6.0 MB. This vault's limit is 5 MB per attachment.").waitFor();
  await dlg.getByRole('button', { name: 'Cancel' }).click();
  assert.equal(await page.evaluate(() => window.__reads), 0);
  assert.equal((await page.calls('save_media')).length, 0);
  // Two files dropped from the desktop onto the editor get two dialogs in turn.
  const box = await page.locator('.editor-pane').boundingBox();
  await page.fire('drag-drop', { paths: ['/d/a.png', '/d/b.pdf', '/d/notes.txt'], position: { x: box.x + 20, y: box.y + 20 } });
  await dlg.getByText('a.png').waitFor();
  assert.equal(await dlg.getByRole('button', { name: /Raise the limit/ }).count(), 0);
  await dlg.getByText('Sorvel allows at most 25 MB per attachment, so this image has to be made smaller first.').waitFor();
  await dlg.getByRole('button', { name: 'Resize to fit…' }).click();
  await dlg.getByLabel(/^Resize/).fill('10');
  await dlg.getByText('Output: 400×300', { exact: false }).waitFor();
  await page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === 'preview_image_transform').some((c) => c.args.params.percent === 10));
  await dlg.getByRole('button', { name: 'Attach', exact: true }).click();
  await dlg.getByText('b.pdf').waitFor();
  assert.equal((await page.calls('process_and_save_media'))[0].params.percent, 10);
  await dlg.getByRole('button', { name: 'Cancel' }).click();
  await dlg.waitFor({ state: 'detached' });
  await page.done();
});

test('a pasted image and a file dropped from the page within the limit are saved as bytes', async (t) => {
  if (s.skip(t)) return;
  const page = await unlocked(s, {}, { vault: { pages: [{ title: 'Note', content: 'hello' }], config: { auto_lock_minutes: 0 } } });
  await openNote(page);
  await page.evaluate(() => {
    const dt = new DataTransfer();
    dt.items.add(new File([new Uint8Array([1, 2, 3])], '', { type: 'image/png' }));
    document.querySelector('.cm-content').dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
  });
  const dlg = page.getByRole('dialog', { name: 'Attach file' });
  await dlg.getByText('pasted.png').waitFor();
  await dlg.getByRole('button', { name: 'Attach', exact: true }).click();
  await dlg.waitFor({ state: 'detached' });
  assert.deepEqual(await page.calls('save_media'), [{ folder: 'general', data: [1, 2, 3], extension: 'png', encrypt: false }]);
  await page.locator('.cm-line', { hasText: '![pasted](_media/pasted.png)' }).waitFor();
  await page.getByText('Attached pasted.png').waitFor();
  // A file dragged from the page: the hint shows while it is over the editor, a text file is left alone.
  await page.evaluate(() => {
    const pane = document.querySelector('.editor-pane');
    const dt = new DataTransfer();
    dt.items.add(new File(['%PDF-1.4'], 'Manual.pdf', { type: 'application/pdf' }));
    dt.items.add(new File(['x'], 'notes.txt', { type: 'text/plain' }));
    pane.dispatchEvent(new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true }));
    window.__dt = dt;
  });
  await page.getByText('Drop to attach to this page').waitFor();
  await page.evaluate(() => document.querySelector('.editor-pane').dispatchEvent(new DragEvent('drop', { dataTransfer: window.__dt, bubbles: true, cancelable: true })));
  await dlg.getByText('Manual.pdf').waitFor();
  assert.equal(await page.getByText('Drop to attach to this page').count(), 0);
  await dlg.getByRole('button', { name: 'Attach', exact: true }).click();
  await dlg.waitFor({ state: 'detached' });
  const saves = await page.calls('save_media');
  assert.equal(saves.length, 2, 'the text file got no dialog');
  assert.equal(saves[1].extension, 'pdf');
  assert.equal(saves[1].data.length, 8);
  await page.done();
});

test('attachments show only as images: an SVG cannot run script, other data is not shown', async (t) => {
  if (s.skip(t)) return;
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" onload="parent.__xss=1" width="4" height="4"><script>parent.__xss=2</script><rect width="4" height="4"/></svg>`;
  const page = await unlocked(s, {}, {
    vault: {
      pages: [{ title: 'Note', content: '![logo](_media/logo.svg "Our logo")\n\n![odd](_media/odd.png)' }],
      media: {
        '_media/logo.svg': `data:image/svg+xml;base64,${Buffer.from(svg).toString('base64')}`,
        '_media/odd.png': `data:text/html;base64,${Buffer.from('<script>parent.__xss=3</script>').toString('base64')}`,
      },
      config: { auto_lock_minutes: 0 },
    },
  });
  await openNote(page);
  const box = page.locator('.preview');
  await box.locator('.media img[alt="logo"]').waitFor();
  await box.getByText('[Failed to load: odd]').waitFor();
  await box.getByText('Our logo').waitFor();
  assert.match(await box.locator('.media img').getAttribute('src'), /^data:image\/svg\+xml;/);
  assert.equal(await box.locator('iframe, object, embed, svg').count(), 0);
  assert.equal(await page.evaluate(() => window.__xss), undefined);
  await page.done();
});

test('deleting an attachment: a failed save keeps the file; the file goes only after the page is stored without it', async (t) => {
  if (s.skip(t)) return;
  const content = 'intro\n![scan](_media/a.png)\nend';
  const page = await unlocked(s, {}, { vault: { pages: [{ title: 'Note', content }], config: { auto_lock_minutes: 0 } } });
  await page.getByText('general', { exact: true }).click();
  await page.locator('.page-row', { hasText: 'Note' }).click();
  const remove = async () => {
    await page.locator('.preview .media').click({ button: 'right' });
    await page.getByRole('button', { name: 'Delete attachment…' }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'Delete attachment' }).click();
  };
  await page.evaluate(() => (window.__fake.vault.failures.update_page = 'io error: disk full'));
  await remove();
  await page.getByText('a.png was kept: the page could not be saved without it').waitFor();
  assert.equal((await page.calls('delete_media')).length, 0, 'the file was deleted although the page still names it');
  assert.equal(await page.getByText('Deleted a.png').count(), 0);
  assert.equal(await page.evaluate(() => window.__fake.vault.pages[0].content), content);

  await page.evaluate(() => delete window.__fake.vault.failures.update_page);
  await page.getByRole('dialog').getByRole('button', { name: 'Delete attachment' }).click();
  await page.getByText('Deleted a.png').waitFor();
  assert.equal(await page.evaluate(() => window.__fake.vault.pages[0].content), 'intro\nend');
  const order = await page.evaluate(() => window.__fake.calls.map((c) => c.cmd).filter((c) => c === 'update_page' || c === 'delete_media'));
  assert.deepEqual(order.slice(-2), ['update_page', 'delete_media']);
  assert.deepEqual(await page.calls('delete_media'), [{ relPath: 'general/_media/a.png' }]);
  await page.done();
});
