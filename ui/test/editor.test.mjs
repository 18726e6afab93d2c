import assert from 'node:assert/strict';
import { test } from 'node:test';
import { importTs } from '../testlib/harness.mjs';
import { browserSession, settle, unlocked } from '../testlib/session.mjs';

const s = browserSession();

const PAGE = 'intro\n\n:::secret[Mail login]\nuser: ann@example.com\npassword: hunter2-very-secret\n:::\n\n- list item\n    :::secret[Bank]\n    pin: 4711-0815\n    :::\noutro';
const vault = (extra = {}) => ({ pages: [{ title: 'Accounts', folder: 'credentials', content: PAGE, ...extra }], config: { auto_save_delay_ms: 5000, auto_lock_minutes: 0, clipboard_clear_seconds: 30, secret_auto_hide_seconds: 30 } });

// The save status is drawn whole in its box (a box of a fixed size, so that its first showing does
// not lay the title bar out again).
const statusFits = (page) =>
  page.getByRole('status').evaluate((e) => {
    const range = document.createRange();
    range.selectNodeContents(e);
    const [text, box] = [range.getBoundingClientRect(), e.getBoundingClientRect()];
    return text.width > 0 && text.left >= box.left - 0.5 && text.right <= box.right + 0.5 && text.top >= box.top - 0.5 && text.bottom <= box.bottom + 0.5;
  });

async function openAccounts(page, clock = false) {
  await page.getByText('credentials', { exact: true }).click();
  await page.locator('.page-row', { hasText: 'Accounts' }).click();
  if (clock) await settle(page, page.locator('.cm-content'));
  else await page.locator('.cm-content').waitFor();
}

test('autosave: a burst of edits is one save after the delay; drafts hold no secret value', async (t) => {
  if (s.skip(t)) return;
  const page = await unlocked(s, {}, { clock: true, vault: vault() });
  await openAccounts(page, true);
  await page.locator('.cm-line', { hasText: 'outro' }).click();
  await page.keyboard.press('End');
  for (const ch of ' more') {
    await page.keyboard.type(ch);
    await page.clock.runFor(500);
  }
  await page.getByRole('status').getByText('Unsaved').waitFor();
  assert.ok(await statusFits(page), 'Unsaved is cut off');
  await page.clock.runFor(4_400);
  assert.equal((await page.calls('update_page')).length, 0);
  const draft = await page.evaluate(() => localStorage.getItem('draft:id-1'));
  assert.ok(draft.includes('outro more'));
  for (const value of ['hunter2-very-secret', 'ann@example.com', '4711-0815']) assert.ok(!draft.includes(value), `draft holds ${value}`);
  assert.ok(draft.includes(':::secret[Bank]\n[REDACTED]\n    :::'), draft);
  await page.clock.runFor(200);
  await page.getByRole('status').getByText('Saved').waitFor();
  assert.ok(await statusFits(page), 'Saved is cut off');
  const saves = await page.calls('update_page');
  assert.equal(saves.length, 1);
  assert.equal(saves[0].content, PAGE + ' more');
  assert.equal(await page.evaluate(() => localStorage.getItem('draft:id-1')), null, 'a save removes the draft');
  // Mod+S saves at once.
  await page.keyboard.type('!');
  await page.keyboard.press('Control+s');
  await page.waitForFunction(() => window.__fake.count('update_page') === 2);
  await page.done();
});

