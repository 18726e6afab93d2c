import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { Logo } from '../components/Logo';
import { listTags } from '../api/commands';
import { useDismiss } from '../components/useDismiss';
import { versionString } from '../logger';
import { noticeText, useServerCheck } from '../stores/serverCheck';
import { usePagesStore, type PageSummary } from '../stores/pages';
import { useSearchStore } from '../stores/search';
import { SyncStatusLine } from '../sync/SyncStatusLine';
import { useVaultStore } from '../stores/vault';
import { useViewStore } from '../stores/view';
import { useGeneratorStore } from '../generator/recorder';
import { applyTheme, nextTheme, storedTheme, themeByName } from '../themes';
import { ageText, baseName, buildTree, canMoveFolder, pagesInTree, parentOf, rangeSelect, sortPages, type FolderNode, type SortField } from './tree';

export const MOD = typeof navigator !== 'undefined' && navigator.platform.startsWith('Mac') ? 'Cmd' : 'Ctrl';

function everyFolder(tree: FolderNode[], collapsed: boolean): Record<string, boolean> {
  const all: Record<string, boolean> = {};
  const walk = (n: FolderNode) => {
    all[n.path] = collapsed;
    n.children.forEach(walk);
  };
  tree.forEach(walk);
  return all;
}

type Drag = { kind: 'page'; paths: string[]; title: string } | { kind: 'folder'; path: string };

