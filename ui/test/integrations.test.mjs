import assert from 'node:assert/strict';
import { test } from 'node:test';
import { importTs } from '../testlib/harness.mjs';
import { browserSession, unlocked } from '../testlib/session.mjs';

const s = browserSession();
const config = { theme: 'dark', auto_lock_minutes: 0, vault_id: 'keep-me' };
const client = (id, name, scope = 'Notes', namespaces = []) => ({ id, name, scope, token_hash: 'h', hint: `srvs_…${id}`, created_at: '2025-02-01T12:00:00Z', namespaces });

async function openSection(page, name) {
  await page.keyboard.press('Control+,');
  const dialog = page.getByRole('dialog', { name: 'Settings' });
  await dialog.getByRole('button', { name, exact: true }).click();
  return dialog;
}
const text = (locator) => locator.evaluate((e) => e.textContent);
const fail = (page, cmd, message) => page.evaluate(([c, m]) => (window.__fake.vault.failures[c] = m), [cmd, message]);
const localDate = (page, iso) => page.evaluate((t) => new Date(t).toLocaleDateString(), iso);
async function saved(page, dialog) {
  await dialog.getByRole('button', { name: 'Save' }).click();
  await dialog.waitFor({ state: 'detached' });
  const writes = await page.calls('set_vault_config');
  assert.equal(writes.length, 1, 'Save writes the record once');
  return writes[0].config;
}

test('snippets: an executable path a shell would split is quoted in the command lines, and the socket line escapes what a shell expands', async () => {
  const m = await importTs('src/settings/snippets.ts');
  assert.equal(m.claudeCodeCommand('/opt/My Apps/sorvel', '<token>', 9315), "claude mcp add sorvel -e SORVEL_API_TOKEN=<token> -- '/opt/My Apps/sorvel' --mcp");
  assert.equal(m.geminiCommand("/o'x/sorvel", 't', 9400), "gemini mcp add sorvel -e SORVEL_API_TOKEN=t -e SORVEL_API_PORT=9400 -- '/o'\\''x/sorvel' --mcp");
  assert.equal(JSON.parse(m.mcpServersJson('/opt/My Apps/sorvel', 't', 9315)).mcpServers.sorvel.command, '/opt/My Apps/sorvel');
  assert.equal(m.sshAuthSockLine('/home/a"$b/agent.sock'), 'export SSH_AUTH_SOCK="/home/a\\"\\$b/agent.sock"');
  assert.equal(m.sshAuthSockLine("\\\\.\\pipe\\it's"), "$env:SSH_AUTH_SOCK = '\\\\.\\pipe\\it''s'");
  assert.deepEqual(m.splitNamespaces(', sorvel ,, '), ['sorvel']);
  assert.deepEqual(m.splitNamespaces(''), []);
});

test('local API: the switch starts and stops the server, a taken port leaves it off with the error, the port is written once by Save', async (t) => {
  if (s.skip(t)) return;
  const page = await unlocked(s, {}, { vault: { config } });
  const dialog = await openSection(page, 'Integrations');
  const toggle = dialog.getByLabel('Enable Local API');
  await toggle.check();
  await dialog.getByText('Port 9315', { exact: true }).waitFor();
  await toggle.uncheck();
  await dialog.getByText('Port 9315', { exact: true }).waitFor({ state: 'detached' });
  assert.equal((await page.calls('start_local_api')).length, 1);
  assert.equal((await page.calls('stop_local_api')).length, 1);

  await fail(page, 'start_local_api', 'Could not bind 127.0.0.1:9315: Address already in use');
  await toggle.click();
  await dialog.getByText('Could not bind 127.0.0.1:9315: Address already in use').waitFor();
  assert.equal(await toggle.isChecked(), false);
  assert.equal(await dialog.getByText(/^Port \d+$/).count(), 0);

  const port = dialog.getByLabel('Port', { exact: true });
  await port.fill('80');
  await port.blur();
  assert.equal(await port.inputValue(), '1024');
  await port.fill('9400');
  assert.equal((await page.calls('set_vault_config')).length, 0, 'nothing is written before Save');
  const c = await saved(page, dialog);
  assert.deepEqual([c.local_api_port, c.local_api_enabled, c.vault_id], [9400, false, 'keep-me']);
  await page.done();
});

