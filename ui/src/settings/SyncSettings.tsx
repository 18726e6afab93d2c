// Settings › Account & Sync › Sync: signing in to the account, turning hosted or Google Drive
// sync on, then its status, storage, devices and the recovery actions.
import { useEffect, useState } from 'react';
import { syncV2Disable, syncV2ForcePush, syncV2GdriveAuth, syncV2RemoveDevice, syncV2Setup, syncV2Usage, syncV2Verify, utilityVaultStats } from '../api/commands';
import { errorText } from '../api/errorText';
import { hostedService, type VaultConfig } from '../config';
import { sizeText } from '../preview/Preview';
import { STATUS_POLL_MS, useSyncStore } from '../stores/sync';
import { syncNowV2 } from '../sync/cycle';
import { mb, STAGES, StageList, useStageProgress } from '../sync/IdentityDialog';
import { noteRekeyFailed, rekeyFailedHere } from '../sync/rekeyFailed';
import { forgetLinkedDevice, linkedDevice, saysNotSignedIn, SignIn, useSignedIn } from '../sync/SignIn';
import { confirmsForcePush } from '../sync/texts';

interface Pending {
  status: 'otp_required';
  pending_device_id: string;
  email_hint: string;
  device_id: string;
  backend: string;
  server_url: string;
}
interface Usage {
  used_bytes: number;
  quota_bytes: number;
}
interface Pushed {
  version: number;
  bytes_uploaded: number;
}

const BACKENDS: [string, string][] = [
  ['hosted', 'Sorvel Sync'],
  ['gdrive', 'Google Drive'],
];
const UPLOAD_STAGES = STAGES.slice(STAGES.findIndex(([k]) => k === 'clearing'));

