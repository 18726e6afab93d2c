// Turns selected lines into secret-block fields: box-drawing and Markdown tables, "key: value",
// "KEY=value" and "user / password" lines.
import { openerLine } from '../secret/blocks';

export type Source = 'Table' | 'Key: Value' | 'ENV' | 'Login';
export interface Candidate {
  key: string;
  value: string;
  source: Source;
  lines: number[]; // lines of the selection this field came from
  run?: number; // the table run it belongs to
  login?: number; // login pairs share a number
}

const HEADER_WORDS = new Set(['key', 'value', 'name', 'setting', 'parameter', 'field', 'description', '']);
const BOX = /[\u2500-\u257f]/;
const MD_ROW = /^\s*\|.*\|\s*$/;
const isTableLine = (l: string) => BOX.test(l) || MD_ROW.test(l);

function tableRows(lines: string[], isRow: (l: string, i: number) => boolean, split: (l: string) => string[], isBorder: (l: string) => boolean, used: Set<number>, runStart: number) {
  const out: Candidate[] = [];
  let run = runStart;
  let skippedHeader = false;
  let inRun = false;
  lines.forEach((line, i) => {
    if (!isRow(line, i)) {
      if (inRun) run++;
      inRun = false;
      skippedHeader = false;
      return;
    }
    inRun = true;
    used.add(i);
    if (isBorder(line)) return;
    const all = split(line);
    const cells = all.filter((c) => c !== '');
    const header = !skippedHeader && HEADER_WORDS.has((all[1] ?? '').toLowerCase());
    skippedHeader = true;
    if (header) return;
    if (cells.length >= 2) out.push({ key: cells[0], value: cells[1], source: 'Table', lines: [i], run });
  });
  return { out, next: run + 1 };
}

export function parseCandidates(text: string): Candidate[] {
  const lines = text.split('\n');
  const used = new Set<number>();
  const box = tableRows(
    lines,
    (l) => BOX.test(l),
    (l) => l.split(/[│┃║]/).map((c) => c.trim()).filter((_, k, a) => !(k === 0 && a[0] === '') && !(k === a.length - 1 && a[k] === '')),
    (l) => !/[│┃║]/.test(l) || !/[\p{L}\p{N}]/u.test(l),
    used,
    0,
  );
  const md = tableRows(
    lines,
    (l, i) => !used.has(i) && MD_ROW.test(l),
    (l) => l.trim().slice(1, -1).split('|').map((c) => c.trim()),
    (l) => /^\s*\|?[\s:|-]+\|?\s*$/.test(l) && l.includes('-'),
    used,
    box.next,
  );
  const out: Candidate[] = [...box.out, ...md.out];
  let login = 0;
  lines.forEach((raw, i) => {
    if (used.has(i)) return;
    const line = raw.trim().replace(/^(?:[-*+]|\d+[.)])\s+/, '');
    if (line === '') return;
    const kv = /^([^:]{1,64}):\s*(.+)$/.exec(line);
    if (kv) {
      const key = kv[1].trim();
      if (key && key.split(/\s+/).length <= 4 && !/[.!?]$/.test(key) && !/^[#>|`]/.test(key) && !/^https?$/i.test(key)) {
        out.push({ key, value: kv[2].trim(), source: 'Key: Value', lines: [i] });
        return;
      }
    }
    const env = /^([A-Za-z_.-][A-Za-z0-9_.-]*)=(.+)$/.exec(line);
    if (env && !line.startsWith('#')) {
      out.push({ key: env[1], value: env[2].trim(), source: 'ENV', lines: [i] });
      return;
    }
    const parts = line.split(' / ');
    if (parts.length === 2 && parts[0].trim() && parts[1].trim()) {
      const who = parts[0].trim();
      if (who.includes('@') || /^[\w.-]+$/.test(who)) {
        login++;
        out.push({ key: who.includes('@') ? 'Email' : 'Username', value: who, source: 'Login', lines: [i], login });
        out.push({ key: 'Password', value: parts[1].trim(), source: 'Login', lines: [i], login });
      }
    }
  });
  const seen = new Set<string>();
  return out.filter((c) => {
    const k = `${c.key}\u0000${c.value}`;
    if (seen.has(k)) return false;
    seen.add(k);
    return true;
  });
}

// The nearest heading of level 1 to 3 above the selection, else "Credentials".
export function defaultLabel(before: string): string {
  const lines = before.split('\n');
  for (let i = lines.length - 1; i >= 0; i--) {
    const m = /^#{1,3}\s+(.+?)\s*#*\s*$/.exec(lines[i]);
    if (m) return m[1];
  }
  return 'Credentials';
}

// The selection's new text: the chosen lines (and table runs whose candidates were all chosen)
// removed, the new blocks at the first chosen line.
export function convertSelection(text: string, all: Candidate[], chosen: Candidate[], separate: boolean, label: string): string {
  const lines = text.split('\n');
  const drop = new Set(chosen.flatMap((c) => c.lines));
  const runs = new Set(all.filter((c) => c.run !== undefined).map((c) => c.run!));
  for (const run of runs) {
    const inRun = all.filter((c) => c.run === run);
    if (inRun.every((c) => chosen.includes(c))) {
      const rows = inRun.flatMap((c) => c.lines);
      const lo = Math.min(...rows);
      const hi = Math.max(...rows);
      // The run's border and header lines go with it.
      let a = lo;
      while (a > 0 && isTableLine(lines[a - 1])) a--;
      let b = hi;
      while (b + 1 < lines.length && isTableLine(lines[b + 1])) b++;
      for (let i = a; i <= b; i++) drop.add(i);
    }
  }
  const field = (c: Candidate) => `${c.key}: ${c.value}`;
  let blocks: string[];
  if (!separate) blocks = [[openerLine(label), ...chosen.map(field), ':::'].join('\n') + '\n'];
  else {
    blocks = [];
    const done = new Set<number>();
    for (const c of chosen) {
      if (c.login !== undefined) {
        if (done.has(c.login)) continue;
        done.add(c.login);
        const pair = chosen.filter((x) => x.login === c.login);
        blocks.push([openerLine(label), ...pair.map(field), ':::'].join('\n') + '\n');
      } else blocks.push([openerLine(c.key), field(c), ':::'].join('\n') + '\n');
    }
  }
  const first = Math.min(...chosen.flatMap((c) => c.lines));
  const out: string[] = [];
  lines.forEach((l, i) => {
    if (i === first) out.push(blocks.join('\n').replace(/\n$/, ''));
    if (!drop.has(i)) out.push(l);
  });
  return out.join('\n');
}
