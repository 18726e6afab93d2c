import { memo, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import {
  beginExtensionPairing,
  cancelExtensionPairing,
  createApiClient,
  extensionPairingStatus,
  getExePath,
  listApiClients,
  listApprovalGrants,
  localApiStatus,
  readAccessLog,
  revokeApiClient,
  revokeApprovalGrant,
  sshAgentStatus,
  startLocalApi,
  startSshAgent,
  stopLocalApi,
  stopSshAgent,
} from '../api/commands';
import { errorText } from '../api/errorText';
import { AfterFirstPaint } from '../components/AfterFirstPaint';
import { clampInt, NumberField } from '../components/NumberField';
import { useAction } from '../components/useAction';
import { WindowedList } from '../components/WindowedList';
import { clipboard } from '../bridge/ipc';
import { num, type VaultConfig } from '../config';
import { logger } from '../logger';
import {
  API_ROUTES,
  apiBase,
  claudeCodeCommand,
  curlCommand,
  dateText,
  DEFAULT_API_PORT,
  geminiCommand,
  mcpServersJson,
  splitNamespaces,
  sshAuthSockLine,
  timeText,
  TOKEN_PLACEHOLDER,
} from './snippets';

// Settings › Integrations: which programs reach the vault and what they did. Switches that start
// or stop a service act at once; the numbers and choices go into the dialog's draft.

interface Props {
  draft: VaultConfig;
  set: (k: string, v: unknown) => void;
}

export interface ApiClient {
  id: string;
  name: string;
  scope: string;
  hint: string;
  created_at: string;
  namespaces: string[];
}
interface Grant {
  client_id: string;
  client_name: string;
  target: string;
  granted_at: string;
}
interface LogEntry {
  ts: string;
  client_name: string;
  scope: string | null;
  action: string;
  target: string;
  status: number;
  duration_ms: number;
}
// A token on screen, with the client it belongs to (revoking that client takes it away).
interface ShownToken {
  clientId: string;
  name: string;
  token: string;
}

const isSecrets = (scope: string | null | undefined) => scope?.toLowerCase() === 'secrets';

// "Copy", then "Copied" for a moment and back.
export function CopyButton({ text, label = 'Copy' }: { text: string; label?: string }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  return (
    <button
      type="button"
      aria-label={label}
      onClick={async () => {
        try {
          await clipboard.writeText(text);
          setCopied(true);
          if (timer.current) clearTimeout(timer.current);
          timer.current = setTimeout(() => setCopied(false), 1500);
        } catch (e) {
          logger.warn('settings', '[clipboard] write failed:', e);
        }
      }}
    >
      {copied ? 'Copied' : 'Copy'}
    </button>
  );
}

function Snippet({ title, text }: { title: string; text: string }) {
  return (
    <div className="snippet-box">
      <div className="row">
        <strong className="small">{title}</strong>
        <CopyButton text={text} label={`Copy ${title}`} />
      </div>
      <pre className="excerpt" aria-label={title}>
        {text}
      </pre>
    </div>
  );
}

// A service switch: on sets the draft key and starts, off clears it and stops; a failure of
// either shows its text under the switch and leaves the key off.
function useService(key: string, set: Props['set'], start: () => Promise<unknown>, stop: () => Promise<unknown>, refresh: () => Promise<void>) {
  const action = useAction();
  const toggle = async (on: boolean) => {
    set(key, on);
    if (!(await action.run(on ? start : stop))) set(key, false);
    await refresh();
  };
  return { error: action.error, busy: action.busy, toggle };
}

interface ApiStatus {
  running: boolean;
  port: number;
}

function LocalApi({ draft, set, status, service }: Props & { status: ApiStatus | null; service: ReturnType<typeof useService> }) {
  return (
    <section className="panel-part">
      <h3>Local API</h3>
      <p className="muted small">HTTP API for programmatic access. Runs on localhost only.</p>
      <div className="row">
        <label className="check">
          <input type="checkbox" checked={draft.local_api_enabled === true} disabled={service.busy} onChange={(e) => service.toggle(e.target.checked)} />
          Enable Local API
        </label>
        {status?.running && <span className="muted small">Port {status.port}</span>}
      </div>
      {service.error && <p className="danger small">{service.error}</p>}
      <NumberField label="Port" value={num(draft, 'local_api_port', DEFAULT_API_PORT)} lo={1024} hi={65535} onChange={(v) => set('local_api_port', v)} />
    </section>
  );
}

type PairingPhase = 'idle' | 'armed' | 'connected';

// One pairing window: the status is asked once a second, each ask after the last answer, so a
// slow answer never has a second one in flight behind it. Leaving the panel closes the window.
const Pairing = memo(function Pairing() {
  const [phase, setPhase] = useState<PairingPhase>('idle');
  const [left, setLeft] = useState<number | null>(null);
  const [paired, setPaired] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const action = useAction();
  const phaseRef = useRef(phase);
  phaseRef.current = phase;
  useEffect(() => {
    if (phase !== 'armed') return;
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const poll = async () => {
      try {
        const s = await extensionPairingStatus<{ armed?: boolean; secondsLeft?: number }>();
        if (stopped) return;
        if (!s?.armed) {
          setPaired(true);
          setPhase('connected');
          return;
        }
        setLeft(s.secondsLeft ?? 0);
      } catch (e) {
        if (stopped) return;
        setError(errorText(e));
      }
      timer = setTimeout(poll, 1000);
    };
    timer = setTimeout(poll, 1000);
    return () => {
      stopped = true;
      if (timer) clearTimeout(timer);
    };
  }, [phase]);
  useEffect(
    () => () => {
      if (phaseRef.current === 'armed') cancelExtensionPairing().catch((e) => logger.warn('settings', 'Cancelling the pairing failed', e));
    },
    [],
  );
  return (
    <section className="panel-part">
      <h3>Browser Extension</h3>
      {phase === 'armed' ? (
        <>
          <p>Open the Sorvel extension in your browser and choose Connect.</p>
          {left !== null && (
            <p className="small">
              This window closes on its own in {left} second{left === 1 ? '' : 's'}. Until it does, the extension that asks first receives a key that can read and decrypt this vault.
            </p>
          )}
          <div className="row">
            <button
              type="button"
              onClick={() => {
                setPhase('idle');
                void action.run(cancelExtensionPairing);
              }}
            >
              Cancel
            </button>
          </div>
        </>
      ) : (
        <>
          {phase === 'connected' && <p className="success small">Extension connected. It can now fill your logins and identities.</p>}
          <div className="row">
            <button
              type="button"
              disabled={action.busy}
              onClick={() =>
                action.run(async () => {
                  setError(null);
                  await beginExtensionPairing('secrets');
                  setLeft(null);
                  setPhase('armed');
                })
              }
            >
              {paired ? 'Pair another browser' : 'Pair browser extension'}
            </button>
          </div>
        </>
      )}
      {(action.error ?? error) && <p className="danger small">{action.error ?? error}</p>}
      <p className="muted small">
        Opens a short window during which the extension can collect its own key. Pair again after reinstalling the extension, revoking its key, or moving to another browser. Existing keys keep working; revoke them below.
      </p>
    </section>
  );
});

const ClientRow = memo(function ClientRow({ client, onRevoke }: { client: ApiClient; onRevoke: (c: ApiClient) => Promise<void> }) {
  const [confirming, setConfirming] = useState(false);
  return (
    <>
      <div>
        <strong>{client.name}</strong> <span className="badge">{isSecrets(client.scope) ? 'secrets' : 'notes'}</span>
        <div className="muted small">
          {client.hint} · created {dateText(client.created_at)}
          {client.namespaces?.length ? ` · memory: ${client.namespaces.join(', ')}` : ''}
        </div>
      </div>
      {confirming ? (
        <span className="confirm">
          <button type="button" className="danger" title={`Every tool still using ${client.hint} stops working`} onClick={() => onRevoke(client).finally(() => setConfirming(false))}>
            Confirm revoke
          </button>
          {/* The safe choice takes the focus from the Revoke button it replaces. */}
          <button type="button" className="ghost" autoFocus onClick={() => setConfirming(false)}>
            Cancel
          </button>
        </span>
      ) : (
        <button type="button" onClick={() => setConfirming(true)}>
          Revoke
        </button>
      )}
    </>
  );
});

function TokenBox({ shown }: { shown: ShownToken }) {
  return (
    <div className="token-box" role="status">
      <p className="small">Token for {shown.name}. Copy it now; it is shown once and not stored.</p>
      <div className="row">
        <code className="recovery-key">{shown.token}</code>
        <CopyButton text={shown.token} label="Copy token" />
      </div>
    </div>
  );
}

function ApiClients({ clients, error, shown, onCreated, onRevoke }: { clients: ApiClient[] | null; error: string | null; shown: ShownToken | null; onCreated: (t: ShownToken) => Promise<void>; onRevoke: (c: ApiClient) => Promise<void> }) {
  const [name, setName] = useState('');
  const [scope, setScope] = useState<'notes' | 'secrets'>('notes');
  const [namespaces, setNamespaces] = useState('');
  const create = useAction();
  return (
    <section className="panel-part">
      <h3>API Clients</h3>
      <p className="muted small">
        Each program that uses the API has its own token. The AI tools on this machine share one token by default: <code>sorvel mcp install claude-code claude-desktop</code> issues it and writes their configurations, and <code>sorvel mcp doctor</code> checks them. Tokens are stored only as hashes, so a token is shown once, when it is created.
      </p>
      {error ? (
        <p className="danger small">{error}</p>
      ) : clients === null ? (
        <p className="muted small">Loading...</p>
      ) : clients.length === 0 ? (
        <p className="muted small">No clients yet.</p>
      ) : (
        <WindowedList label="API clients" rowClass="client-row" estimate={57} items={clients} itemKey={(c) => c.id} render={(c) => <ClientRow client={c} onRevoke={onRevoke} />} />
      )}
      <h3>Create a token</h3>
      {/* The fields stay inside the part's box, which clips what passes its edge, and clear of the
          scroll bar drawn over its right edge; the namespaces' explanation is too long for a
          placeholder, which cannot wrap, so it stands above the field. */}
      <div className="token-form">
        <div className="row">
          <input aria-label="Client name" placeholder="Name, e.g. Deploy script" maxLength={80} value={name} onChange={(e) => setName(e.target.value)} />
          <select aria-label="Scope" value={scope} onChange={(e) => setScope(e.target.value as 'notes' | 'secrets')}>
            <option value="notes">Notes</option>
            <option value="secrets">Secrets</option>
          </select>
        </div>
        <label>
          <span className="muted small">Memory namespaces, comma-separated (blank = all)</span>
          <input aria-label="Memory namespaces" placeholder="e.g. sorvel, global" value={namespaces} onChange={(e) => setNamespaces(e.target.value)} />
        </label>
      </div>
      <div className="row">
        <button
          type="button"
          className="primary"
          disabled={create.busy || name.trim() === ''}
          onClick={() =>
            create.run(async () => {
              const made = await createApiClient<{ token: string; client: ApiClient }>(name.trim(), scope, splitNamespaces(namespaces));
              setName('');
              setNamespaces('');
              await onCreated({ clientId: made.client.id, name: made.client.name, token: made.token });
            })
          }
        >
          {create.busy ? 'Creating...' : 'Create'}
        </button>
      </div>
      {create.error && <p className="danger small">{create.error}</p>}
      <p className="muted small">
        Notes: pages, search, folders, memory; secret values redacted. Secrets: can decrypt, subject to the access mode below. A namespace list limits which projects' memory the client can touch.
      </p>
      {shown && <TokenBox shown={shown} />}
    </section>
  );
}

const SshAgent = memo(function SshAgent({ draft, set }: Props) {
  const [status, setStatus] = useState<{ running: boolean; socket: string } | null>(null);
  const refresh = useCallback(async () => {
    try {
      setStatus(await sshAgentStatus<{ running: boolean; socket: string }>());
    } catch (e) {
      logger.warn('settings', 'SSH agent status failed', e);
    }
  }, []);
  useEffect(() => void refresh(), [refresh]);
  const service = useService('ssh_agent_enabled', set, startSshAgent, stopSshAgent, refresh);
  return (
    <section className="panel-part">
      <h3>SSH agent</h3>
      <p className="muted small">
        Lets ssh and git use keys kept in this vault without the key ever being written to disk. Store each key in a secret block with a private_key field (and passphrase if it has one) on a page tagged ssh-key. Each signature is approved like a secret read.
      </p>
      <div className="row">
        <label className="check">
          <input type="checkbox" checked={draft.ssh_agent_enabled === true} disabled={service.busy} onChange={(e) => service.toggle(e.target.checked)} />
          Enable SSH agent
        </label>
        {status?.running && <span className="success small">Listening</span>}
      </div>
      {service.error && <p className="danger small">{service.error}</p>}
      {status?.running && status.socket && <Snippet title={'Point ssh at the agent (or run: eval "$(sorvel ssh env)")'} text={sshAuthSockLine(status.socket)} />}
    </section>
  );
});

const GrantRow = memo(function GrantRow({ grant: g, onRevoke }: { grant: Grant; onRevoke: (g: Grant) => Promise<void> }) {
  return (
    <>
      <div>
        {g.client_name} may read <strong>{g.target}</strong>
        <div className="muted small">since {dateText(g.granted_at)}</div>
      </div>
      <button type="button" onClick={() => onRevoke(g)}>
        Revoke
      </button>
    </>
  );
});

const StandingApprovals = memo(function StandingApprovals({ clients }: { clients: ApiClient[] | null }) {
  const [grants, setGrants] = useState<Grant[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const load = useCallback(async () => {
    try {
      setGrants(await listApprovalGrants<Grant[]>());
      setError(null);
    } catch (e) {
      setError(errorText(e));
    }
  }, []);
  // A revoked client takes its grants with it: the list follows the client list.
  useEffect(() => void load(), [load, clients]);
  const revoke = useCallback(
    async (g: Grant) => {
      try {
        await revokeApprovalGrant(g.client_id, g.target);
      } catch (e) {
        setError(errorText(e));
        return;
      }
      await load();
    },
    [load],
  );
  return (
    <section className="panel-part">
      <h3>Standing approvals</h3>
      <p className="muted small">Granted from the approval prompt with "Always allow". One client, one page, until you revoke it here.</p>
      {error ? (
        <p className="danger small">{error}</p>
      ) : grants === null ? null : grants.length === 0 ? (
        <p className="muted small">None.</p>
      ) : (
        <WindowedList label="Standing approvals" rowClass="client-row" estimate={57} items={grants} itemKey={(g) => `${g.client_id} ${g.target}`} render={(g) => <GrantRow grant={g} onRevoke={revoke} />} />
      )}
    </section>
  );
});

function McpConfiguration({ exe, exeError, port, mcpKey, onCreateKey }: { exe: string | null; exeError: string | null; port: number; mcpKey: ShownToken | null; onCreateKey: () => Promise<void> }) {
  const create = useAction();
  const token = mcpKey?.token ?? TOKEN_PLACEHOLDER;
  // Made again only when what they hold changes, not on each edit of the draft.
  const texts = useMemo(() => (exe === null ? null : { claudeCode: claudeCodeCommand(exe, token, port), json: mcpServersJson(exe, token, port), gemini: geminiCommand(exe, token, port) }), [exe, token, port]);
  return (
    <section className="panel-part">
      <h3>MCP Configuration</h3>
      <p className="muted small">Copy-paste config for AI tools that support the Model Context Protocol.</p>
      <p className="muted small">
        Or let the command line do it: <code>sorvel mcp install claude-code claude-desktop</code> (any of claude-code, claude-desktop, cursor, codex, windsurf, gemini-cli) issues one shared token and writes the configuration of every tool it names.
      </p>
      {mcpKey ? (
        <p className="small">The snippets below carry a real key. It is shown only while this panel stays open — copy what you need before closing it.</p>
      ) : (
        <>
          <p className="small">The snippets below need a key. Existing keys are stored as hashes and cannot be shown again, so create one for this tool — it appears here once.</p>
          <div className="row">
            <button type="button" disabled={create.busy} onClick={() => create.run(onCreateKey)}>
              {create.busy ? 'Creating…' : 'Create a key for these snippets'}
            </button>
          </div>
        </>
      )}
      {create.error && <p className="danger small">{create.error}</p>}
      {exeError ? (
        <p className="danger small">{exeError}</p>
      ) : texts === null ? null : (
        <>
          <Snippet title="Claude Code (CLI)" text={texts.claudeCode} />
          <Snippet title="Claude Desktop" text={texts.json} />
          <Snippet title="Cursor / Windsurf / Other MCP Clients" text={texts.json} />
          <Snippet title="Gemini CLI" text={texts.gemini} />
        </>
      )}
    </section>
  );
}

// The rows and the filter's choices are drawn apart: a new client list does not draw the rows
// again, nor new rows the choices.
const ActivityRows = memo(function ActivityRows({ rows }: { rows: LogEntry[] }) {
  return (
    <table className="reference small" aria-label="Activity">
      <thead>
        <tr>
          <th>Time</th>
          <th>Client</th>
          <th>Action</th>
          <th>Target</th>
          <th>Status</th>
        </tr>
      </thead>
      <tbody>
        {rows.map((r, i) => (
          <tr key={i}>
            <td>{timeText(r.ts)}</td>
            <td>
              {r.client_name} {isSecrets(r.scope) && <span className="badge">secrets</span>}
            </td>
            <td>{r.action}</td>
            <td>{r.target}</td>
            <td>
              {r.status} · {r.duration_ms} ms
            </td>
          </tr>
        ))}
      </tbody>
    </table>
  );
});

const ClientChoices = memo(function ClientChoices({ clients }: { clients: ApiClient[] | null }) {
  return (
    <>
      <option value="">All clients</option>
      {(clients ?? []).map((c) => (
        <option key={c.id} value={c.id}>
          {c.name}
        </option>
      ))}
    </>
  );
});

const Activity = memo(function Activity({ clients, retention, set }: { clients: ApiClient[] | null; retention: number; set: Props['set'] }) {
  const [filter, setFilter] = useState('');
  const [rows, setRows] = useState<LogEntry[] | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // A failed refresh keeps the rows it had.
  const load = useCallback(async (clientId: string) => {
    setLoading(true);
    try {
      setRows(await readAccessLog<LogEntry[]>(50, clientId === '' ? null : clientId));
      setError(null);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setLoading(false);
    }
  }, []);
  useEffect(() => void load(filter), [load, filter]);
  return (
    <section className="panel-part">
      <h3>Activity</h3>
      <p className="muted small">Every API request is recorded: which client, what it did, and the result. Values are never logged. Also available as sorvel log.</p>
      <div className="row">
        <select aria-label="Client filter" value={filter} onChange={(e) => setFilter(e.target.value)}>
          <ClientChoices clients={clients} />
        </select>
        <button type="button" disabled={loading} onClick={() => load(filter)}>
          {loading ? 'Loading...' : 'Refresh'}
        </button>
      </div>
      {error && <p className="danger small">{error}</p>}
      {rows !== null && rows.length === 0 && <p className="muted small">No activity recorded yet.</p>}
      {rows !== null && rows.length > 0 && <ActivityRows rows={rows} />}
      <NumberField label="Keep activity for (months)" value={retention} lo={1} hi={120} onChange={(v) => set('access_log_retention_months', v)} />
      <p className="muted small">One file per month; older months are deleted when a new month starts.</p>
    </section>
  );
});

const MEMORY_KINDS: [string, string][] = [
  ['memory_episodic_retention_days', 'Episodic (what happened)'],
  ['memory_semantic_retention_days', 'Semantic (decisions, facts)'],
  ['memory_procedural_retention_days', 'Procedural (how we do things)'],
];

const AgentMemory = memo(function AgentMemory({ draft, set }: Props) {
  const text = (k: string, d: string) => (typeof draft[k] === 'string' ? (draft[k] as string) : d);
  return (
    <section className="panel-part">
      <h3>Agent Memory</h3>
      <p className="muted small">
        How long memory pages of each kind are kept when they carry no expiry of their own, in days. 0 keeps them forever. Episodic memory (session logs) is the kind worth letting go of; decisions and conventions are the point of the vault.
      </p>
      {MEMORY_KINDS.map(([k, label]) => (
        <NumberField key={k} label={label} value={num(draft, k, 0)} lo={0} hi={3650} onChange={(v) => set(k, v)} />
      ))}
      <label>
        Re-rank search with Ollama
        <input value={text('memory_rerank_model', 'nomic-embed-text')} onChange={(e) => set('memory_rerank_model', e.target.value.trim())} />
      </label>
      <p className="muted small">Embedding model a local Ollama serves. Blank keeps full-text order. Nothing leaves this machine.</p>
      <label>
        Ollama address
        <input value={text('ollama_url', 'http://127.0.0.1:11434')} onChange={(e) => set('ollama_url', e.target.value.trim())} />
      </label>
    </section>
  );
});

const ApiReference = memo(function ApiReference({ port, token }: { port: number; token: string }) {
  const [open, setOpen] = useState<Set<number>>(() => new Set());
  return (
    <section className="panel-part">
      <h3>API Reference</h3>
      <p className="muted small">All endpoints require Authorization: Bearer &lt;token&gt;. Notes tokens redact secrets; Secrets tokens decrypt them.</p>
      <div className="api-reference" aria-label="API reference">
        {API_ROUTES.map((r, i) => (
          <div key={i} className="api-route">
            <button
              type="button"
              className="ghost"
              aria-expanded={open.has(i)}
              onClick={() =>
                setOpen((s) => {
                  const next = new Set(s);
                  if (!next.delete(i)) next.add(i);
                  return next;
                })
              }
            >
              <span className="badge">{r.method}</span> <code>{r.path}</code> <span className="muted small">{r.description}</span>
            </button>
            {open.has(i) && <Snippet title={`${r.method} ${r.path}`} text={curlCommand(r.method, `${apiBase(port)}${r.path}`, token, r.body)} />}
          </div>
        ))}
      </div>
    </section>
  );
});

// The height of the parts below the client list before they are built: about what they take
// in a window of common width, with the activity table full.
const REST_ESTIMATE = 4000;

// The answers the panel opens with: the client list and the local API's status that its first
// screen shows, and the executable path of the snippets.
export interface IntegrationsStart {
  clients: ApiClient[] | null;
  clientsError: string | null;
  apiStatus: ApiStatus | null;
  exe: string | null;
  exeError: string | null;
}
const NOTHING_YET: IntegrationsStart = { clients: null, clientsError: null, apiStatus: null, exe: null, exeError: null };

// Asked before the panel is chosen (the settings dialog prepares the panel while it stands
// open); the panel asks again when it opens, so what it shows is as fresh as without it.
export async function loadIntegrationsStart(): Promise<IntegrationsStart> {
  const [clients, apiStatus, exe] = await Promise.allSettled([listApiClients<ApiClient[]>(), localApiStatus<ApiStatus>(), getExePath<string>()]);
  if (apiStatus.status === 'rejected') logger.warn('settings', 'Local API status failed', apiStatus.reason);
  return {
    clients: clients.status === 'fulfilled' ? clients.value : null,
    clientsError: clients.status === 'rejected' ? errorText(clients.reason) : null,
    apiStatus: apiStatus.status === 'fulfilled' ? apiStatus.value : null,
    exe: exe.status === 'fulfilled' ? exe.value : null,
    exeError: exe.status === 'rejected' ? errorText(exe.reason) : null,
  };
}

// An answer equal to the one on screen keeps it, so asking again draws nothing.
const unlessSame = <T,>(next: T) => (shown: T | null) => (shown !== null && JSON.stringify(shown) === JSON.stringify(next) ? shown : next);

// Its parts are memoised, so an answer arriving for one part does not draw the long lists of
// the others again; the panel itself is drawn again only for its own props, which a panel
// prepared out of sight relies on.
export const Integrations = memo(function Integrations({ draft, set, start }: Props & { start?: IntegrationsStart | null }) {
  const port = clampInt(num(draft, 'local_api_port', DEFAULT_API_PORT), 1024, 65535);
  const first = start ?? NOTHING_YET;
  const [clients, setClients] = useState<ApiClient[] | null>(first.clients);
  const [clientsError, setClientsError] = useState<string | null>(first.clientsError);
  const [shown, setShown] = useState<ShownToken | null>(null);
  const [mcpKey, setMcpKey] = useState<ShownToken | null>(null);
  const [exe, setExe] = useState<string | null>(first.exe);
  const [exeError, setExeError] = useState<string | null>(first.exeError);
  const [apiStatus, setApiStatus] = useState<ApiStatus | null>(first.apiStatus);
  const refreshApi = useCallback(async () => {
    try {
      setApiStatus(unlessSame(await localApiStatus<ApiStatus>()));
    } catch (e) {
      logger.warn('settings', 'Local API status failed', e);
    }
  }, []);
  const api = useService('local_api_enabled', set, startLocalApi, stopLocalApi, refreshApi);
  const loadClients = useCallback(async () => {
    try {
      setClients(unlessSame(await listApiClients<ApiClient[]>()));
      setClientsError(null);
    } catch (e) {
      setClientsError(errorText(e));
    }
  }, []);
  useEffect(() => {
    void loadClients();
    void refreshApi();
    getExePath<string>()
      .then((path) => {
        setExe(path);
        setExeError(null);
      })
      .catch((e) => setExeError(errorText(e)));
  }, [loadClients, refreshApi]);
  const revoke = useCallback(async (c: ApiClient) => {
    try {
      await revokeApiClient(c.id);
    } catch (e) {
      setClientsError(errorText(e));
      return;
    }
    // A token on screen whose client is gone would only mislead.
    setShown((s) => (s?.clientId === c.id ? null : s));
    setMcpKey((k) => (k?.clientId === c.id ? null : k));
    await loadClients();
  }, [loadClients]);
  return (
    <>
      <LocalApi draft={draft} set={set} status={apiStatus} service={api} />
      <Pairing />
      <ApiClients
        clients={clients}
        error={clientsError}
        shown={shown}
        onCreated={async (t) => {
          setShown(t);
          await loadClients();
        }}
        onRevoke={revoke}
      />
      {/* Below the first screen (the client list fills it): built once that screen is painted. */}
      <AfterFirstPaint estimate={REST_ESTIMATE}>
        <section className="panel-part">
          <NumberField label="Secret reads per minute" value={num(draft, 'secret_read_rate_limit_per_minute', 15)} lo={1} hi={600} onChange={(v) => set('secret_read_rate_limit_per_minute', v)} />
          <p className="muted small">Per client. Past this, a client is told to wait and the attempt is logged.</p>
        </section>
        <SshAgent draft={draft} set={set} />
        <StandingApprovals clients={clients} />
        <section className="panel-part">
          <h3>Secret Access Mode</h3>
          <select aria-label="Secret Access Mode" value={draft.secret_access_mode === 'approve' ? 'approve' : 'auto'} onChange={(e) => set('secret_access_mode', e.target.value)}>
            <option value="auto">Auto-allow</option>
            <option value="approve">Require approval</option>
          </select>
          <p className="muted small">{draft.secret_access_mode === 'approve' ? 'A popup will appear when an agent requests secret access.' : 'Secrets token grants immediate access without UI approval.'}</p>
        </section>
        <McpConfiguration
          exe={exe}
          exeError={exeError}
          port={port}
          mcpKey={mcpKey}
          onCreateKey={async () => {
            const made = await createApiClient<{ token: string; client: ApiClient }>('MCP client', 'secrets', []);
            setMcpKey({ clientId: made.client.id, name: made.client.name, token: made.token });
            await loadClients();
            // The snippets are of no use while the API is off.
            if (draft.local_api_enabled !== true) await api.toggle(true);
          }}
        />
        <section className="panel-part">
          <h3>HTTP API</h3>
          <Snippet title="curl" text={curlCommand(null, `${apiBase(port)}/api/status`, mcpKey?.token ?? TOKEN_PLACEHOLDER)} />
        </section>
        <Activity clients={clients} retention={num(draft, 'access_log_retention_months', 12)} set={set} />
        <AgentMemory draft={draft} set={set} />
        <ApiReference port={port} token={mcpKey?.token ?? TOKEN_PLACEHOLDER} />
      </AfterFirstPaint>
    </>
  );
});