test('pairing: the status is polled once a second, one ask at a time, with the seconds left; armed turning off says connected; Cancel and leaving the panel cancel', async (t) => {
  if (s.skip(t)) return;
  const page = await unlocked(s, {}, { clock: true, vault: { config } });
  const dialog = await openSection(page, 'Integrations');
  const polls = () => page.evaluate(() => window.__fake.count('extension_pairing_status'));
  await dialog.getByRole('button', { name: 'Pair browser extension' }).click();
  await dialog.getByText('Open the Sorvel extension in your browser and choose Connect.').waitFor();
  assert.deepEqual(await page.calls('begin_extension_pairing'), [{ scope: 'secrets' }]);
  assert.equal(await polls(), 0);
  // The fake stays armed for three asks (103, 102 and 101 seconds left), then reports the key taken.
  for (const left of [103, 102, 101]) {
    await page.clock.runFor(1000);
    await dialog.getByText(`This window closes on its own in ${left} seconds. Until it does, the extension that asks first receives a key that can read and decrypt this vault.`).waitFor();
  }
  assert.equal(await polls(), 3);
  await page.clock.runFor(1000);
  await dialog.getByText('Extension connected. It can now fill your logins and identities.').waitFor();
  await page.clock.runFor(5000);
  assert.equal(await polls(), 4, 'no poll once the window has closed');
  assert.equal((await page.calls('cancel_extension_pairing')).length, 0);

  await dialog.getByRole('button', { name: 'Pair another browser' }).click();
  await dialog.getByRole('button', { name: 'Cancel', exact: true }).first().click();
  await dialog.getByRole('button', { name: 'Pair another browser' }).waitFor();
  assert.equal((await page.calls('cancel_extension_pairing')).length, 1);

  // A slow answer is waited for: never a second ask while one is in flight.
  await dialog.getByRole('button', { name: 'Pair another browser' }).click();
  await page.evaluate(() => (window.__fake.vault.holds = ['extension_pairing_status']));
  const asked = await polls();
  await page.clock.runFor(1000);
  await page.waitForFunction((n) => window.__fake.count('extension_pairing_status') === n, asked + 1);
  await page.clock.runFor(5000);
  assert.equal(await polls(), asked + 1);
  await page.evaluate(() => {
    window.__fake.vault.holds = [];
    window.__fake.vault.held.extension_pairing_status();
  });
  await dialog.getByText(/closes on its own in 103 seconds/).waitFor();
  await dialog.getByRole('button', { name: 'General', exact: true }).click();
  await page.waitForFunction(() => window.__fake.count('cancel_extension_pairing') === 2);
  const before = await polls();
  await page.clock.runFor(3000);
  assert.equal(await polls(), before, 'leaving the panel stops the polling');
  await page.done();
});

test('API clients: a namespace between stray commas, the token shown once with Copy, revoke with its confirmation takes the token box, a list failure in its place', async (t) => {
  if (s.skip(t)) return;
  const page = await unlocked(s, {}, { clock: true, vault: { config, clients: [client('c0', 'Old script', 'Notes')] } });
  const dialog = await openSection(page, 'Integrations');
  const list = dialog.getByRole('list', { name: 'API clients' });
  await list.getByText('Old script').waitFor();
  assert.equal(await text(list.locator('li').first().locator('.muted')), `srvs_…c0 · created ${await localDate(page, '2025-02-01T12:00:00Z')}`);

  await dialog.getByPlaceholder('Name, e.g. Deploy script').fill('Deploy');
  await dialog.getByLabel('Scope').selectOption('secrets');
  await dialog.getByLabel('Memory namespaces').fill(', sorvel ,, ');
  await dialog.getByRole('button', { name: 'Create', exact: true }).click();
  await dialog.getByText('Token for Deploy. Copy it now; it is shown once and not stored.').waitFor();
  assert.deepEqual(await page.calls('create_api_client'), [{ name: 'Deploy', scope: 'secrets', namespaces: ['sorvel'] }]);
  const token = `srvs_${'t'.repeat(20)}1`;
  await dialog.locator('.token-box code', { hasText: token }).waitFor();
  const row = list.locator('li', { hasText: 'Deploy' });
  assert.equal(await text(row.locator('.badge')), 'secrets');
  assert.equal(await text(row.locator('.muted')), `srvs_…1001 · created ${await localDate(page, '2025-02-20T12:00:00Z')} · memory: sorvel`);

  const copy = dialog.getByRole('button', { name: 'Copy token' });
  await copy.click();
  await copy.getByText('Copied').waitFor();
  assert.equal(await page.evaluate(() => window.__fake.vault.clipboard), token);
  await page.clock.runFor(1400);
  assert.equal(await text(copy), 'Copied');
  await page.clock.runFor(200);
  await copy.getByText('Copy', { exact: true }).waitFor();

  // Another client's revoke asks first and leaves the token on screen.
  const old = list.locator('li', { hasText: 'Old script' });
  await old.getByRole('button', { name: 'Revoke' }).click();
  assert.equal(await old.getByRole('button', { name: 'Confirm revoke' }).getAttribute('title'), 'Every tool still using srvs_…c0 stops working');
  await old.getByRole('button', { name: 'Cancel' }).click();
  assert.equal((await page.calls('revoke_api_client')).length, 0);
  await old.getByRole('button', { name: 'Revoke' }).click();
  await old.getByRole('button', { name: 'Confirm revoke' }).click();
  await old.waitFor({ state: 'detached' });
  assert.deepEqual(await page.calls('revoke_api_client'), [{ id: 'c0' }]);
  assert.equal(await dialog.locator('.token-box').count(), 1);
  await row.getByRole('button', { name: 'Revoke' }).click();
  await row.getByRole('button', { name: 'Confirm revoke' }).click();
  await dialog.getByText('No clients yet.').waitFor();
  assert.equal(await dialog.locator('.token-box').count(), 0, 'the token of a revoked client leaves the screen');

  await fail(page, 'list_api_clients', 'Could not read API clients: clients.json: invalid JSON');
  await dialog.getByPlaceholder('Name, e.g. Deploy script').fill('Third');
  await dialog.getByRole('button', { name: 'Create', exact: true }).click();
  await dialog.getByText('Could not read API clients: clients.json: invalid JSON').waitFor();
  assert.equal(await dialog.getByRole('list', { name: 'API clients' }).count(), 0);
  assert.equal(await dialog.getByText('No clients yet.').count(), 0);
  await page.done();
});

