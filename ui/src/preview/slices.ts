// How a slice of a page's masked text falls into top-level blocks, the same wherever it is parsed,
// and what the preview and its slice worker say to each other.
import type { Token } from 'markdown-it';
import { hasRawHtml } from './markdown';

// A top-level block: its page lines [start, end) and its tokens [ti, tj).
export interface SliceBlock {
  start: number;
  end: number;
  ti: number;
  tj: number;
}

// A slice's top-level blocks, or null when it holds what needs the whole page: link references,
// footnotes, raw HTML, or a block the parser did not place at the top level. `first` and `last`
// give the page line each line of the masked text begins and ends at.
export function sliceBlocks(tokens: Token[], env: Record<string, unknown>, first: number[], last: number[]): SliceBlock[] | null {
  if (env.footnotes || (env.references && Object.keys(env.references).length) || hasRawHtml(tokens)) return null;
  const blocks: SliceBlock[] = [];
  for (let i = 0; i < tokens.length; ) {
    const t = tokens[i];
    if (!t.map || t.level !== 0) return null;
    let j = i;
    if (t.nesting === 1) for (let depth = 0; j < tokens.length; j++) if ((depth += tokens[j].nesting) === 0) break;
    blocks.push({ start: first[t.map[0]], end: last[t.map[1] - 1] + 1, ti: i, tj: j + 1 });
    i = j + 1;
  }
  return blocks;
}

// How many of the blocks of a slice of lines up to `end` are kept: all of them at the end of the
// page; else the blocks before the last one that begins a line or more before the end (where the
// next slice begins, as its edges may hang on lines past the slice). None kept: too short a slice.
export function blocksKept(blocks: SliceBlock[], end: number, count: number): number {
  if (end >= count) return blocks.length;
  let take = blocks.length;
  while (take > 0 && blocks[take - 1].start + 1 >= end) take--;
  return Math.max(0, take - 1);
}

// A slice of the page for the worker: the masked text of lines [from, end) of a page of `count`
// lines, and the parsing rules of the extensions shown (by id) and the languages they draw.
export interface SliceAsk {
  id: number;
  rules: string[];
  languages: string[];
  text: string;
  first: number[];
  last: number[];
  end: number;
  count: number;
}

// The worker's answer: the kept blocks written out, with whether each is plain markup and where the
// next slice begins; or that the page must be shown whole, that the slice was too short, or that
// it is to be built where it is shown (what it holds the worker cannot write out).
export type SliceReply = { id: number } & (
  | { kind: 'built'; blocks: { start: number; end: number }[]; html: string[]; plain: boolean[]; next: number }
  | { kind: 'whole' | 'longer' | 'here' }
);
