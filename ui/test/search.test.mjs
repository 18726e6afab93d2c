import assert from 'node:assert/strict';
import { test } from 'node:test';
import { browserSession, settle, unlocked } from '../testlib/session.mjs';

const s = browserSession();
const hits = (n) => Array.from({ length: n }, (_, i) => ({ page_id: `h${i}`, path: `general/h${i}.md`, title: `Hit ${i}`, folder: 'general', snippet: `snippet ${i}`, score: 1 }));

test('search: one request per pause, pages of 40, and exactly 40 hits offer more while 39 do not', async (t) => {
  if (s.skip(t)) return;
  const page = await unlocked(s, {}, { clock: true, vault: { hits: hits(40), config: { auto_lock_minutes: 0 } } });
  await page.keyboard.press('Control+k');
  const input = page.getByLabel('Search pages');
  await input.pressSequentially('abc');
  await page.clock.runFor(49);
  assert.equal((await page.calls('search_pages')).length, 0);
  await page.clock.runFor(2);
  await page.getByText('40+ results').waitFor();
  assert.deepEqual(await page.calls('search_pages'), [{ query: 'abc', scope: 'all', includeAiMemory: true, limit: 40 }]);
  await page.locator('.results').evaluate((el) => el.scrollTo(0, el.scrollHeight));
  await page.getByText('40 results', { exact: true }).waitFor();
  assert.equal((await page.calls('search_pages')).at(-1).limit, 80);
  // The scope box reruns the query.
  await page.getByLabel('Search scope').selectOption('folder:credentials');
  await page.waitForFunction(() => window.__fake.count('search_pages') === 3);
  assert.deepEqual((await page.calls('search_pages')).at(-1).scope, { folder: 'credentials' });
  await page.evaluate(() => (window.__fake.vault.hits = window.__fake.vault.hits.slice(0, 39)));
  await input.fill('abcd');
  await page.clock.runFor(60);
  await page.getByText('39 results', { exact: true }).waitFor();
  await page.locator('.results').evaluate((el) => el.scrollTo(0, el.scrollHeight));
  await page.clock.runFor(200);
  assert.equal((await page.calls('search_pages')).length, 4, 'no more is asked for below the page size');
  // A failed search says so instead of claiming that nothing matches; the next answer clears it.
  await page.evaluate(() => (window.__fake.answers.search_pages = { reject: 'The search index is damaged' }));
  await input.fill('abcde');
  await page.clock.runFor(60);
  await page.getByRole('alert').getByText('The search index is damaged').waitFor();
  assert.equal(await page.getByText('No results found').count(), 0);
  assert.equal(await page.locator('.result-count').count(), 0);
  await page.evaluate(() => delete window.__fake.answers.search_pages);
  await input.fill('abcdef');
  await page.clock.runFor(60);
  await page.getByText('39 results', { exact: true }).waitFor();
  assert.equal(await page.getByText('Search failed').count(), 0);
  await page.keyboard.press('Escape');
  await page.locator('.search-panel').waitFor({ state: 'detached' });
  await page.done();
});