export function SyncSettings({ draft, set }: { draft: VaultConfig; set: (k: string, v: unknown) => void }) {
  const sync = useSyncStore();
  const storedSignIn = useSignedIn();
  // A set-up that found no credential asks for the sign-in as well, whatever the settings said.
  const [refused, setRefused] = useState(false);
  const signedIn = storedSignIn && !refused;
  const [usage, setUsage] = useState<Usage | null>(null);
  const [localSize, setLocalSize] = useState<number | null>(null);
  const [backend, setBackend] = useState('hosted');
  const [busy, setBusy] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [pending, setPending] = useState<Pending | null>(null);
  const [code, setCode] = useState('');

  // On opening, and every 30 s while open: status, devices, usage and the local vault's size.
  useEffect(() => {
    const load = () => {
      const s = useSyncStore.getState();
      s.refresh();
      s.fetchDevices();
      syncV2Usage<Usage>()
        .then(setUsage)
        .catch(() => {});
      utilityVaultStats<{ total_size_bytes?: number }>()
        .then((v) => setLocalSize(typeof v?.total_size_bytes === 'number' ? v.total_size_bytes : null))
        .catch(() => {});
    };
    load();
    const t = setInterval(load, STATUS_POLL_MS);
    return () => clearInterval(t);
  }, []);

  async function act(what: string, fn: () => Promise<void>) {
    setBusy(what);
    setError(null);
    try {
      await fn();
    } catch (e) {
      const text = errorText(e);
      if (saysNotSignedIn(text)) setRefused(true);
      else setError(text);
    } finally {
      setBusy(null);
    }
  }
  const hostedOn = async () => {
    forgetLinkedDevice(draft.vault_id);
    set('sync_backend', 'hosted');
    await useSyncStore.getState().refresh();
    await syncNowV2();
  };

  const enableButton = (
    <button
      type="button"
      className="primary"
      disabled={busy !== null}
      onClick={() =>
        act('setup', async () => {
          if (backend === 'gdrive') {
            await syncV2GdriveAuth();
            set('sync_backend', 'gdrive');
            await useSyncStore.getState().refresh();
            return;
          }
          const r = await syncV2Setup<Pending | { status: string }>('hosted', hostedService(), linkedDevice(draft.vault_id));
          if (r?.status === 'otp_required') setPending(r as Pending);
          else await hostedOn();
        })
      }
    >
      {busy === 'setup' ? 'Setting up...' : 'Enable Cloud Sync'}
    </button>
  );
  const v2 = sync.v2Status;
  const shownError = error ?? sync.error;
  return (
    <section aria-label="Sync">
      <h3>Sync</h3>
      <p className="muted small">Keep your vault in sync across devices. Your notes and encrypted secrets are synced end-to-end — the server never sees your plaintext data.</p>
      {v2?.configured !== true ? (
        pending ? (
          <form
            className="form"
            onSubmit={(e) => {
              e.preventDefault();
              act('verify', async () => {
                await syncV2Verify(pending.pending_device_id, code, pending.device_id, pending.backend, pending.server_url);
                setPending(null);
                setCode('');
                await hostedOn();
              });
            }}
          >
            <h4>Verify your device</h4>
            <p className="small">We sent a 6-digit code to {pending.email_hint}</p>
            <label>
              Verification code
              <input inputMode="numeric" maxLength={6} placeholder="000000" value={code} onChange={(e) => setCode(e.target.value.replace(/\D/g, '').slice(0, 6))} />
            </label>
            <div className="row">
              <button type="submit" className="primary" disabled={code.length !== 6 || busy !== null}>
                {busy === 'verify' ? 'Verifying...' : 'Verify'}
              </button>
              <button
                type="button"
                className="ghost"
                onClick={() => {
                  setPending(null);
                  setCode('');
                }}
              >
                Cancel
              </button>
            </div>
          </form>
        ) : (
          <>
            <p className="small">Enable cloud sync to keep your vault in sync across all your devices. Your data is end-to-end encrypted before leaving your device.</p>
            <label>
              Backend
              <select value={backend} onChange={(e) => setBackend(e.target.value)}>
                {BACKENDS.map(([v, l]) => (
                  <option key={v} value={v}>
                    {l}
                  </option>
                ))}
              </select>
            </label>
            {backend === 'hosted' && !signedIn ? (
              <SignIn
                intro="Sorvel Sync runs through your Sorvel account. Sign in on this computer first; accounts are made on the Sorvel website."
                onSignedIn={(email) => {
                  // The dialog's Save writes the draft whole: it must not put back the old values.
                  set('user_email', email);
                  set('account_signed_in', true);
                  setRefused(false);
                }}
              />
            ) : (
              enableButton
            )}
          </>
        )
      ) : (
        <>
          <h4>Cloud Sync</h4>
          <dl className="facts">
            <dt>Status</dt>
            <dd>{v2.engine_active ? 'Active' : 'Configured'}</dd>
            <dt>Backend</dt>
            <dd>{BACKENDS.find(([k]) => k === v2.backend)?.[1] ?? v2.backend ?? '—'}</dd>
            <dt>Sync Revision</dt>
            <dd>{v2.last_synced_version ?? '—'}</dd>
          </dl>
          <h4>Storage</h4>
          <dl className="facts">
            <dt>Local Vault</dt>
            <dd>{localSize === null ? '…' : sizeText(localSize)}</dd>
          </dl>
          <p className="muted small">Space used by your notes, secrets, and search index on this device.</p>
          {usage && usage.quota_bytes > 0 && (
            <>
              <dl className="facts">
                <dt>Server Sync</dt>
                <dd>
                  {sizeText(usage.used_bytes)} / {sizeText(usage.quota_bytes)}
                </dd>
              </dl>
              <div className="usage-bar" role="progressbar" aria-label="Server Sync" aria-valuemin={0} aria-valuemax={usage.quota_bytes} aria-valuenow={usage.used_bytes}>
                <span style={{ width: `${Math.min(100, (usage.used_bytes / usage.quota_bytes) * 100)}%` }} />
              </div>
              <p className="muted small">Encrypted sync snapshots stored on the server. Includes current and previous versions.</p>
            </>
          )}
          <h4>Devices</h4>
          {sync.devicesV2.length === 0 ? (
            <p className="muted small">No devices registered.</p>
          ) : (
            <ul className="device-list">
              {sync.devicesV2.map((d) => (
                <li key={d.device_id} className="row">
                  <span>
                    <strong>{d.name}</strong>
                    <span className="muted small">
                      {' '}
                      {d.platform} -- v{d.sync_version}
                    </span>
                  </span>
                  <span className="spacer" />
                  {d.device_id !== v2.device_id && (
                    <button
                      type="button"
                      className="ghost small"
                      disabled={busy !== null}
                      onClick={() =>
                        act('remove', async () => {
                          await syncV2RemoveDevice(d.device_id);
                          await useSyncStore.getState().fetchDevices();
                        })
                      }
                    >
                      Remove
                    </button>
                  )}
                </li>
              ))}
            </ul>
          )}
          <button type="button" className="ghost small" onClick={() => useSyncStore.getState().fetchDevices()}>
            Refresh
          </button>
          <div className="row">
            <button type="button" className="primary" disabled={sync.syncing} onClick={() => syncNowV2()}>
              {sync.syncing ? 'Syncing...' : 'Sync Now'}
            </button>
            <button
              type="button"
              className="danger"
              disabled={busy !== null}
              onClick={() =>
                act('disable', async () => {
                  await syncV2Disable();
                  set('sync_backend', 'local_git');
                  await useSyncStore.getState().refresh();
                })
              }
            >
              {busy === 'disable' ? 'Disabling...' : 'Disable Sync'}
            </button>
          </div>
          {shownError && <p className="danger small">{shownError}</p>}
          {shownError?.toLowerCase().includes('decryption failed') && <KeyMismatch changedHere={rekeyFailedHere(draft.vault_id)} />}
          <AdvancedRecovery vaultId={draft.vault_id} />
        </>
      )}
      {v2?.configured !== true && error && <p className="danger small">{error}</p>}
    </section>
  );
}