test('SSH agent: the switch with Listening, the snippet from the status socket while it listens, the PowerShell form for a named pipe, a start failure turns the key back off', async (t) => {
  if (s.skip(t)) return;
  const page = await unlocked(s, {}, { vault: { config, ssh: { running: false, socket: '/run/user/1000/sorvel/agent.sock' } } });
  const dialog = await openSection(page, 'Integrations');
  const snippet = dialog.getByLabel('Point ssh at the agent (or run: eval "$(sorvel ssh env)")', { exact: true });
  await dialog.getByText('Enable SSH agent').waitFor();
  assert.equal(await snippet.count(), 0, 'the snippet is of no use while the agent is off');
  const toggle = dialog.getByLabel('Enable SSH agent');
  await toggle.check();
  await dialog.getByText('Listening', { exact: true }).waitFor();
  assert.equal(await text(snippet), 'export SSH_AUTH_SOCK="/run/user/1000/sorvel/agent.sock"');
  await toggle.uncheck();
  await dialog.getByText('Listening', { exact: true }).waitFor({ state: 'detached' });
  await snippet.waitFor({ state: 'detached' });
  assert.equal((await page.calls('start_ssh_agent')).length, 1);
  assert.equal((await page.calls('stop_ssh_agent')).length, 1);
  await fail(page, 'start_ssh_agent', 'Could not listen on /run/user/1000/sorvel/agent.sock: Permission denied');
  await toggle.click();
  await dialog.getByText('Could not listen on /run/user/1000/sorvel/agent.sock: Permission denied').waitFor();
  assert.equal(await toggle.isChecked(), false);
  assert.equal((await saved(page, dialog)).ssh_agent_enabled, false);
  await page.done();

  const pipe = await unlocked(s, {}, { vault: { config, ssh: { running: true, socket: '\\\\.\\pipe\\sorvel-ssh-agent' } } });
  const d = await openSection(pipe, 'Integrations');
  await d.getByText('Listening', { exact: true }).waitFor();
  assert.equal(await text(d.getByLabel('Point ssh at the agent (or run: eval "$(sorvel ssh env)")', { exact: true })), "$env:SSH_AUTH_SOCK = '\\\\.\\pipe\\sorvel-ssh-agent'");
  await pipe.done();
});

