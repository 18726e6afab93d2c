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

// Unlocks the vault at the gate and opens the first page of "general".
async function openFirstPage(page) {
  await page.goto(s.server.url);
  await page.getByLabel('Master password', { exact: true }).fill('correct horse battery');
  await page.getByRole('button', { name: 'Unlock vault' }).click();
  await page.getByText('general', { exact: true }).click();
  await page.locator('.page-row').first().click();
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
  await openFirstPage(page);
  await page.locator('.cm-content').waitFor();
  await page.keyboard.press('Control+i');
  await page.locator('.inspector').waitFor();
  await expectOneRow(page, page.locator('.title-bar'), 'the page header');
  await expectOneRow(page, page.locator('.toolbar .row'), 'a toolbar row');
  for (const name of ['Page details', 'Delete page', 'Insert secret block (Mod+Shift+S)', 'Share page (Mod+Shift+E)', 'Markdown help (Mod+Shift+/)'])
    await expectInView(page, page.getByRole('button', { name, exact: true }), name);
  const tools = await page.locator('.toolbar .row').first().locator('button.tool').evaluateAll((l) => l.map((b) => b.title));
  assert.deepEqual(tools.slice(-3), ['Insert secret block (Mod+Shift+S)', 'Share page (Mod+Shift+E)', 'Markdown help (Mod+Shift+/)']);
  await expectInView(page, page.getByRole('button', { name: 'Encrypt', exact: true }), 'Encrypt');
  await page.done();
});

test('layout at 1200 × 800: a long page scrolls in the editor, the preview follows it, and the menus of both panes open whole where clicked', async (t) => {
  if (s.skip(t)) return;
  const content = Array.from({ length: 400 }, (_, i) => `## Section ${i}\nSome text for paragraph ${i}.\n`).join('\n');
  const page = await s.open({}, { viewport, vault: { pages: [{ title: 'Long', content }], config: { auto_lock_minutes: 0 } } });
  await page.addInitScript(probe);
  await openFirstPage(page);
  await page.locator('.preview h2', { hasText: 'Section 399' }).waitFor();
  await page.locator('.cm-content').click();
  await page.keyboard.press('Control+End');
  await page.locator('.cm-line', { hasText: 'Some text for paragraph 399.' }).waitFor();
  const scrolled = () =>
    page.evaluate(() => ({
      editor: document.querySelector('.cm-scroller').scrollTop,
      editorPane: document.querySelector('.editor-pane').scrollTop,
      preview: document.querySelector('.preview-pane').scrollTop,
    }));
  await page.waitForFunction(() => document.querySelector('.preview-pane').scrollTop > 0);
  const at = await scrolled();
  assert.ok(at.editor > 0 && at.editorPane === 0, `the editor scrolls, not its pane: ${JSON.stringify(at)}`);

  // Low in each pane, where a menu framed or cut off by the pane would show it; each menu keeps
  // its own room at the window's edge.
  for (const [pane, room] of [['.editor-pane', 300], ['.preview-pane', 220]]) {
    const box = await page.locator(pane).boundingBox();
    const x = Math.round(box.x + box.width / 2);
    const y = Math.round(box.y + box.height - 40);
    await page.mouse.click(x, y, { button: 'right' });
    const menu = page.locator('.context-menu');
    await expectInView(page, menu, `the menu of ${pane}`);
    const m = await menu.boundingBox();
    assert.ok(Math.abs(m.x - x) <= 1 && Math.abs(m.y - Math.min(y, viewport.height - room)) <= 1, `the menu of ${pane} opens at the click: ${m.x}, ${m.y} for ${x}, ${y}`);
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });
  }
  await page.done();
});

