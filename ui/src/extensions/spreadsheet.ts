// The spreadsheet extension's formulas: SUM, AVG, AVERAGE and COUNT over a rectangle of cells, or
// arithmetic over numbers and cell references. Anything else, or a result that is no number,
// reads "#ERR".

export type Grid = string[][];

export function parseGrid(src: string): Grid {
  return src
    .split('\n')
    .filter((l) => l.trim() !== '')
    .map((l) => l.split(',').map((c) => c.trim()));
}

const CELL = /^([A-Z])([1-9][0-9]*)$/;
function cellPos(ref: string): [number, number] | null {
  const m = CELL.exec(ref.toUpperCase());
  return m ? [Number(m[2]) - 1, m[1].charCodeAt(0) - 65] : null;
}

function plainValue(grid: Grid, r: number, c: number): number {
  const v = grid[r]?.[c] ?? '';
  if (v.startsWith('=')) return 0;
  const n = Number(v);
  return v !== '' && Number.isFinite(n) ? n : 0;
}

const ERR = '#ERR';

function aggregate(grid: Grid, fn: string, range: string): string {
  const parts = range.split(':').map((p) => p.trim());
  if (parts.length !== 2) return ERR;
  const a = cellPos(parts[0]);
  const b = cellPos(parts[1]);
  if (!a || !b) return ERR;
  const values: number[] = [];
  for (let r = Math.min(a[0], b[0]); r <= Math.max(a[0], b[0]); r++) {
    for (let c = Math.min(a[1], b[1]); c <= Math.max(a[1], b[1]); c++) {
      // Formula cells inside the range are skipped; text counts as 0.
      if ((grid[r]?.[c] ?? '').startsWith('=')) continue;
      values.push(plainValue(grid, r, c));
    }
  }
  if (values.length === 0) return '0';
  const sum = values.reduce((x, y) => x + y, 0);
  if (fn === 'SUM') return String(sum);
  if (fn === 'COUNT') return String(values.length);
  return String(sum / values.length);
}

// Arithmetic with +, -, *, /, parentheses, unary minus, numbers and cell references.
function arithmetic(grid: Grid, expr: string, depth: number): number | null {
  let i = 0;
  const s = expr.replace(/\s+/g, '');
  const peek = () => s[i];
  function primary(): number | null {
    if (peek() === '(') {
      i++;
      const v = sum();
      if (peek() !== ')') return null;
      i++;
      return v;
    }
    if (peek() === '-') {
      i++;
      const v = primary();
      return v === null ? null : -v;
    }
    const num = /^\d+(\.\d+)?/.exec(s.slice(i));
    if (num) {
      i += num[0].length;
      return Number(num[0]);
    }
    const ref = /^[A-Za-z][1-9][0-9]*/.exec(s.slice(i));
    if (ref) {
      i += ref[0].length;
      const p = cellPos(ref[0])!;
      const raw = grid[p[0]]?.[p[1]] ?? '';
      if (raw.startsWith('=')) {
        if (depth > 20) return null;
        const v = Number(evaluate(grid, raw, depth + 1));
        return Number.isNaN(v) ? null : v;
      }
      return plainValue(grid, p[0], p[1]);
    }
    return null;
  }
  function product(): number | null {
    let v = primary();
    while (v !== null && (peek() === '*' || peek() === '/')) {
      const op = s[i++];
      const r = primary();
      if (r === null) return null;
      v = op === '*' ? v * r : v / r;
    }
    return v;
  }
  function sum(): number | null {
    let v = product();
    while (v !== null && (peek() === '+' || peek() === '-')) {
      const op = s[i++];
      const r = product();
      if (r === null) return null;
      v = op === '+' ? v + r : v - r;
    }
    return v;
  }
  const v = sum();
  return v === null || i !== s.length ? null : v;
}

// The shown value of one cell text ("=..." is a formula).
export function evaluate(grid: Grid, cell: string, depth = 0): string {
  if (!cell.startsWith('=')) return cell;
  const f = cell.slice(1).trim();
  const m = /^(SUM|AVG|AVERAGE|COUNT)\((.*)\)$/i.exec(f);
  if (m) return aggregate(grid, m[1].toUpperCase(), m[2]);
  if (f === '') return ERR;
  const v = arithmetic(grid, f, depth);
  return v === null || Number.isNaN(v) ? ERR : String(v);
}
