// The sidebar footer's sync line (its status is polled by SyncDialogs, which stay mounted while
// the sidebar is folded away).
import { ageText } from '../workspace/tree';
import { useSyncStore } from '../stores/sync';
import { syncNowV2 } from './cycle';

const LOCAL_ONLY = new Set(['none', 'local', 'local_only', 'local_git']);

export function SyncStatusLine() {
  const s = useSyncStore();

  const v2 = s.v2Status;
  if (v2?.configured === true) {
    const version = v2.last_synced_version;
    const dot = s.error ? 'danger' : s.syncing ? 'pulse' : typeof version === 'number' ? 'success' : 'muted';
    const pending = v2.merge_notices_pending ?? 0;
    return (
      <span className="sync-line small" aria-label="Sync status">
        {v2.vault_mismatch ? (
          <button type="button" className="link small danger" title="Your account's sync group was set up for a different vault" onClick={() => s.set({ identityDialogOpen: true })}>
            Sync stopped · Fix
          </button>
        ) : (
          <>
            <span className={`sync-dot ${dot}`} aria-hidden="true" />
            <span className={s.error ? 'danger' : ''}>{s.error ? 'Sync error' : s.syncing ? 'Syncing...' : typeof version === 'number' ? `v${version}` : 'Sync idle'}</span>
          </>
        )}
        {pending > 0 && (
          <button
            type="button"
            className="link small"
            title="Sync chose between versions of a page"
            onClick={async () => {
              await useSyncStore.getState().fetchNotices();
              s.set({ noticesOpen: true });
            }}
          >
            Review {pending}
          </button>
        )}
        <button type="button" className={`ghost small ${s.syncing ? 'spinning' : ''}`} disabled={s.syncing} title="Sync now" aria-label="Sync now" onClick={() => syncNowV2()}>
          ⟲
        </button>
      </span>
    );
  }

  const legacy = s.status;
  if (!legacy || legacy.state === undefined || legacy.state === 'Disabled' || LOCAL_ONLY.has(legacy.backend ?? 'none')) return null;
  const conflicts = legacy.pending_conflicts ?? 0;
  const text =
    legacy.state === 'Error' || s.error
      ? 'Sync error'
      : legacy.state === 'Pushing'
        ? 'Pushing...'
        : legacy.state === 'Pulling'
          ? 'Pulling...'
          : conflicts > 0
            ? `${conflicts} conflict${conflicts === 1 ? '' : 's'}`
            : legacy.last_sync
              ? `Synced ${ageText(legacy.last_sync)}`
              : 'Sync idle';
  return (
    <span className="sync-line small" aria-label="Sync status">
      <span className={text === 'Sync error' ? 'danger' : ''}>{text}</span>
      {conflicts > 0 || s.conflicts.length > 0 ? (
        <button type="button" className="link small" onClick={() => s.set({ conflictModalOpen: true })}>
          Resolve
        </button>
      ) : (
        <button type="button" className="link small" disabled={s.syncing} onClick={() => useSyncStore.getState().legacySyncNow()}>
          Sync now
        </button>
      )}
    </span>
  );
}
