import { lazy, Suspense, useEffect } from 'react';
import { lockVault } from '../api/commands';
import { listen } from '../bridge/ipc';
import { logger } from '../logger';
import { useVaultStore } from '../stores/vault';
import { WorkspaceBoundary } from './ErrorBoundary';
import { VaultGate } from './VaultGate';

const Workspace = lazy(() => import('./Workspace'));

export function dismissSplash() {
  requestAnimationFrame(() => {
    const splash = document.getElementById('splash');
    if (!splash) return;
    splash.classList.add('fade-out');
    setTimeout(() => splash.remove(), 300);
  });
}

export function Root() {
  const status = useVaultStore((s) => s.status);
  const screenLocked = useVaultStore((s) => s.screenLocked);
  const setLocked = useVaultStore((s) => s.setLocked);

  useEffect(() => {
    dismissSplash();
  }, []);

  useEffect(
    () =>
      listen('vault-lock-requested', () => {
        lockVault()
          .catch((e) => logger.warn('vault', 'Lock failed', e))
          .finally(setLocked);
      }),
    [setLocked],
  );

  const unlocked = status === 'unlocked' && !screenLocked;
  return (
    <>
      {unlocked ? (
        <WorkspaceBoundary>
          <Suspense fallback={<div className="loading">Loading workspace...</div>}>
            <Workspace />
          </Suspense>
        </WorkspaceBoundary>
      ) : (
        <VaultGate />
      )}
      <div className="toasts" aria-live="polite" />
    </>
  );
}
