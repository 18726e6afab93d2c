import assert from 'node:assert/strict';
import { test } from 'node:test';
import { browserSession, openSettings, settle, unlocked } from '../testlib/session.mjs';

const s = browserSession();
const page1 = { title: 'Trip plan', folder: 'general', content: 'Bring maps\n:::secret[Bank]\nuser: me\n:::\n' };

async function openShareDialog(page) {
  await page.getByText('general', { exact: true }).click();
  await page.locator('.page-row', { hasText: 'Trip plan' }).click();
  await page.locator('.cm-content').first().waitFor();
  await page.keyboard.press('Control+Shift+E');
  const dialog = page.getByRole('dialog', { name: 'Share' });
  await dialog.waitFor();
  return dialog;
}

test('share dialog: Create Share waits for 8 characters and a matching confirmation; a link share sends no recipient', async (t) => {
  if (s.skip(t)) return;
  const answers = { create_page_share: { id: 'AbC123', url: 'https://share.example/s/AbC123', package_json: '{}' } };
  const page = await unlocked(s, answers, { vault: { config: { auto_lock_minutes: 0 }, pages: [page1] } });
  const dialog = await openShareDialog(page);
  await dialog.getByText('Sharing from: Trip plan').waitFor();
  const create = dialog.getByRole('button', { name: 'Create Share' });
  const pw = dialog.getByLabel('Share password (min 8 chars)');
  await pw.fill('1234567');
  await dialog.getByLabel('Confirm password').fill('1234567');
  await dialog.getByText('Password must be at least 8 characters').waitFor();
  assert.equal(await create.isDisabled(), true, '7 characters');
  await pw.fill('12345678');
  await dialog.getByText('Passwords do not match').waitFor();
  assert.equal(await create.isDisabled(), true, 'differing confirmation');
  await dialog.getByLabel('Confirm password').fill('12345678');
  assert.equal(await create.isDisabled(), false);
  assert.equal(await dialog.getByLabel('Recipient email').count(), 0, 'a link share asks for no address');
  await create.click();
  await page.getByRole('dialog', { name: 'Share Created' }).getByText('Share created successfully').waitFor();
  await page.getByText('Remember: share the password separately from the link.').waitFor();
  const calls = await page.calls('create_page_share');
  assert.deepEqual(calls, [{ path: 'general/trip-plan.md', password: '12345678', expiresHours: 24, recipientEmail: null, burnAfterReading: false }]);
  await page.done();
});

test('share dialog: a secret by link with key needs an address, and the link comes back with its key', async (t) => {
  if (s.skip(t)) return;
  const url = 'https://share.example/s/Zz9#' + 'k'.repeat(43);
  const page = await unlocked(s, { create_passwordless_secret_share: { id: 'Zz9', url, package_json: '{}' } }, { vault: { config: { auto_lock_minutes: 0 }, pages: [page1] } });
  const dialog = await openShareDialog(page);
  await dialog.getByText('Link with key').click();
  await dialog.getByText('Single Secret').click();
  await dialog.getByLabel('Select secret').selectOption('Bank');
  await dialog.getByLabel('Expires after').selectOption('168');
  await dialog.getByText('Burn after reading (deleted after first access)').click();
  const create = dialog.getByRole('button', { name: 'Create Share' });
  assert.equal(await create.isDisabled(), true, 'no address yet');
  await dialog.getByLabel('Recipient email').fill('bob@example.org');
  await create.click();
  const done = page.getByRole('dialog', { name: 'Share Created' });
  await done.getByText('Shared with bob@example.org').waitFor();
  assert.equal(await done.getByLabel('Share link').inputValue(), url);
  await done.getByText('This share will be deleted after the first access.').waitFor();
  assert.deepEqual(await page.calls('create_passwordless_secret_share'), [{ path: 'general/trip-plan.md', secretLabel: 'Bank', expiresHours: 168, burnAfterReading: true }]);
  await page.done();
});

