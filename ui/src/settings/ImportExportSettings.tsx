import { useEffect, useState } from 'react';
import { exportSecretsOnly, exportVaultComplete, importFromZip, listFolders, mediaUsage, utilityImportFolder } from '../api/commands';
import { dialog } from '../bridge/ipc';
import { counted, reloadPageLists, useTask } from './tools';

interface ExportResult {
  pages_exported: number;
  secrets_exported: number;
}
// The complete export with the number of the vault's attachments, which it leaves out.
type CompleteResult = ExportResult & { attachments_left: number };
interface ImportResult {
  imported: number;
  skipped: number;
  errors: string[];
}

const picked = (p: string | string[] | null) => (Array.isArray(p) ? (p[0] ?? null) : p);

function ExportDone({ r, attachmentsLeft = 0 }: { r: ExportResult; attachmentsLeft?: number }) {
  return (
    <div className="box">
      <strong className="success">Export complete</strong>
      <p className="small">
        {counted(r.pages_exported, 'page')}, {counted(r.secrets_exported, 'secret')} exported.
      </p>
      {attachmentsLeft > 0 && <p className="small warning">{counted(attachmentsLeft, 'attachment')} not included: Complete Export holds pages only.</p>}
    </div>
  );
}

// The ZIP import shows its first five errors; the folder import says how many more there were.
function ImportDone({ r, more }: { r: ImportResult; more: boolean }) {
  const errors = r.errors ?? [];
  return (
    <div className="box">
      <strong className="success">Import complete</strong>
      <p className="small">
        {counted(r.imported, 'page')} imported{r.skipped > 0 ? `, ${r.skipped} skipped` : ''}
      </p>
      {errors.length > 0 && (
        <>
          <p className="danger small">{counted(errors.length, 'error')}:</p>
          <ul className="small">
            {errors.slice(0, 5).map((e, i) => (
              <li key={i}>{e}</li>
            ))}
          </ul>
          {more && errors.length > 5 && <p className="muted small">...and {errors.length - 5} more</p>}
        </>
      )}
    </div>
  );
}

