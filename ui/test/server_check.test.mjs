import assert from 'node:assert/strict';
import { test } from 'node:test';
import { browserSession, settle, unlocked } from '../testlib/session.mjs';

const s = browserSession();
const MIN = 60_000;
const asked = async (page) => ({
  updater: (await page.calls('plugin:updater|check')).length,
  server: (await page.calls('check_server')).length,
  email: (await page.calls('get_email_state')).length,
});
// A full unlock again, as after the key lock.
async function unlockAgain(page) {
  await page.fire('vault-key-locked');
  await page.getByLabel('Master password', { exact: true }).fill('correct horse battery');
  await page.getByRole('button', { name: 'Unlock vault' }).click();
  await settle(page, page.locator('.sidebar'));
}

test('server check: off by default, nothing asks the web service, at unlock or later', async (t) => {
  if (s.skip(t)) return;
  const page = await unlocked(s, {}, { clock: true, vault: { config: { auto_lock_minutes: 0 }, update: { version: '4.3.0', notes: '', date: '' } } });
  await page.clock.runFor(30 * MIN);
  await unlockAgain(page);
  await page.clock.runFor(30 * MIN);
  assert.deepEqual(await asked(page), { updater: 0, server: 0, email: 0 });
  assert.equal(await page.getByText('Update v4.3.0 available', { exact: false }).count(), 0);
  await page.done();
});

test('server check: with the setting on, once at unlock and every 600 s; a later unlock starts no second timer', async (t) => {
  if (s.skip(t)) return;
  const share = (id, title) => ({ id, title, share_type: 'page', created_at: '2025-03-01T09:00:00Z', expires_at: '2025-03-02T09:00:00Z', burn_after_reading: false });
  const answers = { check_server: { shares: [share('s1', 'Trip plan')], update: { version: '4.3.0', notes: 'Fixes' } }, get_email_state: { email: 'a@example.com', verified: true } };
  const page = await unlocked(s, answers, { clock: true, vault: { config: { auto_lock_minutes: 0, server_enabled: true } } });
  await page.getByText('Update v4.3.0 available (current: v4.2.0)').waitFor();
  await page.getByText('New share: Trip plan').waitFor();
  await page.locator('.sidebar-footer').getByText('Update + 1 share').waitFor();
  assert.deepEqual(await asked(page), { updater: 0, server: 1, email: 1 });
  await page.clock.runFor(9 * MIN);
  assert.deepEqual(await asked(page), { updater: 0, server: 1, email: 1 });
  await page.clock.runFor(1 * MIN + 1000);
  await page.waitForFunction(() => window.__fake.count('check_server') === 2);
  assert.equal(await page.getByText('New share: Trip plan').count(), 0, 'a share seen before gets no second toast');
  await unlockAgain(page);
  await page.clock.runFor(2 * MIN);
  assert.deepEqual(await asked(page), { updater: 0, server: 2, email: 2 });
  // Dismissing hides the banner and leaves the update out of the footer's count.
  await page.getByRole('button', { name: 'Dismiss' }).click();
  await page.locator('.sidebar-footer').getByText('1 share', { exact: true }).waitFor();
  assert.equal(await page.getByText('Update v4.3.0 available', { exact: false }).count(), 0);
  await page.clock.runFor(10 * MIN);
  await page.waitForFunction(() => window.__fake.count('check_server') === 3);
  assert.equal(await page.getByText('Update v4.3.0 available', { exact: false }).count(), 0);
  await page.done();
});
