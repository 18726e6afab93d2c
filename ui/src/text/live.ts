// The open page's text as the views that follow it see it: after each edit its lines, what the
// edit did to them and the secret blocks in it. An edit in the editor hands on the editor's own
// document; the one string of the whole text is made only where it is needed whole (a save, a
// draft, a dialog), and kept until the next edit.
import { rescan, scanText, type BlockScan } from '../secret/blocks';
import { docLines, lineChange, linesOf, splitLines, type LineChange, type LineDoc, type Lines } from './lines';

export interface PageText {
  readonly lines: Lines;
  // Characters in the text.
  readonly length: number;
  // What the edit did to the lines of the text before it; null for the first text.
  readonly change: LineChange | null;
  readonly scan: BlockScan;
  // The text as it was handed on: the string, or the editor's document.
  readonly doc: string | LineDoc;
  text(): string;
}

// A text given whole, as the change from `before` when there is one.
export function textOf(text: string, before?: PageText): PageText {
  const lines = linesOf(splitLines(text));
  const change = before ? lineChange(before.lines, lines) : null;
  const scan = before && change ? rescan(before.scan, lines, change) : scanText(lines);
  return { lines, length: text.length, change, scan, doc: text, text: () => text };
}

// The editor's document after an edit, with the change and the scan the editor made of it.
export function docText(doc: LineDoc & { length: number; toString(): string }, change: LineChange, scan: BlockScan): PageText {
  let whole: string | null = null;
  return { lines: docLines(doc), length: doc.length, change, scan, doc, text: () => (whole ??= doc.toString()) };
}

export class LiveText {
  private readonly listeners = new Set<(t: PageText) => void>();
  constructor(public current: PageText) {}
  set(t: PageText) {
    this.current = t;
    for (const l of this.listeners) l(t);
  }
  subscribe(listener: (t: PageText) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
}
