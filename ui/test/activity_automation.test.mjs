import assert from 'node:assert/strict';
import { test } from 'node:test';
import { browserSession, openSettings, unlocked } from '../testlib/session.mjs';

const s = browserSession();
const config = { auto_lock_minutes: 0 };

const hoursAgo = (h) => new Date(Date.now() - h * 3600e3).toISOString();

test('activity: the four lists with their counts, newest first, and a failing list reads as empty', async (t) => {
  if (s.skip(t)) return;
  const share = (title, extra = {}) => ({ timestamp: '2024-03-01T10:00:00Z', item_title: title, page_path: 'general/x.md', share_type: 'page', recipient: 'ann@example.org', expires_at: null, accessed: false, revoked: false, share_id: null, ...extra });
  const use = (i) => ({ timestamp: hoursAgo(200 - i), page_path: 'general/mail.md', label: `Login ${i}`, action: 'copy', source: 'desktop', domain: i % 2 ? 'mail.example' : null, device_id: null });
  const answers = {
    get_share_log: [share('First share'), share('Second share', { revoked: true, accessed: true })],
    get_usage_journal: Array.from({ length: 120 }, (_, i) => use(i)),
    get_devices: [{ device_id: 'd1', device_name: 'Work laptop', os: 'linux', device_type: 'desktop', first_seen: '2024-01-05T00:00:00+00:00', last_seen: hoursAgo(2), biometric_enrolled: true, last_synced: null, is_current: true }],
    get_vault_stats: { reject: 'vault not open' },
  };
  const page = await unlocked(s, answers, { vault: { config } });
  const dialog = await openSettings(page, 'Activity');
  const tabs = dialog.getByRole('tablist');
  await tabs.getByRole('tab', { name: 'Share Log (2)' }).waitFor();
  await tabs.getByRole('tab', { name: 'Usage (100)' }).waitFor();
  await tabs.getByRole('tab', { name: 'Devices (1)' }).waitFor();
  await tabs.getByRole('tab', { name: 'Vault Stats (0)' }).waitFor();
  const rows = dialog.locator('.activity-row');
  assert.match(await rows.first().innerText(), /Second share[\s\S]*To: ann@example.org · page · Revoked · Accessed/);
  assert.match(await rows.nth(1).innerText(), /First share/);
  await tabs.getByRole('tab', { name: /Usage/ }).click();
  assert.equal(await rows.count(), 100);
  assert.match(await rows.first().innerText(), /copy[\s\S]*Login 119[\s\S]*desktop · mail\.example/);
  await tabs.getByRole('tab', { name: /Devices/ }).click();
  await dialog.getByText('Work laptop').waitFor();
  await dialog.getByText('Current', { exact: true }).waitFor();
  await dialog.getByText('Biometric', { exact: true }).waitFor();
  await dialog.getByText(/^linux · First seen .* · Last 2h ago$/).waitFor();
  await tabs.getByRole('tab', { name: /Vault Stats/ }).click();
  await dialog.getByText('No stats captured yet. Stats are recorded periodically.').waitFor();
  await page.done();
});

test('activity: empty lists say so, and the stats show the latest snapshot with pages per folder by count', async (t) => {
  if (s.skip(t)) return;
  const snap = (ts, pages, folders) => ({ timestamp: ts, total_pages: pages, total_secrets: 7, total_folders: folders.length, folder_counts: folders, tag_counts: [], avg_password_strength: null });
  const answers = {
    get_share_log: [],
    get_usage_journal: [],
    get_devices: { devices: [] },
    get_vault_stats: { snapshots: [snap('2024-01-01T00:00:00+00:00', 3, []), snap('2024-06-01T00:00:00+00:00', 31, [{ folder: 'general', count: 4 }, { folder: 'work', count: 20 }, { folder: 'home', count: 7 }])] },
  };
  const page = await unlocked(s, answers, { vault: { config } });
  const dialog = await openSettings(page, 'Activity');
  await dialog.getByText('No shares recorded yet. Share a page or secret to see it here.').waitFor();
  const tabs = dialog.getByRole('tablist');
  await tabs.getByRole('tab', { name: /Usage/ }).click();
  await dialog.getByText('No usage recorded yet. Fill or copy a credential to see it here.').waitFor();
  await tabs.getByRole('tab', { name: /Devices/ }).click();
  await dialog.getByText('No devices registered yet.').waitFor();
  await tabs.getByRole('tab', { name: 'Vault Stats (2)' }).click();
  await dialog.getByText('31', { exact: true }).waitFor();
  await dialog.getByText('History (2 snapshots)').waitFor();
  assert.deepEqual(await dialog.locator('li').allInnerTexts(), ['work: 20', 'home: 7', 'general: 4']);
  await page.done();
});