test('autosave: a block typed by hand is not saved before its closing line; Mod+S saves it with a warning', async (t) => {
  if (s.skip(t)) return;
  const page = await unlocked(s, {}, { clock: true, vault: vault() });
  await openAccounts(page, true);
  await page.locator('.cm-line', { hasText: 'outro' }).click();
  await page.keyboard.press('End');
  await page.keyboard.type('\n:::secret[New]\ntoken: typed-by-hand-value');
  await page.clock.runFor(20_000);
  assert.equal((await page.calls('update_page')).length, 0, 'an unclosed block was autosaved');
  await page.getByRole('status').getByText('Unsaved').waitFor();
  const draft = await page.evaluate(() => localStorage.getItem('draft:id-1'));
  assert.ok(draft.includes(':::secret[New]\n[REDACTED]'), draft);
  assert.ok(!draft.includes('typed-by-hand-value'));
  // The closing line makes it a block the program seals: the pause saves it then.
  await page.keyboard.type('\n:::');
  await page.clock.runFor(5_200);
  await page.getByRole('status').getByText('Saved').waitFor();
  const saves = await page.calls('update_page');
  assert.equal(saves.length, 1);
  assert.equal(saves[0].content, PAGE + '\n:::secret[New]\ntoken: typed-by-hand-value\n:::');
  assert.equal(await page.getByText('so it is stored in clear').count(), 0);
  // An explicit save of an unclosed block stores it, and says it is stored in clear.
  await page.keyboard.type('\n:::secret[Open]\nkey: half-typed');
  await page.keyboard.press('Control+s');
  await page.waitForFunction(() => window.__fake.count('update_page') === 2);
  await page.getByText('so it is stored in clear').waitFor();
  await page.done();
});

test('drafts: a recovered draft takes its secrets back from the stored page; encrypted pages and findings write none', async (t) => {
  if (s.skip(t)) return;
  let page = await s.open({}, { vault: vault() });
  await page.addInitScript((d) => localStorage.setItem('draft:id-1', d), 'new first line\n' + PAGE.replace('user: ann@example.com\npassword: hunter2-very-secret', '[REDACTED]'));
  await page.goto(s.server.url);
  await page.getByLabel('Master password', { exact: true }).fill('correct horse battery');
  await page.getByRole('button', { name: 'Unlock vault' }).click();
  await openAccounts(page);
  await page.getByText('Unsaved changes recovered').waitFor();
  await page.getByRole('button', { name: 'Accept' }).click();
  await page.getByRole('button', { name: 'Saved' }).or(page.getByText('Unsaved')).first().waitFor();
  await page.keyboard.press('Control+s');
  await page.waitForFunction(() => window.__fake.count('update_page') === 1);
  assert.equal((await page.calls('update_page'))[0].content, 'new first line\n' + PAGE);
  await page.done();

  for (const [why, extra] of [
    ['encrypted', { encrypted: true }],
    ['findings', { content: PAGE + '\nkey AKIAABCDEFGHIJKLMNOP' }],
  ]) {
    page = await unlocked(s, {}, { clock: true, vault: { ...vault(extra), config: { ...vault().config, encrypted_page_display: 'auto_reveal' } } });
    await openAccounts(page, true);
    if (why === 'findings') await page.waitForFunction(() => window.__fake.count('plaintext_secret_findings') > 0);
    await page.locator('.cm-line').first().click();
    await page.keyboard.type('typed ');
    await page.clock.runFor(1000);  // well past the pause after which a draft is written
    assert.equal(await page.evaluate(() => localStorage.getItem('draft:id-1')), null, why);
    await page.done();
  }
});

test('secret cards: reveal and copy are logged, the clipboard is cleared, cards hide again', async (t) => {
  if (s.skip(t)) return;
  const page = await unlocked(s, {}, { clock: true, vault: vault() });
  await openAccounts(page, true);
  const cards = page.locator('.secret-card');
  await cards.first().waitFor();
  // Both blocks the program seals are cards, the indented one inside the list included.
  assert.deepEqual((await cards.allInnerTexts()).map((x) => x.replace(/\s+/g, ' ')), ['🔒 Mail login CLICK TO REVEAL', '🔒 Bank CLICK TO REVEAL']);
  await cards.first().click();
  await page.locator('.field-copy', { hasText: 'hunter2-very-secret' }).click();
  await page.getByText('Copied!').waitFor();
  assert.equal(await page.evaluate(() => window.__fake.vault.clipboard), 'hunter2-very-secret');
  const uses = (await page.calls('log_credential_usage')).map((c) => [c.entry.action, c.entry.label, c.entry.source, c.entry.page_path]);
  assert.deepEqual(uses, [['reveal', 'Mail login', 'desktop', 'credentials/accounts.md'], ['copy', 'password', 'desktop', 'credentials/accounts.md']]);
  await page.clock.runFor(29_000);
  assert.equal(await page.evaluate(() => window.__fake.vault.clipboard), 'hunter2-very-secret');
  await page.clock.runFor(1_500);
  assert.equal(await page.evaluate(() => window.__fake.vault.clipboard), '');
  await page.getByText('CLICK TO REVEAL').first().waitFor();
  assert.equal(await page.locator('.secrets-panel').getByText('hunter2-very-secret').count(), 0, 'the card hid itself');
  await page.done();
});

