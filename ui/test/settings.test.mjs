import assert from 'node:assert/strict';
import { test } from 'node:test';
import { browserSession, unlocked } from '../testlib/session.mjs';

const s = browserSession();
const config = { theme: 'dark', ui_scale: 1, auto_lock_minutes: 0, trash_retention_days: 30, vault_id: 'keep-me', extra_key: 42 };

test('settings: each section edits one draft, Save writes the whole record once, Cancel restores the scale', async (t) => {
  if (s.skip(t)) return;
  const page = await unlocked(s, {}, { vault: { config } });
  await page.keyboard.press('Control+,');
  const dialog = page.getByRole('dialog', { name: 'Settings' });
  await dialog.waitFor();
  await dialog.getByRole('button', { name: 'Nord' }).click();
  await dialog.getByLabel(/^Scale/).fill('1.2');
  assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue('--ui-scale')), '1.2');
  await dialog.getByRole('button', { name: 'Security' }).click();
  await dialog.getByText('In this vault: 3 files, 2.0 KB').waitFor();
  // Numbers are held to their range when the field is left, never while typing: "15" typed key
  // by key stays 15, where holding the "1" at the minimum made it 5 and then 55.
  const days = dialog.getByLabel('Keep deleted pages for (days)');
  await days.fill('3');
  assert.equal(await days.inputValue(), '3');
  await days.press('Tab');
  assert.equal(await days.inputValue(), '7');
  await days.fill('120');
  await days.blur();
  assert.equal(await days.inputValue(), '90');
  const clear = dialog.getByLabel('Clipboard Clear After (seconds)');
  await clear.fill('');
  await clear.pressSequentially('15');
  assert.equal(await clear.inputValue(), '15');
  await dialog.getByLabel('Display Mode').selectOption('require_password');
  await dialog.getByText('does not protect it from programs on this computer', { exact: false }).waitFor();
  await dialog.getByRole('button', { name: 'Editor' }).click();
  await dialog.getByLabel(/^Auto-save Delay/).fill('2500');
  assert.equal((await page.calls('set_vault_config')).length, 0, 'nothing is written before Save');
  await dialog.getByRole('button', { name: 'Save' }).click();
  await dialog.waitFor({ state: 'detached' });
  const writes = await page.calls('set_vault_config');
  assert.equal(writes.length, 1);
  const c = writes[0].config;
  assert.deepEqual([c.theme, c.ui_scale, c.trash_retention_days, c.clipboard_clear_seconds, c.encrypted_page_display, c.auto_save_delay_ms, c.vault_id, c.extra_key], ['nord', 1.2, 90, 15, 'require_password', 2500, 'keep-me', 42]);
  assert.equal(typeof c.markdown_extensions, 'object');
  assert.ok(await page.evaluate(() => document.documentElement.classList.contains('theme-nord')));

  await page.keyboard.press('Control+,');
  await dialog.getByLabel(/^Scale/).fill('0.8');
  assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue('--ui-scale')), '0.8');
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue('--ui-scale')), '1.2');
  assert.equal((await page.calls('set_vault_config')).length, 1);
  await page.done();
});

test('settings: an extension switch writes at once, even when the dialog is cancelled', async (t) => {
  if (s.skip(t)) return;
  const page = await unlocked(s, {}, { vault: { config } });
  await page.keyboard.press('Control+,');
  const dialog = page.getByRole('dialog', { name: 'Settings' });
  await dialog.getByRole('button', { name: 'Extensions' }).click();
  await dialog.getByLabel('Mermaid diagrams').uncheck();
  await page.waitForFunction(() => window.__fake.count('set_vault_config') === 1);
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  const [w] = await page.calls('set_vault_config');
  assert.equal(w.config.markdown_extensions.mermaid, false);
  assert.equal(w.config.markdown_extensions.math, true);
  assert.equal(w.config.vault_id, 'keep-me');
  await page.done();
});

// With the key lock at 0 the program clears the key after the screen-lock time of no use: the
// Security section and the lock screen say so in the same words.
test('key lock: the Security section and the lock screen say what 0 and a number of minutes do', async (t) => {
  if (s.skip(t)) return;
  const zero =
    '0 means the screen-lock time: the master key is cleared once neither the window nor the browser extension, MCP or the API has been used for that long. Until then they keep working while the screen is locked.';
  const page = await unlocked(s, {}, { vault: { config: { ...config, key_lock_minutes: 0 } } });
  await page.keyboard.press('Control+,');
  const dialog = page.getByRole('dialog', { name: 'Settings' });
  await dialog.getByRole('button', { name: 'Security' }).click();
  await dialog.getByText(zero, { exact: true }).waitFor();
  await dialog.getByLabel('Key Lock (clear the master key) (minutes)').fill('30');
  await dialog
    .getByText(
      'The master key is cleared after 30 minutes with no activity in the app or from a connected tool. A request from the browser extension, MCP or the API counts as activity, so a tool at work keeps working behind the locked screen. Must be at least the Screen lock time.',
      { exact: true },
    )
    .waitFor();
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  await dialog.waitFor({ state: 'detached' });
  await page.keyboard.press('Control+Shift+L');
  await page.getByText('The vault is locked.').waitFor();
  await page.getByText(zero, { exact: true }).waitFor();
  assert.equal(await page.getByText('stop until you unlock', { exact: false }).count(), 0);
  await page.done();
});

test('settings: the password form refuses the current password and says the recovery key is unchanged', async (t) => {
  if (s.skip(t)) return;
  const page = await unlocked(s, {}, { vault: { config } });
  await page.keyboard.press('Control+,');
  const dialog = page.getByRole('dialog', { name: 'Settings' });
  await dialog.getByRole('button', { name: 'Security' }).click();
  await dialog.getByRole('button', { name: 'Change master password' }).click();
  const change = dialog.getByRole('button', { name: 'Change password' });
  await dialog.getByLabel('Current password').fill('correct horse battery');
  await dialog.getByLabel('New password', { exact: true }).fill('correct horse battery');
  await dialog.getByLabel('Confirm new password').fill('correct horse battery');
  assert.equal(await change.isDisabled(), true);
  await dialog.getByLabel('New password', { exact: true }).fill('a brand new password');
  await dialog.getByLabel('Confirm new password').fill('a brand new password');
  await change.click();
  await dialog.getByText('Master password changed. Your recovery key is unchanged and still works.').waitFor();
  assert.deepEqual(await page.calls('change_master_password'), [{ oldPassword: 'correct horse battery', newPassword: 'a brand new password' }]);
  await page.done();
});

test('settings: each section opens at its top, whatever the last one was scrolled to', async (t) => {
  if (s.skip(t)) return;
  const page = await unlocked(s, {}, { vault: { config }, viewport: { width: 800, height: 600 } });
  await page.keyboard.press('Control+,');
  const dialog = page.getByRole('dialog', { name: 'Settings' });
  await dialog.waitFor();
  const content = page.locator('.settings-content');
  for (const [from, to] of [['Integrations', 'Security'], ['Security', 'General']]) {
    await dialog.getByRole('button', { name: from, exact: true }).click();
    await page.waitForFunction(() => {
      const c = document.querySelector('.settings-content');
      return c.scrollHeight > c.clientHeight + 200;
    });
    await content.evaluate((c) => (c.scrollTop = c.scrollHeight));
    assert.ok((await content.evaluate((c) => c.scrollTop)) > 100, `${from} scrolled down`);
    await dialog.getByRole('button', { name: to, exact: true }).click();
    assert.equal(await content.evaluate((c) => c.scrollTop), 0, `${to} after ${from}`);
  }
  await page.done();
});
