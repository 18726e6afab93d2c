import { useEffect, useState } from 'react';
import {
  gitResetHistory,
  trashEmpty,
  trashList,
  trashPurge,
  trashRestore,
  utilityBreachCheck,
  utilityBulkTagOperation,
  utilityFindDuplicates,
  utilityListTagsUsage,
  utilityPasswordHealth,
  utilityVaultStats,
} from '../api/commands';
import { errorText } from '../api/errorText';
import { sizeText } from '../preview/Preview';
import { toast } from '../stores/toast';
import { ageText } from '../workspace/tree';
import { ConsolidateWizard } from './ConsolidateWizard';
import { counted, Figure, reloadPageLists, useTask, type Task } from './tools';

export const UTILITY_TOOLS: [UtilityTool, string][] = [
  ['stats', 'Vault Statistics'],
  ['health', 'Password Health'],
  ['duplicates', 'Duplicate Finder'],
  ['consolidate', 'Consolidate'],
  ['tags', 'Tag Manager'],
  ['breach', 'Breach Check'],
  ['trash', 'Trash'],
  ['history', 'Version History'],
];
export type UtilityTool = 'stats' | 'health' | 'duplicates' | 'consolidate' | 'tags' | 'breach' | 'trash' | 'history';

// The run button and the error of one tool.
function Run<T>({ task, label, work }: { task: Task<T>; label: string; work: () => Promise<T> }) {
  return (
    <>
      <button type="button" className="primary" disabled={task.status === 'loading'} onClick={() => task.run(work)}>
        {task.status === 'loading' ? 'Running...' : label}
      </button>
      {task.error && <p className="danger small">{task.error}</p>}
    </>
  );
}

interface Stats {
  total_pages: number;
  total_folders: number;
  total_secrets: number;
  total_tags: number;
  total_size_bytes: number;
  avg_secrets_per_page: number;
  top_tags: [string, number][];
}
function VaultStatistics() {
  const task = useTask<Stats>();
  const s = task.data;
  return (
    <>
      <h3>Vault Statistics</h3>
      <Run task={task} label="Calculate Statistics" work={() => utilityVaultStats<Stats>()} />
      {s && (
        <>
          <div className="row">
            <Figure label="Pages" value={s.total_pages} />
            <Figure label="Folders" value={s.total_folders} />
            <Figure label="Secrets" value={s.total_secrets} />
            <Figure label="Tags" value={s.total_tags} />
            <Figure label="Vault Size" value={sizeText(s.total_size_bytes)} />
            <Figure label="Avg Secrets/Page" value={Number(s.avg_secrets_per_page).toFixed(1)} />
          </div>
          {s.top_tags.length > 0 && (
            <>
              <strong>Top Tags</strong>
              <div className="tags">
                {s.top_tags.slice(0, 12).map(([tag, n]) => (
                  <span key={tag} className="pill">
                    {tag} ({n})
                  </span>
                ))}
              </div>
            </>
          )}
        </>
      )}
    </>
  );
}

interface Health {
  entries: { page_title: string; page_path: string; label: string; score: number; label_text: string; reused: boolean }[];
  summary: { total: number; by_score: Record<string, number>; reused_count: number };
}
const SCORE_LABELS = ['Very Weak', 'Weak', 'Fair', 'Strong', 'Very Strong'];
function PasswordHealth() {
  const task = useTask<Health>();
  const h = task.data;
  return (
    <>
      <h3>Password Health</h3>
      <Run task={task} label="Check Password Health" work={() => utilityPasswordHealth<Health>()} />
      {h && (
        <>
          <div className="row">
            <Figure label="Total Passwords" value={h.summary.total} />
            {h.summary.reused_count > 0 && <Figure label="Reused" value={h.summary.reused_count} />}
          </div>
          {[4, 3, 2, 1, 0].map((score) => {
            const k = h.summary.by_score[String(score)] ?? 0;
            return (
              <div key={score} className="row small" data-score={score}>
                <span>{SCORE_LABELS[score]}</span>
                <progress value={k} max={Math.max(1, h.summary.total)} aria-label={SCORE_LABELS[score]} />
                <span>{k}</span>
              </div>
            );
          })}
          <strong>All Entries ({h.entries.length})</strong>
          <ul className="small">
            {h.entries.map((e, i) => (
              <li key={i}>
                {e.label} · {e.label_text} · {e.page_title}
                {e.reused && <span className="pill">reused</span>}
              </li>
            ))}
          </ul>
        </>
      )}
    </>
  );
}

