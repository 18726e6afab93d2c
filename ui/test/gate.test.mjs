import assert from 'node:assert/strict';
import { test } from 'node:test';
import { browserSession } from '../testlib/session.mjs';

const s = browserSession();

test('create: the folder check, the 12-character rule and the confirmation decide the button', async (t) => {
  if (s.skip(t)) return;
  const page = await s.open({}, { vault: { dirKind: 'not_empty' } });
  await page.goto(s.server.url);
  // A folder that is not a vault switches to creation by itself.
  await page.getByRole('tab', { name: 'Create vault', selected: true }).waitFor();
  // The suggested folder replaces the first one when it comes, which drops an override given for
  // the first: on a loaded machine it can come after the tab is chosen, so it is awaited.
  await page.waitForFunction(() => document.querySelector('#vault-dir')?.value === '/home/u/Sorvel');
  const create = page.getByRole('button', { name: 'Create vault' });
  await page.getByLabel('Master password', { exact: true }).fill('elevenchars');
  await page.getByLabel('Confirm master password').fill('elevenchars');
  await page.getByText('1 more character needed.').waitFor();
  assert.equal(await create.isDisabled(), true);
  await page.getByLabel('Master password', { exact: true }).fill('twelve chars!');
  await page.getByLabel('Confirm master password').fill('twelve chars?');
  await page.getByText('The two passwords do not match.').waitFor();
  await page.getByLabel('Confirm master password').fill('twelve chars!');
  // Files already there: only the override opens the way, and only for that folder.
  assert.equal(await create.isDisabled(), true);
  const override = page.getByLabel('Create the vault here anyway');
  await override.check();
  assert.equal(await create.isDisabled(), false);
  await page.getByLabel('Vault folder').fill('/home/u/Other');
  await override.waitFor();
  assert.equal(await override.isChecked(), false);
  assert.equal(await create.isDisabled(), true);
  // A folder that holds a vault (or what is left of one) is never offered for creation.
  for (const kind of ['vault', 'damaged']) {
    await page.evaluate((k) => (window.__fake.vault.dirKind = k), kind);
    await page.getByLabel('Vault folder').fill(`/home/u/${kind}`);
    await page.getByText(kind === 'vault' ? 'A vault already exists here' : 'holds part of a Sorvel vault', { exact: false }).waitFor();
    assert.equal(await create.isDisabled(), true, kind);
  }
  await page.evaluate(() => (window.__fake.vault.dirKind = 'empty'));
  await page.getByLabel('Vault folder').fill('/home/u/New');
  await page.getByText('No vault here yet', { exact: false }).waitFor();
  await create.click();
  await page.locator('.sidebar').waitFor();
  assert.deepEqual(await page.calls('create_vault'), [{ password: 'twelve chars!', vaultDir: '/home/u/New' }]);
  // The new recovery key is shown once.
  await page.getByText('QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWY=').waitFor();
  assert.equal(await page.evaluate(() => localStorage.getItem('sorvel:vault-dir')), '/home/u/New');
  await page.done();
});

test('unlock: a wrong password shows the program\'s text and clears the field; the right one opens', async (t) => {
  if (s.skip(t)) return;
  const page = await s.open();
  await page.goto(s.server.url);
  const pw = page.getByLabel('Master password', { exact: true });
  await pw.fill('not the password');
  await page.getByRole('button', { name: 'Unlock vault' }).click();
  await page.getByRole('alert').getByText('crypto error: decryption failed — wrong password or corrupted data').waitFor();
  assert.equal(await pw.inputValue(), '');
  await pw.fill('correct horse battery');
  await page.getByRole('button', { name: 'Unlock vault' }).click();
  await page.getByText('No page selected').waitFor();
  const names = (await page.fake()).calls.map((c) => c.cmd);
  assert.ok(names.indexOf('get_vault_config') > names.lastIndexOf('unlock_vault'));
  assert.ok(names.includes('post_unlock_init'));
  assert.deepEqual((await page.calls('unlock_vault')).at(-1), { password: 'correct horse battery', vaultDir: '/home/u/Sorvel' });
  await page.done();
});