test('share dialog: without an account credential it offers the sign-in, also when the service refuses, and keeps the choices', async (t) => {
  if (s.skip(t)) return;
  const made = { id: 'AbC123', url: 'https://share.example/s/AbC123', package_json: '{}' };
  const answers = {
    create_page_share: { reject: { Server: 'not signed in to the hosted service' } },
    account_link: { pending_id: 'pl-1', email_hint: 'm***@example.com', device_id: 'dev-linked' },
    account_link_verify: { account_token: 'tok-signed', group_id: 'g1', restore_key: null },
  };
  const page = await unlocked(s, answers, { vault: { config: { auto_lock_minutes: 0 }, pages: [page1] } });
  const dialog = await openShareDialog(page);
  const create = dialog.getByRole('button', { name: 'Create Share' });
  await dialog.getByLabel('Share password (min 8 chars)').fill('12345678');
  await dialog.getByLabel('Confirm password').fill('12345678');
  await create.click();
  const signIn = dialog.getByRole('form', { name: 'Sign in' });
  await signIn.waitFor();
  assert.equal(await dialog.getByText('Failed to create share').count(), 0);
  assert.equal(await dialog.getByText('not signed in to the hosted service', { exact: false }).count(), 0, 'the raw refusal is shown');
  assert.equal(await create.isDisabled(), true);
  await signIn.getByLabel('Account email').fill('me@example.com');
  await signIn.getByRole('button', { name: 'Send Code' }).click();
  await signIn.getByLabel('Sign-in code').fill('123456');
  await signIn.getByRole('button', { name: 'Verify' }).click();
  await dialog.getByLabel('Confirm password').waitFor();
  assert.equal(await dialog.getByLabel('Share password (min 8 chars)').inputValue(), '12345678');
  assert.equal(await page.evaluate(() => window.__fake.vault.config.account_credential), 'tok-signed');
  await page.evaluate((v) => (window.__fake.answers.create_page_share = v), made);
  await create.click();
  await page.getByRole('dialog', { name: 'Share Created' }).getByText('Share created successfully').waitFor();
  await page.done();
});

test('share dialog: a vault that holds no credential is offered the sign-in before the form', async (t) => {
  if (s.skip(t)) return;
  const page = await unlocked(s, {}, { vault: { config: { auto_lock_minutes: 0, account_credential: null }, pages: [page1] } });
  const dialog = await openShareDialog(page);
  await dialog.getByRole('form', { name: 'Sign in' }).waitFor();
  assert.equal(await dialog.getByLabel('Share password (min 8 chars)').count(), 0);
  assert.equal(await dialog.getByRole('button', { name: 'Create Share' }).isDisabled(), true);
  await page.done();
});

test('incoming shares: "Import to Vault" in the preview imports with the code typed there', async (t) => {
  if (s.skip(t)) return;
  const shares = [{ id: 's1', title: 'Keeps', share_type: 'secret', created_at: '2025-03-01T09:00:00Z', expires_at: '2099-03-02T09:00:00Z', burn_after_reading: false }];
  const opened = { type: 'secret', label: 'Bank', fields: [{ key: 'user', value: 'me' }] };
  const answers = { check_server: { shares }, get_email_state: ['me@example.org', true], open_share: opened, import_shared_secret: null };
  const page = await unlocked(s, answers, { vault: { config: { auto_lock_minutes: 0, server_enabled: true } } });
  const settings = await openSettings(page, 'Account & Sync');
  const card = settings.locator('.share-card').filter({ hasText: 'Keeps' });
  await card.getByRole('button', { name: 'Preview' }).click();
  const preview = page.getByRole('dialog', { name: 'Preview: Keeps' });
  await preview.getByLabel('Share password').fill('letmein!');
  await preview.getByRole('button', { name: 'Decrypt' }).click();
  await preview.getByText('me', { exact: true }).waitFor();
  await preview.getByRole('button', { name: 'Import to Vault' }).click();
  await card.getByText('✓ Imported to shared/ folder').waitFor();
  assert.deepEqual(await page.calls('open_share'), [{ shareId: 's1', password: 'letmein!' }, { shareId: 's1', password: 'letmein!' }]);
  assert.deepEqual(await page.calls('import_shared_secret'), [{ label: 'Bank', fields: opened.fields, folder: 'shared' }]);
  await page.done();
});

