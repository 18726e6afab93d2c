import { useEffect, useState } from 'react';
import { importSharedPage, importSharedSecret, openShare } from '../api/commands';
import { errorText } from '../api/errorText';
import { NO_SIGNED_UPDATE, processControl, updater } from '../bridge/ipc';
import { versionString } from '../logger';
import { usePagesStore } from '../stores/pages';
import { useServerCheck, type PendingShare } from '../stores/serverCheck';

// Settings › Account & Sync: the e-mail identity, the incoming shares with preview and import,
// the share delivery switch and the program's updates.

type Opened =
  | { type: 'page'; title: string; tags: string[]; folder: string; content: string }
  | { type: 'secret'; label: string; fields: { key: string; value: string }[] };

const MIN = 60_000;

export function expiryText(expiresAt: string, now: number): { text: string; tone: 'muted' | 'amber' | 'red' } {
  const left = Date.parse(expiresAt) - now;
  if (!(left > 0)) return { text: 'Expired', tone: 'red' };
  const h = Math.floor(left / (60 * MIN));
  const m = Math.floor((left % (60 * MIN)) / MIN);
  const text = `Expires in ${h > 0 ? `${h}h ${m}m` : `${m}m`}`;
  return { text, tone: left >= 120 * MIN ? 'muted' : left >= 10 * MIN ? 'amber' : 'red' };
}

function age(createdAt: string, now: number): string {
  const m = Math.max(0, Math.floor((now - Date.parse(createdAt)) / MIN));
  if (m < 60) return `${m}m ago`;
  if (m < 24 * 60) return `${Math.floor(m / 60)}h ago`;
  return `${Math.floor(m / (24 * 60))}d ago`;
}

// Opens the share with the password and writes it into the vault's "shared" folder (a page
// keeps its own folder when it has one).
async function importShare(id: string, password: string) {
  const s = await openShare<Opened>(id, password);
  if (s.type === 'page') await importSharedPage(s.title, s.tags, s.folder || 'shared', s.content);
  else await importSharedSecret(s.label, s.fields, 'shared');
}

function EmailIdentity() {
  const st = useServerCheck();
  const [address, setAddress] = useState('');
  const [code, setCode] = useState('');
  return (
    <section>
      <h3>Email Identity</h3>
      <p className="muted">Register your email to receive shares from other Sorvel users.</p>
      {st.registrationStep === 'verified' && st.email ? (
        <p>
          {st.email} <span className="badge">Verified</span>
        </p>
      ) : st.registrationStep === 'code_sent' && st.email ? (
        <>
          <p>Verification code sent to {st.email}. Check your inbox.</p>
          <input aria-label="6-digit code" placeholder="6-digit code" inputMode="numeric" maxLength={6} value={code} onChange={(e) => setCode(e.target.value)} />
          <button type="button" className="primary" disabled={st.registering || code.length !== 6} onClick={() => st.verify(code)}>
            {st.registering ? 'Verifying...' : 'Verify'}
          </button>
          <button type="button" className="link" onClick={() => st.differentEmail()}>
            Use a different email
          </button>
        </>
      ) : (
        <>
          <input type="email" aria-label="Email address" value={address} onChange={(e) => setAddress(e.target.value)} />
          <button type="button" className="primary" disabled={st.registering || !address.includes('@')} onClick={() => st.register(address)}>
            {st.registering ? 'Sending...' : 'Register'}
          </button>
        </>
      )}
      {st.registrationError && <div className="danger-box">{st.registrationError}</div>}
    </section>
  );
}

