// The open page view's pending text, stored before the window closes or the vault locks. One page
// view is open at a time; it offers its flush while it is mounted.

// "stored": saved, or nothing to save; "unclosed": not saved, since a secret block without its
// closing line would be stored in clear; "failed": the save failed (the draft keeps the text).
export type FlushOutcome = 'stored' | 'unclosed' | 'failed';
export type FlushReason = 'close' | 'lock';
type Flush = (reason: FlushReason) => Promise<FlushOutcome>;

interface Offered {
  flush: Flush;
  gone: Promise<void>;
  leave: () => void;
}
let offered: Offered | null = null;
let edits = 0;

// Every edit of the open page counts: a close that kept the window open is judged again after one.
export const pageEdited = () => {
  edits += 1;
};
export const pageEdits = () => edits;

// Called by the page view as it mounts; the function returned is its unmount.
export function offerPageFlush(flush: Flush): () => void {
  let leave = () => {};
  const gone = new Promise<void>((r) => (leave = r));
  const mine: Offered = { flush, gone, leave };
  offered = mine;
  return () => {
    if (offered === mine) offered = null;
    mine.leave();
  };
}

function within<T>(ms: number, p: Promise<T>, late: T): Promise<T> {
  let t: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<T>((r) => (t = setTimeout(() => r(late), ms)));
  return Promise.race([p, timeout]).finally(() => clearTimeout(t));
}

// The open page's flush; "late" when its save has not answered within `ms`.
export function flushOpenPage(reason: FlushReason, ms: number): Promise<FlushOutcome | 'late'> {
  const o = offered;
  if (!o) return Promise.resolve('stored');
  return within<FlushOutcome | 'late'>(ms, o.flush(reason).catch(() => 'failed' as const), 'late');
}

// Resolves once no page view is open (or after `ms`).
export function pageViewGone(ms: number): Promise<void> {
  const o = offered;
  if (!o) return Promise.resolve();
  return within(ms, o.gone, undefined);
}
