// Keeps generated values in the monthly history pages through the ordinary page commands, and
// the clipboard clean after a copy. The map of recorded values lives as long as the program.
import { create } from 'zustand';
import { createPage, listPages, readPage, updatePage } from '../api/commands';
import { clipboard } from '../bridge/ipc';
import {
  HISTORY_FOLDER,
  appendRecord,
  clearable,
  historyStartText,
  historyTitle,
  markUsed,
  parseRecords,
  recordBlock,
  recordLabel,
  removeRecords,
  type HistoryRecord,
} from './history';

interface PageRef {
  path: string;
  meta: { title: string; folder: string };
}
interface PageRecord {
  path: string;
  content: string;
}

const recorded = new Map<string, { path: string; label: string }>();

async function monthPage(now: Date): Promise<string> {
  const title = historyTitle(now);
  const pages = await listPages<PageRef[]>();
  const found = pages.find((p) => p.meta.folder === HISTORY_FOLDER && p.meta.title === title);
  if (found) return found.path;
  const made = await createPage<PageRecord>(title, HISTORY_FOLDER, historyStartText(title));
  return made.path;
}

// Writes the value as a record on this month's page, once per value. Failures are left unsaid:
// the value is still shown and copied.
export async function recordValue(value: string): Promise<boolean> {
  if (!value || recorded.has(value)) return recorded.has(value);
  try {
    const now = new Date();
    const path = await monthPage(now);
    const page = await readPage<PageRecord>(path);
    const label = recordLabel(now);
    await updatePage(path, appendRecord(page.content, recordBlock(value, label, now)));
    recorded.set(value, { path, label });
    return true;
  } catch {
    return false;
  }
}

export async function markValueUsed(value: string): Promise<void> {
  if (!(await recordValue(value))) return;
  const at = recorded.get(value)!;
  try {
    const page = await readPage<PageRecord>(at.path);
    const next = markUsed(page.content, at.label);
    if (next !== page.content) await updatePage(at.path, next);
  } catch {
    // a mark that fails is tried again on the next copy
  }
}

export async function loadHistory(): Promise<HistoryRecord[]> {
  const pages = (await listPages<PageRef[]>()).filter((p) => p.meta.folder === HISTORY_FOLDER);
  const out: HistoryRecord[] = [];
  for (const p of pages) {
    try {
      out.push(...parseRecords((await readPage<PageRecord>(p.path)).content, p.path));
    } catch {
      // an unreadable page is passed over
    }
  }
  // Newest first; a time that does not parse goes last.
  const at = (r: HistoryRecord) => {
    const t = Date.parse(r.generated);
    return Number.isFinite(t) ? t : -Infinity;
  };
  return out.sort((a, b) => at(b) - at(a));
}

// Removes the clearable records page by page (one read and one write each); the count removed.
export async function clearUnused(records: HistoryRecord[], now: number): Promise<number> {
  const byPage = new Map<string, HistoryRecord[]>();
  for (const r of records) if (clearable(r, now)) byPage.set(r.path, [...(byPage.get(r.path) ?? []), r]);
  let removed = 0;
  for (const [path, rs] of byPage) {
    try {
      const page = await readPage<PageRecord>(path);
      const current = parseRecords(page.content, path);
      // Only what is still unused and old on the page as it stands now goes.
      const labels = new Set(rs.map((r) => r.label).filter((l) => current.some((c) => c.label === l && clearable(c, now))));
      if (!labels.size) continue;
      await updatePage(path, removeRecords(page.content, labels));
      for (const [value, at] of recorded) if (at.path === path && labels.has(at.label)) recorded.delete(value);
      removed += labels.size;
    } catch {
      // a page that fails is skipped
    }
  }
  return removed;
}

// The clipboard: what this dialog wrote, cleared 30 s later or when the dialog closes, but only
// while the clipboard still holds it (the user may have copied something else since).
const written = new Set<string>();
export const CLIPBOARD_CLEAR_MS = 30_000;

export async function copyValue(value: string): Promise<void> {
  await clipboard.writeText(value);
  written.add(value);
  setTimeout(() => void clearIfOurs(value), CLIPBOARD_CLEAR_MS);
}

async function clearIfOurs(value?: string): Promise<void> {
  try {
    const now = await clipboard.readText();
    if (value !== undefined ? now === value : written.has(now)) await clipboard.writeText('');
  } catch {
    // nothing to clear
  } finally {
    if (value !== undefined) written.delete(value);
  }
}

export const clearClipboardOnClose = () => clearIfOurs();

// Opening the dialog from anywhere; a field that asks for a value passes where it goes.
interface GeneratorStore {
  open: boolean;
  onInsert: ((value: string) => void) | null;
  show: (onInsert?: (value: string) => void) => void;
  close: () => void;
}
export const useGeneratorStore = create<GeneratorStore>((set) => ({
  open: false,
  onInsert: null,
  show: (onInsert) => set({ open: true, onInsert: onInsert ?? null }),
  close: () => set({ open: false, onInsert: null }),
}));

// Closing the dialog (Escape, its close button, Mod+G again) also clears a value it copied.
export function closeGenerator() {
  void clearClipboardOnClose();
  useGeneratorStore.getState().close();
}

