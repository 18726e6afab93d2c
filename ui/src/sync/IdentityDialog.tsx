// The repair of a vault whose id disagrees with the sync account: keep this computer's vault
// (adopt the account's id and upload a fresh copy) or restore the account's vault instead.
import { useEffect, useState } from 'react';
import { syncV2AdoptAccountVault, syncV2ForcePush } from '../api/commands';
import { errorText } from '../api/errorText';
import { listen } from '../bridge/ipc';
import { useSyncStore, type IdentityProgress } from '../stores/sync';
import { useVaultStore } from '../stores/vault';
import { useEscape } from './useEscape';

export const STAGES: [string, string][] = [
  ['checking-password', 'Checking your password'],
  ['asking-account', 'Asking the account which vault it holds'],
  ['recording-id', "Recording the account's vault id"],
  ['moving-keys', 'Moving the biometric keys'],
  ['reconnecting', 'Reconnecting sync'],
  ['clearing', "Clearing the account's old copy"],
  ['packing', 'Packing this vault'],
  ['uploading', 'Uploading the fresh copy'],
  ['recording', 'Recording the new version'],
];
const SIZED = new Set(['uploading', 'recording']);
export const mb = (bytes: number) => `${(bytes / 1_000_000).toFixed(1)} MB`;
const shortId = (id: string) => (id.length > 8 ? `${id.slice(0, 8)}…` : id);

// Follows "vault-identity-progress" while `active`: the last stage, its size and when it began.
export function useStageProgress(active: boolean): [IdentityProgress | null, Record<string, number | null>] {
  const progress = useSyncStore((s) => s.identityProgress);
  const [sizes, setSizes] = useState<Record<string, number | null>>({});
  useEffect(() => {
    if (!active) return;
    setSizes({});
    useSyncStore.getState().set({ identityProgress: null, identityStartedAt: Date.now() });
    return listen<IdentityProgress>('vault-identity-progress', (p) => {
      useSyncStore.getState().set({ identityProgress: p });
      setSizes((s) => ({ ...s, [p.stage]: typeof p.bytes === 'number' ? p.bytes : (s[p.stage] ?? null) }));
    });
  }, [active]);
  return [progress, sizes];
}

// The stages from `first` on, each ticked once a later one has begun.
export function StageList({ progress, sizes, stages }: { progress: IdentityProgress | null; sizes: Record<string, number | null>; stages: [string, string][] }) {
  const at = stages.findIndex(([k]) => k === progress?.stage);
  return (
    <ol className="stage-list">
      {stages.map(([k, text], i) => {
        const size = sizes[k];
        const state = i < at ? 'done' : i === at ? 'now' : 'todo';
        return (
          <li key={k} className={state} data-stage={k}>
            {state === 'done' ? '✓' : state === 'now' ? '…' : '○'} {SIZED.has(k) && typeof size === 'number' ? `${text} (${mb(size)})` : text}
          </li>
        );
      })}
    </ol>
  );
}

type Step = 'choose' | 'password' | 'done';
interface Adopted {
  vault_id: string;
  pushed_version: number | null;
  push_error: string | null;
  biometric: 'moved' | 'off' | 'none';
}

