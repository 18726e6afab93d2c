import { Suspense, useEffect, useRef } from 'react';
import { listen, win } from '../bridge/ipc';
import { useVaultStore } from '../stores/vault';
import { closeRequested } from '../windowClose';
import { restoreWindow } from '../windowGeometry';
import { WorkspaceBoundary } from './ErrorBoundary';
import { lazyModule } from './lazyModule';
import { SecretAccessPrompt } from './SecretAccessPrompt';
import { Toasts } from './Toasts';
import { VaultGate } from './VaultGate';

const Workspace = lazyModule(() => import('../workspace/Workspace'));

// While the gate waits for a password, the workspace, and with it the editor and the preview,
// arrive in the background.
function prefetch() {
  const idle = (f: () => void) => ('requestIdleCallback' in window ? window.requestIdleCallback(f) : setTimeout(f, 200));
  idle(() => Workspace.preload());
}

export function dismissSplash() {
  requestAnimationFrame(() => {
    const splash = document.getElementById('splash');
    if (!splash) return;
    splash.classList.add('fade-out');
    setTimeout(() => splash.remove(), 300);
  });
}

export function Root() {
  const isUnlocked = useVaultStore((s) => s.isUnlocked);
  const isUILocked = useVaultStore((s) => s.isUILocked);
  const config = useVaultStore((s) => s.config);
  const placed = useRef(false);

  useEffect(() => {
    dismissSplash();
    prefetch();
    const { lock, keyLocked } = useVaultStore.getState();
    const off = [
      listen('vault-lock-requested', () => lock('manual')),
      listen('vault-auto-lock', () => lock('auto')),
      listen('vault-key-locked', () => keyLocked()),
    ];
    return () => off.forEach((f) => f());
  }, []);

  useEffect(() => {
    if (!isUnlocked || !config || placed.current) return;
    placed.current = true;
    restoreWindow(config);
  }, [isUnlocked, config]);

  useEffect(() => {
    if (!isUnlocked) return;
    try {
      return win.onCloseRequested(() => closeRequested());
    } catch {
      return undefined; // no shell: nothing to save
    }
  }, [isUnlocked]);

  const open = isUnlocked && !isUILocked;
  return (
    <>
      {open ? (
        <WorkspaceBoundary>
          <Suspense fallback={<div className="loading">Loading workspace...</div>}>
            <Workspace />
          </Suspense>
        </WorkspaceBoundary>
      ) : (
        <VaultGate />
      )}
      <SecretAccessPrompt />
      <Toasts />
    </>
  );
}