// The server's copy is sealed under a key this device does not have. Usually another device
// changed the password: overwriting the copy from here would throw away what the other devices
// pushed under it, while entering that password here takes their copy and keeps this device's
// edits. When this device changed it and could not re-key sync, the copy is the old one, and a
// force push from here is what brings the others along.
function KeyMismatch({ changedHere }: { changedHere: boolean }) {
  return (
    <div className="danger-box" role="note" aria-label="Key mismatch">
      <strong>Key mismatch detected</strong>
      {changedHere ? (
        <p className="small">
          The server's copy is still encrypted with the old password: the password was changed on this device, and sync could not be re-keyed under it. When the
          service answers again, open Sync settings › Advanced recovery below and run Force Push; your other devices follow once their users enter the new
          password there.
        </p>
      ) : (
        <p className="small">
          The server's copy is encrypted with a key this device does not have: the vault password was probably changed on another device. Enter that new
          password here too, in Settings › Security › Change master password. This device then takes the server's copy and keeps its own edits.
        </p>
      )}
    </div>
  );
}

function AdvancedRecovery({ vaultId }: { vaultId: unknown }) {
  const [typed, setTyped] = useState('');
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<string | null>(null);
  const [progress, sizes] = useStageProgress(busy);
  return (
    <details className="advanced">
      <summary>Advanced recovery</summary>
      <p className="warning small">⚠ Do not run this without being asked to by Sorvel support.</p>
      <p className="small">A force push deletes every blob the server holds for this vault and uploads a fresh snapshot of this vault in their place. Other devices' changes that have not reached this vault are lost.</p>
      <h4>Force Push — overwrite server with this vault</h4>
      <label>
        Type "force push" to confirm
        <input placeholder="type to confirm" value={typed} onChange={(e) => setTyped(e.target.value)} />
      </label>
      <button
        type="button"
        className="danger"
        disabled={!confirmsForcePush(typed) || busy}
        onClick={async () => {
          setBusy(true);
          setResult(null);
          try {
            const r = await syncV2ForcePush<Pushed>();
            noteRekeyFailed(vaultId, false);
            setResult(`Pushed successfully (v${r.version}, ${mb(r.bytes_uploaded)})`);
            setTyped('');
            await useSyncStore.getState().refresh();
          } catch (e) {
            const text = errorText(e);
            setResult(`Error: ${text || 'the copy did not go up'}`);
          } finally {
            setBusy(false);
          }
        }}
      >
        {busy ? 'Pushing...' : 'Force Push (overwrite server)'}
      </button>
      {busy && <StageList progress={progress} sizes={sizes} stages={UPLOAD_STAGES} />}
      {result && <p className="small">{result}</p>}
    </details>
  );
}
