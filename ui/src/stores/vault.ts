import { create } from 'zustand';

export type VaultStatus = 'locked' | 'unlocked';

interface VaultStore {
  status: VaultStatus;
  vaultDir: string | null;
  screenLocked: boolean;
  setUnlocked: (vaultDir: string) => void;
  setLocked: () => void;
}

export const useVaultStore = create<VaultStore>((set) => ({
  status: 'locked',
  vaultDir: null,
  screenLocked: false,
  setUnlocked: (vaultDir) => set({ status: 'unlocked', vaultDir, screenLocked: false }),
  setLocked: () => set({ status: 'locked', screenLocked: false }),
}));
