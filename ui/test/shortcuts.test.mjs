import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { root } from '../testlib/harness.mjs';
import { browserSession, unlocked } from '../testlib/session.mjs';

// The "Keyboard Shortcuts" help page as the program writes it into every vault: each row of its
// table is driven in the window and seen to do what the row says.
const s = browserSession();

function helpShortcuts() {
  const text = readFileSync(join(root, '..', 'app', 'vault', 'help_pages_text.cpp'), 'utf8');
  const page = /constexpr std::string_view kShortcuts = R"MD\(([\s\S]*?)\)MD";/.exec(text)?.[1];
  assert.ok(page, 'the shortcuts page is not in help_pages_text.cpp');
  return page
    .split('\n')
    .filter((l) => l.startsWith('| ') && !l.startsWith('| Action') && !/^\|[-| ]+\|$/.test(l))
    .map((l) => l.split('|').slice(1, -1).map((c) => c.trim()));
}

// What each action of the table brings about, and how it is put away again.
const dialog = (page, name) => page.getByRole('dialog', { name, exact: true });
const EFFECTS = {
  'New page': async (page) => page.waitForFunction(() => window.__fake.count('create_page') === 1),
  Search: async (page) => {
    await page.locator('.search-panel').waitFor();
    await page.keyboard.press('Escape');
    await page.locator('.search-panel').waitFor({ state: 'detached' });
  },
  'Save now': async (page) => page.waitForFunction(() => window.__fake.count('update_page') === 1),
  'Toggle preview': async (page) => {
    await page.locator('.page-view.mode-preview').waitFor();
    await page.keyboard.press('Control+e');
    await page.locator('.page-view.mode-edit').waitFor();
  },
  'Insert a secret block': async (page) => {
    await dialog(page, 'Insert Secret Block').waitFor();
    await page.keyboard.press('Escape');
    await dialog(page, 'Insert Secret Block').waitFor({ state: 'detached' });
  },
  'Share the page': async (page) => {
    await dialog(page, 'Share').waitFor();
    await page.keyboard.press('Escape');
    await dialog(page, 'Share').waitFor({ state: 'detached' });
  },
  'Password generator': async (page) => {
    await dialog(page, 'Generator').waitFor();
    await page.keyboard.press('Escape');
    await dialog(page, 'Generator').waitFor({ state: 'detached' });
  },
  Settings: async (page) => {
    await dialog(page, 'Settings').waitFor();
    await page.keyboard.press('Escape');
    await dialog(page, 'Settings').waitFor({ state: 'detached' });
  },
  'Lock the vault': async (page) => page.getByText('The vault is locked.').waitFor(),
};
// What must be there first: a change, for a save to have something to store.
const BEFORE = {
  'Save now': async (page) => {
    await page.locator('.cm-content').click();
    await page.keyboard.press('Control+End');
    await page.keyboard.type(' typed');
    await page.getByRole('status').getByText('Unsaved').waitFor();
  },
};

test('every shortcut of the help page does what the page says', async (t) => {
  if (s.skip(t)) return;
  const rows = helpShortcuts();
  assert.deepEqual(rows.map(([action]) => action).filter((a) => !EFFECTS[a]), [], 'rows this test does not know');
  // The lock ends the session: it comes last.
  rows.sort(([a], [b]) => (a === 'Lock the vault') - (b === 'Lock the vault'));
  const page = await unlocked(s, {}, { vault: { pages: [{ title: 'Notes', content: 'first line' }], config: { auto_lock_minutes: 0, auto_save_delay_ms: 60_000 } } });
  await page.locator('.sidebar').getByText('general', { exact: true }).click();
  await page.locator('.page-row', { hasText: 'Notes' }).click();
  await page.locator('.cm-content').waitFor();
  for (const [action, keys] of rows) {
    await BEFORE[action]?.(page);
    const button = /^(.+) in the sidebar$/.exec(keys);
    if (button) await page.locator('.sidebar').getByRole('button', { name: button[1], exact: true }).click();
    else {
      assert.match(keys, /^Ctrl(\+Shift)?\+.$/, `${action}: ${keys}`);
      // The editor keeps the focus, as when the user presses the keys while writing.
      await page.locator('.cm-content').focus();
      const shifted = keys.includes('+Shift+');
      await page.keyboard.press(keys.replace('Ctrl', 'Control').replace(/\+([A-Z])$/, (_, k) => `+${shifted ? k : k.toLowerCase()}`));
    }
    await EFFECTS[action](page);
  }
  await page.done();
});

test('Mod+G, Mod+Shift+E and Mod+Shift+S close their dialog when pressed again', async (t) => {
  if (s.skip(t)) return;
  const page = await unlocked(s, {}, { vault: { pages: [{ title: 'Notes', content: 'first line' }], config: { auto_lock_minutes: 0 } } });
  await page.locator('.sidebar').getByText('general', { exact: true }).click();
  await page.locator('.page-row', { hasText: 'Notes' }).click();
  await page.locator('.cm-content').waitFor();
  for (const [keys, name] of [['Control+g', 'Generator'], ['Control+Shift+E', 'Share'], ['Control+Shift+S', 'Insert Secret Block']]) {
    await page.locator('.cm-content').focus();
    await page.keyboard.press(keys);
    await dialog(page, name).waitFor();
    // Pressed again with the focus inside the dialog.
    await page.keyboard.press(keys);
    await dialog(page, name).waitFor({ state: 'detached' });
  }
  assert.equal(await page.evaluate(() => window.__fake.vault.pages[0].content), 'first line', 'the keys wrote into the page');
  await page.done();
});

// Every shortcut of the workspace, pressed while the editor has the focus, does what its row says
// and nothing to the text: the editor's own keymap must not act on the same keys.
test('no shortcut changes the text of the page it is pressed in', async (t) => {
  if (s.skip(t)) return;
  const keys = helpShortcuts()
    .map(([, k]) => k)
    .filter((k) => /^Ctrl(\+Shift)?\+.$/.test(k) && k !== 'Ctrl+Shift+L')
    .map((k) => k.replace('Ctrl', 'Control').replace(/\+([A-Z])$/, (_, c) => `+${k.includes('+Shift+') ? c : c.toLowerCase()}`));
  // The workspace's shortcuts that the help page leaves out.
  keys.push('Control+/', 'Control+\\', 'Control+b', 'Control+i', 'Control+Shift+?');
  const page = await unlocked(s, {}, { vault: { pages: [{ title: 'Notes', content: 'first line' }], config: { auto_lock_minutes: 0, auto_save_delay_ms: 500 } } });
  await page.locator('.sidebar').getByText('general', { exact: true }).click();
  await page.locator('.page-row', { hasText: 'Notes' }).click();
  await page.locator('.cm-content').waitFor();
  const text = () => page.locator('.cm-content').innerText();
  const before = await text();
  for (const key of keys) {
    await page.locator('.cm-content').focus();
    await page.keyboard.press(key);
    // Put away what the key opened: a view switch with the key again, a dialog with Escape.
    if (['Control+/', 'Control+e', 'Control+\\', 'Control+b', 'Control+i'].includes(key)) await page.keyboard.press(key);
    else await page.keyboard.press('Escape');
    await page.locator('.cm-content').waitFor();
    assert.equal(await text(), before, `${key} changed the text`);
  }
  const saved = await page.calls('update_page');
  assert.ok(saved.every((c) => !c.content.includes('<!--')), JSON.stringify(saved));
  await page.done();
});
