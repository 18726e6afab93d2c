import { useEffect } from 'react';
import { MODAL_OPENED } from './useModal';

// Closes a menu on Escape, on a click elsewhere, on scrolling and when a dialog opens over it. A
// click inside the menu (or on the control that toggles it) stops at the menu's own mousedown.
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
    window.addEventListener(MODAL_OPENED, on);
    return () => {
      window.removeEventListener(MODAL_OPENED, on);
      window.removeEventListener('keydown', on);
      window.removeEventListener('mousedown', on);
      window.removeEventListener('scroll', on, true);
    };
  }, [open, close]);
}
