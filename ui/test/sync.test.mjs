import assert from 'node:assert/strict';
import { test } from 'node:test';
import { importTs } from '../testlib/harness.mjs';
import { browserSession, settle, unlocked } from '../testlib/session.mjs';

const s = browserSession();

const status = (extra = {}) => ({
  configured: true,
  engine_active: true,
  backend: 'hosted',
  last_synced_version: 3,
  device_id: 'dev-this',
  merge_notices_pending: 0,
  vault_mismatch: null,
  ...extra,
});
const idle = { sync_v2_status: status(), sync_v2_pull: { resolved: [], conflicts: [] }, sync_v2_push: { version: 4 } };
const config = { auto_lock_minutes: 0, auto_save_delay_ms: 500 };
const pages = [{ title: 'Plans', folder: 'general', content: 'first line' }];

// Replaces a canned answer while the page runs.
const answer = (page, cmd, value) => page.evaluate(([c, v]) => (window.__fake.answers[c] = v), [cmd, value]);
// Holds the answer of the next call of `cmd` until the test calls release(value) (or
// release(value, true) to reject); later calls are answered as before.
async function hold(page, cmd) {
  await page.evaluate((c) => {
    const ipc = window.__SORVEL_IPC__;
    const original = ipc.invoke;
    const invoke = original.bind(ipc);
    ipc.invoke = (name, args) => {
      if (name !== c) return invoke(name, args);
      ipc.invoke = original;
      window.__fake.calls.push({ cmd: name, args: JSON.parse(JSON.stringify(args ?? {})) });
      return new Promise((resolve, reject) => (window.__release = (v, fail) => (fail ? reject(v) : resolve(v))));
    };
  }, cmd);
  return (value, fail = false) => page.evaluate(([v, f]) => window.__release(v, f), [value, fail]);
}

// Waits until the view has subscribed to one more event than before (its effect has run).
async function heard(page, before) {
  for (let i = 0; i < 600 && (await page.evaluate(() => window.__fake.listenerCount())) <= before; i++) {
    await page.clock.runFor(50).catch(() => {});
    await new Promise((r) => setTimeout(r, 20));
  }
  assert.ok((await page.evaluate(() => window.__fake.listenerCount())) > before, 'the view did not listen for the progress');
}

async function openSyncSettings(page, clock) {
  await page.keyboard.press('Control+,');
  const dialog = page.getByRole('dialog', { name: 'Settings' });
  const tab = dialog.getByRole('button', { name: 'Account & Sync' });
  if (clock) await settle(page, tab);
  await tab.click();
  const sync = dialog.getByRole('region', { name: 'Sync' });
  if (clock) await settle(page, sync);
  await sync.waitFor();
  return { dialog, sync };
}

test('sync cycle: ten edits within 10 s cause one pull and one push 15 s after the last', async (t) => {
  if (s.skip(t)) return;
  const page = await unlocked(s, idle, { clock: true, vault: { config, pages } });
  await page.getByText('general', { exact: true }).click();
  await page.locator('.page-row', { hasText: 'Plans' }).click();
  await settle(page, page.locator('.cm-content'));
  // The cycle does not depend on the sidebar and its sync line being shown.
  await page.getByRole('button', { name: 'Collapse sidebar' }).click();
  await settle(page, page.getByRole('button', { name: 'Open sidebar' }));
  await page.locator('.cm-line', { hasText: 'first line' }).click();
  await page.keyboard.press('End');
  for (let i = 0; i < 10; i++) {
    await page.keyboard.type(String(i));
    await page.clock.runFor(1_000);
    await page.waitForFunction((n) => window.__fake.count('update_page') === n, i + 1);
  }
  // The last save came 500 ms into the last second.
  await page.clock.runFor(14_000);
  assert.equal((await page.calls('sync_v2_pull')).length, 0, 'a cycle ran before 15 s had passed since the last write');
  await page.clock.runFor(1_000);
  await page.waitForFunction(() => window.__fake.count('sync_v2_push') === 1);
  assert.equal((await page.calls('sync_v2_pull')).length, 1);
  // After the push: status and devices again, the page list reloaded.
  await page.waitForFunction(() => window.__fake.count('sync_v2_devices') >= 1);
  await page.clock.runFor(20_000);
  assert.equal((await page.calls('sync_v2_pull')).length, 1, 'one burst, one cycle');
  await page.getByRole('button', { name: 'Open sidebar' }).click();
  await settle(page, page.getByLabel('Sync status').getByText('v3'));
  await page.done();
});

