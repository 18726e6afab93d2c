// The sync views' sentences and the typed confirmation, kept free of the stores so they can be
// checked on their own.
import { ageText } from '../workspace/tree';

export interface NoticeTimes {
  mine_lost: boolean;
  lost_updated_at?: string | null;
  kept_updated_at?: string | null;
}

// The toast after a pull that chose between versions of a page.
export function resolvedText(resolved: { mine_lost?: boolean }[]): string {
  const lost = resolved.filter((r) => r.mine_lost === true).length;
  if (lost > 0)
    return `Sync replaced ${lost === 1 ? 'an edit' : `${lost} edits`} made on this device with newer ones from another device. The older versions are in page history.`;
  const kept = resolved.length;
  return `Sync kept this device's newer edits over ${kept === 1 ? 'one edit' : `${kept} edits`} made on another device.`;
}

export const ageOr = (iso: string | null | undefined, now = Date.now()) => (iso ? ageText(iso, now) || 'an unknown time' : 'an unknown time');

// What one merge notice says happened.
export function noticeSentence(n: NoticeTimes, now = Date.now()): string {
  const lost = n.lost_updated_at ?? null;
  const kept = n.kept_updated_at ?? null;
  if (n.mine_lost)
    return lost
      ? `The edit made on this device (${ageOr(lost, now)}) was replaced by a newer one from another device (${ageOr(kept, now)}).`
      : `This device's version was replaced by a newer one from another device (${ageOr(kept, now)}).`;
  if (lost) return `An edit made on another device (${ageOr(lost, now)}) was replaced by this device's newer one (${ageOr(kept, now)}).`;
  if (kept) return `This device's newer version (${ageOr(kept, now)}) was kept over the other device's.`;
  return "This device's version was kept over the other device's.";
}

// The typed confirmation of the advanced force push: case and surrounding spaces do not matter.
export const confirmsForcePush = (typed: string) => typed.trim().toLowerCase() === 'force push';
