import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useGeneratorStore } from '../generator/recorder';
import { logger } from '../logger';
import { usePagesStore } from '../stores/pages';
import { useSearchStore } from '../stores/search';
import { useVaultStore } from '../stores/vault';
import { useViewStore } from '../stores/view';
import { MOD } from './Sidebar';
import { ADVANCED_STEPS, CARD_HEIGHT, CARD_WIDTH, placeCard, QUICK_STEPS, RING_MARGIN, tourSteps, waitFor, type Box, type Preparation } from './tour';

const FOCUSABLE = 'button:not([disabled]),a[href]';

// Ending the tour, however it ends, records that it was seen.
export function endTour() {
  useViewStore.getState().set({ tourActive: false, tourStep: 0, tourTier: 'quick' });
  const s = useVaultStore.getState();
  if (s.config) s.updateConfig({ ...s.config, tour_version_seen: 1 }).catch((e) => logger.warn('app', 'Could not record the finished tour', e));
}

// Makes ready what a step shows, and answers how to put back what it opened.
function prepare(what: Preparation | undefined): () => void {
  const view = useViewStore.getState();
  switch (what) {
    case 'secret-help-page': {
      void (async () => {
        const pages = usePagesStore.getState();
        if (pages.pages.length === 0) await pages.loadPages();
        const help = usePagesStore.getState().pages.find((p) => (p.meta.folder === 'help' || p.meta.folder.startsWith('help/')) && p.meta.title.toLowerCase().includes('secret'));
        if (help && usePagesStore.getState().activePage?.path !== help.path) await usePagesStore.getState().openPage(help.path);
      })();
      return () => {};
    }
    case 'generator': {
      const g = useGeneratorStore.getState();
      if (g.open) return () => {};
      g.show();
      return () => useGeneratorStore.getState().close();
    }
    case 'inspector':
      if (view.inspectorOpen) return () => {};
      view.set({ inspectorOpen: true });
      return () => useViewStore.getState().set({ inspectorOpen: false });
    case 'search': {
      const s = useSearchStore.getState();
      if (s.isOpen) return () => {};
      s.open();
      return () => useSearchStore.getState().close();
    }
    default:
      return () => {};
  }
}

const boxOf = (el: Element): Box => {
  const r = el.getBoundingClientRect();
  return { left: r.left - RING_MARGIN, top: r.top - RING_MARGIN, width: r.width + 2 * RING_MARGIN, height: r.height + 2 * RING_MARGIN };
};

