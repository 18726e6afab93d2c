import assert from 'node:assert/strict';
import { test } from 'node:test';
import { browserSession, unlocked } from '../testlib/session.mjs';

const s = browserSession();

test('the about box opens the product pages in the browser and the open-source notices in Settings', async (t) => {
  if (s.skip(t)) return;
  const page = await unlocked(s, {}, { vault: { config: { auto_lock_minutes: 0 } } });
  await page.locator('.sidebar-footer').getByRole('button', { name: /^v4\.2\.0/ }).click();
  const about = page.getByRole('dialog', { name: 'About' });
  for (const name of ['Website', 'Help & documentation', 'Release notes']) await about.getByRole('button', { name }).click();
  assert.deepEqual((await page.calls('plugin:opener|open_url')).map((a) => a.url), ['https://sorvel.net', 'https://sorvel.net/help', 'https://sorvel.net/releases']);
  assert.equal(page.url().startsWith('http://127.0.0.1'), true, 'the window stays on the app');
  await about.getByRole('button', { name: 'Open-source notices' }).click();
  await about.waitFor({ state: 'detached' });
  const settings = page.getByRole('dialog', { name: 'Settings' });
  await settings.getByText('Sorvel uses the following open-source libraries.', { exact: false }).waitFor();
  assert.equal(await settings.locator('.settings-nav button.on').innerText(), 'About');
  await page.done();
});
