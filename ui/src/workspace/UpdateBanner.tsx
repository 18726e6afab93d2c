import { useState } from 'react';
import { errorText } from '../api/errorText';
import { NO_SIGNED_UPDATE, processControl, updater } from '../bridge/ipc';
import { logger } from '../logger';
import { useServerCheck } from '../stores/serverCheck';

// The update the server check found; dismissing hides it until the program restarts.
export function UpdateBanner() {
  const update = useServerCheck((s) => s.availableUpdate);
  const hidden = useServerCheck((s) => s.updateDismissed);
  const [progress, setProgress] = useState<number | null>(null);
  const [ready, setReady] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  if (!update || hidden) return null;
  async function install() {
    setFailure(null);
    setProgress(0);
    try {
      if (!(await updater.checkAndInstall(setProgress))) {
        setFailure(NO_SIGNED_UPDATE);
        setProgress(null);
        return;
      }
      setReady(true);
      await processControl.relaunch();
    } catch (e) {
      logger.error('app', 'Update failed', e);
      setFailure(errorText(e));
      setProgress(null);
    }
  }
  return (
    <div className="update-banner" role="status">
      {ready ? (
        'Update ready. Restarting...'
      ) : progress !== null ? (
        <>
          Downloading update... <progress max={100} value={progress} /> {progress}%
        </>
      ) : (
        <>
          Update v{update.version} available (current: v4.2.0)
          <button type="button" className="primary" onClick={install}>
            Install &amp; Restart
          </button>
          {failure && <span className="danger small">{failure}</span>}
          <button
            type="button"
            className="ghost"
            onClick={() => useServerCheck.getState().dismissUpdate()}
          >
            Dismiss
          </button>
        </>
      )}
    </div>
  );
}