test('incoming shares: burning shares have no preview, past expiry reads Expired, dismissal lasts until the view reopens', async (t) => {
  if (s.skip(t)) return;
  const share = (id, title, extra) => ({ id, title, share_type: 'page', created_at: '2025-03-01T09:00:00Z', expires_at: '2025-03-02T09:00:00Z', burn_after_reading: false, ...extra });
  const shares = [share('s1', 'Keeps'), share('s2', 'Burns', { burn_after_reading: true, share_type: 'secret' }), share('s3', 'Old', { expires_at: '2025-03-01T09:30:00Z' })];
  const answers = { check_server: { shares }, get_email_state: ['me@example.org', true], open_share: { type: 'page', title: 'Keeps', tags: ['x'], folder: '', content: 'hello' }, import_shared_page: null };
  const page = await unlocked(s, answers, { clock: true, vault: { config: { auto_lock_minutes: 0, server_enabled: true } } });
  await page.getByText('New share: Keeps').waitFor();
  await page.keyboard.press('Control+,');
  const dialog = page.getByRole('dialog', { name: 'Settings' });
  await settle(page, dialog.getByRole('button', { name: 'Account & Sync' }));
  await dialog.getByRole('button', { name: 'Account & Sync' }).click();
  await settle(page, dialog.getByText('3 pending shares'));
  const card = (title) => dialog.locator('.share-card').filter({ hasText: title });
  assert.equal(await card('Burns').getByRole('button', { name: 'Preview' }).count(), 0);
  assert.equal(await card('Burns').getByRole('button', { name: 'Import' }).getAttribute('title'), 'This share will be deleted after import');
  await card('Burns').getByText('🔥 Burns after reading').waitFor();
  await card('Old').getByText('Expired').waitFor();
  await card('Keeps').getByText('Expires in 22h 59m').waitFor();
  await card('Old').getByRole('button', { name: 'Dismiss' }).click();
  await dialog.getByText('2 pending shares').waitFor();
  // Import: the password, then the page into its own folder or "shared".
  await card('Keeps').getByRole('button', { name: 'Import' }).click();
  await card('Keeps').getByLabel('Share password').fill('letmein!');
  await card('Keeps').getByRole('button', { name: 'Decrypt & Import' }).click();
  await settle(page, card('Keeps').getByText('✓ Imported to shared/ folder'));
  assert.deepEqual(await page.calls('open_share'), [{ shareId: 's1', password: 'letmein!' }]);
  assert.deepEqual(await page.calls('import_shared_page'), [{ title: 'Keeps', tags: ['x'], folder: 'shared', content: 'hello' }]);
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  await page.keyboard.press('Control+,');
  await settle(page, page.getByRole('dialog', { name: 'Settings' }).getByRole('button', { name: 'Account & Sync' }));
  await page.getByRole('dialog', { name: 'Settings' }).getByRole('button', { name: 'Account & Sync' }).click();
  await settle(page, page.getByRole('dialog', { name: 'Settings' }).getByText('3 pending shares'));
  await page.done();
});

test('share delivery: switching the check on starts nothing before the next unlock', async (t) => {
  if (s.skip(t)) return;
  const page = await unlocked(s, { check_server: { shares: [] }, get_email_state: [null, false] }, { clock: true, vault: { config: { auto_lock_minutes: 0 } } });
  await page.keyboard.press('Control+,');
  const dialog = page.getByRole('dialog', { name: 'Settings' });
  await settle(page, dialog.getByRole('button', { name: 'Account & Sync' }));
  await dialog.getByRole('button', { name: 'Account & Sync' }).click();
  await settle(page, dialog.getByText('Register and verify your email above to receive shares.'));
  await dialog.getByText('Check for incoming shares').click();
  await dialog.getByRole('button', { name: 'Save' }).click();
  await dialog.waitFor({ state: 'detached' });
  await page.clock.runFor(30 * 60_000);
  assert.equal((await page.calls('check_server')).length, 0);
  await page.done();
});

test('app updates: the version offered is the one check_server names, whatever the shell updater answers', async (t) => {
  if (s.skip(t)) return;
  // The shell updater of the fake bridge answers 9.9.9 throughout; only check_server's answer may show.
  const vault = { config: { auto_lock_minutes: 0, server_enabled: true }, update: { version: '9.9.9', notes: 'From the updater', date: '' } };
  const offered = { shares: [], update: { version: '4.4.0', notes: 'Faster search' } };
  const page = await unlocked(s, { check_server: offered, get_email_state: [null, false] }, { vault });
  await page.getByText('Update v4.4.0 available (current: v4.2.0)').waitFor();
  await page.locator('.sidebar-footer').getByText('Update available').waitFor();
  const dialog = await openSettings(page, 'Account & Sync');
  await dialog.getByText('v4.4.0 available').waitFor();
  await dialog.getByText('Faster search').waitFor();
  assert.equal(await page.getByText('9.9.9', { exact: false }).count(), 0);
  assert.equal((await page.calls('plugin:updater|check')).length, 0, 'the check asks the shell updater nothing');
  await page.done();

  // check_server names no update: none is offered, though the shell updater has one.
  const none = await unlocked(s, { check_server: { shares: [], update: null }, get_email_state: [null, false] }, { vault });
  await none.waitForFunction(() => window.__fake.count('check_server') === 1);
  const settings = await openSettings(none, 'Account & Sync');
  await settings.getByText("You're on the latest version.").waitFor();
  assert.equal(await none.getByText('Update available', { exact: false }).count(), 0);
  assert.equal(await none.getByText('9.9.9', { exact: false }).count(), 0);
  await none.done();
});