// A dialog whose content changes height under the pointer (a tab, a share method) keeps its top
// edge: a click aimed at a control just seen, taken by the mouse where it stood, lands on it.
test('layout at 1200 × 800: the generator and the share dialog keep their top edge as their content changes', async (t) => {
  if (s.skip(t)) return;
  const pages = [{ title: 'Trip plan', content: 'Bring maps\n:::secret[Bank]\nuser: me\n:::\n' }];
  const page = await s.open({}, { viewport, vault: { pages, config: { auto_lock_minutes: 0 } } });
  await openFirstPage(page);
  await page.locator('.cm-content').waitFor();
  const still = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const topOf = async (box) => {
    await still();
    return (await box.boundingBox()).y;
  };

  await page.keyboard.press('Control+g');
  const gen = page.getByRole('dialog', { name: 'Generator' });
  await gen.getByLabel('Generated value').waitFor();
  const genBox = gen.locator('.modal').first();
  const top = await topOf(genBox);
  const tabs = {};
  for (const name of ['Password', 'Passphrase', 'Memorable', 'PIN', 'UUID', 'Strength', 'History']) {
    const b = await gen.getByRole('tab', { name, exact: true }).boundingBox();
    tabs[name] = [b.x + b.width / 2, b.y + b.height / 2];
  }
  for (const name of ['Memorable', 'PIN', 'History', 'Strength', 'Passphrase', 'UUID', 'Password']) {
    await page.mouse.click(...tabs[name]);
    assert.equal(await gen.getByRole('tab', { name, exact: true }).getAttribute('aria-selected'), 'true', `the click aimed at ${name}`);
    assert.equal(await topOf(genBox), top, `the top edge after ${name}`);
  }
  await page.keyboard.press('Escape');
  await gen.waitFor({ state: 'detached' });

  await page.keyboard.press('Control+Shift+E');
  const share = page.getByRole('dialog', { name: 'Share' });
  await share.getByText('Sharing from: Trip plan').waitFor();
  const shareBox = share.locator('.modal');
  const shareTop = await topOf(shareBox);
  for (const choice of ['To Sorvel User', 'Link with key', 'Single Secret', 'Via Link', 'Entire Page']) {
    await share.getByText(choice, { exact: true }).click();
    assert.equal(await topOf(shareBox), shareTop, `the top edge after ${choice}`);
  }
  await page.done();
});

// A small window: the toolbar wraps rather than cutting its last buttons off, and a title of 300
// characters (one word, so nothing can wrap it) is cut with an ellipsis where a column is narrow,
// and shown whole on hover.
test('layout at 800 × 600: every toolbar button is inside the window; a long title is cut in the share dialog and the search results', async (t) => {
  if (s.skip(t)) return;
  const long = 'Quarterly' + 'x'.repeat(291);
  const small = { width: 800, height: 600 };
  const page = await s.open({}, { viewport: small, vault: { pages: [{ title: long, content: 'hello world' }], config: { auto_lock_minutes: 0 } } });
  await page.addInitScript(probe);
  await openFirstPage(page);
  await page.locator('.cm-content').waitFor();
  const tools = await page.locator('.toolbar .tool').all();
  assert.ok(tools.length >= 20, `${tools.length} toolbar buttons`);
  for (const tool of tools) assert.equal(await tool.evaluate((e) => window.__layout.inView(e)), 'ok', await tool.getAttribute('title'));
  // Cut inside its box, the whole title on hover.
  const cut = (el) => {
    const box = el.closest('.modal, .results').getBoundingClientRect();
    const r = el.getBoundingClientRect();
    return { inside: r.left >= box.left - 0.5 && r.right <= box.right + 0.5, clipped: el.scrollWidth > el.clientWidth && getComputedStyle(el).textOverflow === 'ellipsis', hover: el.title };
  };
  await page.keyboard.press('Control+Shift+E');
  const from = page.getByRole('dialog', { name: 'Share' }).getByText('Sharing from:', { exact: false });
  await from.waitFor();
  assert.deepEqual(await from.evaluate(cut), { inside: true, clipped: true, hover: long });
  await page.keyboard.press('Escape');
  await page.keyboard.press('Control+k');
  await page.getByLabel('Search pages').fill('hello');
  const title = page.locator('.result .title').first();
  await title.waitFor();
  assert.deepEqual(await title.evaluate(cut), { inside: true, clipped: true, hover: long });
  await page.done();
});