test('sync cycle: a pull that reports conflicts never pushes, and the error stays in the line and the settings', async (t) => {
  if (s.skip(t)) return;
  const answers = { ...idle, sync_v2_pull: { resolved: [], conflicts: ['notes/a.md: edited on both sides', 'b.md'] }, get_email_state: [null, false] };
  const page = await unlocked(s, answers, { vault: { config } });
  const line = page.getByLabel('Sync status');
  await line.getByText('v3').waitFor();
  await line.getByRole('button', { name: 'Sync now' }).click();
  await line.getByText('Sync error').waitFor();
  assert.equal((await page.calls('sync_v2_pull')).length, 1);
  assert.equal((await page.calls('sync_v2_push')).length, 0);
  const { sync } = await openSyncSettings(page);
  await sync.getByText('Sync is paused: notes/a.md: edited on both sides; b.md').waitFor();
  assert.equal(await sync.getByText('Key mismatch detected').count(), 0);
  // A decryption failure points to the password change: a force push from here would replace
  // the copy another device pushed under its new password. It stays under Advanced recovery.
  await answer(page, 'sync_v2_pull', { reject: 'sync error: decryption failed — the snapshot does not open' });
  await sync.getByRole('button', { name: 'Sync Now' }).click();
  const advice = sync.getByRole('note', { name: 'Key mismatch' });
  await advice.getByText('Key mismatch detected').waitFor();
  await advice.getByText('the vault password was probably changed on another device', { exact: false }).waitFor();
  await advice.getByText('Settings › Security › Change master password', { exact: false }).waitFor();
  const force = sync.getByRole('button', { name: 'Force Push (overwrite server)' });
  assert.equal(await force.count(), 0, 'a force push is offered outside Advanced recovery');
  await sync.getByText('Advanced recovery').click();
  assert.equal(await force.count(), 1);
  assert.equal(await force.isDisabled(), true, 'the force push runs without its typed words');
  assert.equal((await page.calls('sync_v2_push')).length, 0);
  assert.equal((await page.calls('sync_v2_force_push')).length, 0);
  await page.done();
});

test('sync settings: after this device changed the password and could not re-key sync, the key-mismatch advice points to Force Push under Advanced recovery', async (t) => {
  if (s.skip(t)) return;
  const rekeyFailed =
    'Your password was changed. Sync could not be re-keyed under it (sync error: the service did not answer). When the service answers again, open Sync settings › Advanced recovery and run Force Push; your other devices follow once their users enter the new password there.';
  const answers = { ...idle, get_email_state: [null, false], change_master_password: { reject: rekeyFailed }, sync_v2_pull: { reject: 'sync error: decryption failed — the snapshot does not open' } };
  const page = await unlocked(s, answers, { vault: { config: { ...config, vault_id: 'vault-1' } } });
  await page.keyboard.press('Control+,');
  const dialog = page.getByRole('dialog', { name: 'Settings' });
  await dialog.getByRole('button', { name: 'Security' }).click();
  await dialog.getByRole('button', { name: 'Change master password' }).click();
  await dialog.getByLabel('Current password').fill('correct horse battery');
  await dialog.getByLabel('New password', { exact: true }).fill('a brand new password');
  await dialog.getByLabel('Confirm new password').fill('a brand new password');
  await dialog.getByRole('button', { name: 'Change password' }).click();
  await dialog.getByText(rekeyFailed).waitFor();

  await dialog.getByRole('button', { name: 'Account & Sync' }).click();
  const sync = dialog.getByRole('region', { name: 'Sync' });
  await sync.getByRole('button', { name: 'Sync Now' }).click();
  const advice = sync.getByRole('note', { name: 'Key mismatch' });
  await advice.getByText('Key mismatch detected').waitFor();
  await advice.getByText('the password was changed on this device, and sync could not be re-keyed under it', { exact: false }).waitFor();
  await advice.getByText('open Sync settings › Advanced recovery below and run Force Push', { exact: false }).waitFor();
  assert.equal(await advice.getByText('probably changed on another device', { exact: false }).count(), 0);

  // A fresh copy from here re-keys the account's: a later mismatch is another device's again.
  await sync.getByText('Advanced recovery', { exact: true }).click();
  await sync.getByPlaceholder('type to confirm').fill('force push');
  await answer(page, 'sync_v2_force_push', { version: 5, bytes_uploaded: 1000 });
  await sync.locator('details').getByRole('button', { name: 'Force Push (overwrite server)' }).click();
  await sync.getByText('Pushed successfully (v5', { exact: false }).waitFor();
  await sync.getByRole('button', { name: 'Sync Now' }).click();
  await advice.getByText('the vault password was probably changed on another device', { exact: false }).waitFor();
  await page.done();
});

