import { useCallback, useEffect, useState } from 'react';
import { memoryOverview } from '../api/commands';
import { errorText } from '../api/errorText';
import { unreviewed } from '../inspector/Inspector';
import { usePagesStore } from '../stores/pages';

export interface MemoryPage {
  path: string;
  title: string;
  kind: string | null;
  written_by_name: string | null;
  read_count: number;
  last_read: string | null;
  reviewed: boolean | null;
  stale: boolean;
  superseded_by: string | null;
  valid_until: string | null;
  verified_on: string | null;
  updated_at: string;
}
export interface MemoryNamespace {
  namespace: string;
  pages: MemoryPage[];
}

const waiting = (p: MemoryPage) => unreviewed({ reviewed: p.reviewed ?? undefined, written_by_name: p.written_by_name });
const at = (t: string) => {
  const d = new Date(t);
  return Number.isNaN(d.getTime()) ? t : d.toLocaleString();
};
const staleTitle = (p: MemoryPage) => (p.superseded_by ? `Superseded by ${p.superseded_by}` : p.valid_until ? `Valid until ${at(p.valid_until)}` : 'Stale');

// Settings › Agent Memory: every memory page by project, with the owner's review mark.
export function AgentMemory({ onOpenPage }: { onOpenPage: () => void }) {
  const [overview, setOverview] = useState<MemoryNamespace[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [onlyWaiting, setOnlyWaiting] = useState(false);
  const [busy, setBusy] = useState<string | null>(null);

  const load = useCallback(async () => {
    try {
      const list = await memoryOverview<MemoryNamespace[]>();
      setOverview(Array.isArray(list) ? list : []);
      setError(null);
    } catch (e) {
      setOverview([]);
      setError(errorText(e));
    }
  }, []);
  useEffect(() => {
    void load();
  }, [load]);

  // A refused mark changed nothing: its error stays in view, and the list as it was.
  async function mark(p: MemoryPage) {
    setBusy(p.path);
    try {
      // Through the store, so the mark schedules the sync cycle as every page write does.
      const pages = usePagesStore.getState();
      if (await pages.setMemoryReviewed(p.path, waiting(p))) await load();
      else setError(usePagesStore.getState().error ?? 'the review mark was not stored');
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(null);
    }
  }

  const all = overview ?? [];
  const pages = all.flatMap((n) => n.pages);
  const shown = all.map((n) => ({ ...n, pages: onlyWaiting ? n.pages.filter(waiting) : n.pages })).filter((n) => n.pages.length > 0 || !onlyWaiting);
  const counters: [string, number][] = [
    ['Namespaces', all.length],
    ['Pages', pages.length],
    ['Unreviewed', pages.filter(waiting).length],
    ['Stale', pages.filter((p) => p.stale).length],
  ];

  return (
    <>
      <p className="muted">What your AI agents remember, by project. Pages an agent wrote stay marked unreviewed until you have read them; agents see that mark when they read the page back.</p>
      <p className="muted small">Stored in this vault under ai/memory. Nothing here leaves the device.</p>
      <dl className="memory-counters">
        {counters.map(([label, count]) => (
          <div key={label}>
            <dt>{label}</dt>
            <dd>{count}</dd>
          </div>
        ))}
      </dl>
      <label className="check">
        <input type="checkbox" checked={onlyWaiting} onChange={(e) => setOnlyWaiting(e.target.checked)} />
        Show only pages waiting for review
      </label>
      {error && (
        <div className="danger-box" role="alert">
          {error}
        </div>
      )}
      {overview === null ? (
        <p className="muted">Loading memory</p>
      ) : pages.length === 0 && !error ? (
        <p className="muted">No agent memory yet. An agent creates it with bootstrap_project.</p>
      ) : (
        shown.map((n) => (
          <section key={n.namespace} className="memory-namespace">
            <h3>{n.namespace}</h3>
            <table className="reference">
              <thead>
                <tr>
                  <th>Page</th>
                  <th>Kind</th>
                  <th>Last written by</th>
                  <th>Reads</th>
                  <th>State</th>
                  <th />
                </tr>
              </thead>
              <tbody>
                {n.pages.map((p) => (
                  <tr key={p.path}>
                    <td>
                      <button
                        type="button"
                        className="link"
                        title={`Updated ${at(p.updated_at)}`}
                        onClick={() => {
                          onOpenPage();
                          void usePagesStore.getState().openPage(p.path);
                        }}
                      >
                        {p.title}
                      </button>
                    </td>
                    <td>{p.kind || '–'}</td>
                    <td>{p.written_by_name || 'You'}</td>
                    <td title={p.last_read ? `Last read ${at(p.last_read)}` : 'Never read'}>{p.read_count ?? 0}</td>
                    <td className="memory-state">
                      {waiting(p) && <span className="badge unreviewed">unreviewed</span>}
                      {p.stale && (
                        <span className="badge stale" title={staleTitle(p)}>
                          stale
                        </span>
                      )}
                      {p.verified_on && (
                        <span className="badge verified" title={`Verified ${at(p.verified_on)}`}>
                          verified
                        </span>
                      )}
                    </td>
                    <td>
                      <button type="button" className="ghost small" disabled={busy === p.path} onClick={() => mark(p)}>
                        {waiting(p) ? 'Mark reviewed' : 'Unreview'}
                      </button>
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          </section>
        ))
      )}
    </>
  );
}