test('app updates: before a check has answered, the section says it has not checked', async (t) => {
  if (s.skip(t)) return;
  const page = await unlocked(s, { check_server: { shares: [], update: null }, get_email_state: [null, false] }, { vault: { config: { auto_lock_minutes: 0, server_enabled: false } } });
  const dialog = await openSettings(page, 'Account & Sync');
  const updates = dialog.locator('section', { has: page.getByRole('heading', { name: 'App Updates' }) });
  await updates.getByText('Not checked yet.', { exact: true }).waitFor();
  assert.equal(await updates.getByText("You're on the latest version.").count(), 0);
  assert.equal(await page.evaluate(() => window.__fake.count('check_server')), 0);
  await updates.getByRole('button', { name: 'Check for Updates' }).click();
  await updates.getByText("You're on the latest version.").waitFor();
  assert.equal(await updates.getByText('Not checked yet.').count(), 0);
  await page.done();
});

// A check that reached nothing knows of no version: it says so with its error, not that this is
// the latest one, until a later check gets through.
test('app updates: a check that reached nothing shows the unreachable text with its error, until a check succeeds', async (t) => {
  if (s.skip(t)) return;
  const failed = 'Failed to connect to share.example port 443 after 10002 ms: Could not connect to server';
  const page = await unlocked(s, { check_server: { reject: failed }, get_email_state: [null, false] }, { vault: { config: { auto_lock_minutes: 0, server_enabled: true } } });
  await page.waitForFunction(() => window.__fake.count('check_server') === 1);
  const dialog = await openSettings(page, 'Account & Sync');
  const updates = dialog.locator('section', { has: page.getByRole('heading', { name: 'App Updates' }) });
  await updates.getByText('Could not reach server. Will retry automatically.', { exact: false }).waitFor();
  await updates.getByText(failed, { exact: false }).waitFor();
  assert.equal(await updates.getByText("You're on the latest version.").count(), 0);
  await page.evaluate(() => (window.__fake.answers.check_server = { shares: [], update: null }));
  await updates.getByRole('button', { name: 'Check for Updates' }).click();
  await updates.getByText("You're on the latest version.").waitFor();
  assert.equal(await updates.getByText('Could not reach server', { exact: false }).count(), 0);
  await page.done();
});

test('"Install update" and "Install & Restart" check with the shell updater first, then install; nothing found reads as no signed update', async (t) => {
  if (s.skip(t)) return;
  const offered = { shares: [], update: { version: '4.4.0', notes: 'Faster search' } };
  const answers = { check_server: offered, get_email_state: [null, false] };
  const order = (page) => page.evaluate(() => window.__fake.calls.map((c) => c.cmd).filter((c) => c.startsWith('plugin:updater|') || c === 'plugin:process|restart'));
  for (const place of ['settings', 'banner']) {
    // The web service names 4.4.0; the shell's updater has no signed update for this build.
    const none = await unlocked(s, answers, { vault: { config: { auto_lock_minutes: 0, server_enabled: true } } });
    await none.getByText('Update v4.4.0 available (current: v4.2.0)').waitFor();
    const where = place === 'settings' ? await openSettings(none, 'Account & Sync') : none.locator('.update-banner');
    await where.getByRole('button', { name: place === 'settings' ? 'Install update' : 'Install & Restart' }).click();
    await where.getByText('No signed update is available for this build yet.').waitFor();
    assert.deepEqual(await order(none), ['plugin:updater|check'], `${place}: installed without an update found`);
    assert.equal(await none.getByText('no update was found by a check').count(), 0);
    await none.done();

    // The shell's updater has it: checked, downloaded and installed, then the program restarts.
    const vault = { config: { auto_lock_minutes: 0, server_enabled: true }, update: { version: '4.4.0', notes: 'Faster search', date: '' } };
    const page = await unlocked(s, answers, { vault });
    await page.getByText('Update v4.4.0 available (current: v4.2.0)').waitFor();
    const at = place === 'settings' ? await openSettings(page, 'Account & Sync') : page.locator('.update-banner');
    await at.getByRole('button', { name: place === 'settings' ? 'Install update' : 'Install & Restart' }).click();
    await page.waitForFunction(() => window.__fake.count('plugin:process|restart') === 1);
    assert.deepEqual(await order(page), ['plugin:updater|check', 'plugin:updater|download_and_install', 'plugin:process|restart']);
    assert.equal(await page.evaluate(() => window.__fake.vault.installed), '4.4.0');
    await page.done();
  }
});
