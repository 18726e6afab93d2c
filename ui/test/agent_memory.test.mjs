import assert from 'node:assert/strict';
import { test } from 'node:test';
import { browserSession, openSettings, unlocked } from '../testlib/session.mjs';

const s = browserSession();
const config = { auto_lock_minutes: 0 };
const memory = {
  config,
  folders: ['general', 'ai/memory/alpha', 'ai/memory/beta'],
  pages: [
    { title: 'Note', folder: 'general' },
    // Written by an agent, no review key: waits for review.
    { title: 'Build steps', folder: 'ai/memory/alpha', written_by_name: 'Claude', memory: { kind: 'procedure', read_count: 3, last_read: '2025-02-01T08:00:00Z' } },
    // Written in the app: reviewed, never read, superseded.
    { title: 'Old layout', folder: 'ai/memory/alpha', memory: { stale: true, superseded_by: 'ai/memory/alpha/layout.md' } },
    { title: 'Ports', folder: 'ai/memory/beta', written_by_name: 'Cursor', reviewed: true, memory: { kind: 'fact', stale: true, valid_until: '2025-01-01T00:00:00Z', verified_on: '2024-12-01T00:00:00Z', read_count: 1, last_read: '2025-02-02T00:00:00Z' } },
  ],
};

const counters = (dialog) =>
  dialog.locator('.memory-counters > div').evaluateAll((els) => Object.fromEntries(els.map((e) => [e.querySelector('dt').textContent, Number(e.querySelector('dd').textContent)])));
const rowOf = (dialog, title) => dialog.locator('tbody tr').filter({ has: dialog.page().getByRole('button', { name: title, exact: true }) });

test('Settings › Agent Memory: counters, the table by namespace with its badges, the filter, a review mark and the reload after it, opening a page', async (t) => {
  if (s.skip(t)) return;
  const page = await unlocked(s, {}, { vault: memory });
  const dialog = await openSettings(page, 'Agent Memory');
  await dialog.getByRole('heading', { name: 'alpha' }).waitFor();
  const text = await dialog.innerText();
  assert.ok(text.includes('What your AI agents remember, by project.'));
  assert.ok(text.includes('Stored in this vault under ai/memory. Nothing here leaves the device.'));
  assert.deepEqual(await counters(dialog), { Namespaces: 2, Pages: 3, Unreviewed: 1, Stale: 2 });
  assert.deepEqual(await dialog.locator('section.memory-namespace').first().locator('th').allInnerTexts(), ['Page', 'Kind', 'Last written by', 'Reads', 'State', '']);

  const build = rowOf(dialog, 'Build steps');
  assert.deepEqual((await build.locator('td').allInnerTexts()).slice(1, 5), ['procedure', 'Claude', '3', 'unreviewed']);
  assert.match(await build.locator('td').nth(3).getAttribute('title'), /^Last read /);
  assert.match(await dialog.getByRole('button', { name: 'Build steps' }).getAttribute('title'), /^Updated /);
  const old = rowOf(dialog, 'Old layout');
  assert.deepEqual((await old.locator('td').allInnerTexts()).slice(1, 5), ['–', 'You', '0', 'stale']);
  assert.equal(await old.locator('td').nth(3).getAttribute('title'), 'Never read');
  assert.equal(await old.locator('.badge.stale').getAttribute('title'), 'Superseded by ai/memory/alpha/layout.md');
  const ports = rowOf(dialog, 'Ports');
  assert.match(await ports.locator('.badge.stale').getAttribute('title'), /^Valid until /);
  assert.match(await ports.locator('.badge.verified').getAttribute('title'), /^Verified /);
  assert.equal(await ports.getByRole('button', { name: 'Unreview' }).count(), 1);

  await dialog.getByLabel('Show only pages waiting for review').check();
  assert.deepEqual(await dialog.locator('section.memory-namespace h3').allInnerTexts(), ['alpha']);
  assert.deepEqual(await dialog.locator('tbody tr').count(), 1);

  const before = await page.evaluate(() => window.__fake.count('memory_overview'));
  await rowOf(dialog, 'Build steps').getByRole('button', { name: 'Mark reviewed' }).click();
  await page.waitForFunction((n) => window.__fake.count('memory_overview') > n, before);
  await dialog.locator('tbody tr').first().waitFor({ state: 'detached' });
  assert.deepEqual(await page.calls('set_memory_reviewed'), [{ path: 'ai/memory/alpha/build-steps.md', reviewed: true }]);
  assert.equal(await page.evaluate(() => window.__fake.count('memory_overview')), before + 1, 'the overview reloads after the mark');
  assert.equal((await counters(dialog)).Unreviewed, 0);
  assert.equal(await dialog.locator('tbody tr').count(), 0, 'the filtered list now holds nothing');

  await dialog.getByLabel('Show only pages waiting for review').uncheck();
  await dialog.getByRole('button', { name: 'Ports', exact: true }).click();
  await page.getByRole('dialog', { name: 'Settings' }).waitFor({ state: 'detached' });
  await page.locator('.page-title', { hasText: 'Ports' }).waitFor();
  await page.done();
});

test('Settings › Agent Memory: an empty vault, a refused mark and a failed overview', async (t) => {
  if (s.skip(t)) return;
  const empty = await unlocked(s, {}, { vault: { config, holds: ['memory_overview'] } });
  let dialog = await openSettings(empty, 'Agent Memory');
  await dialog.getByText('Loading memory').waitFor();
  await empty.evaluate(() => window.__fake.vault.held.memory_overview());
  await dialog.getByText('No agent memory yet. An agent creates it with bootstrap_project.').waitFor();
  assert.deepEqual(await counters(dialog), { Namespaces: 0, Pages: 0, Unreviewed: 0, Stale: 0 });
  await empty.done();

  // A refused mark shows its error and keeps the list.
  const refusing = await unlocked(s, { set_memory_reviewed: { reject: 'page not found: ai/memory/alpha/build-steps.md' } }, { vault: memory });
  dialog = await openSettings(refusing, 'Agent Memory');
  await rowOf(dialog, 'Build steps').getByRole('button', { name: 'Mark reviewed' }).click();
  await dialog.getByRole('alert').filter({ hasText: 'page not found: ai/memory/alpha/build-steps.md' }).waitFor();
  await dialog.getByLabel('Show only pages waiting for review').check();
  await dialog.getByLabel('Show only pages waiting for review').uncheck();
  assert.equal(await dialog.getByRole('alert').count(), 1, 'the error went away');
  assert.equal(await refusing.evaluate(() => window.__fake.count('memory_overview')), 1);
  assert.equal(await rowOf(dialog, 'Build steps').getByRole('button', { name: 'Mark reviewed' }).count(), 1);
  await refusing.done();

  const failing = await unlocked(s, { memory_overview: { reject: 'Vault not open' } }, { vault: { config } });
  dialog = await openSettings(failing, 'Agent Memory');
  await dialog.getByRole('alert').filter({ hasText: 'Vault not open' }).waitFor();
  assert.equal(await dialog.getByText('Loading memory').count(), 0);
  assert.equal(await dialog.locator('table').count(), 0);
  await failing.done();
});