test('merge notices: the toast says which side lost, stays 12 s, and the dialog shows each choice until seen', async (t) => {
  if (s.skip(t)) return;
  const at = (min) => new Date(Date.parse('2025-03-01T10:00:00Z') - min * 60_000).toISOString();
  const notices = [
    { id: 1, path: 'general/alpha.md', title: 'Alpha', version: 7, at: at(3), dismissed: false, mine_lost: true, lost_updated_at: at(20), kept_updated_at: at(10) },
    { id: 2, path: 'general/b.md', title: null, version: 7, at: at(3), dismissed: false, mine_lost: true, lost_updated_at: null, kept_updated_at: null },
    { id: 3, path: 'general/c.md', title: 'Gamma', version: 6, at: at(90), dismissed: true, mine_lost: false, lost_updated_at: null, kept_updated_at: at(120) },
  ];
  const answers = { ...idle, sync_v2_pull: { resolved: [{ path: 'general/alpha.md', mine_lost: true }, { path: 'general/b.md', mine_lost: true }], conflicts: [] }, sync_v2_merge_notices: notices, sync_v2_dismiss_merge_notices: null };
  const page = await unlocked(s, answers, { clock: true, vault: { config, pages: [{ title: 'Alpha', folder: 'general' }] } });
  const line = page.getByLabel('Sync status');
  await settle(page, line.getByText('v3'));
  await line.getByRole('button', { name: 'Sync now' }).click();
  const toast = page.getByRole('status').filter({ hasText: 'Sync replaced 2 edits made on this device with newer ones from another device. The older versions are in page history.' });
  await settle(page, toast);
  const dialog = page.getByRole('dialog', { name: 'Sync chose between versions of 2 pages' });
  await dialog.waitFor();
  await dialog.getByText('Two devices edited the same page before they synced.', { exact: false }).waitFor();
  await dialog.getByText('The edit made on this device (20m ago) was replaced by a newer one from another device (10m ago).').waitFor();
  await dialog.getByText("This device's version was replaced by a newer one from another device (an unknown time).").waitFor();
  await dialog.getByText('general/b.md').waitFor();
  assert.equal(await dialog.getByText('Gamma').count(), 0, 'seen notices wait while unseen ones are shown');
  assert.equal(await dialog.getByText('Sync version 7 · 3m ago').count(), 2);
  assert.equal((await page.calls('sync_v2_push')).length, 1, 'a pull that only chose between versions pushes');
  await page.clock.runFor(11_000);
  assert.equal(await toast.count(), 1, 'the toast left before 12 s');
  await page.clock.runFor(1_500);
  await toast.waitFor({ state: 'detached' });
  // Seen: the record shows the last 20 with their marks.
  await answer(page, 'sync_v2_merge_notices', notices.map((n) => ({ ...n, dismissed: true })));
  await dialog.getByRole('button', { name: "I've seen these" }).click();
  await page.waitForFunction(() => window.__fake.count('sync_v2_dismiss_merge_notices') === 1);
  await dialog.waitFor({ state: 'detached' });
  await answer(page, 'sync_v2_status', status({ merge_notices_pending: 1 }));
  await page.clock.runFor(30_000);
  await line.getByRole('button', { name: 'Review 1' }).click();
  const record = page.getByRole('dialog', { name: 'Sync merge record' });
  await record.getByText("This device's newer version (2h ago) was kept over the other device's.").waitFor();
  await record.getByText('Sync version 6 · 1h ago · seen').waitFor();
  await record.getByRole('button', { name: 'Open page' }).first().click();
  await record.waitFor({ state: 'detached' });
  assert.deepEqual((await page.calls('read_page')).at(-1), { path: 'general/alpha.md' });
  await page.done();
});

