import { memo, useCallback, useEffect, useState } from 'react';
import { deletePasskey, listPasskeys } from '../api/commands';
import { errorText } from '../api/errorText';
import { WindowedList } from '../components/WindowedList';
import { useAction } from '../components/useAction';
import { dateText } from './snippets';

// Settings › Passkeys: the passkeys kept in the vault's pages, and their removal.

export interface Passkey {
  credential_id: string;
  page_path: string;
  rp_id: string;
  rp_name: string;
  user_name: string;
  user_display_name: string;
  created: string;
  last_used: string | null;
}

const PasskeyRow = memo(function PasskeyRow({ passkey: p, onDeleted }: { passkey: Passkey; onDeleted: () => Promise<void> }) {
  const [confirming, setConfirming] = useState(false);
  const removal = useAction();
  const site = p.rp_name || p.rp_id;
  const account = p.user_name || p.user_display_name || 'no account name';
  return (
    <>
      <div>
        <strong>{site}</strong>
        <div className="small">
          {account}
          {p.rp_name && p.rp_id ? ` · ${p.rp_id}` : ''}
        </div>
        <div className="muted small">
          Added {dateText(p.created)}
          {p.last_used ? ` · last used ${dateText(p.last_used)}` : ' · never used'}
        </div>
        {confirming && (
          <p className="small">
            Deleting it here does not remove it from {p.rp_id}. That site will keep offering this passkey until you remove it in its own security settings, and you will need to create a new one to sign in again.
          </p>
        )}
        {removal.error && <p className="danger small">{removal.error}</p>}
      </div>
      {confirming ? (
        <span className="confirm">
          <button type="button" className="ghost" autoFocus disabled={removal.busy} onClick={() => setConfirming(false)}>
            Keep
          </button>
          <button
            type="button"
            className="danger"
            disabled={removal.busy}
            onClick={() =>
              removal.run(async () => {
                await deletePasskey(p.page_path, p.credential_id);
                setConfirming(false);
                await onDeleted();
              })
            }
          >
            {removal.busy ? 'Deleting…' : 'Delete'}
          </button>
        </span>
      ) : (
        <button type="button" onClick={() => setConfirming(true)}>
          Delete
        </button>
      )}
    </>
  );
});

export function Passkeys() {
  const [passkeys, setPasskeys] = useState<Passkey[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const load = useCallback(async () => {
    try {
      setPasskeys(await listPasskeys<Passkey[]>());
      setError(null);
    } catch (e) {
      setError(errorText(e));
    }
  }, []);
  useEffect(() => void load(), [load]);
  return (
    <>
      <h3>Passkeys</h3>
      <p className="muted">
        A passkey signs you in to a website without a password, and only works on the site it was made for. Sorvel keeps each one in the vault like any other secret. A passkey is created from the website itself, through the Sorvel browser extension.
      </p>
      {error ? (
        <p className="danger small">{error}</p>
      ) : passkeys === null ? (
        <p className="muted small">Reading the vault…</p>
      ) : passkeys.length === 0 ? (
        <>
          <p>
            <strong>No passkeys yet</strong>
          </p>
          <p className="muted small">When a site offers to create a passkey, choose Sorvel in the browser prompt. It will appear here, and you can sign in with it on any machine where this vault is open.</p>
        </>
      ) : (
        <WindowedList label="Passkeys" rowClass="client-row passkey-row" estimate={77} height={480} items={passkeys} itemKey={(p) => `${p.page_path} ${p.credential_id}`} render={(p) => <PasskeyRow passkey={p} onDeleted={load} />} />
      )}
    </>
  );
}