export function IdentityDialog() {
  // The pair the dialog opened for: the status stops naming it once the repair is done.
  const [mismatch] = useState(() => useSyncStore.getState().v2Status?.vault_mismatch ?? null);
  const startedAt = useSyncStore((s) => s.identityStartedAt);
  const [step, setStep] = useState<Step>('choose');
  const [password, setPassword] = useState('');
  const [working, setWorking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [result, setResult] = useState<Adopted | null>(null);
  const [retrying, setRetrying] = useState(false);
  const [, tick] = useState(0);
  const [progress, sizes] = useStageProgress(working);
  const close = () => !working && useSyncStore.getState().closeIdentity();
  useEscape(close);
  useEffect(() => {
    if (!working) return;
    const t = setInterval(() => tick((n) => n + 1), 1000);
    return () => clearInterval(t);
  }, [working]);

  async function adopt() {
    setWorking(true);
    setError(null);
    try {
      const r = await syncV2AdoptAccountVault<Adopted>(password);
      setPassword('');
      setResult(r);
      setStep('done');
      await useSyncStore.getState().refresh();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setWorking(false);
    }
  }

  async function retry() {
    if (!result) return;
    setRetrying(true);
    try {
      const r = await syncV2ForcePush<{ version: number }>();
      setResult({ ...result, pushed_version: r.version, push_error: null });
    } catch (e) {
      setResult({ ...result, push_error: errorText(e) });
    } finally {
      setRetrying(false);
    }
  }

  const failedPush = result !== null && result.pushed_version === null;
  const title = step === 'done' ? (failedPush ? 'The vault id is fixed; the fresh copy is still to send' : 'This vault and your account agree again') : 'Sync has stopped: this vault and your account disagree';
  return (
    <div className="modal-layer" onMouseDown={(e) => e.target === e.currentTarget && close()}>
      <div className="modal" role="dialog" aria-label={title}>
        <h2>{title}</h2>
        {step === 'choose' && (
          <>
            <p>
              Your account's sync group was set up for vault {shortId(mismatch?.remote ?? '')}. This computer holds vault {shortId(mismatch?.local ?? '')}. Sync keys are derived from the vault id, so nothing has been sent or applied. Choose which side to keep.
            </p>
            <div className="box">
              <strong>Keep what is on this computer</strong>
              <button type="button" className="primary" onClick={() => setStep('password')}>
                Keep this vault's contents
              </button>
            </div>
            <div className="box">
              <strong>Keep what is in the account</strong>
              <button
                type="button"
                onClick={async () => {
                  // The restore tab is a tab of the closed vault's gate, not of the locked screen.
                  const v = useVaultStore.getState();
                  useSyncStore.getState().closeIdentity();
                  v.requestUnlockMode('restore');
                  await v.lock('manual');
                  useVaultStore.getState().keyLocked();
                }}
              >
                Lock and open Restore from account
              </button>
            </div>
          </>
        )}
        {step === 'password' && (
          <form
            className="form"
            onSubmit={(e) => {
              e.preventDefault();
              if (password !== '' && !working) adopt();
            }}
          >
            <label>
              Master password
              <input type="password" placeholder="The password that unlocks this vault" value={password} disabled={working} onChange={(e) => setPassword(e.target.value)} autoFocus />
            </label>
            {working && (
              <>
                <StageList progress={progress} sizes={sizes} stages={STAGES} />
                <p className="muted small">{Math.max(0, Math.floor((Date.now() - (startedAt ?? Date.now())) / 1000))} s so far. A large vault takes a few minutes to pack and upload.</p>
              </>
            )}
            {error && <p className="danger small">{error}</p>}
            <div className="modal-footer">
              <button type="button" className="ghost" disabled={working} onClick={() => setStep('choose')}>
                Back
              </button>
              <button type="submit" className="primary" disabled={password === '' || working}>
                Keep this vault's contents
              </button>
            </div>
          </form>
        )}
        {step === 'done' && result && (
          <>
            <p>This vault now uses the account's vault id {result.vault_id}.</p>
            <p>{result.pushed_version !== null ? `A fresh copy of this vault is on the server as version ${result.pushed_version}.` : `The fresh copy did not go up: ${result.push_error ?? 'unknown error'}`}</p>
            {result.biometric === 'moved' && <p>Biometric unlock keeps working.</p>}
            {result.biometric === 'off' && <p>Biometric unlock was switched off because its keys could not follow the change. Turn it back on in Settings › Security.</p>}
            <div className="modal-footer">
              {failedPush ? (
                <>
                  <button type="button" className="ghost" onClick={close}>
                    Later
                  </button>
                  <button type="button" className="primary" disabled={retrying} onClick={retry}>
                    {retrying ? 'Pushing...' : 'Try again'}
                  </button>
                </>
              ) : (
                <button type="button" className="primary" onClick={close}>
                  Close
                </button>
              )}
            </div>
          </>
        )}
      </div>
    </div>
  );
}
