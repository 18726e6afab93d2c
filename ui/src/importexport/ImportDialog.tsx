import { useEffect, useRef, useState } from 'react';
import { detectCsvColumns, executeImport, importMarkdownPage, listFolders, previewImport, previewMarkdownImport } from '../api/commands';
import { errorText } from '../api/errorText';
import { dialog, listen } from '../bridge/ipc';
import { reloadPageLists } from '../settings/tools';

export const IMPORT_FORMATS: { value: string; label: string; extensions: string[] }[] = [
  { value: 'Markdown', label: 'Markdown File', extensions: ['md', 'markdown'] },
  { value: 'GenericCsv', label: 'Generic CSV', extensions: ['csv'] },
  { value: 'LastPass', label: 'LastPass CSV', extensions: ['csv'] },
  { value: 'OnePassword', label: '1Password CSV', extensions: ['csv'] },
  { value: 'RoboForm', label: 'RoboForm CSV', extensions: ['csv'] },
  { value: 'KeePass', label: 'KeePass XML', extensions: ['xml'] },
];
const ROLES: [string, string][] = [
  ['title', 'Title'],
  ['username', 'Username'],
  ['password', 'Password'],
  ['email', 'Email'],
  ['url', 'URL'],
  ['otp', 'OTP'],
  ['notes', 'Notes'],
  ['folder', 'Folder'],
  ['field', 'Field (as-is)'],
  ['skip', 'Skip'],
];
const STRATEGIES: [string, string, string][] = [
  ['skip', 'Skip duplicates', 'Don’t import entries that already exist'],
  ['overwrite', 'Overwrite existing', 'Replace existing page content with imported version'],
  ['import_as_new', 'Import as new', 'Create with a numbered suffix on the title'],
];

interface Mapping {
  header: string;
  role: string;
}
interface Entry {
  title: string;
  folder: string;
  fields: unknown[];
}
interface MarkdownPreview {
  title: string;
  suggested_folder: string;
  tags: string[];
  word_count: number;
  has_frontmatter: boolean;
  content_preview: string;
  warnings: string[];
}
interface Counts {
  imported: number;
  skipped: number;
  total: number;
}
type Step = 'select' | 'markdown' | 'mapping' | 'preview' | 'importing' | 'done' | 'page-done';

export const splitTags = (text: string) =>
  text
    .split(',')
    .map((t) => t.trim())
    .filter(Boolean);

function CloseFooter({ onClose }: { onClose: () => void }) {
  return (
    <div className="modal-footer">
      <button type="button" className="primary" onClick={onClose}>
        Close
      </button>
    </div>
  );
}