test('standing approvals, access mode, rate limit and retention: revoked one by one and with their client, the numbers held to their ranges and saved with the draft', async (t) => {
  if (s.skip(t)) return;
  const grant = (target) => ({ client_id: 'c1', client_name: 'Deploy script', target, granted_at: '2025-02-10T12:00:00Z' });
  const page = await unlocked(s, {}, { vault: { config, clients: [client('c1', 'Deploy script', 'Secrets')], grants: [grant('credentials/aws.md'), grant('credentials/db.md')] } });
  const dialog = await openSection(page, 'Integrations');
  const grants = dialog.getByRole('list', { name: 'Standing approvals' });
  const aws = grants.locator('li', { hasText: 'Deploy script may read credentials/aws.md' });
  await aws.getByText(`since ${await localDate(page, '2025-02-10T12:00:00Z')}`).waitFor();
  await aws.getByRole('button', { name: 'Revoke' }).click();
  await aws.waitFor({ state: 'detached' });
  assert.deepEqual(await page.calls('revoke_approval_grant'), [{ clientId: 'c1', target: 'credentials/aws.md' }]);
  await grants.getByText('Deploy script may read credentials/db.md').waitFor();
  const clients = dialog.getByRole('list', { name: 'API clients' });
  await clients.getByRole('button', { name: 'Revoke' }).click();
  await clients.getByRole('button', { name: 'Confirm revoke' }).click();
  await dialog.getByText('None.', { exact: true }).waitFor();

  const mode = dialog.getByLabel('Secret Access Mode');
  assert.equal(await mode.inputValue(), 'auto');
  await dialog.getByText('Secrets token grants immediate access without UI approval.').waitFor();
  await mode.selectOption('approve');
  await dialog.getByText('A popup will appear when an agent requests secret access.').waitFor();
  const fields = [
    ['Secret reads per minute', '0', '1', '30'],
    ['Keep activity for (months)', '200', '120', '24'],
    ['Episodic (what happened)', '5000', '3650', '3650'],
    ['Semantic (decisions, facts)', '-1', '0', '90'],
    ['Procedural (how we do things)', '7.6', '8', '8'],
  ];
  for (const [label, typed, held, kept] of fields) {
    const f = dialog.getByLabel(label, { exact: true });
    await f.fill(typed);
    await f.blur();
    assert.equal(await f.inputValue(), held, label);
    await f.fill(kept);
  }
  await dialog.getByLabel('Re-rank search with Ollama').fill('');
  await dialog.getByLabel('Ollama address').fill('http://127.0.0.1:11500');
  const c = await saved(page, dialog);
  assert.deepEqual(
    [c.secret_access_mode, c.secret_read_rate_limit_per_minute, c.access_log_retention_months, c.memory_episodic_retention_days, c.memory_semantic_retention_days, c.memory_procedural_retention_days, c.memory_rerank_model, c.ollama_url, c.vault_id],
    ['approve', 30, 24, 3650, 90, 8, '', 'http://127.0.0.1:11500', 'keep-me'],
  );
  await page.done();
});

const mcpJson = (exe, token, port) =>
  [
    '{',
    '  "mcpServers": {',
    '    "sorvel": {',
    `      "command": "${exe}",`,
    '      "args": [',
    '        "--mcp"',
    '      ],',
    '      "env": {',
    `        "SORVEL_API_TOKEN": "${token}"${port ? ',' : ''}`,
    ...(port ? [`        "SORVEL_API_PORT": "${port}"`] : []),
    '      }',
    '    }',
    '  }',
    '}',
  ].join('\n');

