import { useEffect, useRef, useState } from 'react';
import { Logo } from './Logo';
import { biometricUnlock, biometricVerify, inspectVaultDir, suggestDefaultVaultDir, touchActivity } from '../api/commands';
import { errorText } from '../api/errorText';
import { dialog } from '../bridge/ipc';
import { num } from '../config';
import { Carousel } from '../gate/Carousel';
import { RestoreFromAccount } from '../gate/Restore';
import { GeneratorHelper, StrengthMeter } from '../gate/StrengthMeter';
import { logger, versionString } from '../logger';
import { useVaultStore, type GateTab } from '../stores/vault';
import { applyTheme, nextTheme, storedTheme } from '../themes';
import { keyLockText } from './keyLockText';

type DirKind = 'empty' | 'vault' | 'damaged' | 'not_empty' | null;
const MIN = 12;
const chars = (s: string) => [...s].length;
const holdsVault = (k: DirKind) => k === 'vault' || k === 'damaged';
// A restore makes a new vault: beside a folder that holds one, never in it.
const restoreSibling = (dir: string) => `${dir.replace(/[\\/]+$/, '')}-restored`;

function readStoredDir(): string | null {
  try {
    return localStorage.getItem('sorvel:vault-dir');
  } catch {
    return null;
  }
}