test('automation: the scan reports its issues, alerts are dismissed, rules are added, switched and deleted', async (t) => {
  if (s.skip(t)) return;
  const alert = { id: 'al-1', timestamp: '2024-01-01T00:00:00+00:00', alert_type: 'weak_password', severity: 'high', title: 'Weak password', description: 'This password is easy to guess.', page_path: 'general/mail.md', label: 'Login', dismissed: false, resolved: false };
  const answers = { get_security_alerts: [], run_security_scan: 0, get_automation_rules: [], save_automation_rule: null, toggle_automation_rule: true, delete_automation_rule: null, dismiss_security_alert: null };
  const page = await unlocked(s, answers, { vault: { config } });
  const dialog = await openSettings(page, 'Automation');
  const tabs = dialog.getByRole('tablist');
  await tabs.getByRole('tab', { name: 'Security Alerts (0)' }).waitFor();
  await dialog.getByText('No active alerts. Run a security scan to check for issues.').waitFor();
  await dialog.getByRole('button', { name: 'Run Security Scan' }).click();
  await dialog.getByText('No issues found — all passwords look good.').waitFor();
  // After a scan the empty box no longer asks for one.
  await dialog.getByText('No active alerts.', { exact: true }).waitFor();
  assert.equal(await dialog.getByText('Run a security scan to check for issues.', { exact: false }).count(), 0);
  await page.evaluate((a) => Object.assign(window.__fake.answers, { run_security_scan: 1, get_security_alerts: [a] }), alert);
  await dialog.getByRole('button', { name: 'Run Security Scan' }).click();
  await dialog.getByText('Found 1 issue(s). Review the alerts below.').waitFor();
  await dialog.getByText('Credential: Login in general/mail.md').waitFor();
  await tabs.getByRole('tab', { name: 'Security Alerts (1)' }).waitFor();
  await page.evaluate(() => (window.__fake.answers.get_security_alerts = []));
  await dialog.getByRole('button', { name: 'Dismiss alert' }).click();
  await tabs.getByRole('tab', { name: 'Security Alerts (0)' }).waitFor();
  assert.deepEqual(await page.calls('dismiss_security_alert'), [{ alertId: 'al-1' }]);

  await tabs.getByRole('tab', { name: /Automation Rules/ }).click();
  await dialog.getByText('No automation rules yet. Click “+ Add Rule” to create one.').waitFor();
  await dialog.getByRole('button', { name: '+ Add Rule' }).click();
  await dialog.getByLabel('Rule Type').selectOption('auto_folder');
  assert.equal(await dialog.getByLabel('Target Folder').inputValue(), 'credentials');
  await dialog.getByLabel('Source').selectOption('import');
  await dialog.getByRole('button', { name: 'Add Rule', exact: true }).click();
  await dialog.getByRole('button', { name: '+ Add Rule' }).waitFor();
  await dialog.getByRole('button', { name: '+ Add Rule' }).click();
  await dialog.getByLabel('Rule Type').selectOption('password_rotation');
  await dialog.getByLabel('Name (optional)').fill('Rotate bank');
  await dialog.getByLabel('Rotation interval (days)').fill('500');
  await dialog.getByLabel('Rotation interval (days)').blur();
  assert.equal(await dialog.getByLabel('Rotation interval (days)').inputValue(), '365');
  await dialog.getByRole('button', { name: 'Add Rule', exact: true }).click();
  await dialog.getByRole('button', { name: '+ Add Rule' }).waitFor();
  const saved = (await page.calls('save_automation_rule')).map((c) => c.rule);
  assert.deepEqual(saved.map((r) => [r.name, r.enabled, r.rule_type]), [
    ['Auto-move to folder', true, { type: 'auto_folder', source: 'import', target_folder: 'credentials' }],
    ['Rotate bank', true, { type: 'password_rotation', interval_days: 365, credential_filter: [] }],
  ]);
  assert.match(saved[0].id, /^rule-\d{13}$/);
  assert.ok(!Number.isNaN(Date.parse(saved[0].created_at)));

  // The section loads its lists when it opens.
  await page.evaluate((rules) => (window.__fake.answers.get_automation_rules = rules), saved);
  const nav = dialog.locator('.settings-nav');
  await nav.getByRole('button', { name: 'About', exact: true }).click();
  await nav.getByRole('button', { name: 'Automation', exact: true }).click();
  await tabs.getByRole('tab', { name: 'Automation Rules (2)' }).click();
  await dialog.getByText('password rotation', { exact: true }).waitFor();
  await dialog.getByRole('switch', { name: 'Rotate bank on' }).click();
  await dialog.locator('.rule-row', { hasText: 'Rotate bank' }).getByRole('button', { name: 'Delete rule' }).click();
  await page.waitForFunction(() => window.__fake.count('delete_automation_rule') === 1);
  assert.deepEqual(await page.calls('toggle_automation_rule'), [{ ruleId: saved[1].id }]);
  assert.deepEqual(await page.calls('delete_automation_rule'), [{ ruleId: saved[1].id }]);
  await page.done();
});

