// The preview's slice worker, one for the window, started when a page first needs it. A worker
// that cannot start or fails is not started again: the preview then parses on its own thread.
import { WORKER_SYNTAX } from '../extensions/markdownRules';
import type { Extension } from '../extensions/registry';
import { logger } from '../logger';
import type { SliceAsk, SliceReply } from './slices';

export interface SliceRules {
  rules: string[];
  languages: string[];
}

// What the worker is to parse with for these extensions, or null when it does not know the syntax
// of one of them (or a preprocessor changes the text first).
export function sliceRules(exts: Extension[]): SliceRules | null {
  const known: readonly string[] = WORKER_SYNTAX;
  if (!exts.every((e) => !e.preprocess && (!e.markdown || known.includes(e.id)))) return null;
  return { rules: exts.filter((e) => e.markdown).map((e) => e.id), languages: exts.flatMap((e) => e.languages ?? []) };
}

let worker: Worker | null = null;
let failed = false;
let last = 0;
const asked = new Map<number, (r: SliceReply | null) => void>();

function fail(why: unknown) {
  if (!failed) logger.warn('app', 'The preview builds pages without its worker', why);
  failed = true;
  worker?.terminate();
  worker = null;
  for (const answer of asked.values()) answer(null);
  asked.clear();
}

function startSliceWorker(): Worker | null {
  if (failed || typeof Worker === 'undefined') return null;
  if (!worker) {
    try {
      worker = new Worker(new URL('./sliceWorker.ts', import.meta.url), { type: 'module', name: 'preview' });
    } catch (e) {
      fail(e);
      return null;
    }
    worker.onmessage = (e: MessageEvent<SliceReply>) => {
      const answer = asked.get(e.data.id);
      asked.delete(e.data.id);
      answer?.(e.data);
    };
    worker.onerror = (e) => fail(e.message || 'the worker did not load');
    worker.onmessageerror = () => fail('an answer could not be read');
  }
  return worker;
}

// The worker's answer, or null once it has failed.
export function askSlice(ask: Omit<SliceAsk, 'id'>): Promise<SliceReply | null> | null {
  const w = startSliceWorker();
  if (!w) return null;
  const id = ++last;
  return new Promise((resolve) => {
    asked.set(id, resolve);
    w.postMessage({ ...ask, id });
  });
}

// Starts the worker and its parser for these rules, while the first slice of a page is built on
// the page's own thread.
export function warmSliceWorker(rules: SliceRules) {
  void askSlice({ ...rules, text: '', first: [], last: [], end: 0, count: 0 });
}
