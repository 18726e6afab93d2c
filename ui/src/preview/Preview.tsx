import { useCallback, useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { useDismiss } from '../components/useDismiss';
import { deleteMedia, exportMedia, mediaReferences, readMediaDataUrl, resolveMediaPath, setMediaSealed } from '../api/commands';
import { errorText } from '../api/errorText';
import { dialog, opener } from '../bridge/ipc';
import { extensionsReady } from '../extensions/ready';
import { registry, useExtensions } from '../extensions/registry';
import { logger } from '../logger';
import { toast } from '../stores/toast';
import type { LiveText } from '../text/live';
import { isDark } from '../themes';
import { PreviewRenderer } from './render';

interface MediaInfo {
  data_url?: string;
  rel_path: string;
  md_path: string;
  sealed: boolean;
  size: number;
  ext: string;
}

export const sizeText = (n: number) => (n < 1024 ? `${n} B` : n < 1024 * 1024 ? `${(n / 1024).toFixed(1)} KB` : `${(n / 1048576).toFixed(1)} MB`);
// The pause in typing before a page rendered whole renders again grows with the page (about 1 s
// at 1 MB), so a large page is parsed once per burst of typing, not between every few keys.
const renderPause = (length: number) => 150 + Math.min(1000, Math.floor(length / 1000));
const nameOf = (p: string) => p.split('/').pop() ?? p;

// Once the vault's settings say which extensions are on, and their records are in, their modules
// load in the background, a moment after the workspace appears: the first preview of a session
// waited about a second for them. Each loads once, and a preview still waits for any not yet in.
let preloading = '';
function preloadExtensions() {
  const { configured, registered, enabled } = useExtensions.getState();
  const key = JSON.stringify(enabled);
  if (!configured || !registered || key === preloading) return;
  preloading = key;
  setTimeout(() => void registry.ensureEnabledLoaded(useExtensions.getState().enabled), 200);
}
useExtensions.subscribe(preloadExtensions);
preloadExtensions();

interface Props {
  content: LiveText;
  folder: string;
  // Stores a changed text at once; gives whether it was stored.
  onChange?: (text: string) => Promise<boolean>;
  openWikiLink?: (title: string) => void;
}

// The rendered page: secret blocks are masked before anything else sees the text.
export default function Preview({ content, folder, onChange, openWikiLink }: Props) {
  const ref = useRef<HTMLDivElement>(null);
  const enabled = useExtensions((s) => s.enabled);
  const registered = useExtensions((s) => s.registered);
  const [menu, setMenu] = useState<{ x: number; y: number; media?: MediaInfo } | null>(null);
  const closeMenu = useCallback(() => setMenu(null), []);
  const [deleting, setDeleting] = useState<MediaInfo | null>(null);
  const wiki = useRef(openWikiLink);
  wiki.current = openWikiLink;
  const shown = useRef<PreviewRenderer | null>(null);

  // The first render waits for the next frame (the editor paints first); each edit is followed
  // after the frame that shows it.
  useEffect(() => {
    let alive = true;
    let renderer: PreviewRenderer | null = null;
    let unsubscribe = () => {};
    (async () => {
      await extensionsReady();
      const exts = await registry.ensureEnabledLoaded(enabled);
      if (!alive || !ref.current) return;
      const ctx = { dark: isDark(), openWikiLink: (t: string) => wiki.current?.(t) };
      const r = (renderer = shown.current = new PreviewRenderer(ref.current, exts, ctx, (part, live) => loadMedia(part, folder, live), renderPause));
      r.show(content.current);
      unsubscribe = content.subscribe((t) => r.show(t));
    })().catch((e) => logger.error('app', 'Preview failed', e));
    return () => {
      alive = false;
      unsubscribe();
      renderer?.destroy();
      if (shown.current === renderer) shown.current = null;
    };
  }, [content, enabled, registered, folder]);

  function onClick(e: React.MouseEvent) {
    const a = (e.target as HTMLElement).closest('a');
    if (!a) return;
    e.preventDefault();
    if (a.dataset.wikilink) wiki.current?.(a.dataset.wikilink);
    else if (/^(https?:|mailto:|tel:)/.test(a.getAttribute('href') ?? '')) opener.openUrl(a.getAttribute('href')!).catch(() => {});
  }

  function onContextMenu(e: React.MouseEvent) {
    e.preventDefault();
    const m = (e.target as HTMLElement).closest<HTMLElement>('[data-media]');
    const media = m ? (JSON.parse(m.dataset.media!) as MediaInfo) : undefined;
    setMenu({ x: Math.min(e.clientX, window.innerWidth - 240), y: Math.min(e.clientY, window.innerHeight - 220), media });
  }

  useDismiss(menu !== null, closeMenu);

  const act = (fn: () => Promise<void>) => (e: React.MouseEvent) => {
    e.stopPropagation();
    setMenu(null);
    fn().catch((err) => toast('error', errorText(err)));
  };
  const m = menu?.media;
  return (
    <>
      <div ref={ref} className="preview markdown-body" onClick={onClick} onContextMenu={onContextMenu} />
      {/* In the body: the preview's pane is laid out by itself and would frame and clip them. */}
      {menu &&
        createPortal(
        <div className="context-menu" style={{ left: menu.x, top: menu.y }} onMouseDown={(e) => e.stopPropagation()}>
          {m && (
            <>
              <div className="menu-head">
                {nameOf(m.md_path)} · {sizeText(m.size)}
                {m.sealed ? ' · encrypted' : ''}
              </div>
              <button
                onClick={act(async () => {
                  await setMediaSealed(m.rel_path, !m.sealed);
                  toast('success', m.sealed ? `${nameOf(m.md_path)} is no longer encrypted` : `${nameOf(m.md_path)} is now encrypted`);
                  onChange?.(content.current.text());
                })}
              >
                {m.sealed ? 'Remove encryption' : 'Encrypt this attachment'}
              </button>
              <button
                onClick={act(async () => {
                  const dest = await dialog.save({ title: 'Save a copy', defaultPath: nameOf(m.md_path) });
                  if (!dest) return;
                  await exportMedia(m.rel_path, dest);
                  toast('success', `Saved a copy of ${nameOf(m.md_path)}`);
                })}
              >
                Save a copy…
              </button>
              <button
                onClick={act(async () => {
                  const p = await resolveMediaPath<string>(folder, m.md_path);
                  if (typeof p === 'string') await opener.revealItem(p);
                })}
              >
                Show in folder
              </button>
              <button onClick={act(async () => setDeleting(m))}>Delete attachment…</button>
              <hr />
            </>
          )}
          <button onClick={act(async () => void document.execCommand('copy'))}>Copy</button>
          <button
            onClick={act(async () => {
              const sel = window.getSelection();
              shown.current?.showAll();
              if (sel && ref.current) sel.selectAllChildren(ref.current);
            })}
          >
            Select All
          </button>
        </div>,
        document.body,
      )}
      {deleting &&
        createPortal(
        <DeleteAttachment
          media={deleting}
          folder={folder}
          onClose={() => setDeleting(null)}
          removeReferences={() => {
            if (!onChange) return Promise.resolve(false);
            const pattern = new RegExp(`!\\[[^\\]]*\\]\\(${deleting.md_path.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}(?:\\s+"[^"]*")?\\)`, 'g');
            const next = content.current
              .text()
              .split('\n')
              .flatMap((l) => {
                const r = l.replace(pattern, '');
                return r.trim() === '' && l.trim() !== '' ? [] : [r];
              })
              .join('\n');
            return onChange(next);
          }}
        />,
        document.body,
      )}
    </>
  );
}

// An attachment's bytes reach the page only as the source of an image element: an SVG shown that
// way cannot run script or load anything, while the same file as a document or an object could.
const IMAGE_DATA_URL = /^data:image\/(?:png|jpeg|gif|webp|svg\+xml)[;,]/i;
export const imageSource = (url: string | undefined): string | null => (url && IMAGE_DATA_URL.test(url) ? url : null);

// Every "_media/" image is loaded through the program, which opens sealed files.
function loadMedia(root: HTMLElement, folder: string, alive: () => boolean) {
  for (const img of root.querySelectorAll<HTMLImageElement>('img')) {
    const src = img.getAttribute('src') ?? '';
    if (!src.startsWith('_media/')) continue;
    const alt = img.getAttribute('alt') ?? '';
    const caption = img.getAttribute('title');
    const pdf = src.toLowerCase().endsWith('.pdf');
    const holder = document.createElement('span');
    holder.className = 'media-loading';
    holder.textContent = pdf ? `[Loading attachment: ${alt}]` : `[Loading image: ${alt}]`;
    img.replaceWith(holder);
    readMediaDataUrl<MediaInfo>(folder, src, !pdf)
      .then((info) => {
        if (!alive()) return;
        const wrap = document.createElement('span');
        wrap.className = 'media';
        wrap.dataset.media = JSON.stringify({ ...info, data_url: undefined });
        if (pdf) {
          wrap.className = 'media pdf-chip';
          wrap.title = 'Right-click for options';
          wrap.append(`📄 ${nameOf(info.md_path)} `, Object.assign(document.createElement('span'), { className: 'muted', textContent: `PDF · ${sizeText(info.size)}` }));
        } else {
          const source = imageSource(info.data_url);
          if (!source) {
            holder.textContent = `[Failed to load: ${alt}]`;
            return;
          }
          const im = document.createElement('img');
          im.src = source;
          im.alt = alt;
          im.loading = 'lazy';
          im.title = `${nameOf(info.md_path)} · ${sizeText(info.size)}${info.sealed ? ' · encrypted' : ''}`;
          wrap.append(im);
        }
        if (info.sealed) {
          const badge = document.createElement('span');
          badge.className = 'badge sealed';
          badge.textContent = '🔒 Encrypted';
          badge.title = 'Encrypted. This file opens only inside Sorvel.';
          wrap.append(badge);
        }
        if (caption) wrap.append(Object.assign(document.createElement('span'), { className: 'caption', textContent: caption }));
        holder.replaceWith(wrap);
      })
      .catch(() => {
        if (alive()) holder.textContent = `[Failed to load: ${alt}]`;
      });
  }
}

// The page is saved without the references before the file goes: a failed save keeps the file,
// so the stored page never points at an attachment that is gone.
function DeleteAttachment(props: { media: MediaInfo; folder: string; onClose: () => void; removeReferences: () => Promise<boolean> }) {
  const { media, folder } = props;
  const [refs, setRefs] = useState<{ pages: string[]; unchecked_encrypted: number } | null | 'failed'>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    mediaReferences<{ pages: string[]; unchecked_encrypted: number }>(folder, media.md_path)
      .then((r) => setRefs(r))
      .catch(() => setRefs('failed'));
  }, [folder, media.md_path]);
  const name = nameOf(media.md_path);
  return (
    <div className="modal-layer" role="dialog" aria-modal="true">
      <div className="modal">
        <p>
          Delete {name} ({sizeText(media.size)}) and remove it from this page?
        </p>
        <p className="muted small">This removes the file from the current version of the vault only. Git keeps every earlier version, so the file stays in the history.</p>
        {refs === null && <p className="muted small">Checking other pages in this folder…</p>}
        {refs === 'failed' && <p className="warning small">Other pages in this folder could not be checked; one of them may still use this file.</p>}
        {refs && refs !== 'failed' && refs.pages.length > 0 && (
          <p className="warning small">
            {refs.pages.length === 1 ? 'One other page in this folder uses this file' : `${refs.pages.length} other pages in this folder use this file`}; its reference there will stop
            working. {refs.pages.map(nameOf).join(', ')}
          </p>
        )}
        {refs && refs !== 'failed' && refs.unchecked_encrypted > 0 && (
          <p className="muted small">
            {refs.unchecked_encrypted === 1 ? 'One encrypted page in this folder could not be checked.' : `${refs.unchecked_encrypted} encrypted pages in this folder could not be checked.`}
          </p>
        )}
        <div className="modal-footer">
          <button className="ghost" onClick={props.onClose}>
            Cancel
          </button>
          <button
            className="danger"
            disabled={busy}
            onClick={async () => {
              setBusy(true);
              try {
                if (!(await props.removeReferences())) {
                  toast('error', `${name} was kept: the page could not be saved without it`);
                  return;
                }
                await deleteMedia(media.rel_path);
                toast('success', `Deleted ${name}`);
                props.onClose();
              } catch (e) {
                toast('error', errorText(e));
              } finally {
                setBusy(false);
              }
            }}
          >
            {busy ? 'Deleting…' : 'Delete attachment'}
          </button>
        </div>
      </div>
    </div>
  );
}