test('merge notices: the toast and notice sentences for each side', async () => {
  const { resolvedText, noticeSentence } = await importTs('src/sync/texts.ts');
  assert.equal(resolvedText([{ mine_lost: true }]), 'Sync replaced an edit made on this device with newer ones from another device. The older versions are in page history.');
  assert.equal(resolvedText([{ mine_lost: false }]), "Sync kept this device's newer edits over one edit made on another device.");
  assert.equal(resolvedText([{ mine_lost: false }, { mine_lost: false }, {}]), "Sync kept this device's newer edits over 3 edits made on another device.");
  assert.equal(resolvedText([{ mine_lost: false }, { mine_lost: true }]), 'Sync replaced an edit made on this device with newer ones from another device. The older versions are in page history.');
  const now = Date.parse('2025-03-01T10:00:00Z');
  const ago = (min) => new Date(now - min * 60_000).toISOString();
  for (const [n, text] of [
    [{ mine_lost: true, lost_updated_at: ago(5), kept_updated_at: null }, 'The edit made on this device (5m ago) was replaced by a newer one from another device (an unknown time).'],
    [{ mine_lost: true }, "This device's version was replaced by a newer one from another device (an unknown time)."],
    [{ mine_lost: false, lost_updated_at: ago(120), kept_updated_at: ago(30) }, "An edit made on another device (2h ago) was replaced by this device's newer one (30m ago)."],
    [{ mine_lost: false, kept_updated_at: ago(30) }, "This device's newer version (30m ago) was kept over the other device's."],
    [{ mine_lost: false, lost_updated_at: null, kept_updated_at: null }, "This device's version was kept over the other device's."],
  ])
    assert.equal(noticeSentence(n, now), text, JSON.stringify(n));
});

