import { create } from 'zustand';
import * as api from '../api/commands';
import { errorText } from '../api/errorText';
import { toast } from './toast';
import { scheduleSync } from './sync';

export interface PageMeta {
  id: string;
  title: string;
  folder: string;
  tags?: string[];
  pinned?: boolean;
  archived?: boolean;
  encrypted?: boolean;
  auto_encrypted?: boolean;
  created_at: string;
  updated_at: string;
  [k: string]: unknown;
}
export interface PageSummary {
  path: string;
  meta: PageMeta;
  snippet?: string;
}
export interface Page {
  path: string;
  meta: PageMeta;
  content: string;
}
export interface SecretItem {
  label: string;
  page_title: string;
  page_path: string;
  folder: string;
  created_at: string;
}

interface PagesStore {
  pages: PageSummary[];
  secrets: SecretItem[];
  folders: string[];
  activePage: Page | null;
  activePageExternalRev: number;
  selectedPaths: string[];
  selectionMode: boolean;
  showArchived: boolean;
  historyNotice: string | null;
  error: string | null;
  loading: boolean;
  pagesLoaded: boolean;
  loadPages: () => Promise<void>;
  loadSecrets: () => Promise<void>;
  loadFolders: () => Promise<void>;
  openPage: (path: string) => Promise<void>;
  closePage: () => void;
  refreshActivePage: () => Promise<void>;
  createPage: (title: string, folder: string, content?: string) => Promise<void>;
  updatePage: (path: string, content: string) => Promise<Page>;
  duplicatePage: (path: string) => Promise<void>;
  togglePin: (path: string) => Promise<void>;
  toggleArchive: (path: string) => Promise<void>;
  movePage: (path: string, folder: string) => Promise<void>;
  updateTitle: (path: string, title: string) => Promise<void>;
  toggleEncryption: (path: string) => Promise<void>;
  // True once the mark is stored; on a refusal the store's `error` holds why.
  setMemoryReviewed: (path: string, reviewed: boolean) => Promise<boolean>;
  updateTags: (path: string, tags: string[]) => Promise<void>;
  deletePage: (path: string) => Promise<boolean>;
  restoreFromTrash: (id: string) => Promise<void>;
  setSelection: (paths: string[]) => void;
  bulkDelete: () => Promise<void>;
  bulkMove: (folder: string) => Promise<void>;
  bulkArchive: () => Promise<void>;
  bulkPin: () => Promise<void>;
  createFolder: (name: string) => Promise<void>;
  renameFolder: (oldName: string, newName: string) => Promise<void>;
  deleteFolder: (name: string, action: string) => Promise<void>;
  setShowArchived: (v: boolean) => void;
  setError: (e: string | null) => void;
}

const arr = <T,>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);
const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

