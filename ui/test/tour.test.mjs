import assert from 'node:assert/strict';
import { test } from 'node:test';
import { importTs } from '../testlib/harness.mjs';
import { browserSession, openSettings, settle, unlocked } from '../testlib/session.mjs';

const s = browserSession();
const config = { auto_lock_minutes: 0 };
const withHelp = {
  config,
  folders: ['general', 'help', 'credentials'],
  pages: [
    { title: 'Note', folder: 'general', content: 'hello' },
    { title: 'Getting Started', folder: 'help', content: '# Getting Started' },
    { title: 'Using Secret Blocks', folder: 'help', content: '# Secret blocks\n\n:::secret[Example]\nkey: value\n:::' },
  ],
};

const card = (page) => page.locator('.tour-card');
// The step the tour is on, shown or still waiting for its target.
const atStep = (page, step) => page.locator(`.tour-layer[data-step="${step}"]`).waitFor();
const stillAt = async (page, step) => assert.equal(await page.locator('.tour-layer').getAttribute('data-step'), step, `moved on from ${step} too early`);
const cardTitle = (page) => card(page).locator('h3').innerText();
const lastTourWrite = async (page) => (await page.calls('set_vault_config')).map((c) => c.config.tour_version_seen).filter((v) => v !== undefined).at(-1);

// The lit box lies inside the window, and so does the card, clear of the ring's box on one side.
async function checkPlacement(page) {
  const [ring, box, view] = await page.evaluate(() => {
    const r = document.querySelector('.tour-ring').getBoundingClientRect();
    const c = document.querySelector('.tour-card').getBoundingClientRect();
    return [{ l: r.left, t: r.top, r: r.right, b: r.bottom }, { l: c.left, t: c.top, r: c.right, b: c.bottom, w: c.width, h: c.height }, { w: innerWidth, h: innerHeight }];
  });
  assert.equal(box.w, 280);
  assert.ok(box.h >= 180);
  assert.ok(box.l >= 16 && box.r <= view.w - 16 && box.t >= 16, JSON.stringify(box));
  return { ring, box };
}

test('the quick tour by keys: anchors lit, Tab kept in the card, the steps that open things, the closing card, the setting', async (t) => {
  if (s.skip(t)) return;
  const page = await unlocked(s, {}, { clock: true, vault: withHelp });
  await page.getByRole('button', { name: 'Help & Getting Started' }).click();
  await settle(page, page.getByRole('dialog', { name: 'Folders' }));
  const { ring, box } = await checkPlacement(page);
  const tree = await page.locator('[data-tour="folders"]').boundingBox();
  assert.ok(Math.abs(ring.l - (tree.x - 8)) < 1.5 && Math.abs(ring.t - (tree.y - 8)) < 1.5, 'the ring keeps 8 px around its target');
  assert.ok(box.l >= ring.r, 'the folders card stands on its preferred side, right of the tree');

  await page.keyboard.press('ArrowRight');
  await settle(page, page.getByRole('dialog', { name: 'Create a Page' }));
  await page.keyboard.press('Enter');
  await settle(page, page.getByRole('dialog', { name: 'The Editor' }));
  await page.keyboard.press('ArrowLeft');
  await settle(page, page.getByRole('dialog', { name: 'Create a Page' }));
  for (let i = 0; i < 5; i++) {
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => !!document.activeElement?.closest('.tour-card')), true, `Tab ${i + 1} left the card`);
  }
  await page.keyboard.press('ArrowRight');
  await settle(page, page.getByRole('dialog', { name: 'The Editor' }));

  // Secret Blocks opens the help page about them and lights the button that inserts one.
  await page.keyboard.press('ArrowRight');
  await settle(page, page.getByRole('dialog', { name: 'Secret Blocks' }));
  assert.equal(await page.locator('.page-title').innerText(), 'Using Secret Blocks');
  // The generator is open while its step is shown, under a card that still takes the keys.
  await page.keyboard.press('ArrowRight');
  await settle(page, page.getByRole('dialog', { name: 'Password Generator' }));
  assert.equal(await page.getByRole('dialog', { name: 'Generator', exact: true }).count(), 1);
  assert.equal(await page.locator('.tour-layer[inert]').count(), 0, 'the generator made the tour inert');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => !!document.activeElement?.closest('.tour-card')), true);
  await page.keyboard.press('ArrowRight');
  await settle(page, page.getByRole('dialog', { name: 'Help Pages' }));
  assert.equal(await page.getByRole('dialog', { name: 'Generator', exact: true }).count(), 0, 'leaving the step closes the generator it opened');

  await page.keyboard.press('ArrowRight');
  const done = page.getByRole('dialog', { name: "You're all set!" });
  await settle(page, done);
  const text = await done.innerText();
  for (const want of ['You know the essentials. Start creating pages or explore more features.', 'Start Writing', 'Continue → Advanced Features (9 more steps)', 'You can restart this tour anytime from Settings'])
    assert.ok(text.includes(want), want);
  assert.equal(await lastTourWrite(page), undefined, 'nothing is written before the tour ends');
  await done.getByRole('button', { name: 'Start Writing' }).click();
  await page.locator('.tour-layer').waitFor({ state: 'detached' });
  assert.equal(await lastTourWrite(page), 1);
  assert.equal(await page.evaluate(() => window.__fake.vault.config.tour_version_seen), 1);
  await page.done();
});