test('search: an older answer never replaces a newer one; previews mask secrets and skip encrypted pages', async (t) => {
  if (s.skip(t)) return;
  const pages = [
    { title: 'slow one', content: 'first\n:::secret[Key]\ntoken: value-that-stays-hidden\n:::' },
    { title: 'slower two', content: 'Some text mentioning slower things' },
    { title: 'slower vault', content: 'hidden body', encrypted: true },
  ];
  const page = await unlocked(s, {}, { clock: true, vault: { pages, searchDelay: { slow: 500 }, config: { auto_lock_minutes: 0 } } });
  await page.keyboard.press('Control+k');
  const input = page.getByLabel('Search pages');
  await input.fill('slow');
  await page.clock.runFor(60);
  await input.fill('slower');
  await page.clock.runFor(60);
  await page.getByText('2 results', { exact: true }).waitFor();
  await page.clock.runFor(600);
  await page.waitForTimeout(100);
  assert.deepEqual(await page.locator('.result .title').allInnerTexts(), ['slower two', 'slower vault']);
  // The encrypted hit is listed, never read.
  await page.locator('.result', { hasText: 'slower vault' }).hover();
  await page.clock.runFor(200);
  await page.getByText('🔒 This page is encrypted — open it to view its contents.').waitFor();
  assert.ok(!(await page.calls('read_page')).some((a) => a.path === 'general/slower-vault.md'));
  await input.fill('slow one');
  await page.clock.runFor(60);
  await page.locator('.result', { hasText: 'slow one' }).hover();
  await page.clock.runFor(200);
  await page.locator('.hit-preview').getByText('[Secret: Key]').waitFor();
  assert.ok(!(await page.locator('.hit-preview').innerText()).includes('value-that-stays-hidden'));
  // Opening a hit selects the query in the editor, found ignoring case.
  await input.fill('MENTIONING');
  await page.clock.runFor(60);
  await page.getByText('1 result', { exact: true }).waitFor();
  assert.deepEqual(await page.locator('.result .snippet').allInnerTexts(), ['Some text mentioning slower things']);
  await page.keyboard.press('Enter');
  // Lazy chunks arrive on the paused clock's time.
  for (let i = 0; i < 50 && !(await page.locator('.cm-content').count()); i++) await page.clock.runFor(100);
  await page.waitForFunction(() => window.getSelection()?.toString() === 'mentioning');
  await page.done();
});

// The key that chooses a hit must not reach the editor it opens: with the page already open, the
// match is selected at once and an Enter that got through would replace it with a line break.
test('search: choosing a hit with Enter or a click selects the match in view and changes nothing', async (t) => {
  if (s.skip(t)) return;
  const filler = Array.from({ length: 150 }, (_, i) => `filler line ${i}`).join('\n');
  const bank = `# Bank\n${filler}\nThe Branch on Main Street.\nlast line`;
  const pages = [
    { title: 'Bank', content: bank },
    { title: 'Notes', content: 'A note about the Branch office.' },
  ];
  const page = await unlocked(s, {}, { clock: true, vault: { pages, config: { auto_lock_minutes: 0, auto_save_delay_ms: 1000 } } });
  await page.getByText('general', { exact: true }).click();
  await page.locator('.page-row', { hasText: 'Bank' }).click();
  await settle(page, page.locator('.cm-content'));
  const choose = async (how, index) => {
    await page.keyboard.press('Control+k');
    await page.getByLabel('Search pages').fill('branch');
    await page.clock.runFor(60);
    await page.getByText('2 results', { exact: true }).waitFor();
    if (how === 'Enter') {
      for (let i = 0; i < index; i++) await page.keyboard.press('ArrowDown');
      await page.keyboard.press('Enter');
    } else await page.locator('.result').nth(index).click();
    await page.locator('.search-panel').waitFor({ state: 'detached' });
    for (let i = 0; i < 50 && !(await page.evaluate(() => window.getSelection()?.toString() === 'Branch')); i++) await page.clock.runFor(100);
    assert.equal(await page.evaluate(() => window.getSelection()?.toString()), 'Branch', `${how} on hit ${index}`);
    // The selected match lies inside the editor's visible area. The editor scrolls in a later
    // frame than the one that selects, so the check waits for it on the paused clock.
    const inView = () => page.evaluate(() => {
      const r = window.getSelection().getRangeAt(0).getBoundingClientRect();
      const box = document.querySelector('.cm-scroller').getBoundingClientRect();
      return r.height > 0 && r.top >= box.top && r.bottom <= box.bottom;
    });
    let seen = await inView();
    for (let i = 0; i < 50 && !seen; i++) {
      await page.clock.runFor(100);
      seen = await inView();
    }
    assert.ok(seen, `the match is scrolled into view (${how} on hit ${index})`);
  };
  for (const [how, index] of [['Enter', 0], ['click', 0], ['Enter', 1], ['click', 0]]) {
    await choose(how, index);
    await page.clock.runFor(3_000);
    assert.equal(await page.getByRole('status').getByText('Unsaved').count(), 0, `${how} on hit ${index} edited the page`);
  }
  assert.deepEqual(await page.calls('update_page'), [], 'choosing a hit saved the page');
  assert.equal(await page.getByText('Unsaved changes recovered').count(), 0);
  assert.ok(await page.locator('.cm-line', { hasText: 'The Branch on Main Street.' }).count());
  await page.done();
});
