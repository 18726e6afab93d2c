// The fake of the window shell's bridge, installed in the page before any module runs. It keeps a
// small vault model (pages, folders, settings, clipboard) so flows can run end to end; a test's
// `answers` override any command with a value or { reject: value }, and commands that neither
// knows reject loudly and are recorded. Runs inside the browser: no imports, no closures.
export function installFake(options) {
  const answers = options.answers || {};
  const calls = [];
  const unknown = [];
  const violations = [];
  const listeners = new Map();
  let next = 1;
  // The target tells a live element from the inert documents a sanitiser parses (which report
  // inline handlers too, while never running them).
  document.addEventListener('securitypolicyviolation', (e) =>
    violations.push(`${e.violatedDirective} ${e.blockedURI}${e.target === document ? '' : ` on ${e.target?.nodeName}`}`),
  );

  const now = () => new Date(Date.now()).toISOString();
  const v = {
    password: 'correct horse battery',
    recoveryKey: 'QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWY=',
    dirKind: 'vault',
    open: false,
    config: { theme: 'dark', auto_lock_minutes: 15, auto_save_delay_ms: 5000, secret_auto_hide_seconds: 30, clipboard_clear_seconds: 30 },
    folders: ['general', 'credentials', 'personal'],
    pages: [],
    trash: [],
    clipboard: '',
    hits: null,
    failures: {},
    holds: [],
    ...(options.vault || {}),
  };
  v.held = {};
  // Signed in to the hosted account unless a test sets `account_credential` to null.
  v.config = { theme: 'dark', auto_lock_minutes: 15, auto_save_delay_ms: 5000, setup_version_seen: 1, account_credential: 'acct-fake', ...(options.vault?.config || {}) };
  let seq = 1;
  v.pages = v.pages.map((p) => ({
    path: p.path || `${p.folder || 'general'}/${(p.title || 'page').toLowerCase().replace(/[^a-z0-9]+/g, '-')}.md`,
    content: p.content || '',
    meta: {
      id: p.id || `id-${seq++}`,
      title: p.title || 'Untitled',
      folder: p.folder || 'general',
      tags: p.tags || [],
      pinned: !!p.pinned,
      archived: !!p.archived,
      encrypted: !!p.encrypted,
      auto_encrypted: !!p.auto_encrypted,
      ...(p.written_by_name ? { written_by_name: p.written_by_name } : {}),
      ...(typeof p.reviewed === 'boolean' ? { reviewed: p.reviewed } : {}),
      created_at: p.created_at || '2024-01-01T00:00:00Z',
      updated_at: p.updated_at || '2024-01-02T00:00:00Z',
    },
    // An agent-memory page's fields that the overview reports beside its meta.
    ...(p.memory ? { memory: p.memory } : {}),
  }));
  // Page history: one commit per write, newest last.
  const commits = {};
  let oidSeq = 1;
  const commit = (p, message) => {
    (commits[p.path] ??= []).push({ oid: `${(oidSeq++).toString(16).padStart(8, '0')}cafe`, message, timestamp: now(), content: p.content });
  };
  v.pages.forEach((p) => commit(p, `Create ${p.meta.title}`));
  const find = (path) => {
    const p = v.pages.find((x) => x.path === path);
    if (!p) throw `page not found: ${path}`;
    return p;
  };
  const copy = (p) => JSON.parse(JSON.stringify(p));
  const secretsOf = (p) => {
    const out = [];
    for (const line of p.content.split('\n')) {
      const m = /^\s*:::secret\[(.*)\]/.exec(line);
      if (m) out.push({ label: m[1], page_title: p.meta.title, page_path: p.path, folder: p.meta.folder, created_at: p.meta.created_at });
    }
    return out;
  };
  const touch = (p) => {
    p.meta.updated_at = now();
    return copy(p);
  };
  const builtin = {
    suggest_default_vault_dir: () => '/home/u/Sorvel',
    inspect_vault_dir: () => v.dirKind,
    create_vault: (a) => {
      if ([...a.password].length < 12) throw 'password too short: minimum 12 characters required';
      v.password = a.password;
      v.open = true;
      return { recovery_key: v.recoveryKey };
    },
    unlock_vault: (a) => {
      if (a.password !== v.password) throw 'crypto error: decryption failed — wrong password or corrupted data';
      v.open = true;
      return null;
    },
    verify_password: (a) => {
      if (a.password !== v.password) throw 'crypto error: decryption failed — wrong password or corrupted data';
      return true;
    },
    recover_with_key: (a) => {
      if (a.recoveryKey !== v.recoveryKey) throw 'invalid recovery key';
      v.password = a.newPassword;
      v.open = true;
      return { recovery_key: v.recoveryKey };
    },
    lock_vault: () => null,
    touch_activity: () => null,
    post_unlock_init: () => null,
    biometric_available: () => false,
    // As the program does: the account credential is never shown, only whether one is kept;
    // a null one sent back keeps it, an empty one removes it.
    get_vault_config: () => ({ ...copy(v.config), account_credential: null, account_signed_in: !!v.config.account_credential }),
    set_vault_config: (a) => {
      const given = copy(a.config);
      delete given.account_signed_in;
      if (given.account_credential == null) given.account_credential = v.config.account_credential ?? null;
      else if (given.account_credential === '') given.account_credential = null;
      v.config = given;
      return null;
    },
    check_password_strength: (a) => ({ score: Math.min(4, Math.floor(a.password.length / 5)), label: 'Strong', crack_time_display: '3 centuries', entropy_bits: 80, suggestions: [] }),
    // Generated values are numbered so a flow can tell one from the next.
    generate_password: (a) => ({ value: `pw-${v.genSeq = (v.genSeq ?? 0) + 1}-${'x'.repeat(Math.max(0, a.options.length - 8))}`, strength: { score: 3, label: 'Strong', crack_time_display: '3 centuries', entropy_bits: 80.4, suggestions: [] } }),
    generate_passphrase: (a) => ({ value: Array.from({ length: a.options.word_count }, (_, i) => `word${i}`).join(a.options.separator) + `-${v.genSeq = (v.genSeq ?? 0) + 1}`, strength: { score: 4, label: 'Very Strong', crack_time_display: '5 centuries', entropy_bits: 77.5, suggestions: [] } }),
    generate_memorable: () => ({ value: `bamuko-${v.genSeq = (v.genSeq ?? 0) + 1}`, strength: { score: 2, label: 'Fair', crack_time_display: '2 days', entropy_bits: 40, suggestions: [] } }),
    generate_pin: (a) => ({ value: String((v.genSeq = (v.genSeq ?? 0) + 1)).padStart(a.options.length, '0'), strength: { score: 0, label: 'Very Weak', crack_time_display: 'instant', entropy_bits: 19.9, suggestions: ['Use a longer PIN'] } }),
    generate_uuid: () => `00000000-0000-4000-8000-${String((v.genSeq = (v.genSeq ?? 0) + 1)).padStart(12, '0')}`,
    generate_bulk: (a) => Array.from({ length: Math.max(1, Math.min(1000, a.count)) }, (_, i) => `${a.genType}-${i + 1}`),
    export_generated: () => null,
    get_templates: () => {
      if (v.templates === 'fail') throw 'Vault not open';
      return v.templates ?? [];
    },
    list_pages: () => v.pages.map((p) => ({ path: p.path, meta: copy(p.meta), snippet: '' })),
    list_folders: () => [...v.folders],
    list_tags: () => [...new Set(v.pages.flatMap((p) => p.meta.tags))],
    list_secrets: () => v.pages.filter((p) => !p.meta.encrypted).flatMap(secretsOf),
    read_page: (a) => copy(find(a.path)),
    update_page: (a) => {
      const p = find(a.path);
      p.content = a.content;
      commit(p, p.meta.title);
      return touch(p);
    },
    git_file_log: (a) => [...(commits[a.path] ?? [])].reverse().slice(0, a.maxCount ?? 100).map(({ oid, message, timestamp }) => ({ oid, message, timestamp })),
    git_commit_diff: (a) => {
      const list = commits[a.path] ?? [];
      const i = list.findIndex((c) => c.oid === a.oid);
      if (i < 0) throw 'commit not found';
      return { message: list[i].message, timestamp: list[i].timestamp, parent_content: i > 0 ? list[i - 1].content : '', current_content: list[i].content };
    },
    git_restore_to_commit: (a) => {
      const c = (commits[a.path] ?? []).find((x) => x.oid === a.oid);
      if (!c) throw 'commit not found';
      const p = find(a.path);
      p.content = c.content;
      commit(p, `Restore ${a.oid.slice(0, 8)}`);
      touch(p);
      return null;
    },
    update_tags: (a) => {
      const p = find(a.path);
      p.meta.tags = a.tags;
      return touch(p);
    },
    memory_overview: () => {
      const spaces = new Map();
      for (const p of v.pages) {
        const ns = /^ai\/memory\/([^/]+)\//.exec(p.path)?.[1];
        if (!ns) continue;
        const x = p.memory || {};
        if (!spaces.has(ns)) spaces.set(ns, []);
        spaces.get(ns).push({
          path: p.path, title: p.meta.title, kind: x.kind ?? null, stale: !!x.stale,
          reviewed: typeof p.meta.reviewed === 'boolean' ? p.meta.reviewed : !p.meta.written_by_name,
          written_by_name: p.meta.written_by_name ?? null, updated_at: p.meta.updated_at, verified_on: x.verified_on ?? null,
          valid_until: x.valid_until ?? null, superseded_by: x.superseded_by ?? null, read_count: x.read_count ?? 0, last_read: x.last_read ?? null,
        });
      }
      return [...spaces].map(([namespace, pages]) => ({ namespace, pages }));
    },
    set_memory_reviewed: (a) => {
      const p = find(a.path);
      p.meta.reviewed = a.reviewed;
      return touch(p);
    },
    create_page: (a) => {
      let path = `${a.folder}/${a.title.toLowerCase().replace(/[^a-z0-9]+/g, '-') || 'page'}.md`;
      for (let i = 2; v.pages.some((p) => p.path === path); i++) path = `${a.folder}/${a.title.toLowerCase()}-${i}.md`;
      const p = { path, content: a.content, meta: { id: `id-${seq++}`, title: a.title, folder: a.folder, tags: [], pinned: false, archived: false, encrypted: false, auto_encrypted: false, created_at: now(), updated_at: now() } };
      v.pages.push(p);
      return copy(p);
    },
    update_title: (a) => {
      const p = find(a.path);
      p.meta.title = a.title;
      return touch(p);
    },
    toggle_pin: (a) => {
      const p = find(a.path);
      p.meta.pinned = !p.meta.pinned;
      return touch(p);
    },
    toggle_archive: (a) => {
      const p = find(a.path);
      p.meta.archived = !p.meta.archived;
      return touch(p);
    },
    toggle_encryption: (a) => {
      const p = find(a.path);
      p.meta.encrypted = !p.meta.encrypted;
      p.meta.auto_encrypted = false;
      return touch(p);
    },
    move_page: (a) => {
      const p = find(a.path);
      p.meta.folder = a.newFolder;
      p.path = `${a.newFolder}/${p.path.split('/').pop()}`;
      return touch(p);
    },
    duplicate_page: (a) => builtin.create_page({ title: `${find(a.path).meta.title} (copy)`, folder: find(a.path).meta.folder, content: find(a.path).content }),
    delete_page: (a) => {
      const p = find(a.path);
      v.pages = v.pages.filter((x) => x !== p);
      const entry = { id: `t-${seq++}`, title: p.meta.title, purge_at: '2030-01-01T00:00:00Z', page: p };
      v.trash.push(entry);
      return { id: entry.id, title: entry.title, purge_at: entry.purge_at };
    },
    trash_restore: (a) => {
      const e = v.trash.find((t) => t.id === a.entryId);
      if (!e) throw 'trash entry not found';
      v.pages.push(e.page);
      v.trash = v.trash.filter((t) => t !== e);
      return copy(e.page);
    },
    create_folder: (a) => {
      v.folders.push(a.name);
      return null;
    },
    // As the program: the folder and its subfolders go; their pages go to the trash or move.
    delete_folder: (a) => {
      const inside = (f) => f === a.name || f.startsWith(`${a.name}/`);
      const target = a.action.startsWith('move_pages:') ? a.action.slice('move_pages:'.length) : null;
      for (const p of v.pages.filter((x) => inside(x.meta.folder))) {
        if (target !== null) builtin.move_page({ path: p.path, newFolder: target });
        else builtin.delete_page({ path: p.path });
      }
      v.folders = v.folders.filter((f) => !inside(f));
      return null;
    },
    plaintext_secret_findings: (a) =>
      a.content
        .split('\n')
        .map((l, i) => (/AKIA[0-9A-Z]{16}/.test(l) ? { kind: 'aws-access-key', line: i + 1 } : null))
        .filter(Boolean),
    log_credential_usage: () => null,
    git_scrub_page_history: () => ({ kind: 'clean', commits: 0, remaining_objects: 0, reason: null }),
    // Answers as the program's index does: a page is found by its title, tags, secret labels and
    // the text outside its secret blocks (an encrypted page by title and tags only), every word of
    // the query must be found, and the snippet is page text around the first word.
    search_pages: (a) => {
      const outsideSecrets = (text) => {
        let inside = false;
        return text
          .split('\n')
          .filter((line) => {
            const t = line.trim();
            if (t.startsWith(':::secret[')) {
              inside = true;
              return false;
            }
            if (!inside) return true;
            if (t === ':::') inside = false;
            return false;
          })
          .join('\n');
      };
      const words = a.query.toLowerCase().split(/\s+/).filter(Boolean);
      const inScope = (p) =>
        a.scope === 'all' ||
        (a.scope === 'secrets_only' ? !p.meta.encrypted && secretsOf(p).length > 0 : p.meta.folder === a.scope.folder || p.meta.folder.startsWith(`${a.scope.folder}/`));
      const all = v.hits
        ? v.hits
        : v.pages
            .filter((p) => inScope(p) && (a.includeAiMemory || !p.path.startsWith('ai/memory/')))
            .map((p) => ({ p, body: p.meta.encrypted ? '' : outsideSecrets(p.content) }))
            .filter(({ p, body }) => {
              const text = [p.meta.title, ...p.meta.tags, ...(p.meta.encrypted ? [] : secretsOf(p).map((x) => x.label)), body].join('\n').toLowerCase();
              return words.length > 0 && words.every((w) => text.includes(w));
            })
            .map(({ p, body }) => {
              const at = Math.max(0, body.toLowerCase().indexOf(words[0]));
              const start = at > 50 ? at - 50 : 0;
              const snippet = (start > 0 ? '...' : '') + body.slice(start, start + 200).trim() + (start + 200 < body.length ? '...' : '');
              return { page_id: p.meta.id, title: p.meta.title, snippet, folder: p.meta.folder, path: p.path, score: 1 };
            });
      const hits = all.slice(0, a.limit);
      const ms = v.searchDelay?.[a.query];
      return ms ? new Promise((r) => setTimeout(() => r(hits), ms)) : hits;
    },
    sync_v2_status: () => ({ configured: false, engine_active: false }),
    sync_status: () => ({ backend: 'none', state: 'Disabled', last_sync: null, last_error: null, pending_conflicts: 0 }),
    sync_v2_devices: () => [],
    sync_v2_usage: () => ({ used_bytes: 0, quota_bytes: 0 }),
    sync_v2_merge_notices: () => [],
    utility_vault_stats: () => ({ total_pages: v.pages.length, total_size_bytes: v.pages.reduce((n, p) => n + p.content.length, 0) }),
    approve_secret_access: () => null,
    'plugin:clipboard|write_text': (a) => {
      v.clipboard = a.text;
      return null;
    },
    'plugin:clipboard|read_text': () => v.clipboard,
    'plugin:window|available_monitors': () => [{ position: { x: 0, y: 0 }, size: { width: 1600, height: 1000 }, scaleFactor: 1 }],
    'plugin:window|maximize': () => null,
    'plugin:window|set_size': () => null,
    'plugin:window|set_position': () => null,
    'plugin:window|show': () => null,
    'plugin:window|unminimize': () => null,
    'plugin:window|set_focus': () => null,
    'plugin:dialog|open': () => v.dialogPick ?? null,
    // As the shell's updater service: it installs only what a check in this process found, and
    // reports the download as progress events of bytes received of the announced total.
    'plugin:updater|check': () => {
      v.updateFound = v.update ?? null;
      return v.updateFound;
    },
    'plugin:updater|download_and_install': () => {
      if (!v.updateFound) throw 'no update was found by a check';
      for (const received of [0, 500, 1000]) window.__fake.emit('updater-download-progress', { received, total: 1000 });
      v.installed = v.updateFound.version;
      return null;
    },
    'plugin:process|restart': () => null,
    media_usage: () => ({ files: 3, bytes: 2048 }),
    stat_source_file: (a) => {
      const st = v.stats?.[a.sourcePath];
      if (!st) throw `cannot read ${a.sourcePath}`;
      return st;
    },
    save_media_from_path: (a) => ({ md_path: `_media/${a.sourcePath.split('/').pop()}`, size: v.stats[a.sourcePath].size, sealed: a.encrypt, rel_path: `${a.folder}/_media/x` }),
    save_media: (a) => ({ md_path: `_media/pasted.${a.extension}`, size: a.data.length, sealed: a.encrypt, rel_path: `${a.folder}/_media/y` }),
    preview_image_transform: (a) => ({ preview_data_url: 'data:image/gif;base64,R0lGODlhAQABAAAAACw=', original_width: 4000, original_height: 3000, original_size: v.stats[a.sourcePath].size, output_width: 400, output_height: 300, output_size: a.params.percent ? v.stats[a.sourcePath].size * (a.params.percent / 100) ** 2 : v.stats[a.sourcePath].size }),
    process_and_save_media: (a) => ({ md_path: `_media/${a.sourcePath.split('/').pop()}`, size: 1000, sealed: a.encrypt }),
    read_media_data_url: (a) => ({ data_url: a.includeData ? (v.media?.[a.mdPath] ?? 'data:image/gif;base64,R0lGODlhAQABAAAAACw=') : null, rel_path: `${a.folder}/${a.mdPath}`, md_path: a.mdPath, sealed: false, size: 1000, ext: a.mdPath.split('.').pop() }),
    media_references: () => ({ pages: [], unchecked_encrypted: 0 }),
    delete_media: () => null,
    recovery_key_filename: () => 'Sorvel-recovery-key.txt',
    save_recovery_key: () => null,
    print_window: () => null,
    'plugin:dialog|save': () => v.savePick ?? null,
    'plugin:opener|open_url': () => null,
    begin_extension_pairing: () => {
      v.pairing = 3;
      return null;
    },
    extension_pairing_status: () => (v.pairing > 0 ? { armed: true, secondsLeft: 100 + v.pairing-- } : { armed: false, secondsLeft: 0 }),
    cancel_extension_pairing: () => null,
    // As the program: the local API turned on in the settings file and started.
    connect_ai_tool: (a) => {
      v.config.local_api_enabled = true;
      v.api = { running: true, port: 52100 };
      return { snippet: `{"mcpServers":{"sorvel":{"scope":"${a.scope}"}}}`, port: 52100 };
    },
    // Settings › Integrations and Passkeys.
    ...(() => {
      v.api ??= { running: false, port: 0 };
      v.ssh ??= { running: false, socket: '/home/u/.local/share/sorvel/ssh-agent.sock' };
      v.clients ??= [];
      v.grants ??= [];
      v.log ??= [];
      v.passkeys ??= [];
      let clientSeq = 1;
      return {
        local_api_status: () => ({ running: v.api.running, port: v.api.port }),
        start_local_api: () => {
          v.api = { running: true, port: v.config.local_api_port ?? 9315 };
          return `started on port ${v.api.port}`;
        },
        stop_local_api: () => {
          v.api = { running: false, port: 0 };
          return null;
        },
        get_exe_path: () => v.exePath ?? '/usr/bin/sorvel',
        list_api_clients: () => copy(v.clients),
        create_api_client: (a) => {
          const n = clientSeq++;
          const client = { id: `client-${n}`, name: a.name, scope: a.scope === 'secrets' ? 'Secrets' : 'Notes', token_hash: 'h', hint: `srvs_…${n}00${n}`, created_at: '2025-02-20T12:00:00Z', namespaces: a.namespaces };
          v.clients.push(client);
          return { token: `srvs_${'t'.repeat(20)}${n}`, client: copy(client) };
        },
        revoke_api_client: (a) => {
          const before = v.clients.length;
          v.clients = v.clients.filter((c) => c.id !== a.id);
          v.grants = v.grants.filter((g) => g.client_id !== a.id);
          return v.clients.length < before;
        },
        list_approval_grants: () => copy(v.grants),
        revoke_approval_grant: (a) => {
          v.grants = v.grants.filter((g) => !(g.client_id === a.clientId && g.target === a.target));
          return true;
        },
        read_access_log: (a) => v.log.filter((e) => a.clientId === null || e.client_id === a.clientId).slice(0, a.limit),
        ssh_agent_status: () => copy(v.ssh),
        start_ssh_agent: () => {
          v.ssh.running = true;
          return v.ssh.socket;
        },
        stop_ssh_agent: () => {
          v.ssh.running = false;
          return null;
        },
        list_passkeys: () => copy(v.passkeys),
        delete_passkey: (a) => {
          v.passkeys = v.passkeys.filter((p) => !(p.page_path === a.pagePath && p.credential_id === a.credentialId));
          return null;
        },
      };
    })(),
    change_master_password: (a) => {
      if (a.oldPassword !== v.password) throw 'crypto error: decryption failed — wrong password or corrupted data';
      v.password = a.newPassword;
      return null;
    },
  };

  window.__fake = {
    calls,
    unknown,
    violations,
    answers,
    vault: v,
    emit(event, payload) {
      for (const l of [...listeners.values()]) if (l.event === event) l.handler(payload);
    },
    listenerCount: () => listeners.size,
    count: (cmd) => calls.filter((c) => c.cmd === cmd).length,
  };
  window.__SORVEL_IPC__ = {
    invoke(cmd, args) {
      calls.push({ cmd, args: JSON.parse(JSON.stringify(args ?? {})) });
      if (Object.prototype.hasOwnProperty.call(window.__fake.answers, cmd)) {
        const a = window.__fake.answers[cmd];
        return a && typeof a === 'object' && 'reject' in a ? Promise.reject(a.reject) : Promise.resolve(a);
      }
      const h = builtin[cmd];
      if (!h) {
        unknown.push(cmd);
        return Promise.reject(`unknown command: ${cmd}`);
      }
      // A test sets `vault.failures[cmd]` to make a known command reject with that text, and
      // lists a command in `vault.holds` to keep its next answer until `vault.held[cmd]()`.
      if (v.failures[cmd]) return Promise.reject(v.failures[cmd]);
      const run = () => {
        try {
          return Promise.resolve(h(args ?? {})).then((x) => JSON.parse(JSON.stringify(x ?? null)));
        } catch (e) {
          return Promise.reject(e);
        }
      };
      if (v.holds.includes(cmd)) return new Promise((resolve) => (v.held[cmd] = resolve)).then(run);
      return run();
    },
    listen(event, handler) {
      const id = next++;
      listeners.set(id, { event, handler });
      return id;
    },
    unlisten(id) {
      listeners.delete(id);
    },
    hostedService: options.hostedService ?? 'https://app.sorvel.net',
  };
}
