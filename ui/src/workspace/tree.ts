// The sidebar's folder tree, page order and ages, kept apart from the views so they can be tested.
import type { PageSummary } from '../stores/pages';

export interface FolderNode {
  path: string;
  name: string;
  children: FolderNode[];
  pages: PageSummary[];
  count: number; // pages here and in every subfolder
}

export type SortField = 'updated_at' | 'created_at' | 'title';

const collator = new Intl.Collator(undefined, { sensitivity: 'base' });

export function sortPages(pages: PageSummary[], field: SortField, descending: boolean): PageSummary[] {
  const dir = descending ? -1 : 1;
  return [...pages].sort((a, b) => {
    const pin = Number(b.meta.pinned === true) - Number(a.meta.pinned === true);
    if (pin) return pin;
    const c =
      field === 'title'
        ? collator.compare(a.meta.title, b.meta.title)
        : Date.parse(a.meta[field] as string) - Date.parse(b.meta[field] as string);
    return c * dir;
  });
}

// Folder paths split at "/" into nested nodes in list order; folders only named by pages appear too.
export function buildTree(folders: string[], pages: PageSummary[]): FolderNode[] {
  const roots: FolderNode[] = [];
  const byPath = new Map<string, FolderNode>();
  const ensure = (path: string): FolderNode => {
    const found = byPath.get(path);
    if (found) return found;
    const cut = path.lastIndexOf('/');
    const node: FolderNode = { path, name: cut < 0 ? path : path.slice(cut + 1), children: [], pages: [], count: 0 };
    byPath.set(path, node);
    if (cut < 0) roots.push(node);
    else ensure(path.slice(0, cut)).children.push(node);
    return node;
  };
  for (const f of folders) if (f) ensure(f);
  for (const p of pages) ensure(p.meta.folder || 'general').pages.push(p);
  const count = (n: FolderNode): number => (n.count = n.pages.length + n.children.reduce((s, c) => s + count(c), 0));
  roots.forEach(count);
  return roots;
}

// Every page of a folder tree, hidden ones included (archived, outside the tag filter): the
// tree counts as empty only when it holds none of them.
export function pagesInTree(pages: PageSummary[], folder: string): number {
  return pages.filter((p) => {
    const f = p.meta.folder || 'general';
    return f === folder || f.startsWith(folder + '/');
  }).length;
}

// A folder may move into another unless the target is the folder itself or inside it.
export function canMoveFolder(folder: string, target: string): boolean {
  return target !== folder && !target.startsWith(folder + '/');
}

export const baseName = (path: string) => path.slice(path.lastIndexOf('/') + 1);
export const parentOf = (path: string) => (path.includes('/') ? path.slice(0, path.lastIndexOf('/')) : '');

export function ageText(iso: string, now = Date.now()): string {
  const t = Date.parse(iso);
  if (Number.isNaN(t)) return '';
  const s = (now - t) / 1000;
  if (s < 60) return 'just now';
  if (s < 3600) return `${Math.floor(s / 60)}m ago`;
  if (s < 86400) return `${Math.floor(s / 3600)}h ago`;
  if (s < 7 * 86400) return `${Math.floor(s / 86400)}d ago`;
  return new Date(t).toLocaleDateString();
}

// Shift-click selects from the last clicked page to this one, within one folder only.
export function rangeSelect(ordered: PageSummary[], last: string | null, path: string): string[] {
  const a = ordered.findIndex((p) => p.path === last);
  const b = ordered.findIndex((p) => p.path === path);
  if (a < 0 || b < 0 || ordered[a].meta.folder !== ordered[b].meta.folder) return [path];
  const [lo, hi] = a < b ? [a, b] : [b, a];
  return ordered.slice(lo, hi + 1).map((p) => p.path);
}
