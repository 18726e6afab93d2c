import assert from 'node:assert/strict';
import { test } from 'node:test';
import { browserSession } from '../testlib/session.mjs';

// The window's first size: every view's primary action shows without scrolling, and no header
// row wraps onto a second line.
const s = browserSession();
const viewport = { width: 1200, height: 800 };

function probe() {
  window.__layout = {
    // "ok", or why the element is not in view: drawn outside the window, inside a scrolled
    // container, or cut off by one.
    inView(el) {
      const r = el.getBoundingClientRect();
      if (r.width === 0 || r.height === 0) return 'not drawn';
      if (r.top < 0 || r.left < 0 || r.bottom > innerHeight || r.right > innerWidth) return `outside the window (top ${r.top}, bottom ${r.bottom})`;
      for (let a = el.parentElement; a; a = a.parentElement) {
        if (a.scrollTop > 0) return `scrolled by ${a.scrollTop} px in ${a.className || a.tagName}`;
        const cs = getComputedStyle(a);
        if (cs.overflowX === 'visible' && cs.overflowY === 'visible') continue;
        const b = a.getBoundingClientRect();
        if (r.top < b.top - 0.5 || r.bottom > b.bottom + 0.5 || r.left < b.left - 0.5 || r.right > b.right + 0.5) return `cut off by ${a.className || a.tagName}`;
      }
      // Nothing else is drawn over it (a neighbour pane, a layer).
      const at = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      if (!at || !(el === at || el.contains(at))) return `covered by ${at?.className || at?.tagName}`;
      return 'ok';
    },
    // "ok", or the texts that lie on a second row: every piece of text in the row overlaps every
    // other one vertically when the row is one line.
    oneRow(el) {
      const range = document.createRange();
      range.selectNodeContents(el);
      const rects = [...range.getClientRects()].filter((r) => r.width > 0 && r.height > 0);
      for (const a of rects) for (const b of rects) if (!(a.top < b.bottom && b.top < a.bottom)) return `wraps (${Math.round(a.top)} and ${Math.round(b.top)})`;
      return 'ok';
    },
  };
}

async function expectInView(page, locator, what) {
  await locator.waitFor();
  assert.equal(await locator.evaluate((el) => window.__layout.inView(el)), 'ok', what);
}
async function expectOneRow(page, locator, what) {
  for (const el of await locator.all()) assert.equal(await el.evaluate((e) => window.__layout.oneRow(e)), 'ok', what);
}

test('layout at 1200 × 800: the gate keeps its tabs and its button in view with every hint shown', async (t) => {
  if (s.skip(t)) return;
  const page = await s.open({}, { viewport, vault: { dirKind: 'not_empty', config: { auto_lock_minutes: 0 } } });
  await page.addInitScript(probe);
  await page.goto(s.server.url);
  const tabs = page.getByRole('tablist', { name: 'How to open a vault' });
  await page.getByText('This folder already has files in it.', { exact: false }).waitFor();
  // The most a user sees at once: the folder note with its box, the counter, the strength line
  // and the mismatch line.
  await page.getByLabel('Master password', { exact: true }).fill('short');
  await page.getByLabel('Confirm master password').fill('shorter');
  await page.getByText('The two passwords do not match.').waitFor();
  await page.getByText('7 more characters needed.').waitFor();
  await page.getByText('guess', { exact: false }).waitFor();
  await expectInView(page, tabs, 'the gate tabs');
  await expectOneRow(page, tabs, 'the gate tabs');
  await expectInView(page, page.getByRole('button', { name: 'Create vault' }), 'Create vault');
  await page.getByRole('tab', { name: 'Unlock' }).click();
  await expectInView(page, page.getByRole('button', { name: 'Unlock vault' }), 'Unlock vault');
  await page.done();
});

test('layout at 1200 × 800: every wizard step shows its forward button without scrolling', async (t) => {
  if (s.skip(t)) return;
  const page = await s.open({}, { viewport, vault: { dirKind: 'empty', config: { setup_version_seen: null, auto_lock_minutes: 0 } } });
  await page.addInitScript(probe);
  await page.goto(s.server.url);
  await page.getByLabel('Master password', { exact: true }).fill('a long new password');
  await page.getByLabel('Confirm master password').fill('a long new password');
  await page.getByRole('button', { name: 'Create vault' }).click();
  const w = page.getByRole('dialog', { name: 'Setup' });
  const step = async (name, button) => {
    await w.getByRole('heading', { name }).waitFor();
    const b = w.getByRole('button', { name: button, exact: true });
    await expectInView(page, b, `${button} on "${name}"`);
    return b;
  };
  await (await step('Welcome to Sorvel', 'Get started')).click();
  const cont = await step('Save your recovery key', 'Continue');
  await w.getByLabel('I have saved my recovery key somewhere safe').check();
  await cont.click();
  await step('What will you use Sorvel for?', 'Continue');
  // The list scrolls inside the step and says so with its fade.
  assert.ok(await w.locator('.use-cards.more').count(), 'the list of uses shows that it scrolls');
  await w.getByLabel(/AI tools/).check();
  await w.getByRole('button', { name: 'Continue' }).click();
  await (await step('Fill passwords in your browser', "I'll do this later")).click();
  await (await step('Connect an AI tool to your vault', 'Skip for now')).click();
  await step('You are ready to go', 'Start using Sorvel');
  await page.done();
});

test('layout at 1200 × 800: the page header and the toolbar stay one row with the inspector open', async (t) => {
  if (s.skip(t)) return;
  const pages = [{ title: 'Quarterly planning notes for the whole team', tags: ['work', 'planning', 'q3'], pinned: true, content: 'hello\nworld' }];
  const page = await s.open({}, { viewport, vault: { pages, config: { auto_lock_minutes: 0 } } });
  await page.addInitScript(probe);
  await page.goto(s.server.url);
  await page.getByLabel('Master password', { exact: true }).fill('correct horse battery');
  await page.getByRole('button', { name: 'Unlock vault' }).click();
  await page.getByText('general', { exact: true }).click();
  await page.locator('.page-row').first().click();
  await page.locator('.cm-content').waitFor();
  await page.keyboard.press('Control+i');
  await page.locator('.inspector').waitFor();
  await expectOneRow(page, page.locator('.title-bar'), 'the page header');
  await expectOneRow(page, page.locator('.toolbar .row'), 'a toolbar row');
  for (const name of ['Page details', 'Delete page', 'Insert secret block (Mod+Shift+S)', 'Markdown help (Mod+Shift+/)'])
    await expectInView(page, page.getByRole('button', { name, exact: true }), name);
  await expectInView(page, page.getByRole('button', { name: 'Encrypt', exact: true }), 'Encrypt');
  await page.done();
});
