import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launch, openPage, startServer } from '../testlib/harness.mjs';

let server;
let browser;
before(async () => {
  server = await startServer();
  browser = await launch();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

const gate = { suggest_default_vault_dir: '/home/u/Sorvel' };

function skipWithoutBrowser(t) {
  if (!browser) {
    t.skip('chromium is not installed (/usr/bin/chromium)');
    return true;
  }
  return false;
}

test('boot: the splash is dismissed, the gate shows, no policy violation, no unknown command', async (t) => {
  if (skipWithoutBrowser(t)) return;
  const page = await openPage(browser, server.url, gate);
  await page.goto(server.url);
  await page.getByText('/home/u/Sorvel').waitFor();
  await page.waitForFunction(() => !document.getElementById('splash'));
  assert.equal(await page.title(), 'Sorvel');
  assert.equal(await page.evaluate(() => document.documentElement.dataset.splash), 'dark');
  const fake = await page.fake();
  assert.deepEqual(fake.unknown, []);
  assert.deepEqual(fake.violations, []);
  assert.deepEqual(page.errors, []);
  await page.done();
});

test('boot: a light stored theme paints the splash light before any module; unknown names count as dark', async (t) => {
  if (skipWithoutBrowser(t)) return;
  for (const [theme, look, bg] of [['catppuccin-latte', 'light', 'rgb(243, 243, 247)'], ['no-such-theme', 'dark', 'rgb(26, 26, 38)']]) {
    const page = await openPage(browser, server.url, gate, { theme });
    // Keep the module out so the splash is seen as the inline script left it.
    await page.route('**/assets/index-*.js', (route) => route.abort());
    await page.goto(server.url, { waitUntil: 'domcontentloaded' });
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

test('gate: a rejection shows its error text; unlock loads the workspace, whose events stop when it goes', async (t) => {
  if (skipWithoutBrowser(t)) return;
  const page = await openPage(browser, server.url, {
    ...gate,
    unlock_vault: { reject: { Vault: 'incorrect password' } },
    list_pages: [{ path: 'general/a.md', meta: { title: 'First page' } }],
    lock_vault: null,
  });
  await page.goto(server.url);
  await page.getByLabel('Master password').fill('correct horse battery');
  await page.getByRole('button', { name: 'Unlock' }).click();
  await page.getByText('incorrect password').waitFor();

  await page.evaluate(() => { window.__fake.answers.unlock_vault = null; });
  await page.getByRole('button', { name: 'Unlock' }).click();
  await page.getByText('First page').waitFor();
  const count = async () => (await page.fake()).calls.filter((c) => c.cmd === 'list_pages').length;
  assert.equal(await count(), 1);
  await page.evaluate(() => window.__fake.emit('pages-changed', null));
  await page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === 'list_pages').length === 2);

  await page.getByRole('button', { name: 'Lock' }).click();
  await page.getByLabel('Master password').waitFor();
  await page.evaluate(() => window.__fake.emit('pages-changed', null));
  await page.waitForTimeout(100);
  assert.equal(await count(), 2, 'an event after the workspace went away changed something');

  const fake = await page.fake();
  const unlock = fake.calls.find((c) => c.cmd === 'unlock_vault');
  assert.deepEqual(unlock.args, { password: 'correct horse battery', vaultDir: '/home/u/Sorvel' });
  assert.deepEqual(fake.unknown, []);
  await page.done();
});

test('the tray lock event locks the vault and returns to the gate', async (t) => {
  if (skipWithoutBrowser(t)) return;
  const page = await openPage(browser, server.url, { ...gate, unlock_vault: null, list_pages: [], lock_vault: null });
  await page.goto(server.url);
  await page.getByLabel('Master password').fill('correct horse battery');
  await page.getByRole('button', { name: 'Unlock' }).click();
  await page.getByRole('button', { name: 'Lock' }).waitFor();
  await page.evaluate(() => window.__fake.emit('vault-lock-requested', null));
  await page.getByLabel('Master password').waitFor();
  assert.ok((await page.fake()).calls.some((c) => c.cmd === 'lock_vault'));
  await page.done();
});

test('error screens: a render error and a workspace that fails to load', async (t) => {
  if (skipWithoutBrowser(t)) return;
  let page = await openPage(browser, server.url, { suggest_default_vault_dir: 42 });
  await page.goto(server.url);
  await page.getByText('Something went wrong').waitFor();
  const text = await page.textContent('body');
  assert.ok(text.includes('Sorvel encountered an unexpected error. Your data is safe — vault files are not affected.'));
  assert.match(text, /v4\.2\.0 \(.+ · \d{4}-\d{2}-\d{2}\) — If this keeps happening, please report it\./);
  assert.ok(text.includes('Error: unexpected answer from suggest_default_vault_dir'));
  assert.ok(await page.getByRole('button', { name: 'Reload App' }).isVisible());
  assert.ok(await page.getByRole('button', { name: 'Try to Continue' }).isVisible());
  await page.done();

  page = await openPage(browser, server.url, { ...gate, unlock_vault: null, list_pages: [] });
  await page.route('**/assets/Workspace-*.js', (route) => route.abort());
  await page.goto(server.url);
  await page.getByLabel('Master password').fill('correct horse battery');
  await page.getByRole('button', { name: 'Unlock' }).click();
  await page.getByText('Failed to load workspace').waitFor();
  assert.ok(await page.getByRole('button', { name: 'Reload' }).isVisible());
  assert.ok((await page.fake()).calls.some((c) => c.cmd === 'unlock_vault'), 'the gate unlocked before the chunk failed');
  await page.done();
});

test('an unknown command rejects loudly and is shown as an error', async (t) => {
  if (skipWithoutBrowser(t)) return;
  const page = await openPage(browser, server.url, {});
  await page.goto(server.url);
  await page.getByText('unknown command: suggest_default_vault_dir').waitFor();
  assert.deepEqual((await page.fake()).unknown, ['suggest_default_vault_dir']);
  await page.done();
});
