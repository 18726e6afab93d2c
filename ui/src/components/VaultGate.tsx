import { useEffect, useState } from 'react';
import { suggestDefaultVaultDir, unlockVault } from '../api/commands';
import { errorText } from '../api/errorText';
import { useVaultStore } from '../stores/vault';

// The entry of a locked session: where the vault is, and its master password.
export function VaultGate() {
  const setUnlocked = useVaultStore((s) => s.setUnlocked);
  const [vaultDir, setVaultDir] = useState<unknown>(null);
  const [password, setPassword] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let alive = true;
    suggestDefaultVaultDir<unknown>()
      .then((dir) => alive && setVaultDir(dir))
      .catch((e) => alive && setError(errorText(e)));
    return () => {
      alive = false;
    };
  }, []);

  if (vaultDir !== null && typeof vaultDir !== 'string') {
    throw new Error('unexpected answer from suggest_default_vault_dir');
  }

  async function submit(e: React.FormEvent) {
    e.preventDefault();
    if (typeof vaultDir !== 'string') return;
    setBusy(true);
    setError(null);
    try {
      await unlockVault(password, vaultDir);
      setPassword('');
      setUnlocked(vaultDir);
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  }

  return (
    <form className="gate" onSubmit={submit}>
      <img className="gate-logo" src="/logo-dark-splash.png" alt="" width={112} height={112} />
      <h1>Sorvel</h1>
      <p className="muted vault-dir">{typeof vaultDir === 'string' ? vaultDir : 'Locating vault...'}</p>
      <input
        type="password"
        aria-label="Master password"
        placeholder="Master password"
        value={password}
        onChange={(e) => setPassword(e.target.value)}
        autoFocus
      />
      <button type="submit" disabled={busy || !password || typeof vaultDir !== 'string'}>
        Unlock
      </button>
      {error && <p className="danger" role="status">{error}</p>}
    </form>
  );
}
