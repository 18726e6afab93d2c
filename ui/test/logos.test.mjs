import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { dist } from '../testlib/harness.mjs';
import { browserSession, unlocked } from '../testlib/session.mjs';

const s = browserSession();
const ROLES = { splash: 148, unlock: 112, header: 48, icon: 40 };

// Width and height from a PNG's header chunk.
const pngSize = (file) => {
  const b = readFileSync(file);
  assert.equal(b.toString('latin1', 1, 4), 'PNG', file);
  return [b.readUInt32BE(16), b.readUInt32BE(20)];
};

test('logos: 4 roles in 2 looks at 1x and 2x under assets/, the splash pair also at the root, each at its size', () => {
  const assets = readdirSync(join(dist, 'assets')).filter((f) => f.endsWith('.png'));
  const root = readdirSync(dist).filter((f) => f.endsWith('.png'));
  assert.equal(assets.length + root.length, 20);
  for (const [role, px] of Object.entries(ROLES))
    for (const look of ['dark', 'light'])
      for (const [suffix, scale] of [['', 1], ['@2x', 2]]) {
        const file = assets.filter((f) => new RegExp(`^logo-${look}-${role}${suffix}-[\\w-]{8}\\.png$`).test(f));
        assert.equal(file.length, 1, `logo-${look}-${role}${suffix}`);
        assert.deepEqual(pngSize(join(dist, 'assets', file[0])), [px * scale, px * scale], file[0]);
      }
  assert.deepEqual(root.sort(), ['logo-dark-splash.png', 'logo-dark-splash@2x.png', 'logo-light-splash.png', 'logo-light-splash@2x.png']);
});

test('the entry page preloads the code editor and the diagram library', () => {
  const html = readFileSync(join(dist, 'index.html'), 'utf8');
  const preloads = [...html.matchAll(/<link rel="modulepreload"[^>]*href="\/assets\/([^"]+)"/g)].map((m) => m[1]);
  assert.equal(preloads.length, 2, html);
  const text = preloads.map((f) => readFileSync(join(dist, 'assets', f), 'utf8'));
  assert.ok(text.some((t) => t.includes('cm-editor')), 'no preloaded chunk holds the code editor');
  assert.ok(text.some((t) => t.includes('flowchart')), 'no preloaded chunk holds the diagram library');
});

test('logos: the gate, the sidebar, the about box and Settings show the logo drawn for their size and for the theme', async (t) => {
  if (s.skip(t)) return;
  for (const [theme, look] of [['dark', 'dark'], ['github-light', 'light']]) {
    const page = await unlocked(s, {}, { theme, vault: { config: { theme, auto_lock_minutes: 0 } } });
    const shown = () =>
      page.evaluate(() =>
        [...document.querySelectorAll('img.logo')].filter((i) => i.getClientRects().length > 0).map((i) => ({ src: i.getAttribute('src'), set: i.getAttribute('srcset'), w: i.width, loaded: i.complete && i.naturalWidth > 0 })),
      );
    const check = async (role) => {
      await page.waitForFunction(() => [...document.querySelectorAll('img.logo')].every((i) => i.getClientRects().length === 0 || (i.complete && i.naturalWidth > 0)));
      const found = (await shown()).filter((i) => i.src.includes(`-${role}-`));
      assert.equal(found.length, 1, `${theme}: ${role} ${JSON.stringify(await shown())}`);
      assert.match(found[0].src, new RegExp(`^/assets/logo-${look}-${role}-`), theme);
      assert.match(found[0].set, new RegExp(`^/assets/logo-${look}-${role}@2x-.+ 2x$`), theme);
      assert.equal(found[0].w, ROLES[role]);
      assert.ok(found[0].loaded);
    };
    await check('header');
    await page.locator('.sidebar-footer').getByRole('button', { name: /^v4\.2\.0/ }).click();
    await check('splash');
    await page.getByRole('button', { name: 'Open-source notices' }).click();
    await check('icon');
    await page.keyboard.press('Escape');
    await page.keyboard.press('Control+Shift+L');
    await page.getByLabel('Master password', { exact: true }).waitFor();
    await check('unlock');
    await page.done();
  }
  // A theme of the other look chosen in the sidebar redraws the logo at once.
  const page = await unlocked(s, {}, { theme: 'github-light', vault: { config: { theme: 'github-light', auto_lock_minutes: 0 } } });
  await page.locator('.sidebar-footer').getByRole('button', { name: 'Theme: GitHub Light' }).click();
  await page.locator('.sidebar-footer').getByRole('button', { name: 'Theme: GitHub Dark' }).waitFor();
  await page.locator('.sidebar-head img.logo[src^="/assets/logo-dark-header-"]').waitFor();
  await page.done();
});
