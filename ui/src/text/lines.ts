// A page's lines by index, read without one string of the whole text: the secret-block scans, the
// preview and the editor all take lines this way, from a string or from the editor's document.

// Lines as the program splits a page: at "\n", "\r\n" or a lone "\r", with no empty line after a
// final line end.
export interface Lines {
  readonly count: number;
  line(i: number): string;
}

const LINE_END = /\r\n|\r|\n/;
export function splitLines(text: string): string[] {
  if (text === '') return [];
  const lines = text.split(LINE_END);
  if (lines[lines.length - 1] === '') lines.pop();
  return lines;
}

// The same lines, each with the line end that followed it ('' for a last line without one).
export function splitLinesWithEnds(text: string): {text: string; end: string}[] {
  const out: {text: string; end: string}[] = [];
  const ends = /\r\n|\r|\n/g;
  let at = 0;
  for (let m = ends.exec(text); m; m = ends.exec(text)) {
    out.push({text: text.slice(at, m.index), end: m[0]});
    at = m.index + m[0].length;
  }
  if (at < text.length) out.push({text: text.slice(at), end: ''});
  return out;
}

export const linesOf = (lines: string[]): Lines => ({ count: lines.length, line: (i) => lines[i] });

// The editor's document (its lines, counted from 1, end at the same three line ends).
export interface LineDoc {
  readonly lines: number;
  line(n: number): { text: string };
}
export function docLines(doc: LineDoc): Lines {
  const count = doc.lines > 0 && doc.line(doc.lines).text === '' ? doc.lines - 1 : doc.lines;
  return { count, line: (i) => doc.line(i + 1).text };
}

// What one edit did to the lines: lines [from, oldTo) of the text before became lines
// [from, newTo) of the text after; every line before `from` is as it was, and every line from
// `oldTo` on is the same as the one `newTo - oldTo` further in the text after.
export interface LineChange {
  from: number;
  oldTo: number;
  newTo: number;
}

// The change between two texts: their common first and last lines are kept.
export function lineChange(before: Lines, after: Lines): LineChange {
  const n = Math.min(before.count, after.count);
  let from = 0;
  while (from < n && before.line(from) === after.line(from)) from++;
  let tail = 0;
  while (tail < n - from && before.line(before.count - 1 - tail) === after.line(after.count - 1 - tail)) tail++;
  return { from, oldTo: before.count - tail, newTo: after.count - tail };
}

// Two changes one after the other as one: `first` took a text of `count` lines to the text that
// `second` starts from.
export function composeChanges(first: LineChange, second: LineChange, count: number): LineChange {
  const middle = count + first.newTo - first.oldTo;
  const tail = Math.min(count - first.oldTo, middle - second.oldTo);
  const end = middle + second.newTo - second.oldTo;
  return { from: Math.min(first.from, second.from), oldTo: count - tail, newTo: end - tail };
}
