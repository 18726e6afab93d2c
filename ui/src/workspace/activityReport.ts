import { useEffect } from 'react';
import { touchActivity } from '../api/commands';
import { logger } from '../logger';

// The window input that counts as use: it restarts the screen lock's timer, and the program hears of it.
export const IDLE_EVENTS = ['mousedown', 'mousemove', 'keydown', 'scroll', 'touchstart'] as const;

// The program's own locks (its auto-lock and the key lock) count from the last use it heard of.
// One report per 15 s is enough for timers that look every 30 s, and keeps a stream of keys or
// mouse moves from becoming a stream of commands.
export const REPORT_EVERY_MS = 15_000;

// Reports input: at once when the last report is 15 s old, else once those 15 s have passed.
export function activityReporter(report: () => void) {
  let last = -Infinity;
  let pending: ReturnType<typeof setTimeout> | null = null;
  const send = () => {
    pending = null;
    last = Date.now();
    report();
  };
  return {
    input() {
      if (pending !== null) return;
      const wait = last + REPORT_EVERY_MS - Date.now();
      if (wait <= 0) send();
      else pending = setTimeout(send, wait);
    },
    stop() {
      if (pending !== null) clearTimeout(pending);
      pending = null;
    },
  };
}

// While the workspace is shown, whatever the screen lock's own setting: the key lock counts on it too.
export function useActivityReport() {
  useEffect(() => {
    const reporter = activityReporter(() => {
      touchActivity().catch((e) => logger.debug('vault', 'Activity report failed', e));
    });
    const input = () => reporter.input();
    for (const e of IDLE_EVENTS) window.addEventListener(e, input, { passive: true, capture: true });
    return () => {
      reporter.stop();
      for (const e of IDLE_EVENTS) window.removeEventListener(e, input, { capture: true });
    };
  }, []);
}
