import { create } from 'zustand';
import type { TourTier } from '../workspace/tour';

export type EditorMode = 'edit' | 'split' | 'preview';

function stored(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}
function store(key: string, value: string) {
  try {
    localStorage.setItem(key, value);
  } catch {
    // preferences only
  }
}

const initialMode = (): EditorMode => {
  const m = stored('sorvel-editor-mode');
  return m === 'edit' || m === 'preview' || m === 'split' ? m : 'split';
};
const initialWidth = () => {
  const n = Number(stored('sorvel-sidebar-width'));
  return Number.isFinite(n) && n >= 180 && n <= 480 ? n : 280;
};

interface ViewStore {
  sidebarOpen: boolean;
  settingsOpen: boolean;
  settingsSection: string;
  templatePickerOpen: boolean;
  inspectorOpen: boolean;
  searchOpen: boolean;
  tagFilter: string | null;
  editorMode: EditorMode;
  helpOpen: boolean;
  aboutOpen: boolean;
  shareOpen: boolean;
  importOpen: boolean;
  shareLabel: string | null; // the secret a card's "Share" chose
  collapsedFolders: Record<string, boolean>;
  renamingFolder: string | null;
  creatingFolder: string | null;
  sidebarWidth: number;
  sidebarDensity: 'detailed' | 'compact';
  searchHighlight: string | null;
  // The page the highlight is for: the page open before it must not take it.
  searchHighlightPath: string | null;
  // The guided tour: its tier and the step shown (one past the quick tier's last is its closing card).
  tourActive: boolean;
  tourStep: number;
  tourTier: TourTier;
  set: (p: Partial<ViewStore>) => void;
  setEditorMode: (m: EditorMode) => void;
  setSidebarWidth: (w: number) => void;
  setDensity: (d: 'detailed' | 'compact') => void;
  toggleFolder: (path: string) => void;
  startTour: (tier?: TourTier) => void;
}

export const useViewStore = create<ViewStore>((set, get) => ({
  sidebarOpen: true,
  settingsOpen: false,
  settingsSection: 'general',
  shareOpen: false,
  importOpen: false,
  shareLabel: null,
  templatePickerOpen: false,
  inspectorOpen: false,
  searchOpen: false,
  tagFilter: null,
  editorMode: initialMode(),
  helpOpen: false,
  aboutOpen: false,
  collapsedFolders: {},
  renamingFolder: null,
  creatingFolder: null,
  sidebarWidth: initialWidth(),
  sidebarDensity: stored('sorvel-sidebar-density') === 'compact' ? 'compact' : 'detailed',
  searchHighlight: null,
  searchHighlightPath: null,
  tourActive: false,
  tourStep: 0,
  tourTier: 'quick',
  set: (p) => set(p),
  setEditorMode: (m) => {
    store('sorvel-editor-mode', m);
    set({ editorMode: m });
  },
  setSidebarWidth: (w) => {
    const width = Math.max(180, Math.min(480, Math.round(w)));
    store('sorvel-sidebar-width', String(width));
    set({ sidebarWidth: width });
  },
  setDensity: (d) => {
    store('sorvel-sidebar-density', d);
    set({ sidebarDensity: d });
  },
  startTour: (tier = 'quick') => set({ tourActive: true, tourStep: 0, tourTier: tier }),
  toggleFolder: (path) => set({ collapsedFolders: { ...get().collapsedFolders, [path]: !get().collapsedFolders[path] } }),
}));
