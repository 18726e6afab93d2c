// Signs this computer in to the hosted account, for sync and sharing: a code mailed to the
// account's address, then the credential the service answers stored in the vault's settings
// (the interface never reads it back). The link registers this computer as one of the account's
// devices; its id is kept for the vault, so that turning sync on registers that same device.
import { useState } from 'react';
import { accountLink, accountLinkVerify, getVaultConfig, setVaultConfig } from '../api/commands';
import { errorText } from '../api/errorText';
import { hostedService, type VaultConfig } from '../config';
import { useVaultStore } from '../stores/vault';

interface Linked {
  pending_id?: unknown;
  email_hint?: unknown;
  device_id?: string;
}
interface Verified {
  account_token?: unknown;
  account_credential?: unknown;
}

const linkedKey = (vaultId: unknown) => `sorvel-linked-device:${typeof vaultId === 'string' ? vaultId : ''}`;

// The device a sign-in linked for this vault, until sync is turned on with it.
export function linkedDevice(vaultId: unknown): string | null {
  try {
    return localStorage.getItem(linkedKey(vaultId));
  } catch {
    return null;
  }
}
export function forgetLinkedDevice(vaultId: unknown) {
  try {
    localStorage.removeItem(linkedKey(vaultId));
  } catch {
    // nothing was kept
  }
}

// The errors by which the commands say that no account credential is stored.
export const NOT_SIGNED_IN = ['account_token not set in config', 'not signed in to the hosted service'];
export const saysNotSignedIn = (text: string) => NOT_SIGNED_IN.some((t) => text.includes(t));

// Whether the open vault holds an account credential (the settings say so without showing it).
export const useSignedIn = () => useVaultStore((s) => s.config?.account_signed_in !== false);

export function SignIn({ intro, onSignedIn }: { intro: string; onSignedIn: (email: string) => void }) {
  const [email, setEmail] = useState('');
  const [linked, setLinked] = useState<Linked | null>(null);
  const [code, setCode] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  async function act(fn: () => Promise<void>) {
    setBusy(true);
    setError(null);
    try {
      await fn();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  }
  const send = () =>
    act(async () => {
      setLinked((await accountLink<Linked>(email.trim(), hostedService())) ?? {});
      setCode('');
    });
  const verify = () =>
    act(async () => {
      const device = linked?.device_id ?? '';
      const v = (await accountLinkVerify<Verified>(String(linked?.pending_id ?? ''), code, hostedService(), device)) ?? {};
      const token = typeof v.account_token === 'string' ? v.account_token : typeof v.account_credential === 'string' ? v.account_credential : '';
      if (!token) throw 'The account answered without a credential; try signing in again.';
      const config = (await getVaultConfig<VaultConfig>()) ?? {};
      await setVaultConfig({ ...config, account_credential: token, user_email: email.trim() });
      try {
        localStorage.setItem(linkedKey(config.vault_id), device);
      } catch {
        // sync then registers a device of its own
      }
      await useVaultStore.getState().loadConfig();
      onSignedIn(email.trim());
    });

  return (
    <form
      className="form sign-in"
      aria-label="Sign in"
      onSubmit={(e) => {
        e.preventDefault();
        if (busy) return;
        if (!linked) {
          if (email.includes('@')) send();
        } else if (code.length === 6) verify();
      }}
    >
      <h4>Sign in</h4>
      <p className="small">{intro}</p>
      {!linked ? (
        <>
          <label>
            Account email
            <input type="email" placeholder="you@example.com" value={email} onChange={(e) => setEmail(e.target.value)} />
          </label>
          <button type="submit" className="primary" disabled={busy || !email.includes('@')}>
            {busy ? 'Sending...' : 'Send Code'}
          </button>
        </>
      ) : (
        <>
          <p className="small">We sent a 6-digit code to {typeof linked.email_hint === 'string' ? linked.email_hint : email.trim()}</p>
          <label>
            Sign-in code
            <input inputMode="numeric" maxLength={6} placeholder="000000" value={code} onChange={(e) => setCode(e.target.value.replace(/\D/g, '').slice(0, 6))} />
          </label>
          <div className="row">
            <button type="submit" className="primary" disabled={busy || code.length !== 6}>
              {busy ? 'Verifying...' : 'Verify'}
            </button>
            <button
              type="button"
              className="link"
              onClick={() => {
                setLinked(null);
                setCode('');
                setError(null);
              }}
            >
              Use a different email
            </button>
          </div>
        </>
      )}
      {error && <p className="danger small">{error}</p>}
    </form>
  );
}