test('secret cards: edit and delete rewrite only their block and save at once', async (t) => {
  if (s.skip(t)) return;
  const page = await unlocked(s, {}, { vault: vault() });
  await openAccounts(page);
  await page.locator('.secret-card').nth(1).click();
  await page.getByRole('button', { name: 'Edit', exact: true }).click();
  await page.getByLabel('Secret label').fill('Bank ]x');
  await page.getByPlaceholder('Value').first().fill('9999');
  await page.getByRole('button', { name: 'Save Changes' }).click();
  await page.waitForFunction(() => window.__fake.count('update_page') === 1);
  const edited = (await page.calls('update_page'))[0].content;
  assert.equal(edited, PAGE.replace('    :::secret[Bank]\n    pin: 4711-0815\n    :::', ':::secret[Bank \\]x]\npin: 9999\n:::'));
  await page.locator('.secret-card').first().click();
  await page.getByTitle('Delete this secret block').click();
  await page.getByRole('button', { name: 'Yes, Delete' }).click();
  await page.waitForFunction(() => window.__fake.count('update_page') === 2);
  const deleted = (await page.calls('update_page'))[1].content;
  assert.equal(deleted, 'intro\n- list item\n:::secret[Bank \\]x]\npin: 9999\n:::\noutro');
  await page.done();
});

test('editor styling follows the text: secret lines and locks, callouts, the font size, clicks and card edits', async (t) => {
  if (s.skip(t)) return;
  const v = vault({ content: `${PAGE}\n> [!warning] Careful\n> still careful\nafter` });
  v.config.editor_font_size = 18;
  const page = await unlocked(s, {}, { vault: v });
  await openAccounts(page);
  const styling = () =>
    page.evaluate(() => ({
      lines: document.querySelectorAll('.cm-secret-line').length,
      values: [...document.querySelectorAll('.cm-secret-value')].map((l) => l.textContent),
      locks: [...document.querySelectorAll('.cm-secret-gutter .cm-gutterElement')].filter((g) => g.textContent === '🔒').length,
      callouts: [...document.querySelectorAll('.cm-line')].filter((l) => l.style.borderLeft).map((l) => l.textContent),
      font: getComputedStyle(document.querySelector('.cm-editor')).fontSize,
    }));
  assert.deepEqual(await styling(), {
    lines: 7,
    values: ['user: ann@example.com', 'password: hunter2-very-secret', '    pin: 4711-0815'],
    locks: 2,
    callouts: ['> [!warning] Careful', '> still careful'],
    font: '18px',
  });
  // A click inside the indented block points the secrets panel at its card.
  await page.locator('.cm-line', { hasText: 'pin: 4711-0815' }).click();
  await page.locator('.secrets-panel .cards > div').nth(1).and(page.locator('.flash')).waitFor();
  // A card edit replaces the editor's text from outside; the styling follows it.
  await page.locator('.secret-card').nth(1).click();
  await page.getByRole('button', { name: 'Edit', exact: true }).click();
  await page.getByPlaceholder('Value').first().fill('9999');
  await page.getByRole('button', { name: 'Save Changes' }).click();
  await page.locator('.cm-line', { hasText: 'pin: 9999' }).waitFor();
  assert.deepEqual((await styling()).values, ['user: ann@example.com', 'password: hunter2-very-secret', 'pin: 9999']);
  // A block typed by hand is styled and gets its card as it is written; without its opener it is
  // plain text again.
  await page.locator('.cm-line', { hasText: 'intro' }).click();
  await page.keyboard.press('End');
  await page.keyboard.type('\n:::secret[Typed]\ntoken: t-1\n:::');
  await page.locator('.secret-card', { hasText: 'Typed' }).waitFor();
  assert.deepEqual(await styling().then((x) => [x.values, x.locks]), [['token: t-1', 'user: ann@example.com', 'password: hunter2-very-secret', 'pin: 9999'], 3]);
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('End');
  await page.keyboard.press('Shift+Home');
  await page.keyboard.press('Delete');
  await page.locator('.secret-card', { hasText: 'Typed' }).waitFor({ state: 'detached' });
  assert.deepEqual(await styling().then((x) => [x.values, x.locks]), [['user: ann@example.com', 'password: hunter2-very-secret', 'pin: 9999'], 2]);
  await page.done();
});

