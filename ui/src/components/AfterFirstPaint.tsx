import { startTransition, useEffect, useRef, useState, type ReactNode } from 'react';

// The parts of a long view that lie below its first screen, built once that screen has been
// painted: opening the view waits only for what it shows. Until then a blank of about their
// height stands in their place, so the scroll bar hardly moves when they come. They come where
// they were written, so once built the keyboard order is what it would have been. Their build is
// a transition: an answer for the first screen that arrives meanwhile is drawn first.

// Calls `fn` once the browser has painted the frame that lays `el` out; the function returned
// cancels the call. A ResizeObserver first reports an element in that frame's rendering steps,
// after layout and before paint; a message posted from there is handled after the paint.
// Animation frames and timers would do as well, but a paused test clock holds them, and so would
// hold the view half built.
export function afterPaint(el: Element, fn: () => void): () => void {
  if (typeof ResizeObserver === 'undefined' || typeof MessageChannel === 'undefined') {
    fn();
    return () => {};
  }
  let live = true;
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    channel.port1.close();
    if (live) fn();
  };
  const observer = new ResizeObserver(() => {
    observer.disconnect();
    channel.port2.postMessage(null);
  });
  observer.observe(el);
  return () => {
    live = false;
    observer.disconnect();
    channel.port1.close();
  };
}

export function AfterFirstPaint({ children, estimate }: { children: ReactNode; estimate: number }) {
  const [ready, setReady] = useState(false);
  const blank = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (ready || !blank.current) return;
    return afterPaint(blank.current, () => startTransition(() => setReady(true)));
  }, [ready]);
  return ready ? children : <div ref={blank} className="after-first-paint" style={{ height: estimate }} />;
}