test('snippets: the executable from get_exe_path, "<token>" and then a fresh key, at port 9315 as they stand and at 9400 with the port, and the curl snippet with the port', async (t) => {
  if (s.skip(t)) return;
  const exe = '/opt/sorvel/bin/sorvel';
  const page = await unlocked(s, {}, { vault: { config, exePath: exe } });
  const dialog = await openSection(page, 'Integrations');
  const snippets = async () =>
    Object.fromEntries(
      await Promise.all(['Claude Code (CLI)', 'Claude Desktop', 'Cursor / Windsurf / Other MCP Clients', 'Gemini CLI', 'curl'].map(async (n) => [n, await text(dialog.getByLabel(n, { exact: true }))])),
    );
  await dialog.getByLabel('Gemini CLI', { exact: true }).waitFor();
  await dialog.getByText('The snippets below need a key. Existing keys are stored as hashes and cannot be shown again, so create one for this tool — it appears here once.').waitFor();
  assert.deepEqual(await snippets(), {
    'Claude Code (CLI)': `claude mcp add sorvel -e SORVEL_API_TOKEN=<token> -- ${exe} --mcp`,
    'Claude Desktop': mcpJson(exe, '<token>'),
    'Cursor / Windsurf / Other MCP Clients': mcpJson(exe, '<token>'),
    'Gemini CLI': `gemini mcp add sorvel -e SORVEL_API_TOKEN=<token> -- ${exe} --mcp`,
    curl: 'curl http://127.0.0.1:9315/api/status \\\n  -H "Authorization: Bearer <token>"',
  });

  await dialog.getByRole('button', { name: 'Create a key for these snippets' }).click();
  await dialog.getByText('The snippets below carry a real key. It is shown only while this panel stays open — copy what you need before closing it.').waitFor();
  assert.deepEqual(await page.calls('create_api_client'), [{ name: 'MCP client', scope: 'secrets', namespaces: [] }]);
  await dialog.getByText('Port 9315', { exact: true }).waitFor();
  const key = `srvs_${'t'.repeat(20)}1`;
  assert.deepEqual(await snippets(), {
    'Claude Code (CLI)': `claude mcp add sorvel -e SORVEL_API_TOKEN=${key} -- ${exe} --mcp`,
    'Claude Desktop': mcpJson(exe, key),
    'Cursor / Windsurf / Other MCP Clients': mcpJson(exe, key),
    'Gemini CLI': `gemini mcp add sorvel -e SORVEL_API_TOKEN=${key} -- ${exe} --mcp`,
    curl: `curl http://127.0.0.1:9315/api/status \\\n  -H "Authorization: Bearer ${key}"`,
  });

  // An MCP server dials 9315 unless told otherwise: at another port every snippet names it.
  await dialog.getByLabel('Port', { exact: true }).fill('9400');
  assert.deepEqual(await snippets(), {
    'Claude Code (CLI)': `claude mcp add sorvel -e SORVEL_API_TOKEN=${key} -e SORVEL_API_PORT=9400 -- ${exe} --mcp`,
    'Claude Desktop': mcpJson(exe, key, 9400),
    'Cursor / Windsurf / Other MCP Clients': mcpJson(exe, key, 9400),
    'Gemini CLI': `gemini mcp add sorvel -e SORVEL_API_TOKEN=${key} -e SORVEL_API_PORT=9400 -- ${exe} --mcp`,
    curl: `curl http://127.0.0.1:9400/api/status \\\n  -H "Authorization: Bearer ${key}"`,
  });
  const c = await saved(page, dialog);
  assert.deepEqual([c.local_api_enabled, c.local_api_port], [true, 9400]);
  await page.done();
});

