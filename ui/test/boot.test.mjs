import assert from 'node:assert/strict';
import { test } from 'node:test';
import { browserSession } from '../testlib/session.mjs';

const s = browserSession();

test('boot: the splash is dismissed, the gate shows under the real policy', async (t) => {
  if (s.skip(t)) return;
  const page = await s.open();
  await page.goto(s.server.url);
  await page.getByRole('tablist', { name: 'How to open a vault' }).waitFor();
  await page.waitForFunction(() => !document.getElementById('splash'));
  assert.equal(await page.title(), 'Sorvel');
  assert.equal(await page.evaluate(() => document.documentElement.dataset.splash), 'dark');
  assert.equal(await page.getByLabel('Vault folder').inputValue(), '/home/u/Sorvel');
  const csp = await page.evaluate(async () => (await fetch(location.href)).headers.get('content-security-policy'));
  assert.match(csp, /frame-src https:\/\/youtube\.com .*; child-src /);
  await page.done();
});

test('boot: a light stored theme paints the splash light before any module; unknown names count as dark', async (t) => {
  if (s.skip(t)) return;
  for (const [theme, look, bg] of [['catppuccin-latte', 'light', 'rgb(243, 243, 247)'], ['no-such-theme', 'dark', 'rgb(26, 26, 38)']]) {
    const page = await s.open({}, { theme });
    // Keep the module out so the splash is seen as the inline script left it.
    await page.route('**/assets/index-*.js', (route) => route.abort());
    await page.goto(s.server.url, { waitUntil: 'domcontentloaded' });
    const seen = await page.evaluate(() => ({
      look: document.documentElement.dataset.splash,
      bg: getComputedStyle(document.getElementById('splash')).backgroundColor,
      logo: document.getElementById('splash-logo').getAttribute('src'),
    }));
    assert.equal(seen.look, look, theme);
    assert.equal(seen.bg, bg, theme);
    assert.equal(seen.logo, `/logo-${look}-splash.png`, theme);
    await page.done();
  }
});

test('error screens: a render error and a workspace that fails to load', async (t) => {
  if (s.skip(t)) return;
  let page = await s.open({ suggest_default_vault_dir: 42 });
  await page.goto(s.server.url);
  await page.getByText('Something went wrong').waitFor();
  const text = await page.textContent('body');
  assert.ok(text.includes('Sorvel encountered an unexpected error. Your data is safe — vault files are not affected.'));
  assert.match(text, /v4\.2\.0 \(.+ · \d{4}-\d{2}-\d{2}\) — If this keeps happening, please report it\./);
  assert.ok(await page.getByRole('button', { name: 'Reload App' }).isVisible());
  assert.ok(await page.getByRole('button', { name: 'Try to Continue' }).isVisible());
  page.errors.length = 0; // the render error itself is the point here
  await page.done();

  page = await s.open();
  await page.route('**/assets/Workspace-*.js', (route) => route.abort());
  await page.goto(s.server.url);
  await page.getByLabel('Master password', { exact: true }).fill('correct horse battery');
  await page.getByRole('button', { name: 'Unlock vault' }).click();
  await page.getByText('Failed to load workspace').waitFor();
  assert.ok(await page.getByRole('button', { name: 'Reload' }).isVisible());
  assert.equal((await page.calls('unlock_vault')).length, 1, 'the gate unlocked before the chunk failed');
  page.errors.length = 0;
  await page.done();
});

test('a command the fake does not know rejects loudly and fails the flow', async (t) => {
  if (s.skip(t)) return;
  const page = await s.open();
  await page.goto(s.server.url);
  const r = await page.evaluate(() => window.__SORVEL_IPC__.invoke('no_such_command', {}).catch((e) => e));
  assert.equal(r, 'unknown command: no_such_command');
  await assert.rejects(page.done(), /unknown commands: no_such_command/);
});
