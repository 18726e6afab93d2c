// Secret blocks as the interface sees them. The program seals what its own scanner finds, so the
// card and styling scan walks the text exactly as the program's sealing walk does (openers at any
// indentation, code fences tracked outside block bodies). Everything that hides values (drafts,
// the preview, the search preview, counts) uses the broader span scan of the program's redaction:
// every line whose trimmed text starts with ":::secret[" starts a span, inside code fences too.
// Both are held to the same fixture table as the program's own tests.

import {linesOf, splitLines, splitLinesWithEnds, type LineChange, type Lines} from '../text/lines';

export const OPENER = ':::secret[';
export const REDACTED = '[REDACTED]';

// Unicode White_Space, as the program trims.
const WS = /[\u0009-\u000d\u0020\u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]/;
const LEAD = /^[\u0009-\u000d\u0020\u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+/;
const TRAIL = /[\u0009-\u000d\u0020\u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+$/;

// Most lines have no white space at either end; they skip the expressions.
export const trim = (s: string) =>
  s === '' || (s.charCodeAt(0) > 0x20 && s.charCodeAt(0) < 0x80 && s.charCodeAt(s.length - 1) > 0x20 && s.charCodeAt(s.length - 1) < 0x80)
    ? s
    : s.replace(LEAD, '').replace(TRAIL, '');
export const hasWhiteSpace = (s: string) => WS.test(s);

// Lines end at "\n", "\r\n" or a lone "\r", as in the program, the editor and the Markdown reader;
// the empty piece after a final line end is no line.
export { splitLines };
const endsWithLineEnd = (text: string) => text.endsWith('\n') || text.endsWith('\r');

export interface FenceState {
  ch: '' | '`' | '~';
  run: number;
}
export const noFence = (): FenceState => ({ ch: '', run: 0 });

// True when the line opens or closes a code fence; updates the state.
export function trackFence(state: FenceState, line: string): boolean {
  const t = trim(line);
  if (t === '' || (t[0] !== '`' && t[0] !== '~')) return false;
  const c = t[0] as '`' | '~';
  let run = 0;
  while (run < t.length && t[run] === c) run++;
  if (run < 3) return false;
  if (state.ch !== '') {
    if (c === state.ch && run >= state.run && run === t.length) {
      state.ch = '';
      state.run = 0;
      return true;
    }
    return false;
  }
  if (c === '`' && t.slice(run).includes('`')) return false;
  state.ch = c;
  state.run = run;
  return true;
}

// The label of an opener line, escapes resolved, or null.
export function parseOpener(line: string): string | null {
  const t = trim(line);
  if (t.length <= OPENER.length || !t.startsWith(OPENER)) return null;
  const raw = t.slice(OPENER.length);
  let backslashes = 0;
  let end = -1;
  for (let i = 0; i < raw.length; i++) {
    if (raw[i] === ']' && backslashes % 2 === 0) {
      end = i;
      break;
    }
    backslashes = raw[i] === '\\' ? backslashes + 1 : 0;
  }
  if (end < 0) return null;
  const r = raw.slice(0, end);
  let label = '';
  for (let i = 0; i < r.length; i++) {
    if (r[i] === '\\' && (r[i + 1] === '\\' || r[i + 1] === ']')) {
      label += r[i + 1];
      i++;
    } else {
      label += r[i];
    }
  }
  return label;
}

// Backslashes doubled first, then every "]" escaped: the program reads it back as the same label.
export const escapeLabel = (label: string) => label.replace(/\\/g, '\\\\').replace(/\]/g, '\\]');
export const openerLine = (label: string) => `${OPENER}${escapeLabel(label)}]`;

export const isClosing = (line: string) => trim(line) === ':::';

export interface Block {
  label: string;
  start: number; // line index of the opener
  end: number; // line index of the closing line; the last line's index + 1 when unclosed
  closed: boolean;
  sealed: boolean;
  empty: boolean;
}

// A code fence or a block, by its lines: `end` is its closing line, or Infinity while it has none
// (it then runs to the end of the text, however long that grows).
export interface Construct {
  start: number;
  end: number;
  block: Block | null;
}

// Whether a block's body, trimmed as one text, is empty or starts with the sealed form; read line by
// line (a line break is white space, so the first line with any other character decides).
function bodyKind(lines: Lines, from: number, to: number): { sealed: boolean; empty: boolean } {
  for (let i = from; i < to; i++) {
    const line = lines.line(i);
    if (trim(line) !== '') return { sealed: line.replace(LEAD, '').startsWith('enc:v1:'), empty: false };
  }
  return { sealed: false, empty: true };
}

// The sealing scan's walk from line `from`, which it starts outside any fence or block: every code
// fence and block it meets, in text order. `stop(i)` is asked at each later line the walk reaches
// outside both; a true answer ends the walk before that line.
function walk(lines: Lines, from: number, stop: (i: number) => boolean): Construct[] {
  const found: Construct[] = [];
  const fence = noFence();
  let fenceStart = -1;
  for (let i = from; i < lines.count; i++) {
    if (fence.ch === '' && i > from && stop(i)) return found;
    const line = lines.line(i);
    if (trackFence(fence, line)) {
      if (fence.ch !== '') fenceStart = i;
      else found.push({ start: fenceStart, end: i, block: null });
      continue;
    }
    if (fence.ch !== '') continue;
    const label = parseOpener(line);
    if (label === null) continue;
    let j = i + 1;
    while (j < lines.count && !isClosing(lines.line(j))) j++;
    const closed = j < lines.count;
    const body = bodyKind(lines, i + 1, j);
    found.push({ start: i, end: closed ? j : Infinity, block: { label, start: i, end: j, closed, sealed: closed && body.sealed, empty: body.empty } });
    i = j;
  }
  if (fence.ch !== '') found.push({ start: fenceStart, end: Infinity, block: null });
  return found;
}
const never = () => false;
const blocksOf = (cs: Construct[]) => cs.flatMap((c) => (c.block ? [c.block] : []));

const asLines = (linesOrText: string | string[] | Lines): Lines =>
  typeof linesOrText === 'string' ? linesOf(splitLines(linesOrText)) : Array.isArray(linesOrText) ? linesOf(linesOrText) : linesOrText;

// The blocks the program seals, in text order.
export function scanBlocks(linesOrText: string | string[] | Lines): Block[] {
  return blocksOf(walk(asLines(linesOrText), 0, never));
}

// The fences and blocks of a text, kept so that an edit is scanned again only where it can change
// them.
export interface BlockScan {
  constructs: Construct[];
  blocks: Block[];
  // Whether the scan read a block again, found one or lost one: the cards may differ.
  touched: boolean;
}

export function scanText(lines: Lines): BlockScan {
  const constructs = walk(lines, 0, never);
  return { constructs, blocks: blocksOf(constructs), touched: true };
}

// The first construct from index `lo` whose last line is `line` or later.
function firstEndingFrom(cs: Construct[], line: number, lo = 0): number {
  let hi = cs.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (cs[mid].end < line) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// The scan of the text after `change`, from the scan of the text before it. The walk starts again
// at the change, or at the start of the fence or block the change is in (the walk stood outside
// every one there, and nothing before it changed), and ends at the first line after the change
// where it stands outside every fence and block, as it stood at the same line before: from there
// on the text and so the walk are the same, and what was found is moved, not read again.
export function rescan(prev: BlockScan, lines: Lines, change: LineChange): BlockScan {
  const old = prev.constructs;
  const delta = change.newTo - change.oldTo;
  const k = firstEndingFrom(old, change.from);
  const restart = k < old.length && old[k].start <= change.from ? old[k].start : change.from;
  let reuse = old.length;
  const found = walk(lines, restart, (i) => {
    if (i < change.newTo) return false;
    const o = i - delta;
    const at = firstEndingFrom(old, o, k);
    if (at < old.length && old[at].start < o) return false;
    reuse = at;
    return true;
  });
  const moved = old.slice(reuse).map((c) => ({
    start: c.start + delta,
    end: c.end + delta,
    block: c.block && { ...c.block, start: c.block.start + delta, end: c.block.closed ? c.block.end + delta : lines.count },
  }));
  const constructs = [...old.slice(0, k), ...found, ...moved];
  const touched = found.some((c) => c.block) || old.slice(k, reuse).some((c) => c.block);
  return { constructs, blocks: blocksOf(constructs), touched };
}

// An opener the program would seal had it a closing line: until that line is typed, the block
// is stored as plain text.
export const hasUnclosedBlock = (text: string) => scanBlocks(text).some((b) => !b.closed);

// Every line range that a new opener inside would not start a block of its own: code fences
// (the rest of the text for an unclosed one) and secret blocks, as the sealing scan walks them.
function constructs(lines: string[]): [number, number, boolean][] {
  return walk(linesOf(lines), 0, never).map((c) => [c.start, Math.min(c.end, lines.length - 1), c.end !== Infinity]);
}

// Where a new secret block goes for a cursor (or selection) from..to, so that the page's grammar
// reads it as one block: its opener starts a line, its closer ends one, and it never lands inside
// a code fence or another block (it goes before that one, or after it from its closing line).
// `cursor`, in the text after the insertion, stands at the start of an empty line after the
// block: what is typed next can neither run on from the closing line (which would open the block
// up and keep its values in clear) nor run into the line after it (an opener among them).
export function blockInsertion(text: string, from: number, to: number, block: string): { from: number; to: number; insert: string; cursor: number } {
  const lineOf = (pos: number) => {
    let n = 0;
    for (let i = text.indexOf('\n'); i !== -1 && i < pos; i = text.indexOf('\n', i + 1)) n++;
    return n;
  };
  const lines = text.split('\n');
  const lineStart = (n: number) => {
    let at = 0;
    for (let i = 0; i < n; i++) at += lines[i].length + 1;
    return at;
  };
  const a = lineOf(from);
  const b = lineOf(to);
  const inside = constructs(lines).find(([s, e]) => (a >= s && a <= e && from > lineStart(s)) || (b >= s && b <= e && to > lineStart(s)) || (a < s && b > e));
  if (inside) {
    const [s, e, closed] = inside;
    // On the closing line of a finished one the block goes after it, else before it.
    from = to = closed && a === e && b === e ? lineStart(e) + lines[e].length : lineStart(s);
  }
  const head = (from === 0 || text[from - 1] === '\n' ? '' : '\n') + (block.endsWith('\n') ? block.slice(0, -1) : block);
  const next = text.indexOf('\n', to);
  const rest = next === -1 ? text.slice(to) : text.slice(to, next);
  const after = next === -1 ? -1 : text.indexOf('\n', next + 1);
  const lineAfter = next === -1 ? null : after === -1 ? text.slice(next + 1) : text.slice(next + 1, after);
  // The cursor's line ends here and an empty line (or the end) follows: the line break already
  // there closes the block's last line, and the cursor goes to that empty line.
  if (rest === '' && lineAfter === '') return { from, to, insert: head, cursor: from + head.length + 1 };
  // Otherwise the block's own line break, then an empty line of its own before what follows.
  const insert = head + '\n' + (rest === '' ? '' : '\n');
  return { from, to, insert, cursor: from + head.length + 1 };
}

export interface Span {
  label: string; // the opener's label, or "" when the line starts like one without being one
  start: number;
  end: number; // closing line index, or lines.length when unclosed
  closed: boolean;
}

// Every span whose values must stay hidden: a superset of the blocks the program seals.
export function hiddenSpans(lines: string[]): Span[] {
  const out: Span[] = [];
  for (let i = 0; i < lines.length; i++) {
    if (!trim(lines[i]).startsWith(OPENER)) continue;
    let j = i + 1;
    while (j < lines.length && !isClosing(lines[j])) j++;
    out.push({ label: parseOpener(lines[i]) ?? '', start: i, end: j, closed: j < lines.length });
    i = j;
  }
  return out;
}

// Every span's body as the single line "[REDACTED]" (an unclosed span ends with it); every line
// end, the final one included, stays as it was, as the program's redaction keeps them.
export function redact(text: string): string {
  const lines = splitLinesWithEnds(text);
  const whole = (k: number) => lines[k].text + lines[k].end;
  const endsLine = (s: string) => s.endsWith('\n') || s.endsWith('\r');
  let out = '';
  let at = 0;
  for (const s of hiddenSpans(lines.map((l) => l.text))) {
    for (let k = at; k <= s.start; k++) out += whole(k);
    const eol = lines[s.start].end || '\n';
    if (s.closed) {
      out += REDACTED + eol + whole(s.end);
    } else {
      if (!endsLine(out)) out += eol;
      out += REDACTED;
      if (endsLine(text)) out += eol;
    }
    at = s.end + 1;
  }
  for (let k = at; k < lines.length; k++) out += whole(k);
  return out;
}

const MD_SPECIAL = /[[\]()\\<>*_~`#|!]/g;
export const markdownEscape = (s: string) => s.replace(MD_SPECIAL, (c) => '\\' + c);

// The text the preview renders: each span becomes one quote line naming its label. A blank line
// follows it so that the next line cannot continue the quote.
export function maskForPreview(text: string): string {
  const lines = splitLines(text);
  return maskLines(linesOf(lines), 0, lines.length).text;
}

// The preview's text of lines [from, to), where `from` starts outside every span (a span that
// does not close before `to` is shown as still being written), with the first and the last of
// those lines that each line of it stands for.
export function maskLines(lines: Lines, from: number, to: number): { text: string; first: number[]; last: number[] } {
  const out: string[] = [];
  const first: number[] = [];
  const last: number[] = [];
  for (let i = from; i < to; i++) {
    const line = lines.line(i);
    if (!trim(line).startsWith(OPENER)) {
      out.push(line);
      first.push(i);
      last.push(i);
      continue;
    }
    let j = i + 1;
    while (j < to && !isClosing(lines.line(j))) j++;
    const closed = j < to;
    const end = closed ? j : to - 1;
    const indent = line.match(LEAD)?.[0] ?? '';
    out.push(`${indent}> **[Secret: ${markdownEscape(parseOpener(line) ?? '')}]**${closed ? '' : ' *(editing...)*'}`, '');
    first.push(i, end);
    last.push(end, end);
    i = j;
  }
  return { text: out.join('\n'), first, last };
}

// The text without any hidden span (for counts).
export function withoutSecrets(text: string): string {
  const lines = splitLines(text);
  const out: string[] = [];
  let at = 0;
  for (const s of hiddenSpans(lines)) {
    out.push(...lines.slice(at, s.start));
    at = s.end + 1;
  }
  out.push(...lines.slice(at));
  return out.join('\n');
}

export interface Field {
  key: string;
  value: string;
}

// A card's fields: "key: value" split at the first ":" after the first character, both sides
// trimmed; any other non-blank line is a value without a key.
export function parseFields(body: string[]): Field[] {
  const out: Field[] = [];
  for (const line of body) {
    if (trim(line) === '') continue;
    const c = line.indexOf(':', 1);
    if (c > 0) out.push({ key: trim(line.slice(0, c)), value: trim(line.slice(c + 1)) });
    else out.push({ key: '', value: trim(line) });
  }
  return out;
}

export interface CardBlock extends Block {
  fields: Field[];
}

export function cardBlocks(text: string): CardBlock[] {
  const lines = linesOf(splitLines(text));
  return cardsOf(lines, scanBlocks(lines));
}

// The cards of the blocks a scan of `lines` found.
export function cardsOf(lines: Lines, blocks: Block[]): CardBlock[] {
  return blocks.map((b) => {
    const body: string[] = [];
    for (let i = b.start + 1; i < b.end; i++) body.push(lines.line(i));
    return { ...b, fields: parseFields(body) };
  });
}

// The block's lines as a card writes them: fields without a value are dropped.
export function renderBlock(label: string, fields: Field[]): string[] {
  const body = fields
    .filter((f) => f.value !== '')
    .map((f) => (f.key !== '' ? `${f.key}: ${f.value}` : f.value));
  return [openerLine(label), ...body, ':::'];
}

function rejoin(original: string, lines: string[]): string {
  const text = lines.join('\n');
  return endsWithLineEnd(original) && text !== '' ? text + '\n' : text;
}

// Replaces block n (counted as the card scan counts); unchanged when it cannot be found.
export function replaceBlock(text: string, n: number, label: string, fields: Field[]): string {
  const lines = splitLines(text);
  const b = scanBlocks(lines)[n];
  if (!b || !b.closed) return text;
  return rejoin(text, [...lines.slice(0, b.start), ...renderBlock(label, fields), ...lines.slice(b.end + 1)]);
}

// Removes block n with one blank line right before and one right after it, when those are blank.
export function deleteBlock(text: string, n: number): string {
  const lines = splitLines(text);
  const b = scanBlocks(lines)[n];
  if (!b || !b.closed) return text;
  let from = b.start;
  let to = b.end + 1;
  if (from > 0 && trim(lines[from - 1]) === '') from--;
  if (to < lines.length && trim(lines[to]) === '') to++;
  return rejoin(text, [...lines.slice(0, from), ...lines.slice(to)]);
}

// A draft holds "[REDACTED]" where the values were. Accepting one takes each such body back from
// the stored text's block of the same label (the same occurrence of that label), so an accepted
// draft never overwrites a stored secret with the placeholder.
export function restoreRedacted(draft: string, stored: string): string {
  const storedLines = splitLines(stored);
  const bodies = new Map<string, string[][]>();
  for (const s of hiddenSpans(storedLines)) {
    const list = bodies.get(s.label) ?? [];
    list.push(storedLines.slice(s.start + 1, s.end));
    bodies.set(s.label, list);
  }
  const lines = splitLines(draft);
  const out: string[] = [];
  const seen = new Map<string, number>();
  let at = 0;
  for (const s of hiddenSpans(lines)) {
    out.push(...lines.slice(at, s.start + 1));
    const body = lines.slice(s.start + 1, s.end);
    const k = seen.get(s.label) ?? 0;
    seen.set(s.label, k + 1);
    const original = bodies.get(s.label)?.[k];
    out.push(...(body.length === 1 && body[0] === REDACTED && original ? original : body));
    if (s.closed) out.push(lines[s.end]);
    at = s.end + 1;
  }
  out.push(...lines.slice(at));
  return rejoin(draft, out);
}