test('activity and API reference: the last 50 rows, the client filter, a failed refresh keeps the rows; 23 routes, each expanded to its curl command, Copy then Copied for 1.5 s', async (t) => {
  if (s.skip(t)) return;
  const log = Array.from({ length: 70 }, (_, i) => ({
    ts: `2025-02-${String(28 - (i % 20)).padStart(2, '0')}T10:00:00+00:00`,
    client_id: i % 2 ? 'c2' : 'c1',
    client_name: i % 2 ? 'Notes bot' : 'Deploy script',
    scope: i % 2 ? 'Notes' : 'Secrets',
    action: i % 2 ? 'search' : 'read_secret',
    method: 'GET',
    target: `credentials/page-${i}.md`,
    status: i === 1 ? 403 : 200,
    duration_ms: i,
  }));
  const clients = [client('c1', 'Deploy script', 'Secrets'), client('c2', 'Notes bot'), client('c3', 'Idle tool')];
  const page = await unlocked(s, {}, { clock: true, vault: { config, clients, log } });
  const dialog = await openSection(page, 'Integrations');
  const table = dialog.getByRole('table', { name: 'Activity' });
  const rows = table.locator('tbody tr');
  await rows.nth(49).waitFor();
  assert.equal(await rows.count(), 50);
  const cells = async (r) => (await r.locator('td').allTextContents()).map((x) => x.trim());
  assert.deepEqual((await cells(rows.nth(0))).slice(1), ['Deploy script secrets', 'read_secret', 'credentials/page-0.md', '200 · 0 ms']);
  assert.deepEqual((await cells(rows.nth(1))).slice(1), ['Notes bot', 'search', 'credentials/page-1.md', '403 · 1 ms']);
  assert.equal((await cells(rows.nth(0)))[0], await page.evaluate((x) => new Date(x).toLocaleString(), log[0].ts));

  const filter = dialog.getByLabel('Client filter');
  assert.deepEqual(await filter.locator('option').allTextContents(), ['All clients', 'Deploy script', 'Notes bot', 'Idle tool']);
  await filter.selectOption('c2');
  await table.getByText('Deploy script').first().waitFor({ state: 'detached' });
  assert.equal(await rows.count(), 35);
  assert.deepEqual((await page.calls('read_access_log')).at(-1), { limit: 50, clientId: 'c2' });
  await fail(page, 'read_access_log', 'Could not read the access log: access-2025-02.jsonl: Permission denied');
  await dialog.getByRole('button', { name: 'Refresh' }).click();
  await dialog.getByText('Could not read the access log: access-2025-02.jsonl: Permission denied').waitFor();
  assert.equal(await rows.count(), 35, 'a failed refresh keeps the rows');
  await fail(page, 'read_access_log', null);
  await filter.selectOption('c3');
  await dialog.getByText('No activity recorded yet.').waitFor();
  assert.equal(await dialog.getByText('Could not read the access log', { exact: false }).count(), 0);

  const routes = dialog.getByLabel('API reference').locator('.api-route');
  assert.equal(await routes.count(), 23);
  const withBody = ['POST /api/pages', 'PUT /api/pages/{path}', 'POST /api/folders', 'POST /api/generate/password', 'POST /api/generate/passphrase', 'POST /api/generate/memorable', 'POST /api/generate/pin', 'POST /api/generate/strength', 'POST /api/generate/bulk', 'PUT /api/memory/{ns}', 'POST /api/memory/{ns}/bulk'];
  const seen = [];
  for (let i = 0; i < 23; i++) {
    const route = routes.nth(i);
    const [method, path] = [await text(route.locator('.badge')), await text(route.locator('code'))];
    await route.locator('button').first().click();
    const command = await text(route.locator('pre'));
    const lines = command.split(' \\\n  ');
    assert.equal(lines[0], `curl -X ${method} http://127.0.0.1:9315${path}`);
    assert.equal(lines[1], '-H "Authorization: Bearer <token>"');
    const body = withBody.includes(`${method} ${path}`);
    assert.equal(lines.length, body ? 4 : 2, `${method} ${path}`);
    if (body) {
      assert.equal(lines[2], '-H "Content-Type: application/json"');
      assert.ok(lines[3].startsWith("-d '{") && lines[3].endsWith("}'"));
      JSON.parse(lines[3].slice(4, -1));
    }
    seen.push(`${method} ${path}`);
  }
  assert.equal(new Set(seen).size, 23);
  const pages = routes.nth(2);
  assert.equal(
    await text(pages.locator('pre')),
    'curl -X POST http://127.0.0.1:9315/api/pages \\\n  -H "Authorization: Bearer <token>" \\\n  -H "Content-Type: application/json" \\\n  -d \'{"title":"Example","folder":"general","content":"# Example\\n\\nWritten through the API.","tags":["example"]}\'',
  );
  const copy = pages.getByRole('button', { name: 'Copy POST /api/pages' });
  await copy.click();
  await copy.getByText('Copied').waitFor();
  assert.equal(await page.evaluate(() => window.__fake.vault.clipboard), await text(pages.locator('pre')));
  await page.clock.runFor(1400);
  assert.equal(await text(copy), 'Copied');
  await page.clock.runFor(200);
  await copy.getByText('Copy', { exact: true }).waitFor();
  await page.done();
});

