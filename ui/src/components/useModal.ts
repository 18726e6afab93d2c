import { useLayoutEffect, useRef, type RefObject } from 'react';

// A dialog over the window: while it stands, everything outside it is inert (no focus, no keys,
// no clicks), so a key meant for one of its fields can never reach the page behind it. It takes
// the focus when it opens (an element marked data-autofocus, else its first control), keeps Tab
// within itself, and hands the focus back to what had it once it closes. Its box keeps the top
// edge it was centred at, so that content growing or shrinking under the pointer does not move
// the control the pointer is on.
//
// `layer` is the full-window layer; its first element child is the dialog's box. `returnFocus`,
// when given, takes the focus back in place of the element that had it (a dialog opened from a
// toolbar button that writes into the editor gives the focus to the editor); it answers false
// when it could not.

export const MODAL_OPENED = 'sorvel:modal-opened';
// Sent to the element that had the focus when the dialog opened; one that restores more than the
// focus itself (the editor's cursor) takes it and cancels the event.
export const RETURN_FOCUS = 'sorvel:return-focus';

const open: HTMLElement[] = [];

const FOCUSABLE = 'a[href],button:not([disabled]),input:not([disabled]):not([type="hidden"]),select:not([disabled]),textarea:not([disabled]),[tabindex]:not([tabindex="-1"])';

// The controls Tab reaches, in order: shown, not inert, and of a radio group only the one Tab
// stops at (the checked one, or each when none is).
function tabStops(layer: HTMLElement): HTMLElement[] {
  return [...layer.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => {
    if (el.closest('[inert]') || el.getClientRects().length === 0) return false;
    if (el instanceof HTMLInputElement && el.type === 'radio' && !el.checked && el.name) {
      const group = layer.querySelectorAll<HTMLInputElement>(`input[type="radio"][name="${CSS.escape(el.name)}"]`);
      return ![...group].some((r) => r.checked);
    }
    return true;
  });
}

// Marks inert every element beside the layer and beside each of its ancestors; answers those it
// marked, which are the ones to free again (an element already inert stays as it was).
function isolate(layer: HTMLElement): Element[] {
  const marked: Element[] = [];
  for (let node: Element = layer; node.parentElement && node !== document.body; node = node.parentElement) {
    for (const sibling of node.parentElement.children) {
      // A layer that stands over every dialog (the guided tour) stays live.
      if (sibling === node || sibling.hasAttribute('inert') || sibling instanceof HTMLScriptElement || sibling.hasAttribute('data-above-modals')) continue;
      sibling.setAttribute('inert', '');
      marked.push(sibling);
    }
  }
  return marked;
}

// Where the box stands centred, it stays; it may grow no taller than its own limit nor past the
// window's foot, and scrolls inside past that.
function pinTop(layer: HTMLElement, box: HTMLElement) {
  layer.style.alignItems = '';
  box.style.marginTop = '';
  box.style.maxHeight = '';
  const top = Math.max(0, Math.round(box.getBoundingClientRect().top - layer.getBoundingClientRect().top));
  const own = parseFloat(getComputedStyle(box).maxHeight);
  const room = layer.clientHeight - top - 16;
  layer.style.alignItems = 'flex-start';
  box.style.marginTop = `${top}px`;
  box.style.maxHeight = `${Math.max(0, Number.isFinite(own) ? Math.min(own, room) : room)}px`;
}

export function useModal(layer: RefObject<HTMLElement | null>, returnFocus?: () => boolean) {
  const giveBack = useRef(returnFocus);
  giveBack.current = returnFocus;
  // Read while rendering: a field that takes the focus when it mounts does so before any effect.
  const before = useRef<Element | null | undefined>(undefined);
  if (before.current === undefined) before.current = document.activeElement;

  useLayoutEffect(() => {
    const el = layer.current;
    if (!el) return;
    const box = el.firstElementChild as HTMLElement | null;
    open.push(el);
    const marked = isolate(el);
    window.dispatchEvent(new Event(MODAL_OPENED));
    if (!el.contains(document.activeElement)) {
      const first = el.querySelector<HTMLElement>('[data-autofocus]') ?? tabStops(el)[0];
      if (first) first.focus();
      else {
        el.tabIndex = -1;
        el.focus();
      }
    }
    if (box) pinTop(el, box);
    const repin = () => box && pinTop(el, box);
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Tab' || open[open.length - 1] !== el) return;
      const stops = tabStops(el);
      const at = document.activeElement;
      const inside = at !== null && el.contains(at);
      // A prompt of its own over the dialog (the secret-access prompt) keeps its Tab.
      if (!inside && at !== null && at !== document.body) return;
      if (stops.length === 0) return e.preventDefault();
      const first = stops[0];
      const last = stops[stops.length - 1];
      if (e.shiftKey && (!inside || at === first)) {
        e.preventDefault();
        last.focus();
      } else if (!e.shiftKey && (!inside || at === last)) {
        e.preventDefault();
        first.focus();
      }
    };
    document.addEventListener('keydown', onKey, true);
    window.addEventListener('resize', repin);
    return () => {
      document.removeEventListener('keydown', onKey, true);
      window.removeEventListener('resize', repin);
      open.splice(open.indexOf(el), 1);
      for (const m of marked) m.removeAttribute('inert');
      const back = before.current;
      const at = document.activeElement;
      if (at !== null && at !== document.body && !el.contains(at)) return;
      if (giveBack.current?.()) return;
      if (back instanceof HTMLElement && back.isConnected) {
        const ask = new Event(RETURN_FOCUS, { cancelable: true });
        if (back.dispatchEvent(ask)) back.focus();
      }
    };
    // The layer is the same element for the dialog's whole life.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}
