import { create } from 'zustand';
import {
  biometricAvailable,
  biometricEnrolled,
  biometricStatus,
  createVault,
  getVaultConfig,
  lockVault,
  postUnlockInit,
  recoverWithKey,
  setVaultConfig,
  touchActivity,
  unlockVault,
  verifyPassword,
} from '../api/commands';
import { errorText } from '../api/errorText';
import type { VaultConfig } from '../config';
import { useExtensions } from '../extensions/registry';
import { logger } from '../logger';
import { flushOpenPage, pageViewGone } from './pageFlush';
import { startServerCheck } from './serverCheck';

export type LockReason = null | 'manual' | 'auto' | 'key';
export type GateTab = 'unlock' | 'create' | 'restore';

interface VaultStore {
  isUnlocked: boolean;
  isUILocked: boolean;
  vaultDir: string | null;
  config: VaultConfig | null;
  recoveryKey: string | null;
  error: string | null;
  loading: boolean;
  biometricAvailable: boolean;
  biometricMode: string;
  biometricFailures: number;
  hasUnlockedWithPassword: boolean;
  lockReason: LockReason;
  requestedUnlockMode: GateTab | null;
  create: (password: string, dir: string) => Promise<boolean>;
  unlock: (password: string, dir: string) => Promise<boolean>;
  uiUnlock: (password: string) => Promise<boolean>;
  recoverWithKey: (key: string, newPassword: string, dir: string) => Promise<boolean>;
  loadConfig: () => Promise<void>;
  updateConfig: (record: VaultConfig) => Promise<void>;
  lock: (reason?: Exclude<LockReason, null | 'key'>) => Promise<void>;
  keyLocked: () => void;
  checkBiometric: (dir: string) => Promise<void>;
  setError: (e: string | null) => void;
  clearRecoveryKey: () => void;
  requestUnlockMode: (tab: GateTab | null) => void;
  openedRestored: (dir: string) => Promise<void>;
}

export function applyScale(config: VaultConfig | null) {
  const s = config?.ui_scale;
  document.documentElement.style.setProperty('--ui-scale', String(typeof s === 'number' && s > 0 ? s : 1));
}

// How long a lock waits for the open page's save, and then for the page view to go.
const LOCK_WAIT_MS = 5000;

// The texts of recover_with_key that say the key is mistyped, and those that say it is another
// vault's key.
const NOT_A_KEY = ['invalid recovery key format', 'recovery key is not valid base64', 'recovery key must decode to 32 bytes'];
const OTHER_VAULT = ['recovery key does not match this vault', "recovery key does not open this vault's secrets"];
function recoveryErrorText(raw: string): string {
  if (NOT_A_KEY.some((t) => raw.includes(t))) return 'This is not a valid recovery key.';
  if (OTHER_VAULT.some((t) => raw.includes(t))) return 'This recovery key does not belong to this vault.';
  return raw;
}

// Page drafts never survive a lock.
export function clearDrafts() {
  try {
    const keys: string[] = [];
    for (let i = 0; i < localStorage.length; i++) {
      const k = localStorage.key(i);
      if (k && k.startsWith('draft:')) keys.push(k);
    }
    for (const k of keys) localStorage.removeItem(k);
  } catch {
    // no storage, no drafts
  }
}

export const useVaultStore = create<VaultStore>((set, get) => {
  async function run(action: () => Promise<void>, shown: (text: string) => string = (t) => t): Promise<boolean> {
    set({ loading: true, error: null });
    try {
      await action();
      return true;
    } catch (e) {
      set({ error: shown(errorText(e)) });
      return false;
    } finally {
      set({ loading: false });
    }
  }
  const opened = async (dir: string, extra: Partial<VaultStore>) => {
    set({ ...extra, vaultDir: dir, isUnlocked: true, isUILocked: false, lockReason: null });
    await get().loadConfig();
    startServerCheck(get().config?.server_enabled === true);
  };
  return {
    isUnlocked: false,
    isUILocked: false,
    vaultDir: null,
    config: null,
    recoveryKey: null,
    error: null,
    loading: false,
    biometricAvailable: false,
    biometricMode: 'disabled',
    biometricFailures: 0,
    hasUnlockedWithPassword: false,
    lockReason: null,
    requestedUnlockMode: null,

    create: (password, dir) =>
      run(async () => {
        const answer = await createVault<{ recovery_key?: string }>(password, dir);
        await opened(dir, { recoveryKey: answer?.recovery_key ?? null, hasUnlockedWithPassword: true });
      }),
    unlock: (password, dir) =>
      run(async () => {
        await unlockVault(password, dir);
        await opened(dir, { hasUnlockedWithPassword: true, biometricFailures: 0 });
        postUnlockInit().catch(() => {});
      }),
    uiUnlock: (password) =>
      run(async () => {
        await verifyPassword(password);
        await touchActivity();
        set({ isUILocked: false, lockReason: null });
      }),
    recoverWithKey: (key, newPassword, dir) =>
      run(async () => {
        const answer = await recoverWithKey<{ recovery_key?: string }>(key, newPassword, dir);
        await opened(dir, { recoveryKey: answer?.recovery_key ?? null, hasUnlockedWithPassword: true });
        postUnlockInit().catch(() => {});
      }, recoveryErrorText),
    openedRestored: (dir) => opened(dir, {}),
    loadConfig: async () => {
      try {
        const config = await getVaultConfig<VaultConfig>();
        set({ config });
        applyScale(config);
        useExtensions.getState().init(config?.markdown_extensions ?? null);
      } catch (e) {
        logger.warn('vault', 'Failed to load settings', e);
      }
    },
    updateConfig: async (record) => {
      await setVaultConfig(record);
      set({ config: record });
      applyScale(record);
    },
    lock: async (reason = 'manual') => {
      // The lock takes the page view away: what it holds is saved first, by the autosave's rule.
      await flushOpenPage('lock', LOCK_WAIT_MS);
      try {
        await lockVault();
      } catch (e) {
        logger.warn('vault', 'UI lock failed', e);
      }
      set({ isUILocked: true, lockReason: reason, error: null });
      // The page view writes its draft as it goes, so the drafts are cleared after it.
      await pageViewGone(LOCK_WAIT_MS);
      clearDrafts();
    },
    keyLocked: async () => {
      set({ isUnlocked: false, isUILocked: false, lockReason: 'key' });
      await pageViewGone(LOCK_WAIT_MS);
      clearDrafts();
    },
    checkBiometric: async (dir) => {
      try {
        const available = (await biometricAvailable<boolean>()) === true;
        set({ biometricAvailable: available });
        if (!available) return;
        let mode: string | undefined;
        try {
          const status = await biometricStatus<{ mode?: string } | string>();
          mode = typeof status === 'string' ? status : status?.mode;
        } catch {
          // The status needs an open vault; at the gate the enrolment of the folder tells as much.
          mode = (await biometricEnrolled<boolean>(dir)) === true ? 'enabled' : 'disabled';
        }
        if (mode) set({ biometricMode: mode });
      } catch {
        set({ biometricAvailable: false });
      }
    },
    setError: (error) => set({ error }),
    clearRecoveryKey: () => set({ recoveryKey: null }),
    requestUnlockMode: (tab) => set({ requestedUnlockMode: tab }),
  };
});
