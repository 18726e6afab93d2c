import { useEffect, useRef, useState } from 'react';
import { approveSecretAccess } from '../api/commands';
import { listen } from '../bridge/ipc';
import { logger } from '../logger';

interface Request {
  request_id: string;
  client_name: string;
  target: string;
  recent_secret_reads: number;
}
type Remember = 'once' | 'always' | 'session';

// A connected tool asks to read a secret: approve, deny, or let 30 s pass (a denial). A newer
// request replaces the one shown; the replaced one runs into the program's own time limit.
export function SecretAccessPrompt() {
  const [req, setReq] = useState<Request | null>(null);
  const [remember, setRemember] = useState<Remember>('once');
  const [left, setLeft] = useState(30);
  const answered = useRef<string | null>(null);

  useEffect(
    () =>
      listen<Request>('secret-access-request', (r) => {
        answered.current = null;
        setReq(r);
        setRemember('once');
        setLeft(30);
      }),
    [],
  );

  function answer(approved: boolean) {
    if (!req || answered.current === req.request_id) return;
    answered.current = req.request_id;
    const r = req;
    setReq(null);
    approveSecretAccess(r.request_id, approved, remember).catch((e) => logger.warn('app', 'Secret access answer failed', e));
  }

  useEffect(() => {
    if (!req) return;
    if (left <= 0) {
      answer(false);
      return;
    }
    const t = setTimeout(() => setLeft((n) => n - 1), 1000);
    return () => clearTimeout(t);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [req, left]);

  if (!req) return null;
  const n = req.recent_secret_reads;
  return (
    <div className="modal-layer prompt-layer" role="dialog" aria-modal="true" aria-labelledby="sar-title">
      <div className="modal">
        <h2 id="sar-title">Secret Access Request</h2>
        <p>
          <strong>{req.client_name}</strong> is requesting access to encrypted secrets.
        </p>
        <div className="box">
          <div className="muted small">Page</div>
          <code>{req.target}</code>
        </div>
        <p className="muted small">
          {n === 0 ? 'No secrets read by this client in the last minute.' : `${n} secret ${n === 1 ? 'read' : 'reads'} by this client in the last minute.`}
        </p>
        <div className="radios">
          {(
            [
              ['once', 'Just this once'],
              ['always', `Always allow ${req.client_name} to read this page (until revoked in Settings)`],
              ['session', 'Allow every client, every secret, until the vault locks'],
            ] as [Remember, string][]
          ).map(([v, label]) => (
            <label key={v} className="check">
              <input type="radio" name="approval_remember" value={v} checked={remember === v} onChange={() => setRemember(v)} />
              {label}
            </label>
          ))}
        </div>
        <div className="modal-footer">
          <span className="muted small">Auto-deny in {left}s</span>
          <button type="button" className="ghost" onClick={() => answer(false)}>
            Deny
          </button>
          <button type="button" className="primary" onClick={() => answer(true)}>
            Approve
          </button>
        </div>
      </div>
    </div>
  );
}