export function Sidebar() {
  const pages = usePagesStore();
  const view = useViewStore();
  const vault = useVaultStore();
  const [tab, setTab] = useState<'pages' | 'secrets'>('pages');
  const [sort, setSort] = useState<SortField>('title');
  const [descending, setDescending] = useState(false);
  const [tags, setTags] = useState<string[]>([]);
  const [creating, setCreating] = useState<{ parent: string; name: string } | null>(null);
  const [deleting, setDeleting] = useState<{ node: FolderNode; count: number } | null>(null);
  const [confirmBulk, setConfirmBulk] = useState(false);
  const [overRoot, setOverRoot] = useState(false);
  const [themeName, setThemeName] = useState(() => (vault.config?.theme as string) ?? storedTheme().name);
  const lastClicked = useRef<string | null>(null);
  const drag = useRef<Drag | null>(null);
  const initialised = useRef(false);

  useEffect(() => {
    const t = setTimeout(() => {
      listTags<string[]>()
        .then((t) => setTags(Array.isArray(t) ? t : []))
        .catch(() => {});
    }, 300);
    return () => clearTimeout(t);
  }, [pages.pages]);

  const visible = useMemo(() => {
    let list = pages.pages;
    if (view.tagFilter) list = list.filter((p) => p.meta.tags?.includes(view.tagFilter!));
    if (!pages.showArchived) list = list.filter((p) => !p.meta.archived);
    return sortPages(list, sort, descending);
  }, [pages.pages, view.tagFilter, pages.showArchived, sort, descending]);
  const tree = useMemo(() => buildTree(pages.folders, visible), [pages.folders, visible]);

  // On first load every folder starts collapsed.
  useEffect(() => {
    if (initialised.current || !pages.pagesLoaded) return;
    initialised.current = true;
    view.set({ collapsedFolders: everyFolder(tree, true) });
  }, [pages.pagesLoaded, tree, view]);

  const archivedCount = pages.pages.filter((p) => p.meta.archived).length;
  const selected = new Set(pages.selectedPaths);

  function clickPage(e: React.MouseEvent, p: PageSummary) {
    if (e.shiftKey) {
      pages.setSelection(rangeSelect(visible, lastClicked.current, p.path));
    } else if (e.ctrlKey || e.metaKey || pages.selectionMode) {
      pages.setSelection(selected.has(p.path) ? pages.selectedPaths.filter((x) => x !== p.path) : [...pages.selectedPaths, p.path]);
    } else {
      pages.openPage(p.path);
    }
    lastClicked.current = p.path;
  }

  function drop(target: string | null) {
    const d = drag.current;
    drag.current = null;
    if (!d) return;
    if (d.kind === 'page') {
      const folder = target ?? 'general';
      for (const path of d.paths) pages.movePage(path, folder);
    } else {
      if (target === null) {
        if (d.path.includes('/')) pages.renameFolder(d.path, baseName(d.path));
      } else if (canMoveFolder(d.path, target)) pages.renameFolder(d.path, `${target}/${baseName(d.path)}`);
    }
  }

  if (!view.sidebarOpen)
    return (
      <aside className="sidebar collapsed">
        <button type="button" className="ghost" title="Open sidebar" aria-label="Open sidebar" onClick={() => view.set({ sidebarOpen: true })}>
          »
        </button>
      </aside>
    );

  const scale = typeof vault.config?.ui_scale === 'number' ? vault.config.ui_scale : 1;
  const setScale = (s: number) => {
    const v = Math.round(Math.max(0.8, Math.min(1.4, s)) * 100) / 100;
    if (vault.config) vault.updateConfig({ ...vault.config, ui_scale: v }).catch(() => {});
  };

  return (
    <aside className="sidebar" style={{ width: view.sidebarWidth }}>
      <div className="sidebar-head">
        <Logo role="header" />
        <span className="product-word small">Sorvel</span>
        <span className="spacer" />
        <button type="button" className="ghost" title={`Decrease UI scale (${Math.round(scale * 100)}%)`} onClick={() => setScale(scale - 0.05)}>
          A-
        </button>
        <button type="button" className="ghost" title={`Increase UI scale (${Math.round(scale * 100)}%)`} onClick={() => setScale(scale + 0.05)}>
          A+
        </button>
        <button type="button" className="ghost" title={`Search (${MOD}+K)`} aria-label="Search" onClick={() => useSearchStore.getState().open()}>
          🔍
        </button>
        <button type="button" className="ghost" title="Collapse sidebar" aria-label="Collapse sidebar" onClick={() => view.set({ sidebarOpen: false })}>
          «
        </button>
      </div>
      <div className="tabs small-tabs" role="tablist">
        <button type="button" role="tab" aria-selected={tab === 'pages'} className={tab === 'pages' ? 'on' : ''} onClick={() => setTab('pages')}>
          Pages
        </button>
        <button type="button" role="tab" aria-selected={tab === 'secrets'} className={tab === 'secrets' ? 'on' : ''} onClick={() => setTab('secrets')}>
          Secrets <span className="badge">{pages.secrets.length}</span>
        </button>
      </div>
      <div className="tool-row">
        <select aria-label="Sort by" value={sort} onChange={(e) => setSort(e.target.value as SortField)}>
          <option value="updated_at">Modified</option>
          <option value="created_at">Created</option>
          <option value="title">Name</option>
        </select>
        <button type="button" className="ghost" title={descending ? 'Descending' : 'Ascending'} onClick={() => setDescending(!descending)}>
          {descending ? '↓' : '↑'}
        </button>
        <button
          type="button"
          className="ghost"
          title={Object.values(view.collapsedFolders).some(Boolean) ? 'Expand all folders' : 'Collapse all folders'}
          onClick={() => {
            view.set({ collapsedFolders: everyFolder(tree, !Object.values(view.collapsedFolders).some(Boolean)) });
          }}
        >
          ⇕
        </button>
        <button
          type="button"
          className="ghost"
          title={view.sidebarDensity === 'compact' ? 'Show details' : 'Compact view'}
          onClick={() => view.setDensity(view.sidebarDensity === 'compact' ? 'detailed' : 'compact')}
        >
          ☰
        </button>
        {tab === 'pages' && (
          <>
            <span className="spacer" />
            <button type="button" className="ghost" title="New folder" onClick={() => setCreating({ parent: '', name: '' })}>
              + Folder
            </button>
            <button type="button" className="ghost" title="New page" data-tour="new-page" onClick={() => pages.createPage('Untitled', 'general')}>
              + New
            </button>
          </>
        )}
      </div>
      {tags.length > 0 && (
        <div className="tag-filter">
          {view.tagFilter ? (
            <>
              Filter: <span className="pill tag">{view.tagFilter}</span>
              <button type="button" className="link" onClick={() => view.set({ tagFilter: null })}>
                Clear
              </button>
            </>
          ) : (
            tags.map((t) => (
              <button key={t} type="button" className="pill tag" onClick={() => view.set({ tagFilter: t })}>
                {t}
              </button>
            ))
          )}
        </div>
      )}
      {archivedCount > 0 && (
        <button type="button" className="link small" onClick={() => pages.setShowArchived(!pages.showArchived)}>
          {pages.showArchived ? 'Hide Archived' : `Show Archived (${archivedCount})`}
        </button>
      )}

      <div className={`tree ${view.sidebarDensity}`} data-tour="folders">
        {tab === 'pages' ? (
          <>
            {creating && creating.parent === '' && (
              <NameField placeholder="Folder name..." onDone={(n) => { setCreating(null); if (n) pages.createFolder(n); }} />
            )}
            {tree.length === 0 || visible.length === 0 ? (
              <p className="muted small empty">{view.tagFilter ? `No pages with tag "${view.tagFilter}".` : 'No pages yet. Create your first page.'}</p>
            ) : null}
            {tree.map((n) => (
              <Folder
                key={n.path}
                node={n}
                depth={0}
                selected={selected}
                activePath={pages.activePage?.path ?? null}
                onClickPage={clickPage}
                drag={drag}
                onDrop={drop}
                creating={creating}
                setCreating={setCreating}
                onDelete={(node) => {
                  const count = pagesInTree(pages.pages, node.path);
                  if (count === 0) pages.deleteFolder(node.path, 'delete_pages');
                  else setDeleting({ node, count });
                }}
              />
            ))}
            <div
              className={`root-strip${overRoot ? ' over' : ''}`}
              onDragOver={(e) => {
                e.preventDefault();
                setOverRoot(true);
              }}
              onDragLeave={() => setOverRoot(false)}
              onDrop={() => {
                setOverRoot(false);
                drop(null);
              }}
            >
              {overRoot ? 'Drop here' : 'Root level'}
            </div>
          </>
        ) : pages.secrets.length === 0 ? (
          <p className="muted small empty">No secrets yet. Add a secret block to any page.</p>
        ) : (
          [...pages.secrets]
            .sort((a, b) => (sort === 'created_at' ? Date.parse(a.created_at) - Date.parse(b.created_at) : a.label.localeCompare(b.label)) * (descending ? -1 : 1))
            .map((s, i) => (
              <button key={`${s.page_path}:${s.label}:${i}`} type="button" className="secret-row" onClick={() => pages.openPage(s.page_path)}>
                🔒 <span className="label">{s.label}</span>
                <span className="muted small">
                  {s.page_title} · {s.folder}
                </span>
              </button>
            ))
        )}
      </div>

      {pages.selectedPaths.length > 0 && (
        <div className="bulk-bar">
          <span>{pages.selectedPaths.length} selected</span>
          <select aria-label="Move" value="" onChange={(e) => e.target.value && pages.bulkMove(e.target.value)}>
            <option value="">Move</option>
            {pages.folders.map((f) => (
              <option key={f} value={f}>
                {f}
              </option>
            ))}
          </select>
          <button type="button" className="ghost" onClick={() => pages.bulkArchive()}>
            Archive
          </button>
          {confirmBulk ? (
            <span className="confirm">
              Permanently delete {pages.selectedPaths.length} page{pages.selectedPaths.length === 1 ? '' : 's'}?
              <button type="button" className="danger" onClick={() => { setConfirmBulk(false); pages.bulkDelete(); }}>
                Yes, delete
              </button>
              <button type="button" className="ghost" onClick={() => setConfirmBulk(false)}>
                No
              </button>
            </span>
          ) : (
            <button type="button" className="ghost" onClick={() => setConfirmBulk(true)}>
              Delete
            </button>
          )}
          <button type="button" className="ghost" onClick={() => pages.setSelection([])}>
            Cancel
          </button>
        </div>
      )}

      <div className="sidebar-footer">
        <button type="button" className="ghost" data-tour="lock" onClick={() => vault.lock('manual')}>
          🔒 Lock
        </button>
        <button
          type="button"
          className="ghost"
          title="Reload this list from disk"
          onClick={() => {
            pages.loadPages();
            pages.loadSecrets();
            pages.loadFolders();
          }}
        >
          ⟳
        </button>
        <button
          type="button"
          className="ghost"
          onClick={() => {
            const t = applyTheme(nextTheme(themeName).name);
            setThemeName(t.name);
            if (vault.config) vault.updateConfig({ ...vault.config, theme: t.name }).catch(() => {});
          }}
        >
          Theme: {themeByName(themeName).label}
        </button>
        <button type="button" className="ghost" title="Import passwords" aria-label="Import passwords" data-tour="import" onClick={() => view.set({ importOpen: true })}>
          ⇩
        </button>
        <button type="button" className="ghost" title={`Generator (${MOD}+G)`} aria-label="Generator" onClick={() => useGeneratorStore.getState().show()}>
          🎲
        </button>
        <button type="button" className="ghost" title={`Share (${MOD}+Shift+E)`} aria-label="Share" data-tour="sharing" onClick={() => view.set({ shareOpen: true, shareLabel: null })}>
          ↗
        </button>
        <button type="button" className="ghost" title={`Settings (${MOD}+,)`} aria-label="Settings" data-tour="settings" onClick={() => view.set({ settingsOpen: true })}>
          ⚙
        </button>
        <button type="button" className="ghost" title="Help & Getting Started" aria-label="Help & Getting Started" onClick={() => view.startTour()}>
          ?
        </button>
        <SyncStatusLine />
        <ServerNotice />
        <button type="button" className="link small muted" onClick={() => view.set({ aboutOpen: true })}>
          v{versionString.split(' ')[0]}
        </button>
      </div>
      {deleting && <DeleteFolderDialog node={deleting.node} count={deleting.count} folders={pages.folders} onClose={() => setDeleting(null)} />}
    </aside>
  );
}