test('automation: templates keep only rows with key and label, and built-in ones cannot be deleted', async (t) => {
  if (s.skip(t)) return;
  const builtin = { id: 'builtin-login', name: 'Login', icon: '🔑', fields: [{ key: 'username', label: 'Username', field_type: 'text', required: true, default_value: null }, { key: 'password', label: 'Password', field_type: 'password', required: true, default_value: null }], use_count: 4, created_at: '2024-01-01T00:00:00Z' };
  const answers = { get_security_alerts: { reject: 'Vault not open' }, get_automation_rules: { reject: 'Vault not open' }, get_templates: [builtin], save_template: null };
  const page = await unlocked(s, answers, { vault: { config } });
  const dialog = await openSettings(page, 'Automation');
  const tabs = dialog.getByRole('tablist');
  await tabs.getByRole('tab', { name: 'Automation Rules (0)' }).waitFor();
  await tabs.getByRole('tab', { name: 'Templates (1)' }).click();
  await dialog.getByText('Username, 🔒 Password').waitFor();
  await dialog.getByText('Used 4 times').waitFor();
  await dialog.getByText('Built-in', { exact: true }).waitFor();
  assert.equal(await dialog.getByRole('button', { name: 'Delete template' }).count(), 0);

  await dialog.getByRole('button', { name: '+ New Template' }).click();
  const create = dialog.getByRole('button', { name: 'Create Template' });
  assert.equal(await dialog.getByLabel('Template Name').getAttribute('placeholder'), 'e.g., WiFi Network, SSH Key');
  assert.equal(await dialog.getByLabel('Icon').inputValue(), '🔐');
  await dialog.getByLabel('Template Name').fill('WiFi');
  assert.equal(await create.isDisabled(), true, 'no key yet');
  await dialog.getByLabel('Field 1 key').fill('ssid');
  await dialog.getByLabel('Field 1 label').fill('Network');
  await dialog.getByRole('button', { name: '+ Add field' }).click();
  await dialog.getByLabel('Field 2 key').fill('pass');
  await dialog.getByLabel('Field 2 label').fill('Password');
  await dialog.getByLabel('Field 2 type').selectOption('password');
  await dialog.getByRole('button', { name: '+ Add field' }).click();
  await dialog.getByLabel('Field 3 key').fill('note');
  await create.click();
  await dialog.getByRole('button', { name: '+ New Template' }).waitFor();
  const [{ template }] = await page.calls('save_template');
  assert.match(template.id, /^custom-\d{13}$/);
  assert.deepEqual([template.name, template.icon, template.use_count], ['WiFi', '🔐', 0]);
  assert.deepEqual(template.fields, [
    { key: 'ssid', label: 'Network', field_type: 'text', required: true, default_value: null },
    { key: 'pass', label: 'Password', field_type: 'password', required: false, default_value: null },
  ]);
  await page.done();
});