test('identity: the repair opens by itself, stays dismissed for the same pair, and adopting shows every stage', async (t) => {
  if (s.skip(t)) return;
  const mismatch = { local: 'aaaaaaaa-1111-4000-8000-000000000001', remote: 'bbbbbbbb-2222-4000-8000-000000000002' };
  const page = await unlocked(s, { ...idle, sync_v2_status: status({ vault_mismatch: mismatch }) }, { clock: true, vault: { config } });
  const choose = page.getByRole('dialog', { name: 'Sync has stopped: this vault and your account disagree' });
  await settle(page, choose);
  await choose.getByText('Your account\'s sync group was set up for vault bbbbbbbb…. This computer holds vault aaaaaaaa…. Sync keys are derived from the vault id, so nothing has been sent or applied. Choose which side to keep.').waitFor();
  await page.keyboard.press('Escape');
  await choose.waitFor({ state: 'detached' });
  const line = page.getByLabel('Sync status');
  await line.getByRole('button', { name: 'Sync stopped · Fix' }).waitFor();
  await page.clock.runFor(30_000);
  await page.waitForFunction(() => window.__fake.count('sync_v2_status') >= 2);
  assert.equal(await choose.count(), 0, 'the dismissed pair came back');
  // Another pair opens it again.
  await answer(page, 'sync_v2_status', status({ vault_mismatch: { ...mismatch, remote: 'cccccccc-3333' } }));
  await page.clock.runFor(30_000);
  await settle(page, choose);
  await choose.getByText('set up for vault cccccccc….', { exact: false }).waitFor();

  await choose.getByRole('button', { name: "Keep this vault's contents" }).click();
  const release = await hold(page, 'sync_v2_adopt_account_vault');
  await choose.getByLabel('Master password').fill('correct horse battery');
  const listening = await page.evaluate(() => window.__fake.listenerCount());
  await choose.getByRole('button', { name: "Keep this vault's contents" }).click();
  await page.waitForFunction(() => window.__fake.count('sync_v2_adopt_account_vault') === 1);
  await heard(page, listening);
  assert.deepEqual(await page.calls('sync_v2_adopt_account_vault'), [{ password: 'correct horse battery' }]);
  const stages = ['checking-password', 'asking-account', 'recording-id', 'moving-keys', 'reconnecting', 'clearing', 'packing'];
  for (const stage of stages) await page.fire('vault-identity-progress', { stage, bytes: null });
  await page.fire('vault-identity-progress', { stage: 'uploading', bytes: 2_500_000 });
  await page.clock.runFor(3_000);
  const list = choose.locator('.stage-list');
  assert.deepEqual(await list.locator('li.done').evaluateAll((l) => l.map((x) => x.dataset.stage)), stages);
  await list.getByText('… Uploading the fresh copy (2.5 MB)').waitFor();
  await list.locator('li.todo', { hasText: 'Recording the new version' }).waitFor();
  await choose.getByText(/^[34] s so far\. A large vault takes a few minutes to pack and upload\.$/).waitFor();
  // The push failed after the id was fixed: "Try again" force-pushes.
  await answer(page, 'sync_v2_status', status());
  await answer(page, 'sync_v2_force_push', { version: 8, bytes_uploaded: 2_500_000 });
  await release({ vault_id: 'cccccccc-3333', pushed_version: null, push_error: 'quota exceeded', biometric: 'off' });
  const done = page.getByRole('dialog', { name: 'The vault id is fixed; the fresh copy is still to send' });
  await done.getByText("This vault now uses the account's vault id cccccccc-3333.").waitFor();
  await done.getByText('The fresh copy did not go up: quota exceeded').waitFor();
  await done.getByText('Biometric unlock was switched off because its keys could not follow the change. Turn it back on in Settings › Security.').waitFor();
  await done.getByRole('button', { name: 'Try again' }).click();
  const agreed = page.getByRole('dialog', { name: 'This vault and your account agree again' });
  await agreed.getByText('A fresh copy of this vault is on the server as version 8.').waitFor();
  await agreed.getByRole('button', { name: 'Close' }).click();
  await agreed.waitFor({ state: 'detached' });
  await line.getByText('v3').waitFor();
  await page.done();
});

test('identity: keeping the account side locks and opens the gate on the restore tab', async (t) => {
  if (s.skip(t)) return;
  const page = await unlocked(s, { ...idle, sync_v2_status: status({ vault_mismatch: { local: 'l1', remote: 'r1' } }), lock_vault: null }, { vault: { config } });
  const choose = page.getByRole('dialog', { name: 'Sync has stopped: this vault and your account disagree' });
  await choose.getByRole('button', { name: 'Lock and open Restore from account' }).click();
  await page.getByRole('tab', { name: 'Restore from account', selected: true }).waitFor();
  assert.equal((await page.calls('lock_vault')).length, 1);
  await page.done();
});

test('sync settings: the advanced force push needs the typed words; capitals and spaces pass, a hyphen does not', async (t) => {
  if (s.skip(t)) return;
  const { confirmsForcePush } = await importTs('src/sync/texts.ts');
  for (const [typed, ok] of [['force push', true], ['  Force PUSH ', true], ['FORCE PUSH\n', true], ['force-push', false], ['forcepush', false], ['force  push', false], ['', false]])
    assert.equal(confirmsForcePush(typed), ok, JSON.stringify(typed));

  const page = await unlocked(s, { ...idle, get_email_state: [null, false] }, { vault: { config } });
  const { sync } = await openSyncSettings(page);
  await sync.getByText('Advanced recovery').click();
  await sync.getByText('⚠ Do not run this without being asked to by Sorvel support.').waitFor();
  const field = sync.getByPlaceholder('type to confirm');
  const push = sync.locator('details').getByRole('button', { name: 'Force Push (overwrite server)' });
  assert.equal(await push.isDisabled(), true);
  await field.fill('force-push');
  assert.equal(await push.isDisabled(), true, 'a hyphen passed');
  await field.fill('  Force Push ');
  assert.equal(await push.isDisabled(), false);
  const release = await hold(page, 'sync_v2_force_push');
  const listening = await page.evaluate(() => window.__fake.listenerCount());
  await push.click();
  await heard(page, listening);
  await page.fire('vault-identity-progress', { stage: 'packing', bytes: null });
  await page.fire('vault-identity-progress', { stage: 'uploading', bytes: 1_500_000 });
  await sync.locator('.stage-list li.done', { hasText: "Clearing the account's old copy" }).waitFor();
  await sync.locator('.stage-list li.now', { hasText: 'Uploading the fresh copy (1.5 MB)' }).waitFor();
  await release({ version: 9, bytes_uploaded: 1_500_000 });
  await sync.getByText('Pushed successfully (v9, 1.5 MB)').waitFor();
  // A failure without words still says what happened.
  await answer(page, 'sync_v2_force_push', { reject: '' });
  await field.fill('FORCE PUSH');
  await push.click();
  await sync.getByText('Error: the copy did not go up').waitFor();
  await page.done();
});

