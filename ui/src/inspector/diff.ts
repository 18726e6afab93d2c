// A line difference of two texts for the side-by-side history view (longest common subsequence;
// texts past a size where that gets slow are compared as one changed block).
export type Row = { left: string | null; right: string | null; kind: 'same' | 'changed' | 'removed' | 'added' };

const MAX_CELLS = 4_000_000;

export function diffLines(a: string, b: string): Row[] {
  const x = a === '' ? [] : a.split('\n');
  const y = b === '' ? [] : b.split('\n');
  let lo = 0;
  while (lo < x.length && lo < y.length && x[lo] === y[lo]) lo++;
  let hx = x.length;
  let hy = y.length;
  while (hx > lo && hy > lo && x[hx - 1] === y[hy - 1]) {
    hx--;
    hy--;
  }
  const head: Row[] = x.slice(0, lo).map((l) => ({ left: l, right: l, kind: 'same' }));
  const tail: Row[] = x.slice(hx).map((l) => ({ left: l, right: l, kind: 'same' }));
  const mx = x.slice(lo, hx);
  const my = y.slice(lo, hy);
  let middle: Row[];
  if (mx.length * my.length > MAX_CELLS) middle = pair(mx, my);
  else {
    const n = mx.length;
    const m = my.length;
    const L = Array.from({ length: n + 1 }, () => new Uint32Array(m + 1));
    for (let i = n - 1; i >= 0; i--) for (let j = m - 1; j >= 0; j--) L[i][j] = mx[i] === my[j] ? L[i + 1][j + 1] + 1 : Math.max(L[i + 1][j], L[i][j + 1]);
    middle = [];
    let i = 0;
    let j = 0;
    let del: string[] = [];
    let add: string[] = [];
    const flush = () => {
      middle.push(...pair(del, add));
      del = [];
      add = [];
    };
    while (i < n || j < m) {
      if (i < n && j < m && mx[i] === my[j]) {
        flush();
        middle.push({ left: mx[i], right: my[j], kind: 'same' });
        i++;
        j++;
      } else if (j < m && (i === n || L[i][j + 1] >= L[i + 1][j])) add.push(my[j++]);
      else del.push(mx[i++]);
    }
    flush();
  }
  return [...head, ...middle, ...tail];
}

// Removed and added lines side by side, row by row.
function pair(del: string[], add: string[]): Row[] {
  const out: Row[] = [];
  for (let k = 0; k < Math.max(del.length, add.length); k++) {
    const l = del[k] ?? null;
    const r = add[k] ?? null;
    out.push({ left: l, right: r, kind: l !== null && r !== null ? 'changed' : l !== null ? 'removed' : 'added' });
  }
  return out;
}