test('prepared out of sight while the dialog stands open: nothing runs but its three reads, choosing it asks again, leaving it starts afresh', async (t) => {
  if (s.skip(t)) return;
  const page = await unlocked(s, {}, { vault: { config, clients: [client('c0', 'Old script')] } });
  await fail(page, 'list_api_clients', 'Could not read API clients: clients.json: invalid JSON');
  // The sidebar reads the tags a moment after the pages arrive: on a loaded machine that can
  // come after the count starts, so it is awaited first.
  await page.waitForFunction(() => window.__fake.count('list_tags') >= 1);
  const before = (await page.fake()).calls.length;
  await page.keyboard.press('Control+,');
  const dialog = page.getByRole('dialog', { name: 'Settings' });
  await dialog.getByText('Could not read API clients: clients.json: invalid JSON').waitFor({ state: 'attached' });
  assert.equal(await dialog.getByRole('checkbox', { name: 'Enable Local API' }).count(), 0, 'the prepared panel is hidden from the keyboard and the accessibility tree');
  // The key press itself is reported as activity; the panel asks for its three reads only.
  const asked = (await page.fake()).calls.slice(before).map((c) => c.cmd).filter((c) => c !== 'touch_activity');
  assert.deepEqual([...new Set(asked)].sort(), ['get_exe_path', 'list_api_clients', 'local_api_status']);

  // What changed after the panel was prepared is what it shows once chosen.
  await page.evaluate(() => {
    const v = window.__fake.vault;
    v.failures = {};
    v.clients.push({ id: 'c1', name: 'Added meanwhile', scope: 'Secrets', token_hash: 'h', hint: 'srvs_…c1', created_at: '2025-02-01T12:00:00Z', namespaces: [] });
    v.api = { running: true, port: 9315 };
  });
  await dialog.getByRole('button', { name: 'Integrations', exact: true }).click();
  const list = dialog.getByRole('list', { name: 'API clients' });
  await list.getByText('Added meanwhile').waitFor();
  await list.getByText('Old script').waitFor();
  await dialog.getByText('Port 9315', { exact: true }).waitFor();
  assert.equal(await dialog.getByText('Could not read API clients', { exact: false }).count(), 0);

  await dialog.getByPlaceholder('Name, e.g. Deploy script').fill('Deploy');
  await dialog.getByRole('button', { name: 'Create', exact: true }).click();
  await dialog.locator('.token-box').waitFor();
  await dialog.getByRole('button', { name: 'Pair browser extension' }).click();
  await dialog.getByRole('button', { name: 'Cancel', exact: true }).first().waitFor();
  await dialog.getByRole('button', { name: 'General', exact: true }).click();
  await page.waitForFunction(() => window.__fake.count('cancel_extension_pairing') === 1);
  await dialog.getByRole('button', { name: 'Integrations', exact: true }).click();
  await list.getByText('Deploy').waitFor();
  await dialog.getByRole('button', { name: 'Pair browser extension' }).waitFor();
  assert.equal(await dialog.locator('.token-box').count(), 0, 'a token is shown only while the panel that made it stays open');
  await page.done();
});

test('passkeys: reading, a list with its dates, delete with its note then delete_passkey with page path and credential id, and the empty list', async (t) => {
  if (s.skip(t)) return;
  const passkeys = [
    { credential_id: 'cred-1', page_path: 'passkeys/github-com.md', rp_id: 'github.com', rp_name: 'GitHub', user_name: 'octo', user_display_name: 'Octo Cat', created: '2025-01-05T12:00:00+00:00', last_used: '2025-02-01T12:00:00+00:00' },
    { credential_id: 'cred-2', page_path: 'passkeys/example-org.md', rp_id: 'example.org', rp_name: '', user_name: '', user_display_name: '', created: '2025-01-06T12:00:00+00:00', last_used: null },
  ];
  const page = await unlocked(s, {}, { vault: { config, passkeys, holds: ['list_passkeys'] } });
  const dialog = await openSection(page, 'Passkeys');
  await dialog.getByText('Reading the vault…').waitFor();
  await page.evaluate(() => {
    window.__fake.vault.holds = ['delete_passkey'];
    window.__fake.vault.held.list_passkeys();
  });
  const list = dialog.getByRole('list', { name: 'Passkeys' });
  const github = list.locator('li', { hasText: 'GitHub' });
  const other = list.locator('li', { hasText: 'example.org' });
  await github.waitFor();
  const date = (iso) => localDate(page, iso);
  assert.deepEqual(await github.locator('div > div').allTextContents(), ['octo · github.com', `Added ${await date(passkeys[0].created)} · last used ${await date(passkeys[0].last_used)}`]);
  assert.deepEqual(await other.locator('div > div').allTextContents(), ['no account name', `Added ${await date(passkeys[1].created)} · never used`]);

  const note = 'Deleting it here does not remove it from github.com. That site will keep offering this passkey until you remove it in its own security settings, and you will need to create a new one to sign in again.';
  await github.getByRole('button', { name: 'Delete' }).click();
  await github.getByText(note).waitFor();
  await github.getByRole('button', { name: 'Keep' }).click();
  await github.getByText(note).waitFor({ state: 'detached' });
  await github.getByRole('button', { name: 'Delete' }).click();
  await github.getByRole('button', { name: 'Delete' }).click();
  await github.getByRole('button', { name: 'Deleting…' }).waitFor();
  await page.evaluate(() => window.__fake.vault.held.delete_passkey());
  await github.waitFor({ state: 'detached' });
  assert.deepEqual(await page.calls('delete_passkey'), [{ pagePath: 'passkeys/github-com.md', credentialId: 'cred-1' }]);
  await page.evaluate(() => (window.__fake.vault.holds = []));
  await other.getByRole('button', { name: 'Delete' }).click();
  await other.getByText('Deleting it here does not remove it from example.org.', { exact: false }).waitFor();
  await other.getByRole('button', { name: 'Delete' }).click();
  await dialog.getByText('No passkeys yet', { exact: true }).waitFor();
  await dialog.getByText('When a site offers to create a passkey, choose Sorvel in the browser prompt. It will appear here, and you can sign in with it on any machine where this vault is open.').waitFor();
  await page.done();
});

