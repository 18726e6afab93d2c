import { useEffect, useRef, useState } from 'react';
import { previewImageTransform, previewImageTransformBytes, processAndSaveMedia, processAndSaveMediaBytes, saveMedia, saveMediaFromPath, statSourceFile } from '../api/commands';
import { errorText } from '../api/errorText';
import { dialog } from '../bridge/ipc';
import { num } from '../config';
import { imageSource, sizeText } from '../preview/Preview';
import { toast } from '../stores/toast';
import { useVaultStore } from '../stores/vault';

export const ATTACH_EXTENSIONS = ['png', 'jpg', 'jpeg', 'gif', 'webp', 'svg', 'pdf'];
const IMAGE = new Set(['png', 'jpg', 'jpeg', 'gif', 'webp']);
const MIME_EXT: Record<string, string> = { 'image/png': 'png', 'image/jpeg': 'jpg', 'image/gif': 'gif', 'image/webp': 'webp', 'image/svg+xml': 'svg', 'application/pdf': 'pdf' };
const MB = 1_048_576;
const MAX_MB = 25;
const MAX_SOURCE = 64 * MB;

export interface QueueItem {
  id: number;
  name: string;
  ext: string;
  size: number;
  path?: string; // picked or dropped from the desktop
  file?: File; // pasted or dropped from the page: read only once it is within the limit
}

export const extOf = (name: string) => (name.includes('.') ? name.slice(name.lastIndexOf('.') + 1).toLowerCase() : '');

let seq = 1;
export async function itemFromPath(path: string): Promise<QueueItem> {
  const st = await statSourceFile<{ name: string; ext: string; size: number }>(path);
  return { id: seq++, path, name: st.name, ext: (st.ext || extOf(st.name)).toLowerCase(), size: st.size };
}
export function itemFromFile(f: File): QueueItem | null {
  const ext = extOf(f.name) || MIME_EXT[f.type] || '';
  if (!ATTACH_EXTENSIONS.includes(ext)) return null;
  return { id: seq++, file: f, name: f.name || `pasted.${ext}`, ext, size: f.size };
}

export async function pickFiles(): Promise<QueueItem[]> {
  const picked = await dialog.open({ multiple: true, title: 'Attach file', filters: [{ name: 'Images and PDFs', extensions: ATTACH_EXTENSIONS }] });
  const paths = Array.isArray(picked) ? picked : typeof picked === 'string' ? [picked] : [];
  // The filter is a hint the file chooser may not apply; the same list decides here.
  return Promise.all(paths.filter((p) => ATTACH_EXTENSIONS.includes(extOf(p))).map(itemFromPath));
}

// The Markdown reference the dialog inserts at the cursor.
export function mediaMarkdown(name: string, mdPath: string, comment: string): string {
  const base = name.includes('.') ? name.slice(0, name.lastIndexOf('.')) : name;
  const alt = base.replace(/[[\]\r\n]/g, ' ').trim() || 'attachment';
  const c = comment.trim();
  return c ? `![${alt}](${mdPath} "${c.replace(/\\/g, '\\\\').replace(/"/g, '\\"')}")` : `![${alt}](${mdPath})`;
}

export const overLimit = (size: number, limitMb: number) => size > limitMb * MB;

async function bytesOf(item: QueueItem): Promise<number[]> {
  return Array.from(new Uint8Array(await item.file!.arrayBuffer()));
}

interface Saved {
  md_path: string;
  size: number;
  sealed: boolean;
}
interface PreviewAnswer {
  preview_data_url: string;
  original_width: number;
  original_height: number;
  original_size: number;
  output_width: number;
  output_height: number;
  output_size: number;
}

