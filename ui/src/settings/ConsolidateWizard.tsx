import { useEffect, useRef, useState } from 'react';
import { listFolders, utilityConsolidateExecute, utilityConsolidatePreview } from '../api/commands';
import { errorText } from '../api/errorText';
import { listen } from '../bridge/ipc';
import { reloadPageLists } from './tools';

interface Plan {
  groups: { domain: string; entries: unknown[] }[];
  total_secrets: number;
  total_pages_scanned: number;
}
interface Progress {
  current: number;
  total: number;
  current_domain: string;
  pages_created: number;
  secrets_moved: number;
}
interface Result {
  pages_created: number;
  pages_merged: number;
  secrets_moved: number;
  source_pages_deleted: number;
  source_folders_deleted: string[];
  folders_created: string[];
}
type Step = 'choose' | 'scanning' | 'plan' | 'running' | 'done' | 'error';

// The test run's limit, held to the number of domains in the plan.
export const testLimitFor = (wanted: number, groups: number) => Math.max(1, Math.min(Math.max(1, groups), Math.round(Number.isFinite(wanted) ? wanted : 1)));

export function ConsolidateWizard({ onClose }: { onClose: () => void }) {
  const [step, setStep] = useState<Step>('choose');
  const [folders, setFolders] = useState<string[]>([]);
  const [sources, setSources] = useState<string[]>([]);
  const [target, setTarget] = useState('credentials');
  const [plan, setPlan] = useState<Plan | null>(null);
  const [showDomains, setShowDomains] = useState(false);
  const [limit, setLimit] = useState(10);
  const [progress, setProgress] = useState<Progress | null>(null);
  const [result, setResult] = useState<Result | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [back, setBack] = useState<Step>('choose');
  const unlisten = useRef<(() => void) | null>(null);

  useEffect(() => {
    listFolders<string[]>()
      .then(setFolders)
      .catch(() => setFolders([]));
    return () => unlisten.current?.();
  }, []);

  const fail = (e: unknown, from: Step) => {
    setError(errorText(e));
    setBack(from);
    setStep('error');
  };

  async function scan() {
    setStep('scanning');
    try {
      const p = await utilityConsolidatePreview<Plan>(sources);
      setPlan(p);
      setLimit(testLimitFor(10, p.groups.length));
      setStep('plan');
    } catch (e) {
      fail(e, 'choose');
    }
  }

  async function execute(test: boolean) {
    if (!plan) return;
    setProgress(null);
    unlisten.current?.();
    unlisten.current = listen<Progress>('consolidate-progress', setProgress);
    setStep('running');
    try {
      const r = await utilityConsolidateExecute<Result>(plan as unknown as Record<string, unknown>, target, sources, test, test ? testLimitFor(limit, plan.groups.length) : null);
      setResult(r);
      setStep('done');
    } catch (e) {
      fail(e, 'plan');
    } finally {
      unlisten.current?.();
      unlisten.current = null;
      reloadPageLists();
    }
  }

  const targets = folders.includes(target) ? folders : [...folders, target];
  const pct = progress && progress.total > 0 ? Math.round((progress.current / progress.total) * 100) : 0;
  const deletedNothing = result && result.source_pages_deleted === 0 && (result.source_folders_deleted ?? []).length === 0;

  return (
    <div className="modal-layer" onMouseDown={(e) => e.target === e.currentTarget && step !== 'running' && onClose()}>
      <div className="modal wide" role="dialog" aria-label="Consolidate Passwords">
        <h2>Consolidate Passwords</h2>
        {step === 'choose' && (
          <>
            <div className="row">
              <strong>Source folders</strong>
              <span className="muted small">
                {sources.length} of {folders.length} selected
              </span>
              <span className="spacer" />
              <button type="button" className="link" onClick={() => setSources(sources.length === folders.length ? [] : [...folders])}>
                {sources.length === folders.length ? 'Deselect all' : 'Select all'}
              </button>
            </div>
            {folders.map((f) => (
              <label key={f} className="check">
                <input type="checkbox" checked={sources.includes(f)} onChange={() => setSources(sources.includes(f) ? sources.filter((x) => x !== f) : [...sources, f])} />
                {f}
              </label>
            ))}
            <label>
              Consolidate into folder
              <select value={target} onChange={(e) => setTarget(e.target.value)}>
                {targets.map((f) => (
                  <option key={f} value={f}>
                    {folders.includes(f) ? f : `${f}/ (new)`}
                  </option>
                ))}
              </select>
            </label>
            <div className="modal-footer">
              <button type="button" className="ghost" onClick={onClose}>
                Cancel
              </button>
              <button type="button" className="primary" disabled={sources.length === 0} onClick={scan}>
                Scan folders
              </button>
            </div>
          </>
        )}
        {step === 'scanning' && <p className="muted">Scanning...</p>}
        {step === 'plan' && plan && (
          <>
            <table className="reference">
              <tbody>
                <tr>
                  <td>Pages scanned</td>
                  <td>{plan.total_pages_scanned}</td>
                </tr>
                <tr>
                  <td>Secrets found</td>
                  <td>{plan.total_secrets}</td>
                </tr>
                <tr>
                  <td>Domains to consolidate</td>
                  <td>{plan.groups.length}</td>
                </tr>
                <tr>
                  <td>Credentials to move</td>
                  <td>{plan.groups.reduce((k, g) => k + g.entries.length, 0)}</td>
                </tr>
              </tbody>
            </table>
            {plan.groups.length === 0 ? (
              <p className="muted small">Nothing to group: secrets need a "url:" field to be grouped by domain (others are grouped under "other").</p>
            ) : (
              <>
                <button type="button" className="link" onClick={() => setShowDomains(!showDomains)}>
                  Show domains ({plan.groups.length})
                </button>
                {showDomains && (
                  <ul className="small">
                    {plan.groups.map((g) => (
                      <li key={g.domain}>
                        {g.domain} ({g.entries.length})
                      </li>
                    ))}
                  </ul>
                )}
                <div className="row">
                  <label>
                    Test
                    <input type="number" min={1} max={plan.groups.length} value={limit} onChange={(e) => setLimit(Number(e.target.value))} onBlur={() => setLimit(testLimitFor(limit, plan.groups.length))} />
                  </label>
                  <button type="button" onClick={() => execute(true)}>
                    Test Run
                  </button>
                  <button type="button" className="primary" onClick={() => execute(false)}>
                    Full Consolidate
                  </button>
                </div>
              </>
            )}
            <div className="modal-footer">
              <button type="button" className="ghost" onClick={() => setStep('choose')}>
                Back
              </button>
            </div>
          </>
        )}
        {step === 'running' && (
          <>
            <p>{progress ? `${progress.current} / ${progress.total}` : 'Starting...'}</p>
            {progress && (
              <>
                <p className="small">{progress.current_domain}</p>
                <progress value={pct} max={100} aria-label="Consolidation progress" />
                <p className="muted small">
                  {progress.pages_created} pages created · {progress.secrets_moved} secrets moved
                </p>
                <p className="muted small">
                  {pct}% complete{progress.total > 50 ? ' — this may take a few minutes for large vaults' : ''}
                </p>
              </>
            )}
          </>
        )}
        {step === 'done' && result && (
          <>
            <p className="success">Consolidation complete</p>
            {deletedNothing && <p className="muted small">This was a test run: its pages are in the folder "_consolidate-test/" and nothing was deleted.</p>}
            <table className="reference">
              <tbody>
                <tr>
                  <td>Pages created</td>
                  <td>{result.pages_created}</td>
                </tr>
                <tr>
                  <td>Pages merged into existing</td>
                  <td>{result.pages_merged}</td>
                </tr>
                <tr>
                  <td>Secrets moved</td>
                  <td>{result.secrets_moved}</td>
                </tr>
                <tr>
                  <td>Source pages deleted</td>
                  <td>{result.source_pages_deleted}</td>
                </tr>
                <tr>
                  <td>Source folders removed</td>
                  <td>{(result.source_folders_deleted ?? []).join(', ') || '—'}</td>
                </tr>
                <tr>
                  <td>New folders</td>
                  <td>{(result.folders_created ?? []).join(', ') || '—'}</td>
                </tr>
              </tbody>
            </table>
            <div className="modal-footer">
              <button type="button" className="primary" onClick={onClose}>
                Close
              </button>
            </div>
          </>
        )}
        {step === 'error' && (
          <>
            <div className="danger-box">{error}</div>
            <div className="modal-footer">
              <button type="button" onClick={() => setStep(back)}>
                Go back
              </button>
            </div>
          </>
        )}
      </div>
    </div>
  );
}