test('long lists: only the rows in view are drawn, and the last row is reached by scrolling and by the keyboard', async (t) => {
  if (s.skip(t)) return;
  const clients = Array.from({ length: 200 }, (_, i) => client(`c${i}`, `Client ${i}`));
  const grants = Array.from({ length: 100 }, (_, i) => ({ client_id: `c${i}`, client_name: `Client ${i}`, target: `credentials/page-${i}.md`, granted_at: '2025-02-10T12:00:00Z' }));
  const passkeys = Array.from({ length: 500 }, (_, i) => ({ credential_id: `cred-${i}`, page_path: `passkeys/site-${i}.md`, rp_id: `site-${i}.example`, rp_name: `Site ${i}`, user_name: `user${i}`, user_display_name: '', created: '2025-01-05T12:00:00+00:00', last_used: null }));
  const page = await unlocked(s, {}, { vault: { config, clients, grants, passkeys } });
  const dialog = await openSection(page, 'Integrations');
  const drawn = (list) => list.locator(':scope > li').count();
  const scrollToEnd = async (list, total, name) => {
    const box = list.locator('xpath=..');
    await box.hover();
    // The wheel, as a person scrolls, until the box stands at its end.
    for (let i = 0; i < 100 && !(await box.evaluate((e) => e.scrollTop + e.clientHeight >= e.scrollHeight - 1)); i++) await page.mouse.wheel(0, 600);
    const last = list.locator(`li[aria-posinset="${total}"]`);
    await last.getByText(name, { exact: true }).waitFor();
    assert.equal(await last.getAttribute('aria-setsize'), String(total));
    assert.ok(await last.isVisible());
    const n = await drawn(list);
    assert.ok(n > 1 && n < 40, `${n} of ${total} rows drawn`);
    return last;
  };

  const list = dialog.getByRole('list', { name: 'API clients' });
  await list.getByText('Client 0', { exact: true }).waitFor();
  assert.ok((await drawn(list)) < 40);
  await scrollToEnd(list, 200, 'Client 199');
  await scrollToEnd(dialog.getByRole('list', { name: 'Standing approvals' }), 100, 'credentials/page-99.md');

  // Tab from the first row's Revoke walks every row in order, each scrolled into view, and leaves
  // the list for the name field after the last; Shift+Tab comes back to it.
  await list.evaluate((e) => (e.parentElement.scrollTop = 0));
  await list.locator('li[aria-posinset="1"]').getByRole('button', { name: 'Revoke' }).focus();
  const focusedRow = () => page.evaluate(() => Number(document.activeElement.closest('li')?.getAttribute('aria-posinset') ?? 0));
  for (let i = 2; i <= 200; i++) {
    await page.keyboard.press('Tab');
    assert.equal(await focusedRow(), i);
  }
  assert.ok(await list.locator('li[aria-posinset="200"]').isVisible());
  assert.ok((await drawn(list)) < 40);
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Client name');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focusedRow(), 200);
  await page.keyboard.press('Enter');
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Enter');
  await list.getByText('Client 199', { exact: true }).waitFor({ state: 'detached' });
  assert.deepEqual(await page.calls('revoke_api_client'), [{ id: 'c199' }]);
  assert.equal(await list.locator('li').first().getAttribute('aria-setsize'), '199');

  // Passkeys: the last of 500, and its confirmation, which makes the row taller, in full view.
  await dialog.getByRole('button', { name: 'Passkeys', exact: true }).click();
  const keys = dialog.getByRole('list', { name: 'Passkeys' });
  await keys.getByText('Site 0', { exact: true }).waitFor();
  const last = await scrollToEnd(keys, 500, 'Site 499');
  await last.getByRole('button', { name: 'Delete' }).click();
  const note = last.getByText('Deleting it here does not remove it from site-499.example.', { exact: false });
  await note.waitFor();
  await scrollToEnd(keys, 500, 'Site 499');
  assert.ok(await note.isVisible());
  const [row, box] = await last.evaluate((e) => [e.getBoundingClientRect().bottom, e.parentElement.parentElement.getBoundingClientRect().bottom]);
  assert.ok(row <= box + 1, 'the grown row ends inside the box');
  await page.done();
});