// The image under the pointer while pages are dragged: their title or count. The browser takes
// its picture when the drag starts, so the element can go at once after.
function dragImage(transfer: DataTransfer, label: string) {
  const ghost = document.createElement('div');
  ghost.className = 'drag-image';
  ghost.textContent = label;
  document.body.append(ghost);
  transfer.setDragImage(ghost, 12, 12);
  setTimeout(() => ghost.remove(), 0);
}

function NameField({ placeholder, initial = '', onDone }: { placeholder: string; initial?: string; onDone: (name: string | null) => void }) {
  const [v, setV] = useState(initial);
  const done = useRef(false);
  const finish = (name: string | null) => {
    if (done.current) return;
    done.current = true;
    onDone(name);
  };
  return (
    <input
      className="name-field"
      autoFocus
      placeholder={placeholder}
      value={v}
      onChange={(e) => setV(e.target.value)}
      onKeyDown={(e) => {
        if (e.key === 'Enter') finish(v.trim() && v.trim() !== initial ? v.trim() : null);
        if (e.key === 'Escape') finish(null);
      }}
      onBlur={() => finish(v.trim() && v.trim() !== initial ? v.trim() : null)}
    />
  );
}

interface FolderProps {
  node: FolderNode;
  depth: number;
  selected: Set<string>;
  activePath: string | null;
  onClickPage: (e: React.MouseEvent, p: PageSummary) => void;
  drag: React.MutableRefObject<Drag | null>;
  onDrop: (target: string) => void;
  creating: { parent: string; name: string } | null;
  setCreating: (c: { parent: string; name: string } | null) => void;
  onDelete: (n: FolderNode) => void;
}

