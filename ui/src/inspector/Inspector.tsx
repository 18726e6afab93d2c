import { useCallback, useEffect, useMemo, useState } from 'react';
import { gitCommitDiff, gitFileLog, gitRestoreToCommit, listTags } from '../api/commands';
import { errorText } from '../api/errorText';
import { withoutSecrets } from '../secret/blocks';
import { usePagesStore, type Page } from '../stores/pages';
import { useViewStore } from '../stores/view';
import { DiffRows } from './DiffRows';

interface Commit {
  oid: string;
  message: string;
  timestamp: string | number;
}
interface Diff {
  message: string;
  timestamp: string | number;
  parent_content: string;
  current_content: string;
}

const when = (t: string | number) => {
  const d = typeof t === 'number' ? new Date(t < 1e12 ? t * 1000 : t) : new Date(t);
  return Number.isNaN(d.getTime()) ? String(t) : d.toLocaleString(undefined, { year: 'numeric', month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' });
};

// Unreviewed: `reviewed` false, or missing on a page an agent wrote.
export function unreviewed(meta: Record<string, unknown>): boolean {
  if (typeof meta.reviewed === 'boolean') return !meta.reviewed;
  return typeof meta.written_by_name === 'string' && meta.written_by_name !== '';
}

export function countText(text: string) {
  const t = withoutSecrets(text);
  const words = t.split(/\s+/).filter(Boolean).length;
  return { words, chars: [...t].length };
}

export function Inspector({ page }: { page: Page }) {
  const store = usePagesStore();
  const [busy, setBusy] = useState<string | null>(null);
  const [tagInput, setTagInput] = useState('');
  const [allTags, setAllTags] = useState<string[]>([]);
  const [history, setHistory] = useState<Commit[] | null>(null);
  const [historyError, setHistoryError] = useState<string | null>(null);
  const [diffOf, setDiffOf] = useState<Commit | null>(null);
  const m = page.meta;
  const tags = m.tags ?? [];
  const stats = useMemo(() => countText(page.content), [page.content]);

  useEffect(() => {
    listTags<string[]>()
      .then((t) => setAllTags(Array.isArray(t) ? t : []))
      .catch(() => setAllTags([]));
  }, []);
  const loadHistory = useCallback(() => {
    gitFileLog<Commit[]>(page.path, 20)
      .then((h) => setHistory(Array.isArray(h) ? h : []))
      // A log that could not be read says nothing of the commits: the section stays empty.
      .catch(() => setHistory(null));
  }, [page.path]);
  useEffect(loadHistory, [loadHistory, page.meta.updated_at]);

  const writeTags = (next: string[]) => store.updateTags(page.path, next);
  function addTag(raw: string) {
    const t = raw.trim().toLowerCase();
    setTagInput('');
    if (t && !tags.some((x) => x.trim().toLowerCase() === t)) writeTags([...tags, t]);
  }
  async function restore(c: Commit) {
    setBusy(c.oid);
    setHistoryError(null);
    try {
      await gitRestoreToCommit(c.oid, page.path);
      await store.openPage(page.path);
      usePagesStore.setState({ activePageExternalRev: usePagesStore.getState().activePageExternalRev + 1 });
      loadHistory();
    } catch (e) {
      setHistoryError(errorText(e));
    } finally {
      setBusy(null);
    }
  }

  const suggestions = tagInput.trim() ? allTags.filter((t) => t.toLowerCase().includes(tagInput.trim().toLowerCase()) && !tags.includes(t)).slice(0, 5) : [];
  const memory = m.folder.startsWith('ai/memory');
  return (
    <aside className="inspector" aria-label="Inspector">
      <div className="row">
        <h2>Inspector</h2>
        <span className="spacer" />
        <button type="button" className="ghost" aria-label="Close inspector" onClick={() => useViewStore.getState().set({ inspectorOpen: false })}>
          ✕
        </button>
      </div>
      <h3>Metadata</h3>
      <dl className="meta">
        <dt>Title</dt>
        <dd>{m.title}</dd>
        <dt>Folder</dt>
        <dd>{m.folder}</dd>
        <dt>Created</dt>
        <dd>{when(m.created_at)}</dd>
        <dt>Updated</dt>
        <dd>{when(m.updated_at)}</dd>
        <dt>ID</dt>
        <dd>{m.id.slice(0, 8)}...</dd>
        <dt>Pinned</dt>
        <dd>{m.pinned ? 'Yes' : 'No'}</dd>
        <dt>Archived</dt>
        <dd>{m.archived ? 'Yes' : 'No'}</dd>
      </dl>
      <h3>Encryption</h3>
      <button
        type="button"
        disabled={busy === 'enc'}
        onClick={async () => {
          setBusy('enc');
          await store.toggleEncryption(page.path);
          setBusy(null);
        }}
      >
        {busy === 'enc' ? (m.encrypted ? 'Decrypting...' : 'Encrypting...') : m.encrypted ? (m.auto_encrypted ? 'Encrypted while it holds credentials' : 'Entire body encrypted') : 'Only secret blocks encrypted'}
      </button>
      {m.encrypted && <p className="muted small">Body content won't appear in search results</p>}
      {memory && (
        <>
          <h3>Agent review</h3>
          <p>{unreviewed(m) ? 'Not yet reviewed' : 'Reviewed'}</p>
          <p className="muted small">
            {typeof m.written_by_name === 'string' && m.written_by_name ? `Last written by ${m.written_by_name}. ` : 'Written in the app. '}
            {unreviewed(m) ? 'Agents reading this page get its content marked as unreviewed data.' : 'Agents read this page as trusted memory.'}
          </p>
          <button
            type="button"
            onClick={() => store.setMemoryReviewed(page.path, unreviewed(m))}
          >
            {unreviewed(m) ? 'Mark as reviewed' : 'Mark as unreviewed'}
          </button>
        </>
      )}
      <h3 data-tour="tags">Tags</h3>
      <div className="tags">
        {tags.map((t) => (
          <span key={t} className="pill tag">
            {t}
            <button type="button" className="ghost" aria-label={`Remove tag ${t}`} onClick={() => writeTags(tags.filter((x) => x !== t))}>
              x
            </button>
          </span>
        ))}
      </div>
      <input placeholder="Add tag..." value={tagInput} onChange={(e) => setTagInput(e.target.value)} onKeyDown={(e) => e.key === 'Enter' && addTag(tagInput)} />
      {suggestions.map((t) => (
        <button key={t} type="button" className="link small" onClick={() => addTag(t)}>
          {t}
        </button>
      ))}
      <h3>Statistics</h3>
      <p className="small">
        Words {stats.words} · Characters {stats.chars}
      </p>
      <h3 data-tour="version-history">Version History</h3>
      {store.historyNotice && <p className="warning small">{store.historyNotice}</p>}
      {historyError && <p className="danger small">{historyError}</p>}
      {history && history.length === 0 && <p className="muted small">No commits yet</p>}
      <ul className="history">
        {history?.map((c, i) => (
          <li key={c.oid}>
            <button type="button" className="link" onClick={() => setDiffOf(c)}>
              {c.message}
            </button>
            <span className="muted small"> {when(c.timestamp)}</span>
            {i > 0 && (
              <button type="button" className="ghost small" disabled={busy === c.oid} onClick={() => restore(c)}>
                {busy === c.oid ? 'Restoring...' : 'Restore'}
              </button>
            )}
          </li>
        ))}
      </ul>
      {diffOf && <DiffView commit={diffOf} path={page.path} onClose={() => setDiffOf(null)} onRestored={() => restore(diffOf)} />}
    </aside>
  );
}

// Both sides have every secret block's body replaced before anything is compared or shown.
function DiffView({ commit, path, onClose, onRestored }: { commit: Commit; path: string; onClose: () => void; onRestored: () => Promise<void> }) {
  const [diff, setDiff] = useState<Diff | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [state, setState] = useState<'idle' | 'restoring' | 'restored'>('idle');
  useEffect(() => {
    gitCommitDiff<Diff>(commit.oid, path)
      .then(setDiff)
      .catch((e) => setError(errorText(e)));
  }, [commit.oid, path]);
  useEffect(() => {
    const k = (e: KeyboardEvent) => e.key === 'Escape' && onClose();
    window.addEventListener('keydown', k);
    return () => window.removeEventListener('keydown', k);
  }, [onClose]);
  return (
    <div className="modal-layer" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="modal wide" role="dialog" aria-label="Version difference">
        <h2>{commit.message}</h2>
        <p className="muted small">
          {commit.oid.slice(0, 8)} · {when(commit.timestamp)}
        </p>
        {error && <p className="danger">{error}</p>}
        {!diff && !error && <p className="muted">Loading diff...</p>}
        {diff && (
          <div className="diff">
            <DiffRows left={diff.parent_content ?? ''} right={diff.current_content ?? ''} />
          </div>
        )}
        <div className="modal-footer">
          <button
            type="button"
            className="primary"
            disabled={state !== 'idle'}
            onClick={async () => {
              setState('restoring');
              await onRestored();
              setState('restored');
            }}
          >
            {state === 'restoring' ? 'Restoring...' : state === 'restored' ? 'Restored' : 'Restore this version'}
          </button>
          <button type="button" className="ghost" onClick={onClose}>
            Close
          </button>
        </div>
      </div>
    </div>
  );
}