// The page's menu goes with Escape, and when a dialog opens over it.
test('the page menu closes on Escape and when a dialog opens over it', async (t) => {
  if (s.skip(t)) return;
  const page = await s.open({}, { viewport, vault: { pages: [{ title: 'Trip plan', content: 'x' }], config: { auto_lock_minutes: 0 } } });
  await openFirstPage(page);
  const menu = page.locator('.dropdown.inline');
  const row = page.locator('.page-row', { hasText: 'Trip plan' });
  await row.getByRole('button', { name: 'Page menu' }).click();
  await menu.getByRole('button', { name: 'Duplicate' }).waitFor();
  await page.keyboard.press('Escape');
  await menu.waitFor({ state: 'detached' });
  await row.getByRole('button', { name: 'Page menu' }).click();
  await menu.getByRole('button', { name: 'Duplicate' }).waitFor();
  await page.keyboard.press('Control+g');
  const gen = page.getByRole('dialog', { name: 'Generator' });
  await gen.waitFor();
  await menu.waitFor({ state: 'detached' });
  await page.keyboard.press('Escape');
  await gen.waitFor({ state: 'detached' });
  assert.equal(await menu.count(), 0);
  // A choice in the menu still runs: the click inside it does not close it first.
  await row.getByRole('button', { name: 'Page menu' }).click();
  await menu.getByRole('button', { name: 'Pin' }).click();
  await page.waitForFunction(() => window.__fake.count('toggle_pin') === 1);
  await page.done();
});

// Settings › Integrations, "Create a token": each field lies inside the part's box, which clips
// what passes its edge, with room at the right for the focus outline and the scroll bar drawn over
// that edge; a placeholder, which cannot wrap, is shown whole; the fields of one row are one height.
test('layout at 1200 × 800: the form that creates a token stays inside its box, its placeholders whole', async (t) => {
  if (s.skip(t)) return;
  const page = await s.open({}, { viewport, vault: { config: { auto_lock_minutes: 0 } } });
  await page.goto(s.server.url);
  await page.getByLabel('Master password', { exact: true }).fill('correct horse battery');
  await page.getByRole('button', { name: 'Unlock vault' }).click();
  await page.locator('.sidebar').waitFor();
  await page.keyboard.press('Control+,');
  const dialog = page.getByRole('dialog', { name: 'Settings' });
  await dialog.locator('.settings-nav').getByRole('button', { name: 'Integrations', exact: true }).click();
  const name = dialog.getByLabel('Client name');
  await name.scrollIntoViewIfNeeded();
  const report = await name.evaluate((first) => {
    const part = first.closest('.panel-part').getBoundingClientRect();
    const fields = ['Client name', 'Scope', 'Memory namespaces'].map((l) => first.closest('.panel-part').querySelector(`[aria-label="${l}"]`));
    const ctx = document.createElement('canvas').getContext('2d');
    return fields.map((f) => {
      const r = f.getBoundingClientRect();
      const cs = getComputedStyle(f);
      ctx.font = `${cs.fontStyle} ${cs.fontWeight} ${cs.fontSize} ${cs.fontFamily}`;
      const room = f.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
      return { field: f.getAttribute('aria-label'), left: r.left - part.left, right: part.right - r.right, top: r.top, height: r.height, placeholder: f.placeholder ? ctx.measureText(f.placeholder).width <= room : true };
    });
  });
  assert.equal(report.length, 3, JSON.stringify(report));
  for (const f of report) {
    assert.ok(f.left >= 0 && f.right >= 8, `${f.field} reaches the part's edge: ${JSON.stringify(f)}`);
    assert.ok(f.placeholder, `the placeholder of ${f.field} is cut`);
  }
  assert.equal(report[0].height, report[1].height, 'the name field and the scope are one height');
  await page.done();
});
