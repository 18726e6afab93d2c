import { create } from 'zustand';
import { checkServer, getEmailState, registerEmail, verifyEmail } from '../api/commands';
import { errorText } from '../api/errorText';
import { logger } from '../logger';
import { toast } from './toast';

// The check of the product's web service for shares sent to the user and for a newer version.
// It runs only for a vault whose settings turn it on (`server_enabled`, off by default): at once
// after an unlock, a creation or a recovery, then every 600 s until the program ends. Nothing
// else asks the service anything, so with the setting off nothing leaves the computer.

export const CHECK_INTERVAL_MS = 600_000;

export interface AvailableUpdate {
  version: string;
  notes: string;
}

export interface PendingShare {
  id: string;
  title: string;
  share_type: 'page' | 'secret';
  created_at: string;
  expires_at: string;
  burn_after_reading: boolean;
}

interface ServerCheckStore {
  pendingShares: PendingShare[];
  availableUpdate: AvailableUpdate | null;
  updateDismissed: boolean;
  lastCheck: string | null;
  checking: boolean;
  checkError: string | null;
  email: string | null;
  emailVerified: boolean;
  registrationStep: 'idle' | 'code_sent' | 'verified';
  registering: boolean;
  registrationError: string | null;
  check: () => Promise<void>;
  dismissUpdate: () => void;
  loadEmail: () => Promise<void>;
  register: (email: string) => Promise<void>;
  verify: (code: string) => Promise<void>;
  differentEmail: () => void;
}

// The registered address and its flag, as the command answers them ([address, verified]).
function emailState(v: unknown): { email: string | null; emailVerified: boolean } {
  if (Array.isArray(v)) return { email: typeof v[0] === 'string' ? v[0] : null, emailVerified: v[1] === true };
  const o = (v ?? {}) as { email?: unknown; verified?: unknown };
  return { email: typeof o.email === 'string' ? o.email : null, emailVerified: o.verified === true };
}
// The answer's `update`: a version with its notes, or none.
function updateOf(v: unknown): AvailableUpdate | null {
  const o = v as { version?: unknown; notes?: unknown } | null | undefined;
  if (!o || typeof o.version !== 'string' || o.version === '') return null;
  return { version: o.version, notes: typeof o.notes === 'string' ? o.notes : '' };
}
const stepOf = (s: { email: string | null; emailVerified: boolean }) => (s.email === null ? 'idle' : s.emailVerified ? 'verified' : 'code_sent');

const seen = new Set<string>();
let timer: ReturnType<typeof setInterval> | null = null;

export const useServerCheck = create<ServerCheckStore>((set, get) => ({
  pendingShares: [],
  availableUpdate: null,
  updateDismissed: false,
  lastCheck: null,
  checking: false,
  checkError: null,
  email: null,
  emailVerified: false,
  registrationStep: 'idle',
  registering: false,
  registrationError: null,
  check: async () => {
    if (get().checking) return;
    set({ checking: true });
    let error: string | null = null;
    try {
      await get().loadEmail();
      // One answer names both the shares and the newer version; the window shell's updater is
      // asked only when the user installs that version.
      const answer = await checkServer<{ shares?: PendingShare[]; update?: unknown }>();
      const list = Array.isArray(answer?.shares) ? answer.shares : [];
      for (const s of list) {
        if (seen.has(s.id)) continue;
        seen.add(s.id);
        toast('info', `New share: ${s.title}`, undefined, undefined, 5000);
      }
      set({ pendingShares: list, availableUpdate: updateOf(answer?.update) });
    } catch (e) {
      error = errorText(e);
      logger.warn('server-check', 'The check of the web service failed', error);
    } finally {
      set({ checking: false, checkError: error, ...(error === null ? { lastCheck: new Date().toISOString() } : {}) });
    }
  },
  dismissUpdate: () => set({ updateDismissed: true }),
  loadEmail: async () => {
    try {
      const st = emailState(await getEmailState());
      set({ ...st, registrationStep: stepOf(st) });
    } catch {
      // no vault open: the state stays as it was
    }
  },
  register: async (email) => {
    set({ registering: true, registrationError: null });
    try {
      await registerEmail(email);
      set({ email, emailVerified: false, registrationStep: 'code_sent' });
    } catch (e) {
      set({ registrationError: errorText(e) });
    } finally {
      set({ registering: false });
    }
  },
  verify: async (code) => {
    const email = get().email;
    if (email === null) return;
    set({ registering: true, registrationError: null });
    try {
      await verifyEmail(email, code);
      set({ emailVerified: true, registrationStep: 'verified' });
    } catch (e) {
      set({ registrationError: errorText(e) });
    } finally {
      set({ registering: false });
    }
  },
  differentEmail: () => set({ registrationStep: 'idle', registrationError: null }),
}));

// After an opening: starts the periodic check when the vault's settings ask for it. Once started
// it goes on until the program ends; a later opening starts no second timer.
export function startServerCheck(serverEnabled: boolean) {
  if (!serverEnabled || timer !== null) return;
  timer = setInterval(() => useServerCheck.getState().check(), CHECK_INTERVAL_MS);
  useServerCheck.getState().check();
}

// The sidebar footer's notice: the pending shares and an update not dismissed.
export function noticeText(shares: number, update: boolean): string | null {
  const s = `${shares} share${shares === 1 ? '' : 's'}`;
  if (update && shares > 0) return `Update + ${s}`;
  if (update) return 'Update available';
  return shares > 0 ? s : null;
}