export const usePagesStore = create<PagesStore>((set, get) => {
  // Every successful write reloads the list and schedules the sync cycle.
  const wrote = () => {
    get().loadPages();
    get().loadSecrets();
    scheduleSync(() => {
      get().loadPages();
      get().loadFolders();
    });
  };
  const keepActive = (p: Page) => {
    if (get().activePage?.path === p.path || get().activePage === null) set({ activePage: p });
  };
  // A write that answers the page: it replaces the open page when it is that one.
  async function changed(path: string, call: () => Promise<Page>): Promise<boolean> {
    const p = await attempt(call);
    if (!p) return false;
    if (get().activePage?.path === path) set({ activePage: p });
    wrote();
    return true;
  }
  // One command per selected page, stopping at the first that fails; the selection is cleared.
  async function eachSelected(call: (path: string) => Promise<unknown>) {
    for (const p of get().selectedPaths) if ((await attempt(() => call(p))) === undefined) break;
    get().setSelection([]);
    wrote();
  }
  async function attempt<T>(fn: () => Promise<T>): Promise<T | undefined> {
    try {
      return await fn();
    } catch (e) {
      set({ error: errorText(e) });
      return undefined;
    }
  }
  return {
    pages: [],
    secrets: [],
    folders: ['general'],
    activePage: null,
    activePageExternalRev: 0,
    selectedPaths: [],
    selectionMode: false,
    showArchived: false,
    historyNotice: null,
    error: null,
    loading: false,
    pagesLoaded: false,

    loadPages: async () => {
      set({ loading: true });
      try {
        set({ pages: arr<PageSummary>(await api.listPages()), pagesLoaded: true });
      } catch (e) {
        set({ error: errorText(e) });
      } finally {
        set({ loading: false });
      }
    },
    loadSecrets: async () => {
      try {
        set({ secrets: arr<SecretItem>(await api.listSecrets()) });
      } catch {
        // the secret list is a convenience; the page list shows the error
      }
    },
    loadFolders: async () => {
      try {
        const f = arr<string>(await api.listFolders());
        set({ folders: f.includes('general') ? f : ['general', ...f] });
      } catch (e) {
        set({ error: errorText(e) });
      }
    },
    openPage: async (path) => {
      try {
        const p = await api.readPage<Page>(path);
        set({ activePage: p, error: null });
      } catch (e) {
        set({ error: `Couldn't open "${path}": ${errorText(e)}` });
      }
    },
    closePage: () => set({ activePage: null }),
    refreshActivePage: async () => {
      const cur = get().activePage;
      if (!cur) return;
      try {
        const p = await api.readPage<Page>(cur.path);
        if (get().activePage?.path !== cur.path) return;
        if (p.content !== cur.content || p.meta.updated_at !== cur.meta.updated_at) {
          set({ activePage: p, activePageExternalRev: get().activePageExternalRev + 1 });
        }
      } catch (e) {
        const t = errorText(e).toLowerCase();
        if (t.includes('not found') || t.includes('no such file')) set({ activePage: null });
      }
    },
    createPage: async (title, folder, content = '') => {
      const p = await attempt(() => api.createPage<Page>(title, folder, content));
      if (p) {
        set({ activePage: p });
        wrote();
      }
    },
    updatePage: async (path, content) => {
      const p = await api.updatePage<Page>(path, content);
      keepActive(p);
      wrote();
      return p;
    },
    duplicatePage: async (path) => {
      const p = await attempt(() => api.duplicatePage<Page>(path));
      if (p) {
        set({ activePage: p });
        wrote();
      }
    },
    togglePin: (path) => changed(path, () => api.togglePin<Page>(path)),
    toggleArchive: (path) => changed(path, () => api.toggleArchive<Page>(path)),
    movePage: (path, folder) => changed(path, () => api.movePage<Page>(path, folder)),
    updateTitle: (path, title) => changed(path, () => api.updateTitle<Page>(path, title)),
    toggleEncryption: (path) => changed(path, () => api.toggleEncryption<Page>(path)),
    setMemoryReviewed: (path, reviewed) => changed(path, () => api.setMemoryReviewed<Page>(path, reviewed)),
    updateTags: (path, tags) => changed(path, () => api.updateTags<Page>(path, tags)),
    deletePage: async (path) => {
      try {
        const entry = await api.deletePage<{ id: string; title: string; purge_at: string }>(path);
        if (get().activePage?.path === path) set({ activePage: null });
        set({ selectedPaths: get().selectedPaths.filter((p) => p !== path) });
        const until = entry?.purge_at ? new Date(entry.purge_at).toLocaleDateString() : '';
        toast('success', 'Moved to Trash', `"${entry?.title ?? path}" can be restored from Settings › Utilities › Trash until ${until}.`, {
          label: 'Undo',
          run: () => entry?.id && get().restoreFromTrash(entry.id),
        });
        wrote();
        return true;
      } catch (e) {
        toast('error', `Couldn't delete page: ${errorText(e)}`);
        return false;
      }
    },
    restoreFromTrash: async (id) => {
      try {
        const r = await api.trashRestore<{ title?: string; meta?: { title?: string } }>(id);
        toast('success', 'Restored', `"${r?.title ?? r?.meta?.title ?? ''}"`);
        get().loadFolders();
        wrote();
      } catch (e) {
        toast('error', `Couldn't restore page: ${errorText(e)}`);
      }
    },
    setSelection: (paths) => set({ selectedPaths: paths, selectionMode: paths.length > 0 }),
    bulkDelete: async () => {
      const paths = get().selectedPaths;
      const done = await attempt(() => api.deletePagesBulk(paths));
      if (done === undefined) return;
      if (get().activePage && paths.includes(get().activePage!.path)) set({ activePage: null });
      toast('success', `${plural(paths.length, 'page')} moved to Trash`, 'Restore from Settings › Utilities › Trash.');
      get().setSelection([]);
      wrote();
    },
    bulkMove: (folder) => eachSelected((p) => api.movePage(p, folder)),
    bulkArchive: () => eachSelected(api.toggleArchive),
    bulkPin: () => eachSelected(api.togglePin),
    createFolder: async (name) => {
      if ((await attempt(() => api.createFolder(name))) !== undefined) {
        await get().loadFolders();
        wrote();
      }
    },
    renameFolder: async (oldName, newName) => {
      if ((await attempt(() => api.renameFolder(oldName, newName))) !== undefined) {
        await get().loadFolders();
        wrote();
      }
    },
    deleteFolder: async (name, action) => {
      if ((await attempt(() => api.deleteFolder(name, action))) !== undefined) {
        await get().loadFolders();
        wrote();
      }
    },
    setShowArchived: (v) => set({ showArchived: v }),
    setError: (error) => set({ error }),
  };
});
