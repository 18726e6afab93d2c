// The markdown-extension registry. Records are registered by the registration chunk, loaded in
// the background at start; heavy renderers stay behind each record's loader until first use.
import { create } from 'zustand';
import type { MarkdownIt } from 'markdown-it';
import { logger } from '../logger';

export type Category = 'core' | 'science' | 'diagrams' | 'media' | 'planning' | 'document';
export const CATEGORY_LABELS: Record<Category, string> = {
  core: 'Core',
  science: 'Science',
  diagrams: 'Diagrams & Visuals',
  media: 'Media',
  planning: 'Planning',
  document: 'Document',
};

export interface RenderContext {
  dark: boolean;
  openWikiLink: (title: string) => void;
}

export interface Extension {
  id: string;
  name: string;
  description: string;
  category: Category;
  insert: string;
  order: number;
  icon: string;
  dependsOn?: string;
  // Fenced-code languages this extension renders itself (left out of highlighting).
  languages?: string[];
  loader?: () => Promise<void>;
  markdown?: (md: MarkdownIt) => void;
  preprocess?: (text: string) => string;
  postRender?: (root: HTMLElement, ctx: RenderContext) => void | (() => void) | Promise<void | (() => void)>;
  sanitize?: { tags?: string[]; attrs?: string[] };
}

const records: Extension[] = [];
const loads = new Map<string, Promise<void>>();

export const registry = {
  register(e: Extension) {
    if (!records.some((r) => r.id === e.id)) records.push(e);
  },
  all: () => [...records],
  enabled: (map: Record<string, boolean>) => records.filter((r) => map[r.id] !== false),
  byCategory: (c: Category) => records.filter((r) => r.category === c).sort((a, b) => a.order - b.order),
  get: (id: string) => records.find((r) => r.id === id),
  // Loads one extension, its dependency first; each loader runs at most once.
  ensureLoaded(id: string): Promise<void> {
    const e = records.find((r) => r.id === id);
    if (!e) return Promise.resolve();
    let p = loads.get(id);
    if (!p) {
      p = (async () => {
        if (e.dependsOn) await registry.ensureLoaded(e.dependsOn);
        await e.loader?.();
      })();
      loads.set(id, p);
      // A failed loader may be tried again at the next render.
      p.catch(() => loads.delete(id));
    }
    return p;
  },
  // The enabled extensions, in their order, each loaded (side by side: one waits only for its own
  // dependency); one that fails to load is left out.
  async ensureEnabledLoaded(map: Record<string, boolean>): Promise<Extension[]> {
    const list = registry.enabled(map);
    const loaded = await Promise.all(
      list.map((e) =>
        registry.ensureLoaded(e.id).then(
          () => true,
          (err) => {
            logger.error('extensions', '[extensions] failed to load:', e.id, err);
            return false;
          },
        ),
      ),
    );
    return list.filter((_, i) => loaded[i]);
  },
};

interface ExtensionStore {
  enabled: Record<string, boolean>;
  registered: number;
  // The vault's settings were read (`enabled` is theirs, not the defaults).
  configured: boolean;
  init: (fromSettings: Record<string, boolean> | undefined | null) => void;
  toggle: (id: string) => Record<string, boolean>;
  setAll: (value: boolean) => Record<string, boolean>;
  markRegistered: () => void;
}

// Ids missing from the settings count as enabled.
export function fullMap(from: Record<string, boolean> | undefined | null): Record<string, boolean> {
  const out: Record<string, boolean> = {};
  for (const r of records) out[r.id] = from?.[r.id] !== false;
  for (const [k, v] of Object.entries(from ?? {})) if (!(k in out)) out[k] = v !== false;
  return out;
}

let fromSettings: Record<string, boolean> | null = null;
export const useExtensions = create<ExtensionStore>((set, get) => ({
  enabled: {},
  registered: 0,
  configured: false,
  init: (s) => {
    fromSettings = s ?? null;
    set({ enabled: fullMap(s), configured: true });
  },
  toggle: (id) => {
    const enabled = { ...get().enabled, [id]: !(get().enabled[id] !== false) };
    set({ enabled });
    return enabled;
  },
  setAll: (value) => {
    const enabled = Object.fromEntries(records.map((r) => [r.id, value]));
    set({ enabled });
    return enabled;
  },
  markRegistered: () => set({ registered: records.length, enabled: fullMap(fromSettings ?? get().enabled) }),
}));
