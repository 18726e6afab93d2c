// The sync dialogs the workspace shows over everything else, and the status poll behind them and
// the sidebar's sync line: on opening the workspace and every 30 s.
import { useEffect } from 'react';
import { STATUS_POLL_MS, useSyncStore } from '../stores/sync';
import { ConflictsDialog } from './ConflictsDialog';
import { IdentityDialog } from './IdentityDialog';
import { MergeNoticesDialog } from './MergeNoticesDialog';

export function SyncDialogs() {
  const identity = useSyncStore((s) => s.identityDialogOpen);
  const notices = useSyncStore((s) => s.noticesOpen);
  const conflicts = useSyncStore((s) => s.conflictModalOpen);
  useEffect(() => {
    const refresh = () => useSyncStore.getState().refresh();
    refresh();
    const t = setInterval(refresh, STATUS_POLL_MS);
    return () => clearInterval(t);
  }, []);
  return (
    <>
      {identity && <IdentityDialog />}
      {notices && <MergeNoticesDialog />}
      {conflicts && <ConflictsDialog />}
    </>
  );
}