// "Import to Vault" hands the code typed here to the card's import, which opens and saves the
// share without asking for it again.
function Preview({ share, onClose, onImport }: { share: PendingShare; onClose: () => void; onImport: (password: string) => void }) {
  const [password, setPassword] = useState('');
  const [opened, setOpened] = useState<Opened | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  async function decrypt() {
    setBusy(true);
    setError(null);
    try {
      setOpened(await openShare<Opened>(share.id, password));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  }
  return (
    <div className="modal-layer" role="dialog" aria-modal="true" aria-labelledby="share-preview">
      <div className="modal wide">
        <h2 id="share-preview">Preview: {share.title}</h2>
        {!opened && (
          <>
            <input type="password" aria-label="Share password" value={password} onChange={(e) => setPassword(e.target.value)} />
            <button type="button" disabled={busy || password === ''} onClick={decrypt}>
              {busy ? 'Decrypting...' : 'Decrypt'}
            </button>
          </>
        )}
        {opened?.type === 'page' && <pre className="share-preview">{opened.content}</pre>}
        {opened?.type === 'secret' && (
          <table className="share-fields">
            <caption>{opened.label}</caption>
            <tbody>
              {opened.fields.map((f, i) => (
                <tr key={i}>
                  <th>{f.key}</th>
                  <td>{f.value}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
        {error && <div className="danger-box">{error}</div>}
        <div className="modal-footer">
          <button type="button" className="ghost" onClick={onClose}>
            Close
          </button>
          <button type="button" className="primary" disabled={!opened} onClick={() => (onClose(), onImport(password))}>
            Import to Vault
          </button>
        </div>
      </div>
    </div>
  );
}

function ShareCard({ share, now, onDismiss }: { share: PendingShare; now: number; onDismiss: () => void }) {
  const [importing, setImporting] = useState(false);
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [done, setDone] = useState(false);
  const [previewing, setPreviewing] = useState(false);
  const [hidden, setHidden] = useState(false);
  const expiry = expiryText(share.expires_at, now);
  async function run(code = password) {
    setBusy(true);
    setError(null);
    try {
      await importShare(share.id, code);
      setDone(true);
      useServerCheck.getState().check();
      const pages = usePagesStore.getState();
      pages.loadPages();
      pages.loadFolders();
      setTimeout(() => setHidden(true), 2000);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  }
  if (hidden) return null;
  return (
    <div className="share-card">
      <div>
        {share.share_type === 'secret' ? '🔑' : '📄'} <strong>{share.title}</strong>
        {share.burn_after_reading && <span className="badge">🔥 Burn</span>}
      </div>
      {share.burn_after_reading && <div className="muted">🔥 Burns after reading</div>}
      <div className="muted">
        {share.share_type} · {age(share.created_at, now)}
      </div>
      <div className={`expiry ${expiry.tone}`}>{expiry.text}</div>
      {done ? (
        <div>✓ Imported to shared/ folder</div>
      ) : (
        <div className="row">
          {!share.burn_after_reading && (
            <button type="button" onClick={() => setPreviewing(true)}>
              Preview
            </button>
          )}
          <button
            type="button"
            title={share.burn_after_reading ? 'This share will be deleted after import' : undefined}
            onClick={() => {
              if (importing) {
                setPassword('');
                setError(null);
              }
              setImporting(!importing);
            }}
          >
            {importing ? 'Cancel' : 'Import'}
          </button>
          <button type="button" aria-label="Dismiss" onClick={onDismiss}>
            ✕
          </button>
        </div>
      )}
      {importing && !done && (
        <div className="row">
          <input type="password" aria-label="Share password" placeholder="Share password" value={password} onChange={(e) => setPassword(e.target.value)} />
          <button type="button" className="primary" disabled={busy || password === ''} onClick={() => run()}>
            {busy ? 'Importing...' : 'Decrypt & Import'}
          </button>
        </div>
      )}
      {error && <div className="danger-box">{error}</div>}
      {previewing && (
        <Preview
          share={share}
          onClose={() => setPreviewing(false)}
          onImport={(code) => {
            setImporting(true);
            setPassword(code);
            run(code);
          }}
        />
      )}
    </div>
  );
}

function IncomingShares() {
  const st = useServerCheck();
  const [dismissed, setDismissed] = useState<Set<string>>(() => new Set());
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), 30_000);
    return () => clearInterval(t);
  }, []);
  const shares = st.pendingShares.filter((s) => !dismissed.has(s.id));
  return (
    <section>
      <h3>Incoming Shares</h3>
      {!st.emailVerified ? (
        <p className="muted">Register and verify your email above to receive shares.</p>
      ) : shares.length === 0 ? (
        <p className="muted">No pending shares.</p>
      ) : (
        <>
          <p>{`${shares.length} pending share${shares.length === 1 ? '' : 's'}`}</p>
          {shares.map((s) => (
            <ShareCard key={s.id} share={s} now={now} onDismiss={() => setDismissed(new Set([...dismissed, s.id]))} />
          ))}
        </>
      )}
    </section>
  );
}

function ShareDelivery({ enabled, setEnabled }: { enabled: boolean; setEnabled: (v: boolean) => void }) {
  const st = useServerCheck();
  return (
    <section>
      <h3>Share Delivery</h3>
      <label className="check">
        <input type="checkbox" checked={enabled} onChange={(e) => setEnabled(e.target.checked)} /> Check for incoming shares
      </label>
      <p className="muted">
        Sorvel asks the product's web service for shares addressed to you. It uploads nothing, and shares are decrypted on this computer.
      </p>
      {enabled && (
        <>
          <p>Last check: {st.lastCheck ? new Date(st.lastCheck).toLocaleString() : 'Never'}</p>
          <button type="button" disabled={st.checking} onClick={() => st.check()}>
            {st.checking ? 'Checking...' : 'Check Now'}
          </button>
          {st.checkError && <p className="danger">Could not reach server. Will retry automatically.</p>}
        </>
      )}
    </section>
  );
}

function AppUpdates() {
  const st = useServerCheck();
  const [progress, setProgress] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  async function install() {
    setError(null);
    setProgress(0);
    try {
      if (!(await updater.checkAndInstall(setProgress))) {
        setError(NO_SIGNED_UPDATE);
        setProgress(null);
        return;
      }
      await processControl.relaunch();
    } catch (e) {
      setError(errorText(e));
      setProgress(null);
    }
  }
  const u = st.availableUpdate;
  return (
    <section>
      <h3>App Updates</h3>
      <p>Current version: v{versionString}</p>
      {u ? (
        <>
          <p>v{u.version} available</p>
          {u.notes && <p className="muted">{u.notes}</p>}
          <button type="button" className="primary" disabled={progress !== null} onClick={install}>
            {progress === null ? 'Install update' : progress === 0 ? 'Downloading…' : `Downloading ${progress}%`}
          </button>
        </>
      ) : st.checking ? (
        <p className="muted">Checking for updates...</p>
      ) : st.checkError !== null ? (
        // A check that reached nothing knows of no version, newer or not.
        <div className="danger-box">
          Could not reach server. Will retry automatically. <span className="small">{st.checkError}</span>
        </div>
      ) : st.lastCheck === null ? (
        <p className="muted">Not checked yet.</p>
      ) : (
        <p className="muted">You're on the latest version.</p>
      )}
      {error && <div className="danger-box">{error}</div>}
      <button type="button" disabled={st.checking} onClick={() => st.check()}>
        {st.checking ? 'Checking...' : 'Check for Updates'}
      </button>
    </section>
  );
}

export function SharingSettings({ serverEnabled, setServerEnabled }: { serverEnabled: boolean; setServerEnabled: (v: boolean) => void }) {
  useEffect(() => {
    useServerCheck.getState().loadEmail();
  }, []);
  return (
    <>
      <EmailIdentity />
      <IncomingShares />
      <ShareDelivery enabled={serverEnabled} setEnabled={setServerEnabled} />
      <AppUpdates />
    </>
  );
}