interface Duplicates {
  groups: { key: string; entries: { page_title: string; label: string; username: string | null }[] }[];
}
function DuplicateFinder() {
  const task = useTask<Duplicates>();
  const groups = task.data?.groups;
  return (
    <>
      <h3>Duplicate Finder</h3>
      <Run task={task} label="Find Duplicates" work={() => utilityFindDuplicates<Duplicates>()} />
      {groups &&
        (groups.length === 0 ? (
          <p className="success small">No duplicates found. Your vault is clean.</p>
        ) : (
          <>
            <p>{counted(groups.length, 'duplicate group')} found</p>
            {groups.map((g, i) => (
              <div key={i} className="box">
                <strong>{g.key}</strong>
                <ul className="small">
                  {g.entries.map((e, j) => (
                    <li key={j}>
                      {e.label} in {e.page_title}
                      {e.username ? ` · ${e.username}` : ''}
                    </li>
                  ))}
                </ul>
              </div>
            ))}
          </>
        ))}
    </>
  );
}

function Consolidate() {
  const [open, setOpen] = useState(false);
  return (
    <>
      <h3>Consolidate Passwords</h3>
      <p className="muted small">
        Gathers the secrets of the folders you choose into one page per website, in a folder of your choice. A test run writes its pages to a separate folder and deletes nothing, so you can look before you consolidate for real.
      </p>
      <button type="button" onClick={() => setOpen(true)}>
        Open Consolidation Wizard
      </button>
      {open && <ConsolidateWizard onClose={() => setOpen(false)} />}
    </>
  );
}

interface TagUsage {
  tag: string;
  count: number;
}
function TagManager() {
  const task = useTask<TagUsage[]>();
  const [from, setFrom] = useState('');
  const [to, setTo] = useState('');
  const [opError, setOpError] = useState<string | null>(null);
  const load = () => task.run(() => utilityListTagsUsage<TagUsage[]>());
  const operate = async (op: Record<string, unknown>) => {
    setOpError(null);
    try {
      await utilityBulkTagOperation(op);
      return true;
    } catch (e) {
      setOpError(errorText(e));
      return false;
    } finally {
      load();
      reloadPageLists();
    }
  };
  return (
    <>
      <h3>Bulk Tag Manager</h3>
      <Run task={task} label="Load Tags" work={() => utilityListTagsUsage<TagUsage[]>()} />
      {task.data && (
        <>
          <strong>Tags ({task.data.length})</strong>
          {task.data.map((t) => (
            <div key={t.tag} className="row small tag-usage">
              <span className="pill">{t.tag}</span>
              <span className="muted">{counted(t.count, 'page')}</span>
              <span className="spacer" />
              <button type="button" className="ghost danger" aria-label={`Delete ${t.tag}`} onClick={() => operate({ type: 'delete', tag: t.tag })}>
                Delete
              </button>
            </div>
          ))}
        </>
      )}
      <strong>Rename Tag</strong>
      <div className="row">
        <label>
          From
          <input value={from} onChange={(e) => setFrom(e.target.value)} />
        </label>
        <span>→</span>
        <label>
          To
          <input value={to} onChange={(e) => setTo(e.target.value)} />
        </label>
        <button
          type="button"
          disabled={from.trim() === '' || to.trim() === ''}
          onClick={async () => {
            if (await operate({ type: 'rename', from: from.trim(), to: to.trim() })) {
              setFrom('');
              setTo('');
            }
          }}
        >
          Rename
        </button>
      </div>
      {opError && <p className="danger small">{opError}</p>}
    </>
  );
}

interface Breach {
  entries: { page_title: string; label: string; breach_count: number }[];
  total_checked: number;
  total_breached: number;
}
function BreachCheck() {
  const task = useTask<Breach>();
  const b = task.data;
  return (
    <>
      <h3>Breach Check</h3>
      <p className="muted small">Check passwords against known data breaches using k-anonymity (privacy-safe — your passwords never leave your device).</p>
      <Run task={task} label="Check for Breaches" work={() => utilityBreachCheck<Breach>()} />
      {b && (
        <>
          <div className="row">
            <Figure label="Checked" value={b.total_checked} />
            {b.total_breached > 0 ? <Figure label="Breached" value={b.total_breached} /> : <p className="success small">No breaches found</p>}
          </div>
          {b.entries.length > 0 && (
            <>
              <strong>Breached Passwords</strong>
              <ul className="small">
                {b.entries.map((e, i) => (
                  <li key={i}>
                    {e.label} in {e.page_title} · <span className="danger">{e.breach_count}x exposed</span>
                  </li>
                ))}
              </ul>
            </>
          )}
        </>
      )}
    </>
  );
}

