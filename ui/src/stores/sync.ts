// Sync as the window sees it: the hosted sync's status, devices and merge notices, the older
// git-remote sync's status and conflicts, and the cycle that follows page and folder writes (one
// cycle 15 s after the last write).
import { create } from 'zustand';
import { syncNow, syncResolveConflict, syncStatus, syncV2Devices, syncV2DismissMergeNotices, syncV2MergeNotices, syncV2Pull, syncV2Push, syncV2Status } from '../api/commands';
import { errorText } from '../api/errorText';
import { resolvedText } from '../sync/texts';
import { toast } from './toast';

export interface V2Status {
  configured?: boolean;
  engine_active?: boolean;
  backend?: string | null;
  last_synced_version?: number | null;
  device_id?: string | null;
  merge_notices_pending?: number;
  vault_mismatch?: { local: string; remote: string } | null;
}
export interface SyncDevice {
  device_id: string;
  name: string;
  platform: string;
  sync_version: number;
}
export interface MergeNotice {
  id: number;
  path: string;
  title?: string | null;
  version: number;
  at: string;
  dismissed: boolean;
  mine_lost: boolean;
  lost_updated_at?: string | null;
  kept_updated_at?: string | null;
}
export interface LegacyStatus {
  state?: string;
  backend?: string | null;
  pending_conflicts?: number;
  last_sync?: string | null;
  last_error?: string | null;
}
export interface LegacyConflict {
  path: string;
  local_content: string;
  remote_content: string;
}
export interface IdentityProgress {
  stage: string;
  bytes: number | null;
}

interface SyncStore {
  v2Status: V2Status | null;
  devicesV2: SyncDevice[];
  mergeNotices: MergeNotice[];
  status: LegacyStatus | null;
  conflicts: LegacyConflict[];
  conflictModalOpen: boolean;
  noticesOpen: boolean;
  syncing: boolean;
  error: string | null;
  identityDialogOpen: boolean;
  identityDismissed: string | null;
  identityProgress: IdentityProgress | null;
  identityStartedAt: number | null;
  set: (p: Partial<SyncStore>) => void;
  refresh: () => Promise<void>;
  fetchDevices: () => Promise<void>;
  fetchNotices: () => Promise<void>;
  dismissNotices: () => Promise<void>;
  closeIdentity: () => void;
  runCycle: (afterPush?: () => void) => Promise<void>;
  legacySyncNow: () => Promise<void>;
  resolveConflict: (path: string, resolution: 'keep_local' | 'keep_remote' | 'keep_both') => Promise<void>;
}

export const SYNC_DELAY_MS = 15_000;
export const STATUS_POLL_MS = 30_000;
let timer: ReturnType<typeof setTimeout> | null = null;

const list = <T,>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);
export const mismatchKey = (m: { local: string; remote: string }) => `${m.local}>${m.remote}`;

interface Resolved {
  mine_lost?: boolean;
}

export const useSyncStore = create<SyncStore>((set, get) => ({
  v2Status: null,
  devicesV2: [],
  mergeNotices: [],
  status: null,
  conflicts: [],
  conflictModalOpen: false,
  noticesOpen: false,
  syncing: false,
  error: null,
  identityDialogOpen: false,
  identityDismissed: null,
  identityProgress: null,
  identityStartedAt: null,
  set: (p) => set(p),
  // Both syncs' status; background fetches swallow their errors. A vault mismatch opens the
  // identity dialog unless that pair of ids was dismissed.
  refresh: async () => {
    const [legacy, v2] = await Promise.allSettled([syncStatus<LegacyStatus>(), syncV2Status<V2Status>()]);
    if (legacy.status === 'fulfilled') set({ status: legacy.value ?? null });
    if (v2.status === 'fulfilled') {
      const s = v2.value ?? null;
      const m = s?.vault_mismatch ?? null;
      set({ v2Status: s });
      if (m && mismatchKey(m) !== get().identityDismissed && !get().identityDialogOpen) set({ identityDialogOpen: true });
    }
  },
  fetchDevices: async () => {
    try {
      set({ devicesV2: list<SyncDevice>(await syncV2Devices()) });
    } catch {
      // the list stays as it was
    }
  },
  fetchNotices: async () => {
    try {
      set({ mergeNotices: list<MergeNotice>(await syncV2MergeNotices()) });
    } catch {
      // the list stays as it was
    }
  },
  dismissNotices: async () => {
    try {
      await syncV2DismissMergeNotices();
      set({ noticesOpen: false });
      await get().fetchNotices();
      await get().refresh();
    } catch (e) {
      set({ error: errorText(e) });
    }
  },
  closeIdentity: () => {
    const m = get().v2Status?.vault_mismatch;
    set({ identityDialogOpen: false, identityDismissed: m ? mismatchKey(m) : get().identityDismissed, identityProgress: null, identityStartedAt: null });
  },
  runCycle: async (afterPush) => {
    if (get().syncing || get().v2Status?.configured !== true) return;
    set({ syncing: true, error: null });
    try {
      const pull = await syncV2Pull<{ resolved?: Resolved[]; conflicts?: string[] }>();
      const resolved = list<Resolved>(pull?.resolved);
      if (resolved.length > 0) {
        toast('warning', resolvedText(resolved), undefined, undefined, 12_000);
        await get().fetchNotices();
        set({ noticesOpen: true });
      }
      const conflicts = list<string>(pull?.conflicts);
      if (conflicts.length) {
        set({ error: 'Sync is paused: ' + conflicts.join('; ') });
        return;
      }
      await syncV2Push();
      await get().refresh();
      await get().fetchDevices();
      afterPush?.();
    } catch (e) {
      set({ error: errorText(e) });
    } finally {
      set({ syncing: false });
    }
  },
  // The older git-remote sync: conflicts it returns open their dialog.
  legacySyncNow: async () => {
    if (get().syncing) return;
    set({ syncing: true, error: null });
    try {
      const r = await syncNow<{ conflicts?: LegacyConflict[] } | LegacyConflict[]>();
      const conflicts = Array.isArray(r) ? r : list<LegacyConflict>(r?.conflicts);
      if (conflicts.length) set({ conflicts, conflictModalOpen: true });
      await get().refresh();
    } catch (e) {
      set({ error: errorText(e) });
    } finally {
      set({ syncing: false });
    }
  },
  resolveConflict: async (path, resolution) => {
    try {
      await syncResolveConflict(path, resolution);
      set({ conflicts: get().conflicts.filter((c) => c.path !== path) });
      await get().refresh();
    } catch (e) {
      set({ error: errorText(e) });
    }
  },
}));

// Every successful write restarts the timer, so a burst of edits causes one cycle.
export function scheduleSync(afterPush?: () => void) {
  if (timer) clearTimeout(timer);
  timer = setTimeout(() => {
    timer = null;
    useSyncStore.getState().runCycle(afterPush);
  }, SYNC_DELAY_MS);
}

export function cancelSync() {
  if (timer) clearTimeout(timer);
  timer = null;
}