test('sync settings: a first computer signs in (an unknown address shows the link\'s error); Enable Cloud Sync then registers the device it linked', async (t) => {
  if (s.skip(t)) return;
  const url = 'http://127.0.0.1:9';
  const answers = {
    ...idle,
    sync_v2_status: { configured: false, engine_active: false },
    get_email_state: [null, false],
    account_link: { reject: 'no account for this address' },
    account_link_verify: { account_token: 'tok-signed', group_id: 'g1', vault_id: 'v-1', restore_key: null },
    sync_v2_setup: { status: 'registered', group_id: 'g1', device_id: 'dev-linked', current_version: 0 },
  };
  const page = await unlocked(s, answers, { hostedService: url, vault: { config: { ...config, vault_id: 'v-1', account_credential: null } } });
  const { dialog, sync } = await openSyncSettings(page);
  const signIn = sync.getByRole('form', { name: 'Sign in' });
  await signIn.waitFor();
  const enable = sync.getByRole('button', { name: 'Enable Cloud Sync' });
  assert.equal(await enable.count(), 0, 'the set-up is offered before a sign-in');
  await signIn.getByLabel('Account email').fill('me@example.com');
  await signIn.getByRole('button', { name: 'Send Code' }).click();
  await signIn.getByText('no account for this address').waitFor();
  await answer(page, 'account_link', { pending_id: 'pl-1', email_hint: 'm***@example.com', device_id: 'dev-linked' });
  await signIn.getByRole('button', { name: 'Send Code' }).click();
  await signIn.getByText('We sent a 6-digit code to m***@example.com').waitFor();
  await signIn.getByLabel('Sign-in code').fill('654321');
  await signIn.getByRole('button', { name: 'Verify' }).click();
  await enable.waitFor();
  assert.deepEqual(await page.calls('account_link_verify'), [{ pendingId: 'pl-1', code: '654321', serverUrl: url, deviceId: 'dev-linked' }]);
  assert.equal(await page.evaluate(() => window.__fake.vault.config.account_credential), 'tok-signed');
  await answer(page, 'sync_v2_status', status({ device_id: 'dev-linked', last_synced_version: null }));
  await enable.click();
  await sync.getByText('Cloud Sync', { exact: true }).waitFor();
  assert.deepEqual(await page.calls('sync_v2_setup'), [{ backend: 'hosted', serverUrl: url, deviceId: 'dev-linked' }]);
  // The dialog's Save records the address and leaves the credential as the sign-in stored it.
  await dialog.getByRole('button', { name: 'Save' }).click();
  await dialog.waitFor({ state: 'detached' });
  const saved = (await page.calls('set_vault_config')).at(-1).config;
  assert.deepEqual([saved.account_credential ?? null, saved.user_email, saved.sync_backend], [null, 'me@example.com', 'hosted']);
  assert.equal(await page.evaluate(() => window.__fake.vault.config.account_credential), 'tok-signed');
  await page.done();
});

