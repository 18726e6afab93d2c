// The older git-remote sync's conflicts: the list, then one conflict's two texts side by side
// with the three ways to settle it. Closes when none is left.
import { useEffect, useState } from 'react';
import { DiffRows } from '../inspector/DiffRows';
import { useSyncStore, type LegacyConflict } from '../stores/sync';
import { useEscape } from './useEscape';

export function ConflictsDialog() {
  const conflicts = useSyncStore((s) => s.conflicts);
  const [open, setOpen] = useState<LegacyConflict | null>(null);
  const [busy, setBusy] = useState(false);
  const [allDone, setAllDone] = useState(false);
  const close = () => useSyncStore.getState().set({ conflictModalOpen: false });
  useEscape(() => (open ? setOpen(null) : close()));
  useEffect(() => {
    if (conflicts.length > 0 || !allDone) return;
    const t = setTimeout(close, 1500);
    return () => clearTimeout(t);
  }, [conflicts.length, allDone]);

  async function resolve(resolution: 'keep_local' | 'keep_remote' | 'keep_both') {
    if (!open) return;
    setBusy(true);
    const before = useSyncStore.getState().conflicts.length;
    await useSyncStore.getState().resolveConflict(open.path, resolution);
    setBusy(false);
    const left = useSyncStore.getState().conflicts.length;
    if (left < before) {
      setOpen(null);
      if (left === 0) setAllDone(true);
    }
  }

  return (
    <div className="modal-layer" onMouseDown={(e) => e.target === e.currentTarget && close()}>
      <div className="modal wide" role="dialog" aria-label="Sync Conflicts">
        <h2>Sync Conflicts ({conflicts.length})</h2>
        {conflicts.length === 0 && <p className="success">All conflicts resolved.</p>}
        {!open ? (
          <ul className="conflict-list">
            {conflicts.map((c) => (
              <li key={c.path}>
                <button type="button" className="link" onClick={() => setOpen(c)}>
                  {c.path}
                </button>
              </li>
            ))}
          </ul>
        ) : (
          <>
            <h3>{open.path}</h3>
            {!open.local_content && !open.remote_content ? (
              <p className="muted">Diff preview unavailable for this file.</p>
            ) : (
              <div className="diff">
                <div className="diff-row head">
                  <strong>Local</strong>
                  <strong>Remote</strong>
                </div>
                <DiffRows left={open.local_content ?? ''} right={open.remote_content ?? ''} />
              </div>
            )}
            <div className="modal-footer">
              <button type="button" className="ghost" onClick={() => setOpen(null)}>
                Back
              </button>
              <button type="button" disabled={busy} onClick={() => resolve('keep_local')}>
                Keep Local
              </button>
              <button type="button" disabled={busy} onClick={() => resolve('keep_remote')}>
                Keep Remote
              </button>
              <button type="button" disabled={busy} onClick={() => resolve('keep_both')}>
                Keep Both
              </button>
            </div>
          </>
        )}
      </div>
    </div>
  );
}