// The gate: open, create, recover or restore a vault, or unlock the locked screen.
export function VaultGate() {
  const s = useVaultStore();
  const screenLocked = s.isUnlocked && s.isUILocked;
  const [tab, setTab] = useState<GateTab>(() => s.requestedUnlockMode ?? 'unlock');
  const [tabChosen, setTabChosen] = useState(s.requestedUnlockMode !== null);
  const [recovering, setRecovering] = useState(false);
  const [dir, setDir] = useState<string>(() => readStoredDir() ?? '~/Sorvel');
  // The restore tab's own folder, once the shared one turned out to hold a vault.
  const [restoreDir, setRestoreDir] = useState<string | null>(null);
  const [dirKind, setDirKind] = useState<DirKind>(null);
  const [override, setOverride] = useState<string | null>(null);
  const [password, setPassword] = useState('');
  const [confirm, setConfirm] = useState('');
  const [show, setShow] = useState(false);
  const [wide, setWide] = useState(() => window.innerWidth >= 980);
  const [theme, setTheme] = useState(() => storedTheme().name);
  const [fault, setFault] = useState<Error | null>(null);
  // A broken answer is a fault of the program, shown by the error screen.
  if (fault) throw fault;

  useEffect(() => {
    if (s.requestedUnlockMode) s.requestUnlockMode(null);
    if (readStoredDir() === null) {
      suggestDefaultVaultDir<string>()
        .then((d) => {
          if (typeof d !== 'string') setFault(new Error('unexpected answer from suggest_default_vault_dir'));
          else setDir((cur) => (cur === '~/Sorvel' ? d : cur));
        })
        .catch((e) => logger.warn('vault', 'No default vault folder', e));
    }
    const onResize = () => setWide(window.innerWidth >= 980);
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const restoring = tab === 'restore' && !screenLocked;
  const shownDir = restoring && restoreDir !== null ? restoreDir : dir;

  useEffect(() => {
    if (screenLocked || !shownDir.trim()) {
      setDirKind(null);
      return;
    }
    let alive = true;
    inspectVaultDir<DirKind>(shownDir)
      .then((k) => {
        if (!alive) return;
        setDirKind(k);
        if (!tabChosen && k !== 'vault' && k !== null) setTab('create');
      })
      .catch(() => alive && setDirKind(null));
    return () => {
      alive = false;
    };
  }, [shownDir, screenLocked, tabChosen]);

  useEffect(() => {
    if (restoring && restoreDir === null && holdsVault(dirKind)) setRestoreDir(restoreSibling(dir));
  }, [restoring, restoreDir, dirKind, dir]);

  useEffect(() => {
    if (s.isUnlocked) s.checkBiometric(dir);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const creating = tab === 'create' && !screenLocked;
  const overrideOk = override === dir;
  const folderBlocks = dirKind === 'vault' || dirKind === 'damaged' || (dirKind === 'not_empty' && !overrideOk);
  const mismatch = creating && confirm !== '' && confirm !== password;
  const canSubmit =
    !s.loading && password !== '' && (!creating || (chars(password) >= MIN && password === confirm && !folderBlocks));

  function chooseTab(t: GateTab) {
    setTab(t);
    setTabChosen(true);
    setRecovering(false);
    setRestoreDir(null);
    s.setError(null);
  }

  function chooseDir(d: string) {
    if (restoring) {
      setRestoreDir(d);
      return;
    }
    setDir(d);
    setOverride(null);
  }

  async function submit(e: React.FormEvent) {
    e.preventDefault();
    if (!canSubmit) return;
    const pw = password;
    if (screenLocked) await s.uiUnlock(pw);
    else if (creating) await s.create(pw, dir);
    else await s.unlock(pw, dir);
    try {
      localStorage.setItem('sorvel:vault-dir', dir);
    } catch {
      // the folder is only a convenience
    }
    setPassword('');
    setConfirm('');
  }

  async function browse() {
    try {
      const picked = await dialog.open({ directory: true, multiple: false });
      if (typeof picked === 'string') chooseDir(picked);
    } catch (e) {
      logger.warn('vault', 'Folder picker failed', e);
    }
  }

  const version = (
    <p className="muted small version">v{versionString}</p>
  );

  return (
    <div className="gate-layout">
      {wide && (
        <aside className="gate-left">
          <Logo role="unlock" className="gate-logo" />
          <div className="product-word">Sorvel</div>
          <p className="tagline">Encrypted notes and credentials, for you and your AI agents.</p>
          <Carousel />
        </aside>
      )}
      <main className="gate-right">
        <button
          type="button"
          className="ghost theme-toggle"
          title="Toggle theme"
          aria-label="Toggle theme"
          onClick={() => setTheme(applyTheme(nextTheme(theme).name).name)}
        >
          ◐
        </button>
        <div className="gate-forms">
          {!wide && <div className="product-word">Sorvel</div>}
          {!screenLocked && (
            <div className="tabs" role="tablist" aria-label="How to open a vault">
              {(
                [
                  ['unlock', 'Unlock'],
                  ['create', 'Create vault'],
                  ['restore', 'Restore from account'],
                ] as [GateTab, string][]
              ).map(([t, label]) => (
                <button key={t} type="button" role="tab" aria-selected={tab === t} className={tab === t ? 'on' : ''} onClick={() => chooseTab(t)}>
                  {label}
                </button>
              ))}
            </div>
          )}
          {screenLocked && <p className="muted">{s.lockReason === 'auto' ? 'Locked after a period of inactivity.' : 'The vault is locked.'}</p>}

          {!screenLocked && (
            <div className="field">
              <label htmlFor="vault-dir">Vault folder</label>
              <div className="row">
                <input id="vault-dir" value={shownDir} onChange={(e) => chooseDir(e.target.value)} />
                <button type="button" className="ghost" title="Browse for folder" aria-label="Browse for folder" onClick={browse}>
                  📁
                </button>
              </div>
              {tab !== 'restore' && <FolderNote kind={dirKind} creating={creating} override={overrideOk} onOverride={(v) => setOverride(v ? dir : null)} />}
              {restoring && holdsVault(dirKind) && (
                <p className="warning small">A vault already exists here. A restore makes a new vault: choose an empty folder for it.</p>
              )}
            </div>
          )}

          {tab === 'restore' && !screenLocked ? (
            <RestoreFromAccount vaultDir={shownDir} folderHoldsVault={holdsVault(dirKind)} />
          ) : recovering && !screenLocked ? (
            <RecoveryForm dir={dir} onBack={() => setRecovering(false)} />
          ) : (
            <form onSubmit={submit} className="gate-form">
              <div className="field">
                <label htmlFor="master-password">Master password</label>
                <div className="row">
                  <input
                    id="master-password"
                    type={show ? 'text' : 'password'}
                    placeholder={creating ? 'Min 12 characters' : 'Enter password'}
                    value={password}
                    autoFocus
                    onChange={(e) => setPassword(e.target.value)}
                  />
                  <button type="button" className="ghost" onClick={() => setShow(!show)}>
                    {show ? 'Hide' : 'Show'}
                  </button>
                </div>
              </div>
              {creating && (
                <>
                  <div className="warning-box">
                    <strong>This password is the only key to your vault</strong>
                    <p>
                      Everything you store is encrypted with a key made from it. If you forget it, the recovery key you are shown next is the only way
                      back in — nobody at Sorvel can reset it for you. Lose both and nothing in the vault can ever be opened again.
                    </p>
                  </div>
                  <div className="field">
                    <label htmlFor="confirm-password">Confirm master password</label>
                    <input
                      id="confirm-password"
                      type={show ? 'text' : 'password'}
                      placeholder="Type it again"
                      value={confirm}
                      onChange={(e) => setConfirm(e.target.value)}
                    />
                    {mismatch && <p className="danger small">The two passwords do not match.</p>}
                  </div>
                  {chars(password) < MIN && password !== '' && (
                    <p className="muted small">
                      {MIN - chars(password)} more character{MIN - chars(password) === 1 ? '' : 's'} needed.
                    </p>
                  )}
                  <StrengthMeter password={password} />
                  <GeneratorHelper
                    onValue={(v) => {
                      setPassword(v);
                      setConfirm(v);
                      setShow(true);
                    }}
                  />
                </>
              )}
              {s.error && (
                <div className="danger-box" role="alert">
                  {s.error}
                </div>
              )}
              <button type="submit" className="primary" disabled={!canSubmit}>
                {creating ? (s.loading ? 'Creating...' : 'Create vault') : s.loading ? 'Unlocking...' : 'Unlock vault'}
              </button>
              {tab === 'unlock' && !screenLocked && (
                <button type="button" className="link" onClick={() => setRecovering(true)}>
                  Forgot password?
                </button>
              )}
              <Biometric dir={dir} screenLocked={screenLocked} />
            </form>
          )}
          {version}
        </div>
        {screenLocked && <p className="muted small key-lock-note">{keyLockText(num(s.config, 'key_lock_minutes', 0))}</p>}
      </main>
    </div>
  );
}

function FolderNote(props: { kind: DirKind; creating: boolean; override: boolean; onOverride: (v: boolean) => void }) {
  const { kind, creating } = props;
  if (kind === 'empty')
    return (
      <p className="muted small">
        No vault here yet — a new one will be created at this location. If you already have a vault, use the folder button to find it.
      </p>
    );
  if (!creating) return null;
  if (kind === 'vault')
    return (
      <p className="warning small">
        A vault already exists here, and Sorvel will not write over it. Switch to Unlock to open it, or choose an empty folder.
      </p>
    );
  if (kind === 'damaged')
    return (
      <p className="danger small">
        This folder holds part of a Sorvel vault but no usable key. Sorvel will not write over it, because what is left may be the only way back to
        that data. Choose another folder, and keep this one.
      </p>
    );
  if (kind === 'not_empty')
    return (
      <div className="small">
        <p className="warning">
          This folder already has files in it. Nothing will be deleted or changed, but Sorvel will add its own folders alongside them.
        </p>
        <label className="check">
          <input type="checkbox" checked={props.override} onChange={(e) => props.onOverride(e.target.checked)} />
          Create the vault here anyway
        </label>
      </div>
    );
  return null;
}

function RecoveryForm({ dir, onBack }: { dir: string; onBack: () => void }) {
  const { recoverWithKey, loading, error, setError } = useVaultStore();
  const [key, setKey] = useState('');
  const [pw, setPw] = useState('');
  const [confirm, setConfirm] = useState('');
  const ok = key.trim() !== '' && chars(pw) >= MIN && pw === confirm && !loading;
  return (
    <form
      className="gate-form"
      onSubmit={async (e) => {
        e.preventDefault();
        if (!ok) return;
        // The fields stay for a correction until the reset succeeds.
        if (!(await recoverWithKey(key.trim(), pw, dir))) return;
        setKey('');
        setPw('');
        setConfirm('');
      }}
    >
      <p>Recover your vault with the key you saved when you created it.</p>
      <label>
        Recovery Key
        <textarea
          rows={3}
          placeholder="Paste your recovery key here"
          value={key}
          onChange={(e) => {
            setKey(e.target.value);
            setError(null);
          }}
        />
      </label>
      <label>
        New Password
        <input type="password" placeholder="Min 12 characters" value={pw} onChange={(e) => setPw(e.target.value)} />
      </label>
      <label>
        Confirm Password
        <input type="password" placeholder="Repeat new password" value={confirm} onChange={(e) => setConfirm(e.target.value)} />
      </label>
      {confirm !== '' && confirm !== pw && <p className="danger small">Passwords do not match</p>}
      {error && (
        <div className="danger-box" role="alert">
          {error}
        </div>
      )}
      <button type="submit" className="primary" disabled={!ok}>
        {loading ? 'Recovering...' : 'Reset Password'}
      </button>
      <button type="button" className="link" onClick={onBack}>
        Back to password unlock
      </button>
    </form>
  );
}

// Shown only where the program reports a biometric check; it tries once per visit by itself.
function Biometric({ dir, screenLocked }: { dir: string; screenLocked: boolean }) {
  const s = useVaultStore();
  const tried = useRef(false);
  const button = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    s.checkBiometric(dir);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [dir]);
  async function attempt() {
    try {
      if (screenLocked) {
        await biometricVerify();
        await touchActivity();
        useVaultStore.setState({ isUILocked: false, lockReason: null });
      } else {
        await biometricUnlock(dir);
        useVaultStore.setState({ isUnlocked: true, isUILocked: false, lockReason: null, vaultDir: dir });
        await s.loadConfig();
      }
    } catch (e) {
      useVaultStore.setState({ biometricFailures: s.biometricFailures + 1, error: errorText(e) });
      s.checkBiometric(dir);
    }
  }
  const mode = s.biometricMode;
  const allowed = mode === 'enabled' || mode === 'primary' || (mode === 'reauth' && s.hasUnlockedWithPassword);
  useEffect(() => {
    if (!s.biometricAvailable || tried.current || s.biometricFailures >= 3) return;
    const t = setTimeout(() => {
      if (s.lockReason === null && document.hasFocus() && document.visibilityState === 'visible' && !s.loading && allowed) {
        tried.current = true;
        attempt();
      } else if (mode === 'primary') button.current?.focus();
    }, 300);
    return () => clearTimeout(t);
  });
  if (!s.biometricAvailable) return null;
  if (s.biometricFailures >= 3) return <p className="muted small">Too many biometric failures — use your password</p>;
  return (
    <button ref={button} type="button" className="ghost" onClick={attempt}>
      Unlock with Biometric
    </button>
  );
}
