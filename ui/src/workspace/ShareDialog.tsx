import { useEffect, useRef, useState } from 'react';
import { createPageShare, createPasswordlessPageShare, createPasswordlessSecretShare, createSecretShare } from '../api/commands';
import { errorText } from '../api/errorText';
import { clipboard, opener } from '../bridge/ipc';
import { useModal } from '../components/useModal';
import { quickGenerate } from '../editor/quickGenerate';
import { scanBlocks } from '../secret/blocks';
import { saysNotSignedIn, SignIn, useSignedIn } from '../sync/SignIn';
import { usePagesStore } from '../stores/pages';
import { useVaultStore } from '../stores/vault';

// Shares the open page, or one secret of it, through the share service. Sealing happens in the
// program's commands; the dialog passes the choices and shows the link it gets back.

export type ShareMethod = 'link' | 'user' | 'passwordless';
const EXPIRIES: [number, string][] = [
  [1, '1 hour'],
  [24, '24 hours'],
  [168, '7 days'],
  [720, '30 days'],
];
const NOTES: Record<ShareMethod, string> = {
  link: 'Share the password separately (phone, text, etc.) — never in the same channel as the link.',
  user: 'Encrypted end to end. The recipient is emailed the link; the access code stays with you to pass on.',
  passwordless:
    'The key rides in the link after #. Anyone with the whole link can open the share, so send it by a channel you trust. The server sees only the ciphertext.',
};
const codePoints = (s: string) => [...s].length;

// Whether "Create Share" may run with these choices.
export function canCreate(o: { method: ShareMethod; email: string; subjectSet: boolean; password: string; confirm: string }): boolean {
  if (!o.subjectSet) return false;
  if (o.method !== 'link' && !o.email.includes('@')) return false;
  if (o.method === 'passwordless') return true;
  return codePoints(o.password) >= 8 && o.password === o.confirm;
}

type Phase = 'configure' | 'sharing' | 'success' | 'error';