test('a step whose target does not appear is skipped after 400 ms, or 1,500 ms when it prepares something, in both directions', async (t) => {
  if (s.skip(t)) return;
  // No help folder, no help page about secrets, no page open.
  const page = await unlocked(s, {}, { clock: true, vault: { config, pages: [{ title: 'Note', folder: 'general' }] } });
  await page.getByRole('button', { name: 'Help & Getting Started' }).click();
  await settle(page, page.getByRole('dialog', { name: 'Folders' }));
  await page.keyboard.press('ArrowRight');
  await settle(page, page.getByRole('dialog', { name: 'Create a Page' }));
  await page.keyboard.press('ArrowRight');
  await settle(page, page.getByRole('dialog', { name: 'The Editor' }));

  // Secret Blocks looks for a help page: 1,500 ms.
  await page.keyboard.press('ArrowRight');
  await atStep(page, 'quick 3');
  await page.clock.runFor(1_400);
  await stillAt(page, 'quick 3');
  assert.equal(await page.getByRole('dialog', { name: 'Generator', exact: true }).count(), 0, 'skipped before its time');
  await page.clock.runFor(100);
  await settle(page, page.getByRole('dialog', { name: 'Password Generator' }));

  // Help Pages prepares nothing: 400 ms, and the closing card follows.
  await page.keyboard.press('ArrowRight');
  await atStep(page, 'quick 5');
  await page.clock.runFor(350);
  await stillAt(page, 'quick 5');
  await page.clock.runFor(50);
  const done = page.getByRole('dialog', { name: "You're all set!" });
  await settle(page, done);
  await done.getByRole('button', { name: 'Continue → Advanced Features (9 more steps)' }).click();

  // Encrypt Whole Page needs an open page: skipped; Search opens the search panel.
  await atStep(page, 'advanced 0');
  await page.clock.runFor(400);
  const searchCard = page.locator('.tour-card', { hasText: 'Search every page' });
  await settle(page, searchCard);
  assert.equal(await page.locator('.search-panel').count(), 1);
  // Back to a missing first step turns forward again instead of ending in nothing.
  await page.keyboard.press('ArrowLeft');
  await atStep(page, 'advanced 0');
  await page.clock.runFor(400);
  await settle(page, searchCard);
  await page.keyboard.press('ArrowRight');
  await settle(page, page.getByRole('dialog', { name: 'Sharing' }));
  assert.equal(await page.locator('.search-panel').count(), 0, 'leaving the step closes the search it opened');

  // Tags opens the inspector, which has no page to show: 1,500 ms. Pin & Archive: 400 ms.
  // Version History: 1,500 ms again.
  await page.keyboard.press('ArrowRight');
  await atStep(page, 'advanced 3');
  await page.clock.runFor(1_450);
  await stillAt(page, 'advanced 3');
  await page.clock.runFor(50);
  await atStep(page, 'advanced 4');
  await page.clock.runFor(350);
  await stillAt(page, 'advanced 4');
  await page.clock.runFor(50);
  await atStep(page, 'advanced 5');
  await page.clock.runFor(1_450);
  await stillAt(page, 'advanced 5');
  await page.clock.runFor(50);
  await settle(page, page.getByRole('dialog', { name: 'Biometric Unlock' }));
  await page.keyboard.press('ArrowRight');
  await settle(page, page.getByRole('dialog', { name: 'MCP, API & CLI' }));
  await page.keyboard.press('ArrowRight');
  const last = page.getByRole('dialog', { name: 'Import' });
  await settle(page, last);
  assert.equal(await last.locator('.muted').first().innerText(), 'Advanced features · 9 of 9');
  await page.keyboard.press('Enter');
  await page.locator('.tour-layer').waitFor({ state: 'detached' });
  assert.equal(await lastTourWrite(page), 1);
  await page.done();
});