export function AttachDialog({ item, folder, onDone, insert }: { item: QueueItem; folder: string; onDone: () => void; insert: (text: string) => void }) {
  const vault = useVaultStore();
  const limit = Math.min(MAX_MB, num(vault.config, 'attachment_size_limit_mb', 5));
  const [encrypt, setEncrypt] = useState(vault.config?.attachment_encrypt_default === true);
  const [comment, setComment] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [adjust, setAdjust] = useState(false);
  const image = IMAGE.has(item.ext);
  const over = overLimit(item.size, limit);
  const wholeMb = Math.ceil(item.size / MB);

  async function raise() {
    setError(null);
    try {
      if (vault.config) await vault.updateConfig({ ...vault.config, attachment_size_limit_mb: wholeMb });
    } catch (e) {
      setError(errorText(e));
    }
  }

  async function finish(saved: Saved) {
    if (encrypt !== (vault.config?.attachment_encrypt_default === true) && vault.config) {
      // The next file's box starts from this answer.
      await useVaultStore.getState().updateConfig({ ...useVaultStore.getState().config!, attachment_encrypt_default: encrypt }).catch(() => {});
    }
    insert(mediaMarkdown(item.name, saved.md_path, comment) + '\n');
    toast('success', `Attached ${item.name} (${sizeText(saved.size)}${saved.sealed ? ', encrypted' : ''})`);
    onDone();
  }

  async function attach(params?: Record<string, unknown>) {
    setBusy(true);
    setError(null);
    try {
      let saved: Saved;
      if (item.path) saved = params ? await processAndSaveMedia<Saved>(folder, item.path, params, encrypt) : await saveMediaFromPath<Saved>(folder, item.path, encrypt);
      else {
        const data = await bytesOf(item);
        saved = params ? await processAndSaveMediaBytes<Saved>(folder, data, item.ext, params, encrypt) : await saveMedia<Saved>(folder, data, item.ext, encrypt);
      }
      await finish(saved);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  }

  return (
    <div className="modal-layer" role="dialog" aria-modal="true" aria-label="Attach file">
      <div className="modal">
        <h2>Attach file</h2>
        <p>
          <strong>{item.name}</strong> <span className="muted small">{item.ext.toUpperCase()} · {sizeText(item.size)}</span>
        </p>
        {adjust && image ? (
          <Adjust item={item} limit={limit} busy={busy} onBack={() => setAdjust(false)} onAttach={attach} />
        ) : over ? (
          <>
            <p className="warning">
              This file is {(item.size / MB).toFixed(1)} MB. This vault's limit is {limit} MB per attachment.
            </p>
            {wholeMb <= MAX_MB ? (
              <button type="button" onClick={raise}>
                Raise the limit to {wholeMb} MB
              </button>
            ) : (
              <p className="muted small">
                Sorvel allows at most {MAX_MB} MB per attachment{image ? ', so this image has to be made smaller first.' : '.'}
              </p>
            )}
            {image && (
              <button type="button" onClick={() => setAdjust(true)}>
                Resize to fit…
              </button>
            )}
            <p className="muted small">Sorvel never shrinks, re-encodes or strips a file on its own.</p>
            <div className="modal-footer">
              <button type="button" className="ghost" onClick={onDone}>
                Cancel
              </button>
            </div>
          </>
        ) : (
          <>
            <label className="check">
              <input type="checkbox" checked={encrypt} onChange={(e) => setEncrypt(e.target.checked)} />
              Encrypt this file
            </label>
            <p className="muted small">
              {encrypt ? 'This file will be encrypted. It opens only inside Sorvel; in the vault folder it is unreadable.' : 'This file will not be encrypted and can be read from the vault folder in a file manager.'}
            </p>
            <label>
              Comment (optional)
              <input maxLength={200} placeholder="What this file is; shown under it on the page" value={comment} onChange={(e) => setComment(e.target.value)} />
            </label>
            <p className="muted small">Deleting an attachment later removes it from the current version only. Git keeps every earlier version of the vault, so the file stays in the history.</p>
            {image && (
              <button type="button" className="link" onClick={() => setAdjust(true)}>
                Adjust image (resize, convert)…
              </button>
            )}
            <div className="modal-footer">
              <button type="button" className="ghost" onClick={onDone}>
                Cancel
              </button>
              <button type="button" className="primary" disabled={busy} onClick={() => attach()}>
                {busy ? 'Attaching…' : 'Attach'}
              </button>
            </div>
          </>
        )}
        {error && <p className="danger small">{error}</p>}
      </div>
    </div>
  );
}

function Adjust({ item, limit, busy, onBack, onAttach }: { item: QueueItem; limit: number; busy: boolean; onBack: () => void; onAttach: (p: Record<string, unknown>) => void }) {
  const [format, setFormat] = useState('original');
  const [percent, setPercent] = useState(100);
  const [rotation, setRotation] = useState(0);
  const [quality, setQuality] = useState(85);
  const [answer, setAnswer] = useState<PreviewAnswer | null>(null);
  const [error, setError] = useState<string | null>(null);
  const params = { format, width: null, height: null, percent: percent === 100 ? null : percent, rotation, quality };
  const key = JSON.stringify(params);
  const bytes = useRef<number[] | null>(null);
  useEffect(() => {
    let alive = true;
    const t = setTimeout(async () => {
      try {
        // An in-memory file is read whole only up to what the program transforms at all.
        if (!item.path && item.size > MAX_SOURCE) throw new Error(`This image is ${sizeText(item.size)}; Sorvel adjusts images of at most ${sizeText(MAX_SOURCE)}.`);
        let a: PreviewAnswer;
        if (item.path) a = await previewImageTransform<PreviewAnswer>(item.path, params);
        else {
          bytes.current ??= await bytesOf(item);
          a = await previewImageTransformBytes<PreviewAnswer>(bytes.current, item.ext, params);
        }
        if (alive) {
          setAnswer(a);
          setError(null);
        }
      } catch (e) {
        if (alive) setError(errorText(e));
      }
    }, 200);
    return () => {
      alive = false;
      clearTimeout(t);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
  const tooBig = answer !== null && overLimit(answer.output_size, limit);
  return (
    <>
      <label>
        Format
        <select value={format} onChange={(e) => setFormat(e.target.value)}>
          {[['original', 'Original'], ['png', 'PNG'], ['jpeg', 'JPEG'], ['webp', 'WebP'], ['gif', 'GIF']].map(([v, l]) => (
            <option key={v} value={v}>
              {l}
            </option>
          ))}
        </select>
      </label>
      <label>
        Resize ({percent}%)
        <input type="range" min={10} max={100} value={percent} onChange={(e) => setPercent(Number(e.target.value))} />
      </label>
      <label>
        Rotate
        <select value={rotation} onChange={(e) => setRotation(Number(e.target.value))}>
          {[0, 90, 180, 270].map((r) => (
            <option key={r} value={r}>
              {r}°
            </option>
          ))}
        </select>
      </label>
      {(format === 'jpeg' || format === 'webp') && (
        <label>
          Quality ({quality}%)
          <input type="range" min={1} max={100} value={quality} onChange={(e) => setQuality(Number(e.target.value))} />
        </label>
      )}
      {answer && (
        <>
          <img className="adjust-preview" src={imageSource(answer.preview_data_url) ?? undefined} alt="" />
          <p className="muted small">
            Original: {answer.original_width}×{answer.original_height}, {sizeText(answer.original_size)}
            <br />
            Output: {answer.output_width}×{answer.output_height}, {sizeText(answer.output_size)}
          </p>
        </>
      )}
      {tooBig && (
        <p className="warning small">
          The output is {sizeText(answer!.output_size)}; this vault's limit is {limit} MB. Lower the size or the quality until it fits.
        </p>
      )}
      {error && <p className="danger small">{error}</p>}
      <div className="modal-footer">
        <button type="button" className="ghost" onClick={onBack}>
          ← Back
        </button>
        <button type="button" className="primary" disabled={busy || !answer || tooBig} onClick={() => onAttach(params)}>
          {busy ? 'Attaching…' : 'Attach'}
        </button>
      </div>
    </>
  );
}
