import { useEffect } from 'react';

// Closes a menu on Escape, on a click elsewhere and on scrolling.
export function useDismiss(open: boolean, close: () => void) {
  useEffect(() => {
    if (!open) return;
    const on = (e: Event) => {
      if (e instanceof KeyboardEvent && e.key !== 'Escape') return;
      close();
    };
    window.addEventListener('keydown', on);
    window.addEventListener('mousedown', on);
    window.addEventListener('scroll', on, true);
    return () => {
      window.removeEventListener('keydown', on);
      window.removeEventListener('mousedown', on);
      window.removeEventListener('scroll', on, true);
    };
  }, [open, close]);
}
