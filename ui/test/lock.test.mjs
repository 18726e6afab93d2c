import assert from 'node:assert/strict';
import { test } from 'node:test';
import { browserSession, unlocked } from '../testlib/session.mjs';

const s = browserSession();
const MIN = 60_000;

test('idle lock: input restarts the full timeout; expiry locks the screen, drops drafts, and the password brings it back', async (t) => {
  if (s.skip(t)) return;
  const page = await unlocked(s, {}, { clock: true });
  await page.evaluate(() => localStorage.setItem('draft:id-1', 'x'));
  // The idle timer starts when the vault's settings arrive, which on a loaded machine can be
  // seconds before the clock is paused: a first input starts it afresh at a known time.
  await page.mouse.move(180, 180);
  await page.clock.runFor(14 * MIN + 58_000);
  assert.equal(await page.locator('.sidebar').count(), 1, 'no lock before 15 minutes without input');
  await page.mouse.move(200, 200);
  await page.clock.runFor(14 * MIN + 59_000);
  assert.equal(await page.locator('.sidebar').count(), 1, 'input at 14:59 restarts the 15 minutes');
  await page.clock.runFor(2_000);
  await page.getByText('Locked after a period of inactivity.').waitFor();
  assert.equal((await page.calls('lock_vault')).length, 1);
  assert.equal(await page.evaluate(() => localStorage.getItem('draft:id-1')), null);
  const touchedBefore = (await page.calls('touch_activity')).length;
  // The locked screen verifies the password; it does not unlock the vault again.
  await page.getByLabel('Master password', { exact: true }).fill('wrong one');
  await page.getByRole('button', { name: 'Unlock vault' }).click();
  await page.getByRole('alert').waitFor();
  await page.getByLabel('Master password', { exact: true }).fill('correct horse battery');
  await page.getByRole('button', { name: 'Unlock vault' }).click();
  await page.locator('.sidebar').waitFor();
  assert.equal((await page.calls('verify_password')).length, 2);
  assert.equal((await page.calls('touch_activity')).length, touchedBefore + 1);
  assert.equal((await page.calls('unlock_vault')).length, 1);
  await page.done();
});

test('activity report: steady input reaches the program once per 15 s, and nothing while the gate shows', async (t) => {
  if (s.skip(t)) return;
  const page = await unlocked(s, {}, { clock: true, vault: { config: { auto_lock_minutes: 5, key_lock_minutes: 5 } } });
  const touched = async () => (await page.calls('touch_activity')).length;
  // Whatever the unlock reported is 15 s old after this.
  await page.mouse.move(150, 150);
  await page.clock.runFor(30_000);
  const before = await touched();
  // A move every 2 s for a minute: reported at once, then 15, 30, 45 and 60 s later.
  for (let i = 0; i < 30; i++) {
    await page.mouse.move(150 + (i % 2) * 20, 200);
    await page.clock.runFor(2_000);
  }
  await page.clock.runFor(1_000);
  assert.equal((await touched()) - before, 5);
  // A move just before the lock is not reported behind the gate.
  await page.mouse.move(300, 300);
  await page.keyboard.press('Control+Shift+L');
  await page.getByText('The vault is locked.').waitFor();
  const locked = await touched();
  for (let i = 0; i < 30; i++) {
    await page.mouse.move(150 + (i % 2) * 20, 200);
    await page.clock.runFor(2_000);
  }
  assert.equal(await touched(), locked, 'input at the gate is not reported');
  await page.done();
});

test('lock events: with the idle timer off only the program locks; a key lock asks for the full unlock', async (t) => {
  if (s.skip(t)) return;
  const page = await unlocked(s, {}, { clock: true, vault: { config: { auto_lock_minutes: 0 } } });
  await page.clock.runFor(240 * MIN);
  assert.equal(await page.locator('.sidebar').count(), 1);
  await page.fire('vault-auto-lock');
  await page.getByText('Locked after a period of inactivity.').waitFor();
  assert.equal(await page.getByRole('tablist', { name: 'How to open a vault' }).count(), 0);
  await page.fire('vault-key-locked');
  await page.getByRole('tablist', { name: 'How to open a vault' }).waitFor();
  await page.getByLabel('Master password', { exact: true }).fill('correct horse battery');
  await page.getByRole('button', { name: 'Unlock vault' }).click();
  await page.locator('.sidebar').waitFor();
  assert.equal((await page.calls('unlock_vault')).length, 2);
  // The tray's lock item and the shortcut lock the screen too.
  await page.fire('vault-lock-requested');
  await page.getByText('The vault is locked.').waitFor();
  await page.getByLabel('Master password', { exact: true }).fill('correct horse battery');
  await page.getByRole('button', { name: 'Unlock vault' }).click();
  await page.locator('.sidebar').waitFor();
  await page.keyboard.press('Control+Shift+L');
  await page.getByText('The vault is locked.').waitFor();
  await page.done();
});

test('approval prompt: the countdown denies exactly once; a newer request resets countdown and choice', async (t) => {
  if (s.skip(t)) return;
  const page = await s.open({}, { clock: true });
  await page.goto(s.server.url);
  await page.getByRole('tablist', { name: 'How to open a vault' }).waitFor();
  const req = (id, reads) => page.fire('secret-access-request', { request_id: id, client_name: 'Claude', target: 'credentials/db.md', recent_secret_reads: reads, tool_name: 'read', page_path: 'credentials/db.md', client_id: 'c' });
  await req('r1', 1);
  await page.getByText('1 secret read by this client in the last minute.').waitFor();
  await page.getByLabel('Allow every client, every secret, until the vault locks').check();
  await page.clock.runFor(20_000);
  await page.getByText('Auto-deny in 10s').waitFor();
  await req('r2', 0);
  await page.getByText('No secrets read by this client in the last minute.').waitFor();
  await page.getByText('Auto-deny in 30s').waitFor();
  assert.equal(await page.getByLabel('Just this once').isChecked(), true);
  await page.clock.runFor(31_000);
  await page.getByRole('dialog', { name: 'Secret Access Request' }).waitFor({ state: 'detached' });
  await page.clock.runFor(5_000);
  assert.deepEqual(await page.calls('approve_secret_access'), [{ requestId: 'r2', approved: false, remember: 'once' }]);
  await req('r3', 4);
  await page.getByText('4 secret reads by this client in the last minute.').waitFor();
  await page.getByLabel('Always allow Claude to read this page (until revoked in Settings)').check();
  await page.getByRole('button', { name: 'Approve' }).click();
  assert.deepEqual((await page.calls('approve_secret_access')).at(-1), { requestId: 'r3', approved: true, remember: 'always' });
  await page.done();
});
