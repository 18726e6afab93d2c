import { useEffect, useState } from 'react';
import { processControl, updater, type UpdateInfo } from '../bridge/ipc';
import { logger } from '../logger';

// Asked once when the workspace opens; dismissing hides it until the program restarts.
let dismissed = false;

export function UpdateBanner() {
  const [update, setUpdate] = useState<UpdateInfo | null>(null);
  const [progress, setProgress] = useState<number | null>(null);
  const [ready, setReady] = useState(false);
  const [hidden, setHidden] = useState(dismissed);
  useEffect(() => {
    updater
      .check()
      .then((u) => setUpdate(u))
      .catch((e) => logger.warn('app', 'Update check failed', e));
  }, []);
  if (!update || hidden) return null;
  async function install() {
    setProgress(0);
    try {
      await updater.downloadAndInstall((received, total) => setProgress(total > 0 ? Math.min(100, Math.round((received / total) * 100)) : 0));
      setReady(true);
      await processControl.relaunch();
    } catch (e) {
      logger.error('app', 'Update failed', e);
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
          <button
            type="button"
            className="ghost"
            onClick={() => {
              dismissed = true;
              setHidden(true);
            }}
          >
            Dismiss
          </button>
        </>
      )}
    </div>
  );
}