// The list of page titles opens where "[[" is typed and follows what is typed after it, also
// after it was closed.
test('wikilink completion: "[[" lists the page titles, typing narrows them, a choice writes the link', async (t) => {
  if (s.skip(t)) return;
  const v = vault();
  v.pages.push({ title: 'Bank notes', folder: 'credentials', content: 'notes' });
  const page = await unlocked(s, {}, { vault: v });
  await openAccounts(page);
  await page.locator('.cm-line', { hasText: 'outro' }).click();
  await page.keyboard.press('End');
  const list = page.locator('.cm-tooltip-autocomplete');
  const shown = (labels) =>
    page.waitForFunction((want) => [...document.querySelectorAll('.cm-tooltip-autocomplete li')].map((l) => l.textContent).sort().join('|') === want, labels.join('|'));
  await page.keyboard.type(' [x] see [[');
  await shown(['Accounts', 'Bank notes']);
  await page.keyboard.type('ban');
  await shown(['Bank notes']);
  await page.keyboard.press('Escape');
  await list.waitFor({ state: 'detached' });
  await page.keyboard.type('k');
  await shown(['Bank notes']);
  // A click: the list takes no key in its first moments, which a test cannot wait for.
  await list.getByText('Bank notes').click();
  await page.locator('.cm-line', { hasText: 'outro [x] see [[Bank notes]]' }).waitFor();
  await list.waitFor({ state: 'detached' });
  await page.done();
});

// A template written after the text of a line is no block: what is typed into it would be saved
// in the clear. Both ways in put the opener at the start of a line of its own.
test('inserting a secret block at the end of a line, by shortcut or the toolbar, makes a block of its own', async (t) => {
  if (s.skip(t)) return;
  const page = await unlocked(s, {}, { vault: vault() });
  await openAccounts(page);
  await page.locator('.cm-line', { hasText: 'intro' }).click();
  await page.keyboard.press('End');
  // Both open the template picker; a custom block of one row is written at the cursor.
  const custom = async () => {
    const dlg = page.getByRole('dialog', { name: 'Insert Secret Block' });
    await dlg.getByRole('button', { name: 'Custom' }).click();
    await dlg.getByLabel('Label').fill('Label');
    await dlg.getByLabel('Key 1').fill('key');
    await dlg.getByLabel('Value 1').fill('value');
    await dlg.getByRole('button', { name: 'Remove field 2' }).click();
    await dlg.getByRole('button', { name: 'Insert', exact: true }).click();
    await dlg.waitFor({ state: 'detached' });
  };
  await page.keyboard.press('Control+Shift+S');
  await custom();
  await page.locator('.cm-line', { hasText: 'outro' }).click();
  await page.keyboard.press('End');
  await page.getByRole('button', { name: 'Insert secret block (Mod+Shift+S)' }).click();
  await custom();
  await page.keyboard.press('Control+s');
  await page.waitForFunction(() => window.__fake.count('update_page') === 1);
  const saved = (await page.calls('update_page'))[0].content;
  const block = ':::secret[Label]\nkey: value\n:::';
  assert.ok(saved.startsWith(`intro\n${block}\n\n:::secret[Mail login]`), saved);
  assert.ok(saved.endsWith(`outro\n${block}\n`), saved);
  const b = await importTs('src/secret/blocks.ts');
  assert.deepEqual(b.scanBlocks(saved).map((x) => x.label), ['Label', 'Mail login', 'Bank', 'Label']);
  await page.done();
});