test('sync settings: status, storage and devices, fetched on opening and every 30 s; Remove for other devices only', async (t) => {
  if (s.skip(t)) return;
  const devices = [
    { device_id: 'dev-this', name: 'Desk', platform: 'linux', sync_version: 5 },
    { device_id: 'dev-laptop', name: 'Laptop', platform: 'macos', sync_version: 4 },
  ];
  const answers = { ...idle, sync_v2_devices: devices, sync_v2_usage: { used_bytes: 1_572_864, quota_bytes: 10_485_760 }, utility_vault_stats: { total_size_bytes: 2_097_152 }, sync_v2_remove_device: null, get_email_state: [null, false] };
  const page = await unlocked(s, answers, { clock: true, vault: { config } });
  const { sync } = await openSyncSettings(page, true);
  await settle(page, sync.getByText('Laptop'));
  const facts = async () => (await sync.locator('.facts').allInnerTexts()).join('\n').replace(/\s+/g, ' ');
  await settle(page, sync.getByText('1.5 MB / 10.0 MB'));
  assert.match(await facts(), /Status Active Backend Sorvel Sync Sync Revision 3 .*Local Vault 2\.0 MB.*Server Sync 1\.5 MB \/ 10\.0 MB/);
  await sync.getByText('macos -- v4').waitFor();
  assert.equal(await sync.locator('.device-list li', { hasText: 'Desk' }).getByRole('button', { name: 'Remove' }).count(), 0, 'this device can be removed');
  const counts = () => page.evaluate(() => ['sync_v2_status', 'sync_v2_devices', 'sync_v2_usage', 'utility_vault_stats'].map((c) => window.__fake.count(c)));
  const before = await counts();
  await page.clock.runFor(30_000);
  await page.waitForFunction((b) => window.__fake.count('sync_v2_usage') > b, before[2]);
  const after = await counts();
  for (let i = 0; i < 4; i++) assert.ok(after[i] > before[i], `no fetch of ${['status', 'devices', 'usage', 'vault size'][i]} after 30 s`);
  await answer(page, 'sync_v2_devices', devices.slice(0, 1));
  await sync.locator('.device-list li', { hasText: 'Laptop' }).getByRole('button', { name: 'Remove' }).click();
  await page.waitForFunction(() => window.__fake.count('sync_v2_remove_device') === 1);
  assert.deepEqual(await page.calls('sync_v2_remove_device'), [{ deviceId: 'dev-laptop' }]);
  const laptop = sync.locator('.device-list li', { hasText: 'Laptop' });
  for (let i = 0; i < 600 && (await laptop.count()) > 0; i++) await page.clock.runFor(100);
  assert.equal(await laptop.count(), 0, 'the removed device is still listed');
  await page.done();
});

