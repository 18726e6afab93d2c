import assert from 'node:assert/strict';
import { test } from 'node:test';
import { browserSession, openSettings, unlocked } from '../testlib/session.mjs';

const s = browserSession();
const fresh = { dirKind: 'empty', savePick: '/home/u/keys/sorvel.txt', config: { setup_version_seen: null, auto_lock_minutes: 0 } };

test('wizard after creation: the key must be kept, uses decide the steps, finishing records it once', async (t) => {
  if (s.skip(t)) return;
  const page = await s.open({}, { vault: fresh });
  await page.goto(s.server.url);
  await page.getByLabel('Master password', { exact: true }).fill('a long new password');
  await page.getByLabel('Confirm master password').fill('a long new password');
  await page.getByRole('button', { name: 'Create vault' }).click();
  const w = page.getByRole('dialog', { name: 'Setup' });
  await w.getByRole('heading', { name: 'Welcome to Sorvel' }).waitFor();
  await w.getByRole('button', { name: 'Get started' }).click();
  await w.locator('.recovery-key', { hasText: 'QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWY=' }).waitFor();
  const cont = w.getByRole('button', { name: 'Continue' });
  assert.equal(await cont.isDisabled(), true);
  await w.getByRole('button', { name: 'Save to file…' }).click();
  await w.getByText('Saved to /home/u/keys/sorvel.txt').waitFor();
  assert.equal(await cont.isDisabled(), true, 'a saved file does not tick the box for the user');
  assert.deepEqual(await page.calls('save_recovery_key'), [{ recoveryKey: 'QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWY=', filePath: '/home/u/keys/sorvel.txt', vaultDir: '/home/u/Sorvel' }]);
  await w.getByLabel('I have saved my recovery key somewhere safe').check();
  await cont.click();
  await w.getByRole('heading', { name: 'What will you use Sorvel for?' }).waitFor();
  await w.getByLabel(/Passwords and logins/).uncheck();
  assert.deepEqual(await w.locator('.wizard-steps li').allInnerTexts(), ['Welcome', 'Recovery key', 'What it is for', 'Finish']);
  await w.getByRole('button', { name: 'Continue' }).click();
  await w.getByRole('heading', { name: 'You are ready to go' }).waitFor();
  assert.ok((await w.innerText()).includes('Passwords and logins — not set up'));
  await w.getByRole('button', { name: 'Start using Sorvel' }).click();
  await w.waitFor({ state: 'detached' });
  const writes = await page.calls('set_vault_config');
  assert.equal(writes.length, 1);
  assert.equal(writes[0].config.setup_version_seen, 1);
  assert.equal(await page.getByRole('heading', { name: 'Recovery Key' }).count(), 0, 'the key was shown once, in the wizard');
  await page.done();
});

test('wizard on an opened vault skips the key; leaving a pending pairing cancels it; pairing and AI steps connect', async (t) => {
  if (s.skip(t)) return;
  const page = await unlocked(s, {}, { vault: { config: { setup_version_seen: 0, auto_lock_minutes: 0 } } });
  const w = page.getByRole('dialog', { name: 'Setup' });
  await w.getByRole('button', { name: 'Get started' }).click();
  await w.getByLabel(/AI tools \(Claude/).check();
  assert.deepEqual(await w.locator('.wizard-steps li').allInnerTexts(), ['Welcome', 'What it is for', 'Passwords', 'AI tools', 'Finish']);
  await w.getByRole('button', { name: 'Continue' }).click();
  await w.getByRole('button', { name: 'Connect' }).click();
  await w.getByText('Ready — click the Sorvel icon in your browser to finish.', { exact: false }).waitFor();
  await w.getByRole('button', { name: 'Back' }).click();
  await page.waitForFunction(() => window.__fake.count('cancel_extension_pairing') === 1);
  await w.getByRole('button', { name: 'Continue' }).click();
  await w.getByRole('button', { name: 'Connect' }).click();
  await w.getByText('Connected. The extension can now fill your saved logins.').waitFor();
  assert.deepEqual(await page.calls('begin_extension_pairing'), [{ scope: 'secrets' }, { scope: 'secrets' }]);
  await w.getByRole('button', { name: 'Continue' }).click();
  await w.getByRole('button', { name: 'Connect' }).click();
  await w.getByText('Secret values will come back hidden.', { exact: false }).waitFor();
  assert.deepEqual(await page.calls('connect_ai_tool'), [{ scope: 'notes' }]);
  await w.getByRole('button', { name: 'Continue' }).click();
  const text = await w.innerText();
  assert.ok(!text.includes('AI tools (Claude, ChatGPT, Cursor) — not set up') && !text.includes('Passwords and logins — not set up'));
  await page.done();
});

// Connecting an AI tool turns the local API on in the settings; finishing writes the settings back
// whole, which must keep it on, or nothing listens for the tool after the next start. Uses with no
// step of their own are marked as not set up, but notes, which the vault itself is, and keys and
// secrets once the local API listens.
test('wizard: Connect keeps the local API on through the finishing write; uses without a step are not set up', async (t) => {
  if (s.skip(t)) return;
  const page = await unlocked(s, {}, { vault: { config: { setup_version_seen: 0, auto_lock_minutes: 0 } } });
  const w = page.getByRole('dialog', { name: 'Setup' });
  await w.getByRole('button', { name: 'Get started' }).click();
  await w.getByLabel(/Passwords and logins/).uncheck();
  for (const use of [/API keys and project secrets/, /AI tools \(Claude/, /My phone and other computers/]) await w.getByLabel(use).check();
  await w.getByRole('button', { name: 'Continue' }).click();
  await w.getByRole('button', { name: 'Connect' }).click();
  await w.getByText('Sorvel now listens on 127.0.0.1', { exact: false }).waitFor();
  await w.getByRole('button', { name: 'Continue' }).click();
  await w.getByRole('heading', { name: 'You are ready to go' }).waitFor();
  assert.deepEqual(await w.locator('.done-list li').allInnerTexts(), [
    'Passwords and logins — not set up',
    'Notes and documents',
    'API keys and project secrets',
    'AI tools (Claude, ChatGPT, Cursor)',
    'My phone and other computers — not set up: turn on syncing in Settings › Account & Sync › Sync',
  ]);
  await w.getByRole('button', { name: 'Start using Sorvel' }).click();
  await w.waitFor({ state: 'detached' });
  const stored = await page.evaluate(() => window.__fake.vault.config);
  assert.equal(stored.setup_version_seen, 1);
  assert.equal(stored.local_api_enabled, true, 'the finishing write turned the local API off again');
  const dialog = await openSettings(page, 'Integrations');
  assert.equal(await dialog.getByRole('checkbox', { name: 'Enable Local API' }).isChecked(), true);
  await page.done();
});
