// The sync cycle that follows page and folder writes: one cycle 15 s after the last write.
import { create } from 'zustand';
import { syncV2Pull, syncV2Push, syncV2Status } from '../api/commands';
import { errorText } from '../api/errorText';

interface SyncStore {
  configured: boolean;
  syncing: boolean;
  error: string | null;
  refresh: () => Promise<void>;
  runCycle: (afterPush?: () => void) => Promise<void>;
}

export const SYNC_DELAY_MS = 15_000;
let timer: ReturnType<typeof setTimeout> | null = null;

export const useSyncStore = create<SyncStore>((set, get) => ({
  configured: false,
  syncing: false,
  error: null,
  refresh: async () => {
    try {
      const s = await syncV2Status<{ configured?: boolean }>();
      set({ configured: s?.configured === true });
    } catch {
      // a status poll fails silently
    }
  },
  runCycle: async (afterPush) => {
    if (get().syncing || !get().configured) return;
    set({ syncing: true, error: null });
    try {
      const pull = await syncV2Pull<{ conflicts?: string[] }>();
      if (pull?.conflicts?.length) {
        set({ error: 'Sync is paused: ' + pull.conflicts.join('; ') });
        return;
      }
      await syncV2Push();
      afterPush?.();
    } catch (e) {
      set({ error: errorText(e) });
    } finally {
      set({ syncing: false });
    }
  },
}));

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