function Folder(props: FolderProps) {
  const { node, depth } = props;
  const view = useViewStore();
  const pages = usePagesStore();
  const [menu, setMenu] = useState<'menu' | 'move' | null>(null);
  const closeMenu = useCallback(() => setMenu(null), []);
  useDismiss(menu !== null, closeMenu);
  const collapsed = view.collapsedFolders[node.path] === true;
  const isGeneral = node.path === 'general';
  const renaming = view.renamingFolder === node.path;
  const indent = Math.min(depth, 5) * 16;
  return (
    <div className="folder" data-tour={node.path === 'help' ? 'help-pages' : undefined}>
      <div
        className="folder-row"
        style={{ paddingLeft: indent }}
        draggable={!isGeneral}
        onDragStart={() => (props.drag.current = { kind: 'folder', path: node.path })}
        onDragOver={(e) => {
          e.preventDefault();
          e.currentTarget.classList.add('over');
        }}
        onDragLeave={(e) => e.currentTarget.classList.remove('over')}
        onDrop={(e) => {
          e.currentTarget.classList.remove('over');
          e.stopPropagation();
          props.onDrop(node.path);
        }}
        onClick={() => view.toggleFolder(node.path)}
        onContextMenu={(e) => {
          if (isGeneral) return;
          e.preventDefault();
          setMenu('menu');
        }}
      >
        <span className="chevron">{collapsed ? '▸' : '▾'}</span>
        {renaming ? (
          <NameField
            placeholder="Folder name..."
            initial={node.name}
            onDone={(n) => {
              view.set({ renamingFolder: null });
              if (n) {
                const parent = parentOf(node.path);
                pages.renameFolder(node.path, parent ? `${parent}/${n}` : n);
              }
            }}
          />
        ) : (
          <span className="name">{node.name}</span>
        )}
        <span className="muted small count">{node.count}</span>
        <span className="hover-actions" onClick={(e) => e.stopPropagation()}>
          <button type="button" className="ghost" title={`New subfolder in ${node.path}`} onClick={() => props.setCreating({ parent: node.path, name: '' })}>
            +📁
          </button>
          <button type="button" className="ghost" title={`New page in ${node.path}`} onClick={() => pages.createPage('Untitled', node.path)}>
            +
          </button>
          {!isGeneral && (
            <button type="button" className="ghost" title="Folder menu" onMouseDown={(e) => e.stopPropagation()} onClick={() => setMenu(menu ? null : 'menu')}>
              ⋮
            </button>
          )}
        </span>
      </div>
      {menu && (
        <div className="dropdown inline" onMouseDown={(e) => e.stopPropagation()} onMouseLeave={() => setMenu(null)}>
          {menu === 'menu' ? (
            <>
              <button type="button" onClick={() => { setMenu(null); view.set({ renamingFolder: node.path }); }}>
                Rename
              </button>
              <button type="button" onClick={() => { setMenu(null); props.setCreating({ parent: node.path, name: '' }); }}>
                New Subfolder
              </button>
              <button type="button" onClick={() => setMenu('move')}>
                Move to...
              </button>
              <button type="button" className="danger-text" onClick={() => { setMenu(null); props.onDelete(node); }}>
                Delete Folder
              </button>
            </>
          ) : (
            pages.folders
              .filter((f) => canMoveFolder(node.path, f) && f !== parentOf(node.path))
              .map((f) => (
                <button key={f} type="button" onClick={() => { setMenu(null); pages.renameFolder(node.path, `${f}/${node.name}`); }}>
                  {f}
                </button>
              ))
          )}
        </div>
      )}
      {props.creating?.parent === node.path && (
        <div style={{ paddingLeft: indent + 16 }}>
          <NameField
            placeholder="Subfolder name..."
            onDone={(n) => {
              props.setCreating(null);
              if (n) pages.createFolder(`${node.path}/${n}`);
            }}
          />
        </div>
      )}
      {!collapsed && (
        <>
          {node.children.map((c) => (
            <Folder key={c.path} {...props} node={c} depth={depth + 1} />
          ))}
          {node.pages.map((p) => (
            <PageRow key={p.path} page={p} indent={indent + 16} {...props} />
          ))}
          {node.pages.length === 0 && node.children.length === 0 && (
            <div className="muted small" style={{ paddingLeft: indent + 24 }}>
              No pages
            </div>
          )}
        </>
      )}
    </div>
  );
}

