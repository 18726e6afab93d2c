import assert from 'node:assert/strict';
import { test } from 'node:test';
import { browserSession, settle, unlocked } from '../testlib/session.mjs';

// A close request of the window and a lock both take the page view away: the text typed since the
// last save is stored first, by the autosave's rule.
const s = browserSession();

const WINDOW = {
  'plugin:window|is_maximized': false,
  'plugin:window|inner_size': { width: 1200, height: 800 },
  'plugin:window|outer_position': { x: 10, y: 20 },
  'plugin:window|scale_factor': 1,
  'plugin:window|destroy': null,
};
const vault = (extra = {}) => ({ pages: [{ title: 'Notes', content: 'first line' }], config: { auto_save_delay_ms: 60_000, auto_lock_minutes: 0 }, ...extra });
const order = (page) => page.evaluate(() => window.__fake.calls.map((c) => c.cmd));
const drafts = (page) => page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith('draft:')));

async function typeAtEnd(page, text, clock = false) {
  const row = page.locator('.page-row', { hasText: 'Notes' });
  if (!(await row.isVisible())) await page.locator('.sidebar').getByText('general', { exact: true }).click();
  await row.click();
  if (clock) await settle(page, page.locator('.cm-content'));
  await page.locator('.cm-line', { hasText: 'first line' }).click();
  await page.keyboard.press('End');
  await page.keyboard.type(text);
  await page.getByRole('status').getByText('Unsaved').waitFor();
}
// The lock screen shown and the page view gone: it wrote its draft as it went.
async function lockedAndGone(page, locks) {
  await page.getByText('The vault is locked.').waitFor();
  await page.locator('.page-view').waitFor({ state: 'detached' });
  await page.waitForFunction((n) => window.__fake.count('lock_vault') === n, locks);
}
const destroyed = (page) => page.evaluate(() => window.__fake.count('plugin:window|destroy'));

test('close: the typed text is saved before the window goes; a failed save keeps it open until a second close', async (t) => {
  if (s.skip(t)) return;
  const page = await unlocked(s, WINDOW, { vault: vault() });
  await typeAtEnd(page, ' and a second');
  await page.fire('close-requested');
  await page.waitForFunction(() => window.__fake.count('plugin:window|destroy') === 1);
  const saves = await page.calls('update_page');
  assert.deepEqual(saves.map((a) => a.content), ['first line and a second']);
  const seq = await order(page);
  assert.ok(seq.indexOf('update_page') < seq.indexOf('set_vault_config') && seq.indexOf('set_vault_config') < seq.indexOf('plugin:window|destroy'), seq.join(' '));
  await page.done();

  const failing = await unlocked(s, WINDOW, { vault: vault({ failures: { update_page: 'disk full' } }) });
  await typeAtEnd(failing, ' lost?');
  await failing.fire('close-requested');
  await failing.getByRole('status').getByText('Save failed — draft kept').waitFor();
  assert.equal(await destroyed(failing), 0, 'a failed save keeps the window open');
  assert.deepEqual(await drafts(failing), ['draft:id-1'], 'the draft keeps the text');
  await failing.fire('close-requested');
  await failing.waitForFunction(() => window.__fake.count('plugin:window|destroy') === 1);
  assert.equal(await failing.evaluate(() => localStorage.getItem('draft:id-1')), 'first line lost?');
  await failing.done();
});

test('close: an open secret block is not saved and keeps the window open once; a save that does not answer lets the close go on after 5 s', async (t) => {
  if (s.skip(t)) return;
  const page = await unlocked(s, WINDOW, { vault: vault() });
  await typeAtEnd(page, '\n:::secret[Bank]\npin: 4711-0815');
  await page.fire('close-requested');
  await page.getByRole('alert').getByText('A secret block on this page has no closing ::: line', { exact: false }).waitFor();
  assert.equal(await destroyed(page), 0);
  // Typing in between makes the next close a first one again.
  await page.keyboard.type('\n:::');
  await page.fire('close-requested');
  await page.waitForFunction(() => window.__fake.count('plugin:window|destroy') === 1);
  assert.deepEqual((await page.calls('update_page')).map((a) => a.content), ['first line\n:::secret[Bank]\npin: 4711-0815\n:::']);
  await page.done();

  const open = await unlocked(s, WINDOW, { vault: vault() });
  await typeAtEnd(open, '\n:::secret[Bank]\npin: 4711-0815');
  await open.fire('close-requested');
  await open.getByRole('alert').getByText('A secret block on this page has no closing ::: line', { exact: false }).waitFor();
  await open.fire('close-requested');
  await open.waitForFunction(() => window.__fake.count('plugin:window|destroy') === 1);
  assert.equal((await open.calls('update_page')).length, 0, 'the value was sent to be stored in clear');
  const draft = await open.evaluate(() => localStorage.getItem('draft:id-1'));
  assert.ok(draft.includes('[REDACTED]') && !draft.includes('4711-0815'), draft);
  await open.done();

  const slow = await unlocked(s, WINDOW, { clock: true, vault: vault({ holds: ['update_page'] }) });
  await typeAtEnd(slow, ' typed', true);
  await slow.fire('close-requested');
  await slow.waitForFunction(() => typeof window.__fake.vault.held.update_page === 'function');
  await slow.clock.runFor(4_900);
  assert.equal(await destroyed(slow), 0, 'the close waits for the save');
  await slow.clock.runFor(200);
  await slow.waitForFunction(() => window.__fake.count('plugin:window|destroy') === 1);
  assert.ok((await slow.evaluate(() => localStorage.getItem('draft:id-1'))).endsWith('first line typed'), 'the draft brings the text back');
  await slow.done();
});

test('lock: the typed text is saved first and no draft survives the lock', async (t) => {
  if (s.skip(t)) return;
  const page = await unlocked(s, {}, { vault: vault() });
  await typeAtEnd(page, ' before the lock');
  await page.keyboard.press('Control+Shift+L');
  await lockedAndGone(page, 1);
  assert.deepEqual(await drafts(page), []);
  assert.deepEqual((await page.calls('update_page')).map((a) => a.content), ['first line before the lock']);
  const seq = await order(page);
  assert.ok(seq.indexOf('update_page') < seq.indexOf('lock_vault'), seq.join(' '));

  // A block left open is not saved, and the draft the page view writes as it goes is cleared.
  await page.getByLabel('Master password', { exact: true }).fill('correct horse battery');
  await page.getByRole('button', { name: 'Unlock vault' }).click();
  await typeAtEnd(page, '\n:::secret[Bank]\npin: 4711-0815');
  await page.fire('vault-lock-requested');
  await lockedAndGone(page, 2);
  assert.deepEqual(await drafts(page), []);
  assert.equal((await page.calls('update_page')).length, 1);
  await page.done();
});