test('recover: the key is trimmed, the new password needs 12 characters and a match; a refused key keeps the fields', async (t) => {
  if (s.skip(t)) return;
  const page = await s.open();
  await page.goto(s.server.url);
  await page.getByRole('button', { name: 'Forgot password?' }).click();
  const reset = page.getByRole('button', { name: 'Reset Password' });
  const key = page.getByLabel('Recovery Key');
  await key.fill('  wrong-key  ');
  await page.getByLabel('New Password').fill('a new password');
  await page.getByLabel('Confirm Password').fill('a new passwore');
  await page.getByText('Passwords do not match').waitFor();
  assert.equal(await reset.isDisabled(), true);
  await page.getByLabel('Confirm Password').fill('a new password');
  // The program's texts for a mistyped key and for another vault's key, in the window's words.
  const refusals = [
    ['crypto error: invalid vault key file: invalid recovery key format', 'This is not a valid recovery key.'],
    ['crypto error: invalid vault key file: recovery key is not valid base64', 'This is not a valid recovery key.'],
    ['crypto error: invalid vault key file: recovery key must decode to 32 bytes, got 31', 'This is not a valid recovery key.'],
    ['crypto error: invalid vault key file: recovery key does not match this vault', 'This recovery key does not belong to this vault.'],
    ["crypto error: invalid vault key file: recovery key does not open this vault's secrets", 'This recovery key does not belong to this vault.'],
  ];
  for (const [said, shown] of refusals) {
    await page.evaluate((t) => (window.__fake.answers.recover_with_key = { reject: t }), said);
    await reset.click();
    await page.getByRole('alert').getByText(shown, { exact: true }).waitFor();
    assert.equal(await key.inputValue(), '  wrong-key  ', 'a refused key stays for its correction');
    assert.equal(await page.getByLabel('New Password').inputValue(), 'a new password');
    assert.equal(await page.getByLabel('Confirm Password').inputValue(), 'a new password');
  }
  await page.evaluate(() => delete window.__fake.answers.recover_with_key);
  assert.equal((await page.calls('recover_with_key'))[0].recoveryKey, 'wrong-key');
  await key.fill(' QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWY=\n');
  assert.equal(await page.getByRole('alert').count(), 0, 'editing the key clears the error');
  await reset.click();
  // The reset keeps the key: the dialog says so, and the housekeeping of an unlock follows.
  await page.getByRole('heading', { name: 'Recovery Key' }).waitFor();
  await page
    .getByText("Your password is reset. This is your vault's recovery key; it has not changed and still opens the vault if you forget the new password. Keep it somewhere safe.", { exact: true })
    .waitFor();
  assert.equal(await page.getByText('This is the only time it will be shown.', { exact: false }).count(), 0);
  const names = (await page.fake()).calls.map((c) => c.cmd);
  assert.ok(names.lastIndexOf('post_unlock_init') > names.lastIndexOf('recover_with_key'), names.join(' '));
  await page.getByRole('button', { name: "I've Saved It" }).click();
  await page.getByText('No page selected').waitFor();
  await page.done();
});

test('restore from account: six pasted digits fill the code boxes; other pastes fill nothing', async (t) => {
  if (s.skip(t)) return;
  const page = await s.open({
    account_link: { pending_id: 'p1', email_hint: 'a***@example.com', device_id: 'd1' },
    account_link_verify: { account_token: 'tok', group_id: 'g1', restore_key: null },
  });
  await page.goto(s.server.url);
  await page.getByRole('tab', { name: 'Restore from account' }).click();
  await page.getByLabel('Email').fill(' a@example.com ');
  await page.getByRole('button', { name: 'Send Code' }).click();
  await page.getByText('We sent a 6-digit code to a***@example.com').waitFor();
  const paste = (text) =>
    page.getByLabel('Digit 1').evaluate((el, t) => {
      const dt = new DataTransfer();
      dt.setData('text', t);
      el.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
    }, text);
  await paste('code: 12-345');
  const digits = () => page.locator('.otp input').evaluateAll((els) => els.map((e) => e.value).join(''));
  assert.equal(await digits(), '');
  await paste('your code is 123 456.');
  await page.waitForFunction(() => [...document.querySelectorAll('.otp input')].map((e) => e.value).join('') === '123456');
  await page.getByRole('button', { name: 'Verify' }).click();
  await page.getByText('Account verified').waitFor();
  assert.deepEqual(await page.calls('account_link'), [{ email: 'a@example.com', serverUrl: 'https://app.sorvel.net' }]);
  assert.deepEqual(await page.calls('account_link_verify'), [{ pendingId: 'p1', code: '123456', serverUrl: 'https://app.sorvel.net', deviceId: 'd1' }]);
  assert.equal(await digits(), '');
  await page.done();
});

