import { useCallback, useRef, useState } from 'react';
import { errorText } from '../api/errorText';
import { usePagesStore } from '../stores/pages';

// One tool's own status: each run replaces the last answer or error, and an answer that arrives
// after a newer run started is dropped.
export type TaskStatus = 'idle' | 'loading' | 'done' | 'error';
export interface Task<T> {
  status: TaskStatus;
  data: T | null;
  error: string | null;
  run: (work: () => Promise<T>) => Promise<T | null>;
  reset: () => void;
}

export function useTask<T>(): Task<T> {
  const [state, setState] = useState<{ status: TaskStatus; data: T | null; error: string | null }>({ status: 'idle', data: null, error: null });
  const seq = useRef(0);
  const run = useCallback(async (work: () => Promise<T>) => {
    const mine = ++seq.current;
    setState((s) => ({ ...s, status: 'loading', error: null }));
    try {
      const data = await work();
      if (mine === seq.current) setState({ status: 'done', data, error: null });
      return data;
    } catch (e) {
      if (mine === seq.current) setState({ status: 'error', data: null, error: errorText(e) });
      return null;
    }
  }, []);
  const reset = useCallback(() => {
    seq.current++;
    setState({ status: 'idle', data: null, error: null });
  }, []);
  return { ...state, run, reset };
}

// "page(s)" as the result lines write it.
export const counted = (k: number, word: string) => `${k} ${word}(s)`;

// A list that cannot be loaded reads as empty: the activity and automation views only show what
// the records hold.
export const quietly = <T,>(load: () => Promise<unknown>, pick: (v: unknown) => unknown = (v) => v) =>
  load()
    .then((v) => {
      const list = pick(v);
      return Array.isArray(list) ? (list as T[]) : [];
    })
    .catch(() => [] as T[]);

// The pages, secrets and folders of the sidebar, after a tool wrote pages.
export function reloadPageLists() {
  const p = usePagesStore.getState();
  p.loadPages();
  p.loadSecrets();
  p.loadFolders();
}

// A row of tabs, each with the count of its list.
export function CountTabs<T extends string>({ tabs, tab, setTab }: { tabs: [T, string, number][]; tab: T; setTab: (t: T) => void }) {
  return (
    <div className="tabs" role="tablist">
      {tabs.map(([id, label, k]) => (
        <button key={id} type="button" role="tab" aria-selected={tab === id} className={tab === id ? 'on' : ''} onClick={() => setTab(id)}>
          {label} ({k})
        </button>
      ))}
    </div>
  );
}

export function Figure({ label, value }: { label: string; value: string | number }) {
  return (
    <div className="box">
      <div className="muted small">{label}</div>
      <strong>{value}</strong>
    </div>
  );
}