export function ImportExportSettings() {
  const [protect, setProtect] = useState(true);
  const [password, setPassword] = useState('');
  const complete = useTask<CompleteResult | null>();
  const [secretFormat, setSecretFormat] = useState<'csv' | 'json'>('csv');
  const secrets = useTask<ExportResult | null>();
  const [zipPath, setZipPath] = useState<string | null>(null);
  const [zipPassword, setZipPassword] = useState('');
  const zip = useTask<ImportResult>();
  const [folderPath, setFolderPath] = useState<string | null>(null);
  const [folders, setFolders] = useState<string[]>(['general']);
  const [target, setTarget] = useState('general');
  const folder = useTask<ImportResult>();

  useEffect(() => {
    listFolders<string[]>()
      .then((f) => setFolders(f.includes('general') ? f : ['general', ...f]))
      .catch(() => setFolders(['general']));
  }, []);

  const exportComplete = () =>
    complete.run(async () => {
      const path = await dialog.save({ defaultPath: 'sorvel-vault-export.zip', filters: [{ name: 'ZIP Archive', extensions: ['zip'] }] });
      if (!path) return null;
      const r = await exportVaultComplete<ExportResult>(path, protect && password !== '' ? password : null);
      const usage = await mediaUsage<{ files?: number }>().catch(() => null);
      return { ...r, attachments_left: Number(usage?.files) || 0 };
    });
  const exportSecrets = () =>
    secrets.run(async () => {
      const path = await dialog.save({ defaultPath: `sorvel-secrets.${secretFormat}`, filters: [{ name: secretFormat.toUpperCase(), extensions: [secretFormat] }] });
      if (!path) return null;
      return exportSecretsOnly<ExportResult>(path, secretFormat);
    });

  return (
    <>
      <p className="muted">Take your vault out as an archive or your secrets as a file, and bring pages back in from an earlier export or a folder of Markdown files.</p>
      <h3>Complete Export</h3>
      <p className="muted small">A ZIP of all pages with their secrets decrypted inline, keeping the folder structure.</p>
      <label className="check">
        <input type="checkbox" checked={protect} onChange={(e) => setProtect(e.target.checked)} />
        Protect with password (AES-256)
      </label>
      {protect && (
        <label>
          Archive password
          <input type="password" value={password} onChange={(e) => setPassword(e.target.value)} />
        </label>
      )}
      <button type="button" className="primary" disabled={complete.status === 'loading' || (protect && password === '')} onClick={exportComplete}>
        {complete.status === 'loading' ? 'Exporting...' : protect ? 'Export as Encrypted ZIP' : 'Export as ZIP'}
      </button>
      {complete.data && <ExportDone r={complete.data} attachmentsLeft={complete.data.attachments_left} />}
      {complete.error && <p className="danger small">{complete.error}</p>}

      <h3>Secrets Only</h3>
      <div className="switch" role="group" aria-label="Secrets format">
        <button type="button" className={secretFormat === 'csv' ? 'on' : ''} onClick={() => setSecretFormat('csv')}>
          CSV
        </button>
        <button type="button" className={secretFormat === 'json' ? 'on' : ''} onClick={() => setSecretFormat('json')}>
          JSON
        </button>
      </div>
      <button type="button" disabled={secrets.status === 'loading'} onClick={exportSecrets}>
        {secrets.status === 'loading' ? 'Exporting...' : 'Export Secrets'}
      </button>
      {secrets.data && <ExportDone r={secrets.data} />}
      {secrets.error && <p className="danger small">{secrets.error}</p>}
      <p className="warning small">Security notice: Exported files contain your decrypted secrets in plaintext. Store them securely and delete after use.</p>

      <h3>Import from Sorvel Export</h3>
      <div className="row">
        <button type="button" onClick={async () => setZipPath(picked(await dialog.open({ multiple: false, filters: [{ name: 'ZIP Archive', extensions: ['zip'] }] }).catch(() => null)) ?? zipPath)}>
          Choose ZIP file...
        </button>
        <span className="muted small">{zipPath ?? ''}</span>
      </div>
      <label>
        ZIP password (if encrypted)
        <input type="password" placeholder="Leave empty if not encrypted" value={zipPassword} onChange={(e) => setZipPassword(e.target.value)} />
      </label>
      <button
        type="button"
        disabled={!zipPath || zip.status === 'loading'}
        onClick={() =>
          zip.run(async () => {
            try {
              return await importFromZip<ImportResult>(zipPath as string, zipPassword === '' ? null : zipPassword);
            } finally {
              reloadPageLists();
            }
          })
        }
      >
        {zip.status === 'loading' ? 'Importing...' : 'Import ZIP'}
      </button>
      {zip.data && <ImportDone r={zip.data} more={false} />}
      {zip.error && <p className="danger small">{zip.error}</p>}

      <h3>Import Markdown Folder</h3>
      <div className="row">
        <button type="button" onClick={async () => setFolderPath(picked(await dialog.open({ directory: true, multiple: false }).catch(() => null)) ?? folderPath)}>
          Browse...
        </button>
        <span className="muted small">{folderPath ?? 'No folder selected'}</span>
      </div>
      <label>
        Import into:
        <select value={target} onChange={(e) => setTarget(e.target.value)}>
          {folders.map((f) => (
            <option key={f} value={f}>
              {f}
            </option>
          ))}
        </select>
      </label>
      <button
        type="button"
        disabled={!folderPath || folder.status === 'loading'}
        onClick={() =>
          folder.run(async () => {
            try {
              return await utilityImportFolder<ImportResult>(folderPath as string, target);
            } finally {
              reloadPageLists();
            }
          })
        }
      >
        {folder.status === 'loading' ? 'Importing...' : 'Import Folder'}
      </button>
      {folder.data && <ImportDone r={folder.data} more />}
      {folder.error && <p className="danger small">{folder.error}</p>}
    </>
  );
}