export function ImportDialog({ onClose }: { onClose: () => void }) {
  const [step, setStep] = useState<Step>('select');
  const [format, setFormat] = useState('KeePass');
  const [file, setFile] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [mappings, setMappings] = useState<Mapping[]>([]);
  const [entries, setEntries] = useState<Entry[]>([]);
  const [strategy, setStrategy] = useState('skip');
  const [progress, setProgress] = useState<Counts | null>(null);
  const [result, setResult] = useState<Counts | null>(null);
  const [md, setMd] = useState<MarkdownPreview | null>(null);
  const [folders, setFolders] = useState<string[]>([]);
  const [mdForm, setMdForm] = useState({ title: '', folder: '', tags: '' });
  const [importedTitle, setImportedTitle] = useState('');
  const unlisten = useRef<(() => void) | null>(null);
  const fmt = IMPORT_FORMATS.find((f) => f.value === format) ?? IMPORT_FORMATS[0];

  useEffect(() => {
    const k = (e: KeyboardEvent) => e.key === 'Escape' && onClose();
    window.addEventListener('keydown', k);
    return () => window.removeEventListener('keydown', k);
  }, [onClose]);
  useEffect(() => () => unlisten.current?.(), []);

  // Runs one step's command; an error stays in place and leaves the step where it was.
  async function attempt(work: () => Promise<void>) {
    setBusy(true);
    setError(null);
    try {
      await work();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  }

  async function choose() {
    const picked = await dialog.open({ multiple: false, title: 'Choose File', filters: [{ name: fmt.label, extensions: fmt.extensions }] }).catch(() => null);
    const path = Array.isArray(picked) ? picked[0] : picked;
    if (path) setFile(path);
  }

  const preview = (maps: Mapping[] | null) =>
    attempt(async () => {
      const list = await previewImport<Entry[]>(file as string, format, maps as unknown as Record<string, unknown>[] | null);
      setEntries(Array.isArray(list) ? list : []);
      setStep('preview');
    });

  const loadPreview = () =>
    attempt(async () => {
      if (!file) return;
      if (format === 'Markdown') {
        const [p, f] = await Promise.all([previewMarkdownImport<MarkdownPreview>(file), listFolders<string[]>().catch(() => [] as string[])]);
        setMd(p);
        setFolders(f);
        setMdForm({ title: p.title, folder: p.suggested_folder || 'general', tags: (p.tags ?? []).join(', ') });
        setStep('markdown');
      } else if (format === 'GenericCsv') {
        setMappings(await detectCsvColumns<Mapping[]>(file));
        setStep('mapping');
      } else {
        const list = await previewImport<Entry[]>(file, format, null);
        setEntries(Array.isArray(list) ? list : []);
        setStep('preview');
      }
    });

  const runImport = () =>
    attempt(async () => {
      const maps = format === 'GenericCsv' ? (mappings as unknown as Record<string, unknown>[]) : null;
      setProgress({ imported: 0, skipped: 0, total: entries.length });
      unlisten.current?.();
      unlisten.current = listen<Counts>('import-progress', (p) => setProgress(p));
      setStep('importing');
      try {
        const r = await executeImport<Counts>(file as string, format, strategy, maps);
        setResult(r);
        setStep('done');
      } catch (e) {
        setStep('preview');
        throw e;
      } finally {
        unlisten.current?.();
        unlisten.current = null;
        reloadPageLists();
      }
    });

  const importPage = () =>
    attempt(async () => {
      const title = mdForm.title.trim() || (md?.title ?? '');
      await importMarkdownPage(file as string, title, mdForm.folder, splitTags(mdForm.tags));
      setImportedTitle(title);
      setStep('page-done');
      reloadPageLists();
    });

  const folderChoices = md && md.suggested_folder && !folders.includes(md.suggested_folder) ? [...folders, md.suggested_folder] : folders;
  const pct = progress && progress.total > 0 ? Math.round(((progress.imported + progress.skipped) / progress.total) * 100) : 0;

  return (
    <div className="modal-layer" onMouseDown={(e) => e.target === e.currentTarget && step !== 'importing' && onClose()}>
      <div className="modal wide" role="dialog" aria-label="Import">
        <h2>Import</h2>
        {step === 'select' && (
          <>
            <label>
              Source Format
              <select
                value={format}
                onChange={(e) => {
                  setFormat(e.target.value);
                  setFile(null);
                }}
              >
                {IMPORT_FORMATS.map((f) => (
                  <option key={f.value} value={f.value}>
                    {f.label} (.{f.extensions.join(', .')})
                  </option>
                ))}
              </select>
            </label>
            <div className="row">
              <span>File</span>
              <button type="button" onClick={choose}>
                Choose File
              </button>
              <span className="muted small">{file ?? 'No file chosen'}</span>
            </div>
            <div className="modal-footer">
              <button type="button" className="ghost" onClick={onClose}>
                Cancel
              </button>
              <button type="button" className="primary" disabled={!file || busy} onClick={loadPreview}>
                {busy ? 'Loading...' : 'Preview'}
              </button>
            </div>
          </>
        )}

        {step === 'markdown' && md && (
          <>
            <label>
              Title
              <input value={mdForm.title} onChange={(e) => setMdForm({ ...mdForm, title: e.target.value })} />
            </label>
            <label>
              Folder
              <select value={mdForm.folder} onChange={(e) => setMdForm({ ...mdForm, folder: e.target.value })}>
                {(folderChoices.includes(mdForm.folder) ? folderChoices : [...folderChoices, mdForm.folder]).map((f) => (
                  <option key={f} value={f}>
                    {f}
                  </option>
                ))}
              </select>
            </label>
            <label>
              Tags (comma-separated)
              <input placeholder="tag1, tag2" value={mdForm.tags} onChange={(e) => setMdForm({ ...mdForm, tags: e.target.value })} />
            </label>
            <p className="muted small">
              {md.word_count} words{md.has_frontmatter ? ' · Has frontmatter' : ''}
            </p>
            <strong>Content Preview</strong>
            <pre className="excerpt">{md.content_preview || '(empty)'}</pre>
            {(md.warnings ?? []).map((w) => (
              <p key={w} className="warning small">
                {w}
              </p>
            ))}
            <div className="modal-footer">
              <button type="button" className="ghost" onClick={() => setStep('select')}>
                Back
              </button>
              <button type="button" className="primary" disabled={busy} onClick={importPage}>
                {busy ? 'Importing...' : 'Import Page'}
              </button>
            </div>
          </>
        )}

        {step === 'mapping' && (
          <>
            <p>Auto-detected column mappings. Adjust if needed:</p>
            <table className="reference">
              <thead>
                <tr>
                  <th>CSV Column</th>
                  <th>Maps To</th>
                </tr>
              </thead>
              <tbody>
                {mappings.map((m, i) => (
                  <tr key={`${i}-${m.header}`}>
                    <td>{m.header}</td>
                    <td>
                      <select aria-label={`Maps To ${m.header}`} value={m.role} onChange={(e) => setMappings(mappings.map((x, j) => (j === i ? { ...x, role: e.target.value } : x)))}>
                        {ROLES.map(([v, l]) => (
                          <option key={v} value={v}>
                            {l}
                          </option>
                        ))}
                      </select>
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
            <div className="modal-footer">
              <button type="button" className="ghost" onClick={() => setStep('select')}>
                Back
              </button>
              <button type="button" className="primary" disabled={busy} onClick={() => preview(mappings)}>
                {busy ? 'Loading...' : 'Continue'}
              </button>
            </div>
          </>
        )}

        {step === 'preview' && (
          <>
            <p>Found {entries.length} entries to import:</p>
            <fieldset className="radios">
              <legend>If duplicates are found</legend>
              {STRATEGIES.map(([v, l, d]) => (
                <label key={v} className="check">
                  <input type="radio" name="duplicate-strategy" value={v} checked={strategy === v} onChange={() => setStrategy(v)} />
                  <span>
                    <strong>{l}</strong> <span className="muted small">{d}</span>
                  </span>
                </label>
              ))}
            </fieldset>
            <table className="reference">
              <thead>
                <tr>
                  <th>Title</th>
                  <th>Folder</th>
                  <th>Fields</th>
                </tr>
              </thead>
              <tbody>
                {entries.map((e, i) => (
                  <tr key={i}>
                    <td>{e.title}</td>
                    <td>{e.folder || 'general'}</td>
                    <td>{Array.isArray(e.fields) ? e.fields.length : 0}</td>
                  </tr>
                ))}
              </tbody>
            </table>
            <div className="modal-footer">
              <button type="button" className="ghost" onClick={() => setStep(format === 'GenericCsv' ? 'mapping' : 'select')}>
                Back
              </button>
              <button type="button" className="primary" disabled={busy || entries.length === 0} onClick={runImport}>
                {busy ? 'Importing...' : `Import ${entries.length} Entries`}
              </button>
            </div>
          </>
        )}

        {step === 'importing' && progress && (
          <>
            <p>
              Importing... {progress.imported + progress.skipped} / {progress.total}
            </p>
            <p className="small">{pct}%</p>
            <progress value={pct} max={100} aria-label="Import progress" />
            <p className="muted small">
              {progress.imported} imported
              {progress.skipped > 0 ? `, ${progress.skipped} duplicates skipped` : ''}
            </p>
          </>
        )}

        {step === 'done' && result && (
          <>
            <p className="success">
              Successfully imported {result.imported} of {result.total} entries
            </p>
            {result.skipped > 0 && <p className="muted">{result.skipped} duplicate(s) skipped</p>}
            {result.imported === result.total && <p className="muted">All entries imported successfully</p>}
            <p className="muted small">Pages have been created with encrypted secret blocks.</p>
            <CloseFooter onClose={onClose} />
          </>
        )}

        {step === 'page-done' && (
          <>
            <p className="success">Successfully imported page: {importedTitle}</p>
            <CloseFooter onClose={onClose} />
          </>
        )}
        {error && <div className="danger-box">{error}</div>}
      </div>
    </div>
  );
}