test('restore from account: a folder that holds a vault is never where the restore goes', async (t) => {
  if (s.skip(t)) return;
  const page = await s.open({
    account_link: { pending_id: 'p1', email_hint: 'a***@example.com', device_id: 'd1' },
    account_link_verify: { account_token: 'tok', group_id: 'g1', restore_key: null },
    restore_from_server: { ok: true, vault_id: 'v1', pulled_version: 3 },
  });
  await page.goto(s.server.url);
  // The folder of the vault to unlock is not offered: its sibling is.
  await page.getByRole('tab', { name: 'Restore from account' }).click();
  await page.waitForFunction(() => document.querySelector('#vault-dir')?.value === '/home/u/Sorvel-restored');
  await page.getByLabel('Email').fill('a@example.com');
  await page.getByRole('button', { name: 'Send Code' }).click();
  for (const [i, d] of [...'123456'].entries()) await page.getByLabel(`Digit ${i + 1}`).fill(d);
  await page.getByRole('button', { name: 'Verify' }).click();
  await page.getByLabel('Master Password').fill('the account password');
  // This fake finds a vault in every folder: the restore stays refused until one is empty.
  const restore = page.getByRole('button', { name: 'Restore Vault' });
  await page.getByText('A vault already exists here. A restore makes a new vault', { exact: false }).waitFor();
  assert.equal(await restore.isDisabled(), true);
  await page.evaluate(() => (window.__fake.vault.dirKind = 'empty'));
  await page.getByLabel('Vault folder').fill('/home/u/Restored');
  await page.waitForFunction(() => !document.querySelector('.gate-forms .warning'));
  await restore.click();
  await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === 'restore_from_server'));
  assert.equal((await page.calls('restore_from_server'))[0].vaultDir, '/home/u/Restored');
  await page.done();
});

test('restore from account: leaving the tab gives the shared folder back', async (t) => {
  if (s.skip(t)) return;
  const page = await s.open();
  await page.goto(s.server.url);
  await page.getByRole('tab', { name: 'Restore from account' }).click();
  await page.waitForFunction(() => document.querySelector('#vault-dir')?.value === '/home/u/Sorvel-restored');
  await page.getByRole('tab', { name: 'Unlock' }).click();
  await page.waitForFunction(() => document.querySelector('#vault-dir')?.value === '/home/u/Sorvel');
  await page.done();
});

test('biometric unlock: with the status unreadable at the gate, the folder\'s enrolment turns it on', async (t) => {
  if (s.skip(t)) return;
  const answers = { biometric_available: true, biometric_status: { reject: 'Vault not open' }, biometric_enrolled: true, biometric_unlock: null };
  const page = await s.open(answers);
  await page.goto(s.server.url);
  await page.getByRole('button', { name: 'Unlock with Biometric' }).waitFor();
  // Enrolled counts as on: the gate tries it by itself and the workspace opens.
  await page.locator('.sidebar').waitFor();
  const unlocks = await page.calls('biometric_unlock');
  assert.equal(unlocks.length, 1);
  // Asked of the folder it then unlocked (the field starts at "~/Sorvel" until the suggestion comes).
  assert.ok((await page.calls('biometric_enrolled')).some((a) => a.vaultDir === unlocks[0].vaultDir));
  await page.done();
});