export function Tour() {
  const tier = useViewStore((s) => s.tourTier);
  const step = useViewStore((s) => s.tourStep);
  const steps = tourSteps(tier);
  const closing = tier === 'quick' && step >= steps.length;
  const current = closing ? null : steps[step];
  const [target, setTarget] = useState<Element | null>(null);
  const [lit, setLit] = useState<Box | null>(null);
  const direction = useRef(1);
  const card = useRef<HTMLDivElement>(null);

  const go = useCallback((to: number) => {
    const v = useViewStore.getState();
    const list = tourSteps(v.tourTier);
    direction.current = to < v.tourStep ? -1 : 1;
    if (to < 0) return;
    if (to >= list.length && v.tourTier === 'advanced') return endTour();
    v.set({ tourStep: Math.min(to, list.length) });
  }, []);

  // Finds the step's target, or skips the step once its time is up. Going back past a missing
  // first step turns forward again, so no direction ends in a dead end. The wait starts in the
  // same commit that shows the step.
  useLayoutEffect(() => {
    setTarget(null);
    setLit(null);
    if (!current) return;
    const undo = prepare(current.prepare);
    const started = Date.now();
    const limit = waitFor(current);
    let timer: ReturnType<typeof setInterval> | undefined;
    const look = () => {
      const el = document.querySelector(`[data-tour="${current.anchor}"]`);
      if (el && el.getClientRects().length > 0) {
        el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
        setTarget(el);
        return true;
      }
      if (Date.now() - started < limit) return false;
      const v = useViewStore.getState();
      const to = v.tourStep + direction.current;
      if (to < 0) {
        direction.current = 1;
        v.set({ tourStep: v.tourStep + 1 });
      } else go(to);
      return true;
    };
    if (!look()) {
      timer = setInterval(() => {
        if (look()) clearInterval(timer);
      }, 50);
    }
    return () => {
      clearInterval(timer);
      undo();
    };
  }, [current, go]);

  // The ring follows its target while the window or a panel scrolls or changes size.
  useLayoutEffect(() => {
    if (!target) return;
    const measure = () => setLit(target.isConnected ? boxOf(target) : null);
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(target);
    window.addEventListener('resize', measure);
    window.addEventListener('scroll', measure, true);
    return () => {
      observer.disconnect();
      window.removeEventListener('resize', measure);
      window.removeEventListener('scroll', measure, true);
    };
  }, [target]);

  const shown = closing || lit !== null;
  useEffect(() => {
    if (shown) card.current?.querySelector<HTMLElement>('[data-autofocus]')?.focus();
  }, [shown, step, tier]);

  // The tour's keys come before every other handler, dialogs opened by a step included.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      // The secret-access prompt stands above the tour and keeps its own keys.
      if (document.activeElement instanceof HTMLElement && document.activeElement.closest('.prompt-layer')) return;
      const el = card.current;
      const own = () => {
        e.preventDefault();
        e.stopImmediatePropagation();
      };
      if (e.key === 'Escape') {
        own();
        return endTour();
      }
      if (e.key === 'Tab') {
        own();
        if (!el) return;
        const stops = [...el.querySelectorAll<HTMLElement>(FOCUSABLE)];
        if (stops.length === 0) return;
        const at = stops.indexOf(document.activeElement as HTMLElement);
        const next = at < 0 ? (e.shiftKey ? stops.length - 1 : 0) : (at + (e.shiftKey ? -1 : 1) + stops.length) % stops.length;
        stops[next].focus();
        return;
      }
      const v = useViewStore.getState();
      const onCard = el !== null && document.activeElement instanceof HTMLElement && el.contains(document.activeElement);
      if (e.key === 'ArrowRight' || (e.key === 'Enter' && !(onCard && document.activeElement instanceof HTMLButtonElement))) {
        own();
        if (v.tourTier === 'quick' && v.tourStep >= QUICK_STEPS.length) return v.startTour('advanced');
        return go(v.tourStep + 1);
      }
      if (e.key === 'ArrowLeft') {
        own();
        return go(v.tourStep - 1);
      }
      // A button of the card takes Enter and Space itself; no other key reaches the views behind.
      e.stopImmediatePropagation();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [go]);

  const view = { width: window.innerWidth, height: window.innerHeight };
  const place = lit && current ? placeCard(lit, current.side, view) : { left: (view.width - CARD_WIDTH) / 2, top: (view.height - CARD_HEIGHT) / 2 };
  const m = (s: string) => s.replace(/Mod/g, MOD);

  return (
    <div className={`tour-layer${lit ? '' : ' dim'}`} data-above-modals="" data-step={`${tier} ${step}`}>
      {lit && <div className="tour-ring" style={{ left: lit.left, top: lit.top, width: lit.width, height: lit.height }} />}
      {shown && (
        <div
          className="tour-card"
          role="dialog"
          aria-modal="true"
          aria-label={closing ? "You're all set!" : current!.title}
          ref={card}
          style={{ left: place.left, top: place.top, width: CARD_WIDTH, minHeight: CARD_HEIGHT }}
        >
          {closing ? (
            <>
              <h3>You're all set!</h3>
              <p>You know the essentials. Start creating pages or explore more features.</p>
              <div className="tour-actions column">
                <button type="button" className="primary" data-autofocus="" onClick={endTour}>
                  Start Writing
                </button>
                <button type="button" className="ghost" onClick={() => useViewStore.getState().startTour('advanced')}>
                  Continue → Advanced Features ({ADVANCED_STEPS.length} more steps)
                </button>
              </div>
              <p className="muted small">You can restart this tour anytime from Settings</p>
            </>
          ) : (
            <>
              <div className="muted small">
                {tier === 'quick' ? 'Quick tour' : 'Advanced features'} · {step + 1} of {steps.length}
              </div>
              <h3>{current!.title}</h3>
              <p>{m(current!.text)}</p>
              <div className="tour-actions">
                <button type="button" className="link small" onClick={endTour}>
                  Skip tour
                </button>
                <span className="spacer" />
                <button type="button" className="ghost" disabled={step === 0} onClick={() => go(step - 1)}>
                  Back
                </button>
                <button type="button" className="primary" data-autofocus="" onClick={() => go(step + 1)}>
                  {tier === 'advanced' && step === steps.length - 1 ? 'Finish' : 'Next'}
                </button>
              </div>
            </>
          )}
        </div>
      )}
    </div>
  );
}