test('sync settings: hosted set-up with the e-mailed code, then the backend in the draft; Google Drive; disable', async (t) => {
  if (s.skip(t)) return;
  const pending = { status: 'otp_required', pending_device_id: 'pend-1', email_hint: 'a***@example.com', device_id: 'dev-new', backend: 'hosted', server_url: 'http://127.0.0.1:9' };
  const answers = { sync_v2_status: { configured: false, engine_active: false }, sync_v2_setup: pending, sync_v2_verify: { status: 'registered' }, sync_v2_gdrive_auth: null, sync_v2_disable: null, get_email_state: [null, false] };
  const page = await unlocked(s, answers, { hostedService: 'http://127.0.0.1:9', vault: { config: { ...config, extra_key: 1 } } });
  const { dialog, sync } = await openSyncSettings(page);
  await sync.getByText('Enable cloud sync to keep your vault in sync across all your devices.', { exact: false }).waitFor();
  await sync.getByRole('button', { name: 'Enable Cloud Sync' }).click();
  await sync.getByText('Verify your device').waitFor();
  await sync.getByText('We sent a 6-digit code to a***@example.com').waitFor();
  assert.deepEqual(await page.calls('sync_v2_setup'), [{ backend: 'hosted', serverUrl: 'http://127.0.0.1:9', deviceId: null }]);
  const verify = sync.getByRole('button', { name: 'Verify' });
  await sync.getByPlaceholder('000000').fill('12a34');
  assert.equal(await sync.getByPlaceholder('000000').inputValue(), '1234');
  assert.equal(await verify.isDisabled(), true);
  await sync.getByPlaceholder('000000').fill('123456');
  await answer(page, 'sync_v2_status', status({ last_synced_version: null }));
  await answer(page, 'sync_v2_pull', { resolved: [], conflicts: [] });
  await answer(page, 'sync_v2_push', { version: 1 });
  await verify.click();
  await sync.getByText('Cloud Sync', { exact: true }).waitFor();
  assert.deepEqual(await page.calls('sync_v2_verify'), [{ pendingDeviceId: 'pend-1', code: '123456', deviceId: 'dev-new', backend: 'hosted', serverUrl: 'http://127.0.0.1:9' }]);
  await page.waitForFunction(() => window.__fake.count('sync_v2_push') === 1);
  await sync.getByText('No devices registered.').waitFor();
  // Disable, then Google Drive.
  await answer(page, 'sync_v2_status', { configured: false, engine_active: false });
  await sync.getByRole('button', { name: 'Disable Sync' }).click();
  await sync.getByRole('button', { name: 'Enable Cloud Sync' }).waitFor();
  await dialog.getByRole('button', { name: 'Save' }).click();
  await dialog.waitFor({ state: 'detached' });
  let [w] = await page.calls('set_vault_config');
  assert.deepEqual([w.config.sync_backend, w.config.extra_key], ['local_git', 1]);

  await openSyncSettings(page);
  await sync.getByLabel('Backend').selectOption('gdrive');
  await sync.getByRole('button', { name: 'Enable Cloud Sync' }).click();
  await page.waitForFunction(() => window.__fake.count('sync_v2_gdrive_auth') === 1);
  await dialog.getByRole('button', { name: 'Save' }).click();
  await dialog.waitFor({ state: 'detached' });
  w = (await page.calls('set_vault_config')).at(-1);
  assert.equal(w.config.sync_backend, 'gdrive');
  await page.done();
});

test('older sync: conflicts from "Sync now" open their dialog; each is settled side by side until none is left', async (t) => {
  if (s.skip(t)) return;
  const conflicts = [
    { path: 'notes/a.md', local_content: 'same\nmine', remote_content: 'same\ntheirs' },
    { path: 'notes/b.bin', local_content: '', remote_content: '' },
  ];
  const answers = {
    sync_status: { backend: 'git', state: 'Idle', last_sync: null, last_error: null, pending_conflicts: 0 },
    sync_now: { success: false, files_changed: 0, conflicts, message: 'conflicts' },
    sync_resolve_conflict: null,
  };
  const page = await unlocked(s, answers, { vault: { config } });
  const line = page.getByLabel('Sync status');
  await line.getByText('Sync idle').waitFor();
  await answer(page, 'sync_status', { ...answers.sync_status, pending_conflicts: 2 });
  await line.getByRole('button', { name: 'Sync now' }).click();
  const dialog = page.getByRole('dialog', { name: 'Sync Conflicts' });
  await dialog.getByText('Sync Conflicts (2)').waitFor();
  await line.getByText('2 conflicts').waitFor();
  await dialog.getByRole('button', { name: 'notes/a.md' }).click();
  await dialog.locator('.diff-row.changed', { hasText: 'mine' }).getByText('theirs').waitFor();
  await dialog.getByRole('button', { name: 'Keep Local' }).click();
  await dialog.getByText('Sync Conflicts (1)').waitFor();
  await dialog.getByRole('button', { name: 'notes/b.bin' }).click();
  await dialog.getByText('Diff preview unavailable for this file.').waitFor();
  await page.keyboard.press('Escape');
  await dialog.getByRole('button', { name: 'notes/b.bin' }).click();
  await dialog.getByRole('button', { name: 'Keep Both' }).click();
  await dialog.getByText('All conflicts resolved.').waitFor();
  await dialog.waitFor({ state: 'detached' });
  assert.deepEqual(await page.calls('sync_resolve_conflict'), [
    { path: 'notes/a.md', resolution: 'keep_local' },
    { path: 'notes/b.bin', resolution: 'keep_both' },
  ]);
  await page.done();
});