function PageRow(props: FolderProps & { page: PageSummary; indent: number }) {
  const { page: p } = props;
  const pages = usePagesStore();
  const [menu, setMenu] = useState<'menu' | 'move' | null>(null);
  const closeMenu = useCallback(() => setMenu(null), []);
  useDismiss(menu !== null, closeMenu);
  const selected = props.selected.has(p.path);
  return (
    <>
      <div
        data-tour={props.activePath === p.path ? 'pin-archive' : undefined}
        className={`page-row${selected ? ' selected' : ''}${props.activePath === p.path ? ' active' : ''}`}
        style={{ paddingLeft: props.indent }}
        draggable
        onDragStart={(e) => {
          const paths = selected && props.selected.size > 1 ? [...props.selected] : [p.path];
          props.drag.current = { kind: 'page', paths, title: p.meta.title };
          const label = paths.length > 1 ? `${paths.length} pages` : p.meta.title;
          e.dataTransfer.setData('text/plain', label);
          dragImage(e.dataTransfer, label);
        }}
        onClick={(e) => props.onClickPage(e, p)}
        onContextMenu={(e) => {
          e.preventDefault();
          setMenu('menu');
        }}
      >
        {p.meta.pinned && <span title="Pinned">📌</span>}
        {p.meta.encrypted && <span title="Encrypted">🔒</span>}
        <span className="title">{p.meta.title}</span>
        {p.meta.archived && <span className="muted small">A</span>}
        <span className="muted small age">{ageText(p.meta.updated_at)}</span>
        <button
          type="button"
          className="ghost row-menu"
          aria-label="Page menu"
          onMouseDown={(e) => e.stopPropagation()}
          onClick={(e) => {
            e.stopPropagation();
            setMenu(menu ? null : 'menu');
          }}
        >
          ⋮
        </button>
      </div>
      {menu && (
        <div className="dropdown inline" onMouseDown={(e) => e.stopPropagation()} onMouseLeave={() => setMenu(null)}>
          {menu === 'menu' ? (
            <>
              <button type="button" onClick={() => { setMenu(null); pages.togglePin(p.path); }}>
                {p.meta.pinned ? 'Unpin' : 'Pin'}
              </button>
              <button type="button" onClick={() => { setMenu(null); pages.toggleArchive(p.path); }}>
                {p.meta.archived ? 'Unarchive' : 'Archive'}
              </button>
              <button type="button" onClick={() => setMenu('move')}>
                Move to...
              </button>
              <button type="button" onClick={() => { setMenu(null); pages.duplicatePage(p.path); }}>
                Duplicate
              </button>
              <button type="button" className="danger-text" onClick={() => { setMenu(null); pages.deletePage(p.path); }}>
                Delete
              </button>
            </>
          ) : (
            pages.folders
              .filter((f) => f !== p.meta.folder)
              .map((f) => (
                <button key={f} type="button" style={{ paddingLeft: 8 + f.split('/').length * 8 }} onClick={() => { setMenu(null); pages.movePage(p.path, f); }}>
                  {baseName(f)}
                </button>
              ))
          )}
        </div>
      )}
    </>
  );
}

