// The sync dialogs the workspace shows over everything else.
import { useSyncStore } from '../stores/sync';
import { ConflictsDialog } from './ConflictsDialog';
import { IdentityDialog } from './IdentityDialog';
import { MergeNoticesDialog } from './MergeNoticesDialog';

export function SyncDialogs() {
  const identity = useSyncStore((s) => s.identityDialogOpen);
  const notices = useSyncStore((s) => s.noticesOpen);
  const conflicts = useSyncStore((s) => s.conflictModalOpen);
  return (
    <>
      {identity && <IdentityDialog />}
      {notices && <MergeNoticesDialog />}
      {conflicts && <ConflictsDialog />}
    </>
  );
}