export function ShareDialog({ onClose, presetLabel }: { onClose: () => void; presetLabel?: string | null }) {
  const layer = useRef<HTMLDivElement>(null);
  useModal(layer);
  const page = usePagesStore((s) => s.activePage);
  const clearSeconds = useVaultStore((s) => (typeof s.config?.clipboard_clear_seconds === 'number' ? s.config.clipboard_clear_seconds : 30));
  const labels = page ? scanBlocks(page.content).map((b) => b.label) : [];
  const [method, setMethod] = useState<ShareMethod>('link');
  const [email, setEmail] = useState('');
  const [whole, setWhole] = useState(!presetLabel);
  const [label, setLabel] = useState(presetLabel ?? '');
  const [password, setPassword] = useState('');
  const [confirm, setConfirm] = useState('');
  const [show, setShow] = useState(false);
  const [hours, setHours] = useState(24);
  const [burn, setBurn] = useState(false);
  const [phase, setPhase] = useState<Phase>('configure');
  const [url, setUrl] = useState('');
  const [error, setError] = useState('');
  const [copied, setCopied] = useState(false);
  // The service refused for want of a credential: the sign-in comes back, the choices stay.
  const [refused, setRefused] = useState(false);
  const signedIn = useSignedIn() && !refused;

  useEffect(() => {
    const k = (e: KeyboardEvent) => e.key === 'Escape' && onClose();
    window.addEventListener('keydown', k);
    return () => window.removeEventListener('keydown', k);
  }, [onClose]);

  const subjectSet = !!page && (whole || label !== '');
  const enabled = signedIn && canCreate({ method, email, subjectSet, password, confirm });

  async function create() {
    if (!page || !enabled) return;
    setPhase('sharing');
    const recipient = method === 'user' ? email : null;
    try {
      const r =
        method === 'passwordless'
          ? whole
            ? await createPasswordlessPageShare<{ url: string }>(page.path, hours, burn)
            : await createPasswordlessSecretShare<{ url: string }>(page.path, label, hours, burn)
          : whole
            ? await createPageShare<{ url: string }>(page.path, password, hours, recipient, burn)
            : await createSecretShare<{ url: string }>(page.path, label, password, hours, recipient, burn);
      setUrl(r.url);
      setPhase('success');
    } catch (e) {
      const text = errorText(e);
      if (saysNotSignedIn(text)) {
        setRefused(true);
        setPhase('configure');
        return;
      }
      setError(text);
      setPhase('error');
    }
  }
  async function copy() {
    await clipboard.writeText(url);
    setCopied(true);
    setTimeout(() => setCopied(false), 2000);
    const copiedUrl = url;
    setTimeout(async () => {
      if ((await clipboard.readText().catch(() => '')) === copiedUrl) await clipboard.writeText('');
    }, clearSeconds * 1000);
  }
  async function generate() {
    try {
      const v = await quickGenerate('password');
      setPassword(v);
      setConfirm(v);
      setShow(true);
    } catch {
      // the field stays as typed
    }
  }
  const mail = () => {
    const body = `${url}\n\nThe link carries its own key; anyone who has it can open the share.`;
    opener.openUrl(`mailto:${encodeURIComponent(email)}?subject=${encodeURIComponent('A page shared with you through Sorvel')}&body=${encodeURIComponent(body)}`);
  };

  const body = () => {
    if (!page) return <p className="muted">No page selected to share.</p>;
    if (phase === 'success')
      return (
        <>
          <p>{method === 'link' ? 'Share created successfully' : `Shared with ${email}`}</p>
          {method === 'passwordless' && (
            <p className="muted">
              The link below opens the share on its own: its key is the part after #, which never reaches the server. Send the whole link by a channel you trust.
            </p>
          )}
          {method === 'user' && (
            <>
              <p className="muted">{email} has been emailed the link. The access code was not sent: give it to them yourself, by another channel.</p>
              <p className="muted">They can open it in the browser, or import it in their Sorvel app under Settings → Server → Incoming Shares.</p>
              <p>Fallback link (if they don't have the app):</p>
            </>
          )}
          <div className="share-url">
            <input readOnly aria-label="Share link" value={url} />
            <button type="button" onClick={copy}>
              {copied ? 'Copied!' : 'Copy'}
            </button>
            {method === 'passwordless' && (
              <button type="button" title="Opens your mail app with the link filled in" onClick={mail}>
                Send by email
              </button>
            )}
          </div>
          {burn && <p className="muted">This share will be deleted after the first access.</p>}
          {method === 'link' && <p className="muted">Remember: share the password separately from the link.</p>}
        </>
      );
    if (phase === 'error')
      return (
        <div className="danger-box">
          <strong>Failed to create share</strong> {error}
        </div>
      );
    if (!signedIn)
      return (
        <>
          <p className="one-line" title={page.meta.title}>
            Sharing from: {page.meta.title}
          </p>
          <SignIn intro="Shares go through your Sorvel account. Sign in on this computer to share; accounts are made on the Sorvel website." onSignedIn={() => setRefused(false)} />
        </>
      );
    return (
      <>
        <p className="one-line" title={page.meta.title}>
          Sharing from: {page.meta.title}
        </p>
        <fieldset>
          <legend>Share method</legend>
          {(
            [
              ['link', 'Via Link'],
              ['user', 'To Sorvel User'],
              ['passwordless', 'Link with key'],
            ] as [ShareMethod, string][]
          ).map(([m, text]) => (
            <label key={m} className="check">
              <input type="radio" name="share-method" checked={method === m} onChange={() => setMethod(m)} /> {text}
            </label>
          ))}
        </fieldset>
        {method !== 'link' && (
          <label>
            Recipient email
            <input type="email" value={email} onChange={(e) => setEmail(e.target.value)} />
            <span className="muted">
              {method === 'user'
                ? 'They get an email from Sorvel with the link. Give them the access code yourself; Sorvel never sends it.'
                : 'Used to address the email you send from your own mail app. The server is not told.'}
            </span>
          </label>
        )}
        <fieldset>
          <legend>What to share</legend>
          <label className="check">
            <input type="radio" name="share-subject" checked={whole} onChange={() => setWhole(true)} /> Entire Page
          </label>
          <label className="check">
            <input type="radio" name="share-subject" checked={!whole} disabled={labels.length === 0} onChange={() => setWhole(false)} /> Single Secret
          </label>
          {!whole && (
            <label>
              Select secret
              <select value={label} onChange={(e) => setLabel(e.target.value)}>
                <option value="">Choose a secret...</option>
                {labels.map((l) => (
                  <option key={l} value={l}>
                    {l}
                  </option>
                ))}
              </select>
            </label>
          )}
        </fieldset>
        {method !== 'passwordless' && (
          <>
            <label>
              Share password (min 8 chars)
              <input name="password" type={show ? 'text' : 'password'} placeholder="Enter a strong password" value={password} onChange={(e) => setPassword(e.target.value)} />
            </label>
            <button type="button" className="link" onClick={() => setShow(!show)}>
              {show ? 'Hide password' : 'Show password'}
            </button>
            <button type="button" className="link" title="Generate a password" onClick={generate}>
              Generate
            </button>
            {password !== '' && codePoints(password) < 8 && <p className="danger">Password must be at least 8 characters</p>}
            <label>
              Confirm password
              <input type={show ? 'text' : 'password'} value={confirm} onChange={(e) => setConfirm(e.target.value)} />
            </label>
            {confirm !== '' && confirm !== password && <p className="danger">Passwords do not match</p>}
          </>
        )}
        <label>
          Expires after
          <select value={hours} onChange={(e) => setHours(Number(e.target.value))}>
            {EXPIRIES.map(([h, text]) => (
              <option key={h} value={h}>
                {text}
              </option>
            ))}
          </select>
        </label>
        <label className="check">
          <input type="checkbox" checked={burn} onChange={(e) => setBurn(e.target.checked)} /> Burn after reading (deleted after first access)
        </label>
        <p className="muted">{NOTES[method]}</p>
      </>
    );
  };

  return (
    <div className="modal-layer" role="dialog" aria-modal="true" aria-labelledby="share-title" ref={layer} onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="modal share-dialog">
        <h2 id="share-title">{phase === 'success' ? 'Share Created' : 'Share'}</h2>
        {body()}
        <div className="modal-footer">
          {page && (phase === 'configure' || phase === 'sharing') ? (
            <>
              <button type="button" className="ghost" onClick={onClose}>
                Cancel
              </button>
              <button type="button" className="primary" disabled={!enabled || phase === 'sharing'} onClick={create}>
                {phase === 'sharing' ? 'Encrypting and uploading...' : 'Create Share'}
              </button>
            </>
          ) : (
            <button type="button" className="primary" onClick={onClose}>
              Done
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
