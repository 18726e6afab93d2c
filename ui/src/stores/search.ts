import { create } from 'zustand';
import { searchPages } from '../api/commands';
import { errorText } from '../api/errorText';

export type Scope = 'all' | 'secrets_only' | { folder: string };
export interface Hit {
  path: string;
  title: string;
  folder: string;
  snippet: string;
  page_id?: string;
  score?: number;
}

export const PAGE_SIZE = 40;
export const DEBOUNCE_MS = 50;

interface SearchStore {
  query: string;
  results: Hit[];
  isOpen: boolean;
  scope: Scope;
  includeAiMemory: boolean;
  loading: boolean;
  // Why the last search failed: an empty list alone would read as "nothing matches".
  error: string | null;
  limit: number;
  hasMore: boolean;
  selectedIndex: number;
  setQuery: (q: string) => void;
  search: () => Promise<void>;
  loadMore: () => Promise<void>;
  setScope: (s: Scope) => void;
  setIncludeAiMemory: (v: boolean) => void;
  select: (i: number) => void;
  remove: (path: string) => void;
  open: () => void;
  close: () => void;
}

// Answers to a superseded request are dropped by comparing this counter.
let request = 0;
let timer: ReturnType<typeof setTimeout> | null = null;

export const useSearchStore = create<SearchStore>((set, get) => {
  async function run(limit: number) {
    const { query, scope, includeAiMemory } = get();
    const mine = ++request;
    if (!query.trim()) {
      set({ results: [], loading: false, error: null, hasMore: false, selectedIndex: 0, limit: PAGE_SIZE });
      return;
    }
    set({ loading: true, limit });
    try {
      const hits = await searchPages<Hit[]>(query, scope, includeAiMemory, limit);
      if (mine !== request) return;
      const list = Array.isArray(hits) ? hits : [];
      set({ results: list, error: null, hasMore: list.length >= limit, selectedIndex: Math.min(get().selectedIndex, Math.max(0, list.length - 1)) });
    } catch (e) {
      if (mine === request) set({ results: [], hasMore: false, error: errorText(e) });
    } finally {
      if (mine === request) set({ loading: false });
    }
  }
  return {
    query: '',
    results: [],
    isOpen: false,
    scope: 'all',
    includeAiMemory: true,
    loading: false,
    error: null,
    limit: PAGE_SIZE,
    hasMore: false,
    selectedIndex: 0,
    setQuery: (q) => {
      set({ query: q });
      if (timer) clearTimeout(timer);
      if (!q.trim()) {
        request++;
        set({ results: [], error: null, hasMore: false, loading: false, selectedIndex: 0 });
        return;
      }
      timer = setTimeout(() => {
        timer = null;
        set({ selectedIndex: 0 });
        run(PAGE_SIZE);
      }, DEBOUNCE_MS);
    },
    search: () => run(PAGE_SIZE),
    loadMore: async () => {
      const { hasMore, loading, limit } = get();
      if (!hasMore || loading) return;
      await run(limit + PAGE_SIZE);
    },
    setScope: (scope) => {
      set({ scope });
      run(PAGE_SIZE);
    },
    setIncludeAiMemory: (includeAiMemory) => {
      set({ includeAiMemory });
      run(PAGE_SIZE);
    },
    select: (i) => set({ selectedIndex: Math.max(0, Math.min(i, get().results.length - 1)) }),
    remove: (path) => {
      const results = get().results.filter((r) => r.path !== path);
      set({ results, selectedIndex: Math.min(get().selectedIndex, Math.max(0, results.length - 1)) });
    },
    open: () => set({ isOpen: true }),
    close: () => {
      request++;
      if (timer) clearTimeout(timer);
      set({ isOpen: false, query: '', results: [], selectedIndex: 0, loading: false, hasMore: false, limit: PAGE_SIZE });
    },
  };
});
