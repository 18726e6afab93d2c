// The record of the versions sync chose between: the unseen notices, or the last 20.
import { useSyncStore } from '../stores/sync';
import { usePagesStore } from '../stores/pages';
import { ageOr, noticeSentence } from './texts';
import { useEscape } from './useEscape';

export function MergeNoticesDialog() {
  const notices = useSyncStore((s) => s.mergeNotices);
  const close = () => useSyncStore.getState().set({ noticesOpen: false });
  useEscape(close);
  const unseen = notices.filter((n) => !n.dismissed);
  const shown = unseen.length > 0 ? unseen : notices.slice(-20);
  const title = unseen.length > 0 ? `Sync chose between versions of ${unseen.length === 1 ? 'one page' : `${unseen.length} pages`}` : 'Sync merge record';
  return (
    <div className="modal-layer" onMouseDown={(e) => e.target === e.currentTarget && close()}>
      <div className="modal" role="dialog" aria-label={title}>
        <h2>{title}</h2>
        <p className="muted small">
          Two devices edited the same page before they synced. Sync kept the version with the newer edit; the other version is in the page's history and can be brought back from there.
        </p>
        {shown.length === 0 ? (
          <p className="muted">Nothing has been chosen between yet.</p>
        ) : (
          <ul className="notice-list">
            {shown.map((n) => (
              <li key={n.id} className="box">
                <div className="row">
                  <strong>{n.title || n.path}</strong>
                  <span className="spacer" />
                  <button
                    type="button"
                    className="link small"
                    onClick={async () => {
                      await usePagesStore.getState().openPage(n.path);
                      close();
                    }}
                  >
                    Open page
                  </button>
                </div>
                <p className="small">{noticeSentence(n)}</p>
                <p className="muted small">
                  Sync version {n.version} · {ageOr(n.at)}
                  {n.dismissed ? ' · seen' : ''}
                </p>
              </li>
            ))}
          </ul>
        )}
        <div className="modal-footer">
          {unseen.length > 0 && (
            <button type="button" className="primary" onClick={() => useSyncStore.getState().dismissNotices()}>
              I've seen these
            </button>
          )}
          <button type="button" className="ghost" onClick={close}>
            Close
          </button>
        </div>
      </div>
    </div>
  );
}
