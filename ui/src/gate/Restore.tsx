import { useRef, useState } from 'react';
import { accountLink, accountLinkVerify, restoreFromServer, restoreWithRecoveryKey } from '../api/commands';
import { errorText } from '../api/errorText';
import { hostedService } from '../config';
import { useVaultStore } from '../stores/vault';
import { pastedCode } from './otp';

type Step = 'email' | 'otp' | 'password' | 'recovery' | 'syncing';

interface Linked {
  pending_id?: string;
  email_hint?: string;
  device_id?: string;
  [k: string]: unknown;
}
interface Verified {
  account_token?: string;
  account_credential?: string;
  group_id?: string;
  restore_key?: string | null;
  [k: string]: unknown;
}

// Restore from the hosted account: e-mail, code, password (or recovery key), then the pull.
export function RestoreFromAccount({ vaultDir, folderHoldsVault = false }: { vaultDir: string; folderHoldsVault?: boolean }) {
  const [step, setStep] = useState<Step>('email');
  const [email, setEmail] = useState('');
  const [linked, setLinked] = useState<Linked>({});
  const [verified, setVerified] = useState<Verified>({});
  const [digits, setDigits] = useState<string[]>(['', '', '', '', '', '']);
  const [password, setPassword] = useState('');
  const [recoveryKey, setRecoveryKey] = useState('');
  const [newPassword, setNewPassword] = useState('');
  const [confirm, setConfirm] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [message, setMessage] = useState('');
  const [done, setDone] = useState<string | null>(null);
  const boxes = useRef<(HTMLInputElement | null)[]>([]);
  const openedRestored = useVaultStore((s) => s.openedRestored);

  // Account values travel on unchanged, under the restore commands' own argument names.
  const accountArgs = () => ({ accountToken: verified.account_token ?? verified.account_credential ?? '' });

  async function act(fn: () => Promise<void>, back: Step) {
    setBusy(true);
    setError(null);
    try {
      await fn();
    } catch (e) {
      setError(errorText(e));
      setStep(back);
    } finally {
      setBusy(false);
    }
  }

  const sendCode = () =>
    act(async () => {
      const a = await accountLink<Linked>(email.trim(), hostedService());
      setLinked(a ?? {});
      setDigits(['', '', '', '', '', '']);
      setStep('otp');
    }, 'email');
  const verify = () =>
    act(async () => {
      const v = await accountLinkVerify<Verified>(linked.pending_id ?? '', digits.join(''), hostedService(), linked.device_id ?? '');
      setVerified(v ?? {});
      setStep('password');
    }, 'otp');
  const restore = () =>
    act(async () => {
      setStep('syncing');
      setMessage('Fetching vault from server…');
      const r = await restoreFromServer<{ pulled_version?: number }>({
        email: email.trim(),
        password,
        deviceId: linked.device_id,
        serverUrl: hostedService(),
        vaultDir,
        ...accountArgs(),
      });
      setPassword('');
      setDone(`Vault restored (v${r?.pulled_version ?? 0}).`);
      await openedRestored(vaultDir);
    }, 'password');
  const restoreWithKey = () => {
    if (newPassword !== confirm) {
      setError('The two passwords differ.');
      return;
    }
    return act(async () => {
      setStep('syncing');
      setMessage('Fetching vault from server…');
      const r = await restoreWithRecoveryKey<{ pulled_version?: number }>({
        email: email.trim(),
        recoveryKey: recoveryKey.trim(),
        newPassword,
        restoreKey: verified.restore_key,
        deviceId: linked.device_id,
        serverUrl: hostedService(),
        vaultDir,
        ...accountArgs(),
      });
      setRecoveryKey('');
      setNewPassword('');
      setConfirm('');
      setDone(`Vault restored (v${r?.pulled_version ?? 0}) under the new password.`);
      await openedRestored(vaultDir);
    }, 'recovery');
  };

  function typeDigit(i: number, v: string) {
    const d = v.replace(/\D/g, '').slice(-1);
    const next = [...digits];
    next[i] = d;
    setDigits(next);
    if (d && i < 5) boxes.current[i + 1]?.focus();
  }

  return (
    <div className="restore">
      {step === 'email' && (
        <>
          <p className="muted small">
            A vault is an ordinary folder: if you still have a copy, copy it back and open it from the Unlock tab, with "Forgot password?" for a lost
            password.
          </p>
          <p>Enter the e-mail address of your Sorvel account.</p>
          <label>
            Email
            <input type="email" placeholder="you@example.com" value={email} onChange={(e) => setEmail(e.target.value)} />
          </label>
          {error && <div className="danger-box">{error}</div>}
          <button type="button" disabled={busy || !email.trim()} onClick={sendCode}>
            {busy ? 'Sending...' : 'Send Code'}
          </button>
        </>
      )}
      {step === 'otp' && (
        <>
          <p>We sent a 6-digit code to {linked.email_hint}</p>
          <div className="otp" aria-label="Code">
            {digits.map((d, i) => (
              <input
                key={i}
                ref={(el) => {
                  boxes.current[i] = el;
                }}
                inputMode="numeric"
                aria-label={`Digit ${i + 1}`}
                value={d}
                maxLength={1}
                onChange={(e) => typeDigit(i, e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === 'Backspace' && !digits[i] && i > 0) boxes.current[i - 1]?.focus();
                }}
                onPaste={(e) => {
                  e.preventDefault();
                  const code = pastedCode(e.clipboardData.getData('text'));
                  if (code) setDigits(code);
                }}
              />
            ))}
          </div>
          {error && <div className="danger-box">{error}</div>}
          <button type="button" disabled={busy || digits.join('').length !== 6} onClick={verify}>
            {busy ? 'Verifying...' : 'Verify'}
          </button>
          <div className="row">
            <button type="button" className="link" onClick={sendCode}>
              Resend code
            </button>
            <button type="button" className="link" onClick={() => setStep('email')}>
              Back
            </button>
          </div>
        </>
      )}
      {step === 'password' && (
        <>
          <div className="banner success">Account verified</div>
          <p>Enter the same master password you set on your original device.</p>
          <label>
            Master Password
            <input type="password" placeholder="Same password as your other device" value={password} onChange={(e) => setPassword(e.target.value)} />
          </label>
          <p className="muted small">Your password never leaves this device.</p>
          {error && <div className="danger-box">{error}</div>}
          <button type="button" disabled={busy || folderHoldsVault || password.length < 8} onClick={restore}>
            {busy ? 'Restoring...' : 'Restore Vault'}
          </button>
          {verified.restore_key ? (
            <button type="button" className="link" onClick={() => setStep('recovery')}>
              Lost the password? Use the recovery key instead
            </button>
          ) : (
            <p className="muted small">
              Lost the password? The recovery key can restore this vault once the original device has published its restore key, which it does the
              next time it is unlocked.
            </p>
          )}
        </>
      )}
      {step === 'recovery' && (
        <>
          <p>
            Enter the recovery key you saved when the vault was created, and choose a new master password. Every other device will ask for the new
            password at its next sync.
          </p>
          <label>
            Recovery key
            <input placeholder="From your recovery sheet" value={recoveryKey} onChange={(e) => setRecoveryKey(e.target.value)} />
          </label>
          <label>
            New master password
            <input type="password" placeholder="At least 12 characters" value={newPassword} onChange={(e) => setNewPassword(e.target.value)} />
          </label>
          <label>
            Confirm new password
            <input type="password" placeholder="The same again" value={confirm} onChange={(e) => setConfirm(e.target.value)} />
          </label>
          <p className="muted small">
            Neither the key nor the password leaves this device. The server holds the vault key wrapped under the recovery key and cannot open it.
          </p>
          {error && <div className="danger-box">{error}</div>}
          <button
            type="button"
            disabled={busy || folderHoldsVault || !verified.restore_key || !recoveryKey.trim() || [...newPassword].length < 12}
            onClick={restoreWithKey}
          >
            Restore with recovery key
          </button>
        </>
      )}
      {step === 'syncing' && (
        <div className="syncing">
          <div className="spinner" />
          <p>{done ?? message}</p>
          <p className="muted small">Your data is encrypted end-to-end. We cannot read your notes or secrets.</p>
        </div>
      )}
    </div>
  );
}
