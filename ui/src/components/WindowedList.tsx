import { useEffect, useRef, useState, type FocusEvent, type ReactNode } from 'react';
import { flushSync } from 'react-dom';

// A list that draws only the rows in its view, and a few past each edge, inside a box of its own
// that scrolls: hundreds of rows cost what a screenful does. Rows may differ in height (a row
// that asks for a confirmation grows): each drawn row is measured, and a row never drawn counts
// as `estimate`. The row holding the keyboard focus stays drawn, with its neighbours, while it is
// scrolled away, so the focus is never dropped and Tab goes on to the next row, which the browser
// then scrolls into view.

interface Props<T> {
  items: readonly T[];
  itemKey: (item: T) => string;
  render: (item: T) => ReactNode;
  label: string;
  rowClass: string;
  // The height of a row before it has been drawn, in pixels.
  estimate: number;
  // The most the box stands tall before it scrolls, in pixels.
  height?: number;
}

const GAP = 4;
const OVERSCAN = 3;

export function WindowedList<T>({ items, itemKey, render, label, rowClass, estimate, height = 360 }: Props<T>) {
  const box = useRef<HTMLDivElement>(null);
  const rows = useRef<HTMLUListElement>(null);
  // Heights by key, so a row keeps its measure when rows before it come or go.
  const sizes = useRef(new Map<string, number>());
  const [, setMeasured] = useState(0);
  const [view, setView] = useState({ top: 0, height });
  const [focused, setFocused] = useState<string | null>(null);

  const keys = items.map(itemKey);
  const n = keys.length;
  const tops = new Float64Array(n + 1);
  for (let i = 0; i < n; i++) tops[i + 1] = tops[i] + (sizes.current.get(keys[i]) ?? estimate) + GAP;
  let first = 0;
  while (first < n && tops[first + 1] <= view.top) first++;
  let last = first;
  while (last < n && tops[last] < view.top + view.height) last++;
  const drawn = new Set<number>();
  for (let i = Math.max(0, first - OVERSCAN); i < Math.min(n, last + OVERSCAN); i++) drawn.add(i);
  const f = focused === null ? -1 : keys.indexOf(focused);
  for (let i = Math.max(0, f - 1); f >= 0 && i <= Math.min(n - 1, f + 1); i++) drawn.add(i);
  const order = [...drawn].sort((a, b) => a - b);

  // Each drawn row and the box are measured when the browser has laid them out, in the same
  // frame, before it paints: rows just drawn take their real heights at once, and rows that
  // change height later (a confirmation opened, a wider window) move the rows after them. No
  // layout is forced here: a long panel laid out once per answer would cost more than its rows.
  useEffect(() => {
    const b = box.current;
    const ul = rows.current;
    if (!b || !ul || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => {
      let changed = false;
      for (const li of Array.from(ul.children) as HTMLElement[]) {
        const key = li.dataset.key!;
        const h = li.offsetHeight;
        if (h > 0 && sizes.current.get(key) !== h) {
          // A row as tall as it was counted moves nothing: no second draw of the list.
          if ((sizes.current.get(key) ?? estimate) !== h) changed = true;
          sizes.current.set(key, h);
        }
      }
      const seen = { top: b.scrollTop, height: b.clientHeight || height };
      flushSync(() => {
        setView((v) => (v.top === seen.top && v.height === seen.height ? v : seen));
        if (changed) setMeasured((k) => k + 1);
      });
    });
    observer.observe(b);
    for (const li of Array.from(ul.children)) observer.observe(li);
    const drawnRows = new MutationObserver((records) => {
      for (const r of records) {
        r.addedNodes.forEach((li) => observer.observe(li as Element));
        r.removedNodes.forEach((li) => observer.unobserve(li as Element));
      }
    });
    drawnRows.observe(ul, { childList: true });
    return () => {
      drawnRows.disconnect();
      observer.disconnect();
    };
  }, [height, estimate]);

  const keyOf = (e: FocusEvent) => (e.target as HTMLElement).closest<HTMLElement>('li[data-key]')?.dataset.key ?? null;
  return (
    <div
      ref={box}
      className="windowed-list"
      style={{ maxHeight: height }}
      onScroll={(e) => setView({ top: e.currentTarget.scrollTop, height: e.currentTarget.clientHeight || height })}
      onFocus={(e) => setFocused(keyOf(e))}
      onBlur={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setFocused(null);
      }}
    >
      <ul ref={rows} aria-label={label} style={{ height: n ? tops[n] - GAP : 0 }}>
        {order.map((i) => (
          <li key={keys[i]} data-key={keys[i]} className={rowClass} aria-setsize={n} aria-posinset={i + 1} style={{ top: tops[i] }}>
            {render(items[i])}
          </li>
        ))}
      </ul>
    </div>
  );
}