interface TrashItem {
  id: string;
  original_path: string;
  title: string;
  folder: string;
  encrypted: boolean;
  deleted_at: string;
  purge_at: string;
}
function Trash() {
  const task = useTask<TrashItem[]>();
  const [confirm, setConfirm] = useState(false);
  const [actionError, setActionError] = useState<string | null>(null);
  const load = () => task.run(() => trashList<TrashItem[]>());
  useEffect(() => {
    load();
  }, []);
  const act = async (work: () => Promise<void>) => {
    setActionError(null);
    try {
      await work();
    } catch (e) {
      setActionError(errorText(e));
    } finally {
      load();
    }
  };
  const items = task.data ?? [];
  return (
    <>
      <h3>Trash</h3>
      <p className="muted small">
        Deleted pages wait here and can be put back where they were. Each entry is removed for good after the retention set under Settings › Security, or when you delete it here. The version history still holds every page that ever existed.
      </p>
      {task.error && <p className="danger small">{task.error}</p>}
      {task.status === 'done' && items.length === 0 && <p className="muted">The trash is empty.</p>}
      {items.map((t) => (
        <div key={t.id} className="box trash-entry">
          <strong>{t.title || t.original_path}</strong> {t.encrypted && <span className="pill">encrypted</span>}
          <div className="muted small">
            {t.folder} · deleted {ageText(t.deleted_at)} · goes {new Date(t.purge_at).toLocaleDateString()}
          </div>
          <div className="row">
            <button
              type="button"
              onClick={() =>
                act(async () => {
                  await trashRestore(t.id);
                  reloadPageLists();
                })
              }
            >
              Restore
            </button>
            <button
              type="button"
              className="ghost danger"
              onClick={() =>
                act(async () => {
                  await trashPurge(t.id);
                  toast('success', `“${t.title || t.original_path}” removed from the trash`);
                })
              }
            >
              Delete now
            </button>
          </div>
        </div>
      ))}
      {items.length > 0 &&
        (confirm ? (
          <div className="confirm">
            Remove all {items.length} for good?
            <button
              type="button"
              className="danger"
              onClick={() =>
                act(async () => {
                  setConfirm(false);
                  const n = await trashEmpty<number>();
                  toast('success', `${counted(Number(n) || 0, 'page')} removed from the trash`);
                })
              }
            >
              Empty trash
            </button>
            <button type="button" className="ghost" onClick={() => setConfirm(false)}>
              Keep
            </button>
          </div>
        ) : (
          <button type="button" onClick={() => setConfirm(true)}>
            Empty trash…
          </button>
        ))}
      {actionError && <p className="danger small">{actionError}</p>}
    </>
  );
}

function VersionHistory() {
  const task = useTask<string>();
  const [confirm, setConfirm] = useState(false);
  return (
    <>
      <h3>Version History</h3>
      <p className="muted small">Every save of a page is kept as a version. Resetting keeps your pages as they are now and removes all earlier versions.</p>
      {confirm ? (
        <div className="confirm">
          Remove every earlier version?
          <button
            type="button"
            className="danger"
            disabled={task.status === 'loading'}
            onClick={async () => {
              await task.run(() => gitResetHistory<string>());
              setConfirm(false);
            }}
          >
            {task.status === 'loading' ? 'Resetting…' : 'Reset history'}
          </button>
          <button type="button" className="ghost" onClick={() => setConfirm(false)}>
            Keep
          </button>
        </div>
      ) : (
        <button type="button" onClick={() => setConfirm(true)}>
          Reset version history…
        </button>
      )}
      {task.status === 'done' && task.data && <p className="success small">Done. History now has one version, {String(task.data).slice(0, 7)}.</p>}
      {task.error && <p className="danger small">{task.error}</p>}
    </>
  );
}

export function UtilitiesSettings({ tool }: { tool: UtilityTool }) {
  return (
    <>
      {tool === 'stats' && <VaultStatistics />}
      {tool === 'health' && <PasswordHealth />}
      {tool === 'duplicates' && <DuplicateFinder />}
      {tool === 'consolidate' && <Consolidate />}
      {tool === 'tags' && <TagManager />}
      {tool === 'breach' && <BreachCheck />}
      {tool === 'trash' && <Trash />}
      {tool === 'history' && <VersionHistory />}
    </>
  );
}
