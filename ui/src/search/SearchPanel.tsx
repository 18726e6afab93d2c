import { useEffect, useRef, useState } from 'react';
import { readPage } from '../api/commands';
import { maskForPreview } from '../secret/blocks';
import { usePagesStore, type Page } from '../stores/pages';
import { PAGE_SIZE, useSearchStore, type Scope } from '../stores/search';
import { useViewStore } from '../stores/view';

const PREVIEW_DELAY_MS = 120;
const plural = (n: number) => (n === 1 ? 'result' : 'results');

// The command-palette search: results of the program's full-text search with a masked preview.
export function SearchPanel() {
  const s = useSearchStore();
  const folders = usePagesStore((p) => p.folders);
  const list = useRef<HTMLDivElement>(null);
  const [menu, setMenu] = useState<{ x: number; y: number; path: string; armed: boolean } | null>(null);

  function openHit(i: number) {
    const hit = s.results[i];
    if (!hit) return;
    useViewStore.getState().set({ searchHighlight: s.query, searchHighlightPath: hit.path });
    usePagesStore.getState().openPage(hit.path);
    s.close();
  }

  useEffect(() => {
    list.current?.querySelector(`[data-index="${s.selectedIndex}"]`)?.scrollIntoView({ block: 'nearest' });
  }, [s.selectedIndex]);

  const scopeValue = typeof s.scope === 'string' ? s.scope : `folder:${s.scope.folder}`;
  const hit = s.results[s.selectedIndex];
  return (
    <div className="modal-layer search-layer" onMouseDown={(e) => e.target === e.currentTarget && s.close()}>
      <div className="search-panel" role="dialog" aria-label="Search" data-tour="search">
        <div className="search-head">
          <input
            autoFocus
            placeholder="Search pages..."
            aria-label="Search pages"
            value={s.query}
            onChange={(e) => s.setQuery(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'ArrowDown') {
                e.preventDefault();
                s.select(s.selectedIndex + 1);
              } else if (e.key === 'ArrowUp') {
                e.preventDefault();
                s.select(s.selectedIndex - 1);
              } else if (e.key === 'Enter') {
                // The key that chooses a hit ends here: the editor it opens takes the focus
                // before the key's input arrives, and would type it over the selected match.
                e.preventDefault();
                openHit(s.selectedIndex);
              } else if (e.key === 'Escape') s.close();
            }}
          />
          <kbd>ESC</kbd>
        </div>
        <div className="search-options">
          <select
            aria-label="Search scope"
            value={scopeValue}
            onChange={(e) => {
              const v = e.target.value;
              s.setScope((v.startsWith('folder:') ? { folder: v.slice(7) } : v) as Scope);
            }}
          >
            <option value="all">All pages</option>
            <option value="secrets_only">Secrets only</option>
            {folders.map((f) => (
              <option key={f} value={`folder:${f}`}>
                {f}
              </option>
            ))}
          </select>
          <label className="check">
            <input type="checkbox" checked={s.includeAiMemory} onChange={(e) => s.setIncludeAiMemory(e.target.checked)} />
            Include AI memory
          </label>
          {s.loading && <span className="spinner small" aria-label="Searching" />}
          {s.query.trim() !== '' && s.error === null && (
            <span className="muted small result-count">
              {s.results.length}
              {s.hasMore ? '+' : ''} {plural(s.results.length)}
            </span>
          )}
        </div>
        <div className="search-body">
          <div
            className="results"
            ref={list}
            onScroll={(e) => {
              const el = e.currentTarget;
              if (el.scrollHeight - el.scrollTop - el.clientHeight <= 96) s.loadMore();
            }}
          >
            {s.query.trim() !== '' && !s.loading && s.error !== null && (
              <div className="empty" role="alert">
                <p>Search failed</p>
                <p className="muted small">{s.error}</p>
              </div>
            )}
            {s.query.trim() !== '' && !s.loading && s.error === null && s.results.length === 0 && (
              <div className="empty">
                <p>No results found</p>
                <p className="muted small">Try a different search term</p>
              </div>
            )}
            {s.results.map((r, i) => (
              <div
                key={r.path}
                data-index={i}
                className={i === s.selectedIndex ? 'result selected' : 'result'}
                onMouseEnter={() => s.select(i)}
                onClick={() => openHit(i)}
                onContextMenu={(e) => {
                  e.preventDefault();
                  setMenu({ x: e.clientX, y: e.clientY, path: r.path, armed: false });
                }}
              >
                <div className="title one-line" title={r.title}>
                  {r.title}
                </div>
                <div className="muted small">{r.folder}</div>
                <div className="snippet small">{r.snippet}</div>
              </div>
            ))}
          </div>
          {hit && <HitPreview key={hit.path} path={hit.path} />}
        </div>
        {menu && (
          <div className="context-menu" style={{ left: menu.x, top: menu.y }} onMouseLeave={() => setMenu(null)}>
            <button
              onClick={() => {
                const i = s.results.findIndex((r) => r.path === menu.path);
                setMenu(null);
                openHit(i);
              }}
            >
              Open
            </button>
            <button
              className="danger-text"
              onClick={async () => {
                if (!menu.armed) {
                  setMenu({ ...menu, armed: true });
                  return;
                }
                setMenu(null);
                if (await usePagesStore.getState().deletePage(menu.path)) s.remove(menu.path);
              }}
            >
              {menu.armed ? 'Click again to delete' : 'Delete (to trash)'}
            </button>
          </div>
        )}
      </div>
    </div>
  );
}

// The selected hit's page, 120 ms after selection, with secret blocks masked; encrypted pages
// are never shown.
function HitPreview({ path }: { path: string }) {
  const [state, setState] = useState<{ page?: Page; error?: boolean } | null>(null);
  const listed = usePagesStore((p) => p.pages.find((x) => x.path === path));
  useEffect(() => {
    let alive = true;
    // A page the list already knows to be encrypted is not even read.
    if (listed?.meta.encrypted) {
      setState({ page: { path, meta: listed.meta, content: '' } });
      return;
    }
    const t = setTimeout(() => {
      readPage<Page>(path)
        .then((page) => alive && setState({ page }))
        .catch(() => alive && setState({ error: true }));
    }, PREVIEW_DELAY_MS);
    return () => {
      alive = false;
      clearTimeout(t);
    };
  }, [path, listed?.meta.encrypted]); // eslint-disable-line react-hooks/exhaustive-deps
  let body: React.ReactNode;
  if (!state) body = <p className="muted">Loading preview…</p>;
  else if (state.error || !state.page) body = <p className="muted">Couldn't load preview.</p>;
  else if (state.page.meta.encrypted) body = <p className="muted">🔒 This page is encrypted — open it to view its contents.</p>;
  else if (!state.page.content.trim()) body = <p className="muted">This page is empty.</p>;
  else body = <pre className="hit-text">{maskForPreview(state.page.content)}</pre>;
  return (
    <aside className="hit-preview" aria-label="Preview">
      {state?.page && !state.page.meta.encrypted && (
        <>
          <h3>{state.page.meta.title}</h3>
          <div className="muted small">{state.page.meta.folder}</div>
        </>
      )}
      {body}
    </aside>
  );
}

export { PAGE_SIZE };