test('the tour starts from the wizard, from Settings › General › Restart Tour, and Escape ends it', async (t) => {
  if (s.skip(t)) return;
  const page = await unlocked(s, {}, { vault: { ...withHelp, config: { ...config, setup_version_seen: 0, tour_version_seen: 1 } } });
  const w = page.getByRole('dialog', { name: 'Setup' });
  await w.getByRole('button', { name: 'Get started' }).click();
  await w.getByLabel(/Passwords and logins/).uncheck();
  await w.getByRole('button', { name: 'Continue' }).click();
  await w.getByRole('button', { name: 'Show me around (2 minutes)' }).click();
  await w.waitFor({ state: 'detached' });
  await page.getByRole('dialog', { name: 'Folders' }).waitFor();
  assert.equal(await page.evaluate(() => window.__fake.vault.config.setup_version_seen), 1);
  // The secret-access prompt stands over the tour and keeps its own keys.
  await page.fire('secret-access-request', { request_id: 'r1', client_name: 'Claude', target: 'credentials/db.md', recent_secret_reads: 0, tool_name: 'read', page_path: 'credentials/db.md', client_id: 'c' });
  const prompt = page.getByRole('dialog', { name: 'Secret Access Request' });
  await prompt.getByLabel('Just this once').focus();
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => !!document.activeElement?.closest('.prompt-layer')), true, 'the tour took the Tab of the prompt');
  await prompt.getByRole('button', { name: 'Deny' }).click();
  await prompt.waitFor({ state: 'detached' });
  assert.equal(await page.getByRole('dialog', { name: 'Folders' }).count(), 1);
  await page.keyboard.press('Escape');
  await page.locator('.tour-layer').waitFor({ state: 'detached' });
  assert.equal(await lastTourWrite(page), 1);

  const dialog = await openSettings(page, 'General');
  const reads = (await page.calls('get_vault_config')).length;
  await dialog.getByRole('button', { name: 'Restart Tour' }).click();
  await page.getByRole('dialog', { name: 'Folders' }).waitFor();
  assert.equal(await page.getByRole('dialog', { name: 'Settings' }).count(), 0, 'the dialog closes');
  assert.ok((await page.calls('get_vault_config')).length > reads, 'the settings are read before the write');
  const writes = (await page.calls('set_vault_config')).map((c) => c.config.tour_version_seen);
  assert.equal(writes.at(-1), null, 'Restart Tour forgets that the tour was seen');
  await page.keyboard.press('Escape');
  await page.locator('.tour-layer').waitFor({ state: 'detached' });
  assert.equal(await lastTourWrite(page), 1);
  await page.done();
});

test('the tour card stands on the preferred side, else right, bottom, left, top, else inside the window', async () => {
  const { placeCard } = await importTs('src/workspace/tour.ts');
  const view = { width: 1000, height: 700 };
  const cases = [
    // lit box, preferred side, expected side (null: clamped)
    [{ left: 100, top: 300, width: 100, height: 50 }, 'right', 'right'],
    [{ left: 100, top: 300, width: 100, height: 50 }, 'left', 'right'], // no room on the left
    [{ left: 700, top: 300, width: 280, height: 50 }, 'right', 'bottom'], // no room right
    [{ left: 700, top: 500, width: 280, height: 180 }, 'bottom', 'left'],
    [{ left: 0, top: 600, width: 1000, height: 100 }, 'right', 'top'],
    [{ left: 0, top: 0, width: 1000, height: 700 }, 'left', null], // the whole window: clamped
  ];
  for (const [lit, side, want] of cases) {
    const p = placeCard(lit, side, view);
    assert.equal(p.side, want, JSON.stringify([lit, side]));
    assert.ok(p.left >= 16 && p.left + 280 <= view.width - 16 && p.top >= 16 && p.top + 180 <= view.height - 16, JSON.stringify(p));
  }
});
