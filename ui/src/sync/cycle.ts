// The sync cycle as "Sync now" and the 15 s timer run it: afterwards the page list and folders
// are read again, since the pull may have brought pages from other devices.
import { usePagesStore } from '../stores/pages';
import { useSyncStore } from '../stores/sync';

export function reloadAfterSync() {
  const p = usePagesStore.getState();
  p.loadPages();
  p.loadFolders();
}

export const syncNowV2 = () => useSyncStore.getState().runCycle(reloadAfterSync);