function DeleteFolderDialog({ node, count: n, folders, onClose }: { node: FolderNode; count: number; folders: string[]; onClose: () => void }) {
  const pages = usePagesStore();
  const outside = folders.filter((f) => f !== node.path && !f.startsWith(node.path + '/'));
  const [target, setTarget] = useState(outside[0] ?? 'general');
  const [busy, setBusy] = useState<'move' | 'delete' | null>(null);
  return (
    <div className="modal-layer" role="dialog" aria-modal="true">
      <div className="modal">
        <h2>Delete "{node.path}"?</h2>
        <p>
          This folder contains {n} page{n === 1 ? '' : 's'}.{node.children.length > 0 ? ' All sub-folders will also be deleted.' : ''} What would you like to do?
        </p>
        <label>
          Move pages to:
          <select value={target} onChange={(e) => setTarget(e.target.value)}>
            {outside.map((f) => (
              <option key={f} value={f}>
                {f}
              </option>
            ))}
          </select>
        </label>
        <div className="modal-footer">
          <button type="button" disabled={busy !== null} onClick={async () => { setBusy('move'); await pages.deleteFolder(node.path, `move_pages:${target}`); onClose(); }}>
            {busy === 'move' ? 'Working...' : 'Move pages'}
          </button>
          <button type="button" className="danger" disabled={busy !== null} onClick={async () => { setBusy('delete'); await pages.deleteFolder(node.path, 'delete_pages'); onClose(); }}>
            {busy === 'delete' ? 'Deleting...' : 'Delete all pages'}
          </button>
          <button type="button" className="ghost" onClick={onClose}>
            Cancel
          </button>
        </div>
      </div>
    </div>
  );
}

function ServerNotice() {
  const shares = useServerCheck((s) => s.pendingShares.length);
  const update = useServerCheck((s) => s.availableUpdate !== null && !s.updateDismissed);
  const text = noticeText(shares, update);
  return text ? <span className="pill small">{text}</span> : null;
}
