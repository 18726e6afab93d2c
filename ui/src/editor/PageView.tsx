import { Suspense, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { lazyModule } from '../components/lazyModule';
import { errorText } from '../api/errorText';
import { gitScrubPageHistory, plaintextSecretFindings, verifyPassword } from '../api/commands';
import { num } from '../config';
import { registry, useExtensions } from '../extensions/registry';
import Preview from '../preview/Preview';
import type { Text } from '@codemirror/state';
import { redact, restoreRedacted, type BlockScan } from '../secret/blocks';
import { docLines, lineChange, type LineChange } from '../text/lines';
import { docText, LiveText, textOf, type PageText } from '../text/live';
import { usePagesStore, type Page } from '../stores/pages';
import { offerPageFlush, pageEdited, type FlushOutcome, type FlushReason } from '../stores/pageFlush';
import { useVaultStore } from '../stores/vault';
import { useViewStore, type EditorMode } from '../stores/view';
import { onDragDrop } from '../bridge/ipc';
import { toast } from '../stores/toast';
import { AttachDialog, ATTACH_EXTENSIONS, extOf, itemFromFile, itemFromPath, pickFiles, type QueueItem } from './Attachments';
import { ConvertDialog } from './ConvertDialog';
import { SecretsPanel } from './SecretsPanel';
import { TemplatePicker } from './TemplatePicker';
import type { EditorHandle } from './SourceEditor';

// Fetched as soon as the workspace is, so that the first page opened shows it at once. The
// preview is part of the workspace's own chunk (the attachments and settings views use it).
const SourceEditor = lazyModule(() => import('./SourceEditor'));
SourceEditor.preload();

type SaveState = 'idle' | 'unsaved' | 'saving' | 'saved' | 'error';
const SAVE_TEXT: Record<SaveState, string> = { idle: '', unsaved: 'Unsaved', saving: 'Saving', saved: 'Saved', error: 'Save failed — draft kept' };

const LANGUAGES: [string, string][] = [
  ['JavaScript', 'javascript'], ['TypeScript', 'typescript'], ['Python', 'python'], ['Rust', 'rust'], ['Go', 'go'], ['Java', 'java'],
  ['Kotlin', 'kotlin'], ['Swift', 'swift'], ['Ruby', 'ruby'], ['Bash / Shell', 'bash'], ['SQL', 'sql'], ['HTML', 'html'], ['CSS', 'css'],
  ['SCSS', 'scss'], ['JSON', 'json'], ['YAML', 'yaml'], ['XML', 'xml'], ['Markdown', 'markdown'], ['GraphQL', 'graphql'],
  ['Dockerfile', 'dockerfile'], ['Nginx', 'nginx'], ['INI / Config', 'ini'],
];

// A draft waits for a pause in typing that grows with the page: writing a large page's redacted
// text into the local storage at every short pause held up the keys typed after it.
const draftPause = (length: number) => 250 + Math.min(2000, Math.floor(length / 500));
const draftKey = (p: Page) => `draft:${p.meta.id}`;
const readDraft = (key: string) => {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
};
const plural = (n: number) => (n === 1 ? '1 line that looks like a credential' : `${n} lines that look like credentials`);

interface Finding {
  kind: string;
  line: number;
}

export function PageView({ page }: { page: Page }) {
  const config = useVaultStore((s) => s.config);
  const enabled = useExtensions((s) => s.enabled);
  const registered = useExtensions((s) => s.registered);
  const { editorMode, setEditorMode, searchHighlight, searchHighlightPath } = useViewStore();
  const store = usePagesStore();

  // The text as the editor, the preview and the cards follow it; `given` is the last one given to
  // the editor from outside (the page as opened, a card edit, an accepted draft).
  const live = useMemo(() => new LiveText(textOf(page.content)), []); // eslint-disable-line react-hooks/exhaustive-deps
  const [given, setGiven] = useState(page.content);
  const [saveState, setSaveStateNow] = useState<SaveState>('idle');
  const saveStateRef = useRef<SaveState>('idle');
  const setSaveState = useCallback((s: SaveState | ((s: SaveState) => SaveState)) => {
    const next = typeof s === 'function' ? s(saveStateRef.current) : s;
    if (next === saveStateRef.current) return;
    saveStateRef.current = next;
    setSaveStateNow(next);
  }, []);
  const [findings, setFindings] = useState<Finding[]>([]);
  const [paste, setPaste] = useState<{ from: number; to: number; count: number } | null>(null);
  const [draft, setDraft] = useState<string | null>(null);
  const [convert, setConvert] = useState<{ from: number; to: number } | null>(null);
  const [picking, setPicking] = useState(false);
  const [revealed, setRevealed] = useState(false);
  const [history, setHistory] = useState<string | null>(null);
  const [storedInClear, setStoredInClear] = useState(false);
  const [closeRefused, setCloseRefused] = useState(false);

  const storedRef = useRef(page.content);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const saving = useRef<Promise<boolean> | null>(null);
  const editor = useRef<EditorHandle>(null);
  const flags = useRef({ findings: false, paste: false });
  flags.current = { findings: findings.length > 0, paste: paste !== null };

  const delay = num(config, 'auto_save_delay_ms', 5000);
  const encrypted = page.meta.encrypted === true;
  const display = (config?.encrypted_page_display as string) ?? 'lock_overlay';
  const locked = encrypted && page.meta.auto_encrypted !== true && display !== 'auto_reveal' && !revealed;

  // A recovered draft shows only when it differs from the stored text.
  useEffect(() => {
    const key = draftKey(page);
    const d = readDraft(key);
    if (d === null) return;
    if (d === page.content || d === redact(page.content)) localStorage.removeItem(key);
    else setDraft(d);
  }, [page]);

  useEffect(() => {
    let alive = true;
    plaintextSecretFindings<Finding[]>(storedRef.current)
      .then((f) => alive && setFindings(Array.isArray(f) ? f : []))
      .catch(() => alive && setFindings([]));
    return () => {
      alive = false;
    };
  }, [page.content, saveState === 'saved']); // eslint-disable-line react-hooks/exhaustive-deps

  // Whether the text differs from what is stored: the same text object as the last one saved (or
  // opened) does not.
  const storedText = useRef<PageText>(live.current);
  const changed = () => live.current !== storedText.current && live.current.text() !== storedRef.current;

  // True when the text as it stood is stored (saved now, or nothing to save).
  const save = useCallback(async (): Promise<boolean> => {
    if (saving.current) return false;
    const saved = live.current;
    if (!changed()) return true;
    const body = saved.text();
    setSaveState('saving');
    const run = (async () => {
      try {
        await store.updatePage(page.path, body);
        storedRef.current = body;
        storedText.current = saved;
        setStoredInClear(saved.scan.blocks.some((b) => !b.closed));
        if (pendingDraft.current === saved) pendingDraft.current = null;
        try {
          localStorage.removeItem(draftKey(page));
        } catch {
          // no storage
        }
        setSaveState(!changed() ? 'saved' : 'unsaved');
        setTimeout(() => setSaveState((s) => (s === 'saved' ? 'idle' : s)), 2000);
        return true;
      } catch {
        setSaveState('error');
        return false;
      }
    })();
    saving.current = run;
    const stored = await run;
    saving.current = null;
    // Edits made while saving get their own save.
    if (changed() && !timer.current) schedule();
    return stored;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [page.path]);

  // A block typed by hand is plain text until its closing line: saving it earlier would commit
  // the values in clear, so the pause saves nothing while the text holds an unclosed opener (the
  // draft keeps the edits; an explicit save still stores them, and the band says so).
  const autosave = useCallback(() => {
    if (!live.current.scan.blocks.some((b) => !b.closed)) save();
  }, [save]); // eslint-disable-line react-hooks/exhaustive-deps

  const schedule = useCallback(() => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = null;
      if (!saving.current) autosave();
      else saving.current.then(() => {
        if (!timer.current) autosave();
      });
    }, delay);
  }, [delay, autosave]);

  // Drafts are written after a short pause in typing (and when the view goes), not per keystroke.
  const draftTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const pendingDraft = useRef<PageText | null>(null);
  const flushDraft = useCallback(() => {
    if (draftTimer.current) clearTimeout(draftTimer.current);
    draftTimer.current = null;
    const draft = pendingDraft.current;
    pendingDraft.current = null;
    if (draft === null || encrypted || flags.current.findings || flags.current.paste) return;
    const body = draft.text();
    if (body === storedRef.current) return;
    try {
      localStorage.setItem(draftKey(page), redact(body));
    } catch {
      // storage full or missing: the draft is only a safety net
    }
  }, [page, encrypted]);
  function writeDraft(draft: PageText) {
    if (encrypted || flags.current.findings || flags.current.paste) return;
    pendingDraft.current = draft;
    if (draftTimer.current) clearTimeout(draftTimer.current);
    draftTimer.current = setTimeout(flushDraft, draftPause(draft.length));
  }
  useEffect(() => () => flushDraft(), [flushDraft]);

  const edit = (next: PageText) => {
    live.set(next);
    pageEdited();
    setCloseRefused(false);
    setSaveState('unsaved');
    schedule();
    writeDraft(next);
  };

  // An edit in the editor. One that wrote a text given from outside is that text again (unless the
  // editor reads it otherwise: its line ends are "\n").
  const editorEdit = (doc: Text, change: LineChange, scan: BlockScan, outside: boolean) => {
    if (!outside) return edit(docText(doc, change, scan));
    const before = live.current;
    const next = docText(doc, lineChange(before.lines, docLines(doc)), scan);
    if (next.text() === before.text()) live.set(next);
    else edit(next);
  };

  // A whole new text from outside: into the editor, the preview and the cards.
  const replaceText = (body: string) => {
    live.set(textOf(body, live.current));
    setGiven(body);
  };

  // Card edits and preview changes save at once, then the page is read again.
  // Gives whether the page was stored with `body`, so a caller can hold back what depends on it.
  const immediate = async (body: string): Promise<boolean> => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    if (saving.current) await saving.current;
    replaceText(body);
    const stored = await save();
    await store.openPage(page.path);
    return stored;
  };

  useEffect(() => {
    const insert = () => setPicking((open) => !open);
    window.addEventListener('sorvel:insert-secret', insert);
    return () => window.removeEventListener('sorvel:insert-secret', insert);
  }, []);

  useEffect(() => {
    const force = () => {
      if (timer.current) clearTimeout(timer.current);
      timer.current = null;
      if (!saving.current) save();
    };
    window.addEventListener('sorvel:force-save', force);
    return () => {
      window.removeEventListener('sorvel:force-save', force);
      if (timer.current) clearTimeout(timer.current);
    };
  }, [save]);

  // Waits for a running save, then saves what is pending now (no timer left to save it again).
  async function flushBefore() {
    while (saving.current) await saving.current;
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    await save();
  }

  // Before the window closes or the vault locks: the draft is written as when the view goes, then
  // the text is saved by the autosave's rule, so an open secret block is not stored in clear.
  const leave = async (reason: FlushReason): Promise<FlushOutcome> => {
    flushDraft();
    if (live.current.scan.blocks.some((b) => !b.closed) && changed()) {
      if (timer.current) clearTimeout(timer.current);
      timer.current = null;
      if (reason === 'close') setCloseRefused(true);
      return 'unclosed';
    }
    await flushBefore();
    return saveStateRef.current === 'error' ? 'failed' : 'stored';
  };
  const leaveRef = useRef(leave);
  leaveRef.current = leave;
  useEffect(() => offerPageFlush((reason) => leaveRef.current(reason)), []);

  async function onPaste(from: number, to: number) {
    const v = editor.current?.view();
    if (!v) return;
    const pasted = v.state.sliceDoc(from, Math.min(to, v.state.doc.length));
    try {
      const f = await plaintextSecretFindings<Finding[]>(pasted);
      if (Array.isArray(f) && f.length) {
        const a = v.state.doc.lineAt(from).from;
        const b = v.state.doc.lineAt(Math.min(to, v.state.doc.length)).to;
        setPaste({ from: a, to: b, count: f.length });
        try {
          localStorage.removeItem(draftKey(page));
        } catch {
          // no storage
        }
      }
    } catch {
      // the paste check is advisory
    }
  }

  function openConvertForFindings() {
    const v = editor.current?.view();
    if (!v || !findings.length) return;
    const lines = findings.map((f) => f.line);
    const a = v.state.doc.line(Math.min(Math.max(1, Math.min(...lines)), v.state.doc.lines)).from;
    const b = v.state.doc.line(Math.min(Math.max(...lines), v.state.doc.lines)).to;
    setConvert({ from: a, to: b });
  }

  async function applyConversion(replacement: string, values: string[]) {
    const r = convert!;
    setConvert(null);
    setPaste(null);
    const v = editor.current?.view();
    if (!v) return;
    const body = v.state.sliceDoc(0, r.from) + replacement + v.state.sliceDoc(r.to);
    await immediate(body);
    const scrub = values.filter((x) => x.length >= 8);
    if (!scrub.length) return;
    try {
      const ans = await gitScrubPageHistory<{ kind: string; commits?: number; remaining_objects?: number; reason?: string }>(page.path, scrub);
      if (ans?.kind === 'rewrote' && (ans.remaining_objects ?? 0) > 0)
        setHistory(`The converted value was removed from ${ans.commits ?? 0} recent version(s). Some packed data from before remains until version history is reset in Settings.`);
      else if (ans?.kind === 'left_in_history')
        setHistory(`Earlier versions of this page still hold a value that is now a secret: ${ans.reason ?? ''}. Reset version history in Settings to remove them.`);
    } catch {
      // a failed scrub is ignored
    }
  }

  // Attachments wait in a queue and get the attach dialog one at a time.
  const [queue, setQueue] = useState<QueueItem[]>([]);
  const [dropping, setDropping] = useState(false);
  const editorPane = useRef<HTMLDivElement>(null);
  const enqueue = (items: QueueItem[]) => items.length && setQueue((q) => [...q, ...items]);
  const readFailed = (e: unknown) => toast('error', `Could not read that file: ${errorText(e)}`);
  const enqueueFiles = (files: File[]) => {
    const items = files.map(itemFromFile).filter((x): x is QueueItem => x !== null);
    enqueue(items);
    return items.length > 0;
  };
  useEffect(() => {
    try {
      return onDragDrop(({ paths, position }) => {
        const r = editorPane.current?.getBoundingClientRect();
        const x = position.x / (window.devicePixelRatio || 1);
        const y = position.y / (window.devicePixelRatio || 1);
        if (!r || x < r.left || x > r.right || y < r.top || y > r.bottom) return;
        Promise.all(paths.filter((p) => ATTACH_EXTENSIONS.includes(extOf(p))).map(itemFromPath)).then(enqueue, readFailed);
      });
    } catch {
      return undefined;
    }
  }, []);

  const titles = useCallback(() => usePagesStore.getState().pages.map((p) => p.meta.title), []);
  const openWiki = useCallback((title: string) => {
    const t = title.toLowerCase();
    const hit = usePagesStore.getState().pages.find((p) => p.meta.title.toLowerCase() === t);
    if (hit) usePagesStore.getState().openPage(hit.path);
  }, []);

  // Split mode scrolls both panes together; the pane being scrolled leads for 50 ms.
  const previewPane = useRef<HTMLDivElement>(null);
  const lead = useRef<{ who: 'editor' | 'preview'; until: number } | null>(null);
  const syncFrom = (who: 'editor' | 'preview', fraction: number) => {
    const now = performance.now();
    if (lead.current && lead.current.who !== who && lead.current.until > now) return;
    lead.current = { who, until: now + 50 };
    if (who === 'editor' && previewPane.current) {
      const p = previewPane.current;
      p.scrollTop = fraction * (p.scrollHeight - p.clientHeight);
    } else if (who === 'preview') {
      const s = editor.current?.view()?.scrollDOM;
      if (s) s.scrollTop = fraction * (s.scrollHeight - s.clientHeight);
    }
  };

  const exts = useMemo(() => registry.enabled(enabled).filter((e) => e.insert).sort((a, b) => a.order - b.order), [enabled, registered]); // eslint-disable-line react-hooks/exhaustive-deps
  const mode: EditorMode = locked ? 'preview' : editorMode;

  if (locked) return <EncryptedLock page={page} requirePassword={display === 'require_password'} onReveal={() => setRevealed(true)} />;

  return (
    <div className={`page-view mode-${mode}${encrypted ? ' encrypted' : ''}`}>
      <TitleBar page={page} saveState={saveState} mode={mode} setMode={setEditorMode} flushBefore={flushBefore} />
      {draft !== null && (
        <div className="band warning">
          Unsaved changes recovered
          <button
            type="button"
            onClick={() => {
              const body = restoreRedacted(draft, storedRef.current);
              setDraft(null);
              setGiven(body);
              edit(textOf(body, live.current));
            }}
          >
            Accept
          </button>
          <button
            type="button"
            className="ghost"
            onClick={() => {
              localStorage.removeItem(draftKey(page));
              setDraft(null);
            }}
          >
            Discard
          </button>
        </div>
      )}
      {encrypted && page.meta.auto_encrypted === true && findings.length > 0 && (
        <div className="band info">
          Stored encrypted while it holds {plural(findings.length)}.
          <button type="button" onClick={openConvertForFindings}>
            Convert them to a secret
          </button>
        </div>
      )}
      {encrypted && page.meta.auto_encrypted !== true && (
        <div className="band info">Fully encrypted page. Notes and secrets alike are ciphertext on disk. Not in content search.</div>
      )}
      {paste && (
        <div className="band warning">
          {paste.count === 1 ? 'This paste has 1 line that looks like a credential.' : `This paste has ${paste.count} lines that look like credentials.`}
          <button type="button" onClick={() => setConvert({ from: paste.from, to: paste.to })}>
            Convert to a secret
          </button>
          <button type="button" className="ghost" onClick={() => setPaste(null)}>
            Not now
          </button>
        </div>
      )}
      {storedInClear && (
        <div className="band warning">
          A secret block on this page has no closing ::: line, so it is stored in clear. Close the block to encrypt it.
        </div>
      )}
      {closeRefused && (
        <div className="band warning" role="alert">
          A secret block on this page has no closing ::: line, so the page was not saved and the window stayed open. Add the closing ::: line to save it, or close the
          window again to leave without saving.
        </div>
      )}
      {(history ?? store.historyNotice) && <div className="band info">{history ?? store.historyNotice}</div>}
      {mode !== 'preview' && <Toolbar editor={editor} exts={exts} onAttach={() => pickFiles().then(enqueue, readFailed)} />}
      <div className="panes">
        {mode !== 'preview' && (
          <div
            className="pane editor-pane"
            ref={editorPane}
            onDragOver={(e) => {
              if (!e.dataTransfer.types.includes('Files')) return;
              e.preventDefault();
              setDropping(true);
            }}
            onDragLeave={() => setDropping(false)}
            onDrop={(e) => {
              setDropping(false);
              if (!e.dataTransfer.files.length) return;
              e.preventDefault();
              enqueueFiles([...e.dataTransfer.files]);
            }}
          >
            {dropping && <div className="drop-hint">Drop to attach to this page</div>}
            {encrypted && <div className="lock-watermark" aria-hidden="true">🔒</div>}
            <Suspense fallback={<div className="loading">Loading editor…</div>}>
              <SourceEditor
                ref={editor}
                text={given}
                initial={() => ({ doc: live.current.doc as string | Text, scan: live.current.scan })}
                fontSize={num(config, 'editor_font_size', 14)}
                fontFamily={config?.editor_font_family as string | undefined}
                extensions={enabled}
                titles={titles}
                highlight={searchHighlightPath === page.path ? searchHighlight : null}
                onHighlightDone={() => useViewStore.getState().set({ searchHighlight: null, searchHighlightPath: null })}
                onChange={editorEdit}
                onPaste={onPaste}
                onPasteFiles={enqueueFiles}
                onConvert={(from, to) => setConvert({ from, to })}
                onScroll={mode === 'split' ? (f) => syncFrom('editor', f) : undefined}
              />
            </Suspense>
          </div>
        )}
        {mode !== 'edit' && (
          <div
            className="pane preview-pane"
            ref={previewPane}
            onScroll={(e) => {
              if (mode !== 'split') return;
              const p = e.currentTarget;
              const max = p.scrollHeight - p.clientHeight;
              syncFrom('preview', max > 0 ? p.scrollTop / max : 0);
            }}
          >
            <Preview content={live} folder={page.meta.folder} onChange={immediate} openWikiLink={openWiki} />
          </div>
        )}
      </div>
      <SecretsPanel
        content={live}
        pagePath={page.path}
        autoHideSeconds={num(config, 'secret_auto_hide_seconds', 30)}
        clipboardClearSeconds={num(config, 'clipboard_clear_seconds', 30)}
        onImmediateChange={immediate}
      />
      {queue.length > 0 && (
        <AttachDialog
          key={queue[0].id}
          item={queue[0]}
          folder={page.meta.folder || 'general'}
          insert={(t) => editor.current?.insert(t)}
          onDone={() => setQueue((q) => q.slice(1))}
        />
      )}
      {picking && (
        <TemplatePicker
          onClose={() => setPicking(false)}
          returnFocus={() => {
            if (!editor.current?.view()) return false;
            editor.current.focus();
            return true;
          }}
          onInsert={(block) => {
            setPicking(false);
            editor.current?.insertBlock(block);
          }}
        />
      )}
      {convert && (
        <ConvertDialog
          text={live.current.text().slice(convert.from, convert.to)}
          before={live.current.text().slice(0, convert.from)}
          onCancel={() => setConvert(null)}
          onConvert={applyConversion}
        />
      )}
    </div>
  );
}

function TitleBar(props: { page: Page; saveState: SaveState; mode: EditorMode; setMode: (m: EditorMode) => void; flushBefore: () => Promise<void> }) {
  const { page } = props;
  const store = usePagesStore();
  const [editing, setEditing] = useState(false);
  const [title, setTitle] = useState(page.meta.title);
  const [confirmDelete, setConfirmDelete] = useState(false);
  useEffect(() => setTitle(page.meta.title), [page.meta.title]);
  async function commit() {
    setEditing(false);
    const t = title.trim();
    if (!t || t === page.meta.title) {
      setTitle(page.meta.title);
      return;
    }
    await props.flushBefore();
    await store.updateTitle(page.path, t);
  }
  return (
    <div className="title-bar">
      {editing ? (
        <input
          className="title-input"
          aria-label="Page title"
          value={title}
          autoFocus
          onChange={(e) => setTitle(e.target.value)}
          onBlur={commit}
          onKeyDown={(e) => {
            if (e.key === 'Enter') commit();
            if (e.key === 'Escape') {
              setTitle(page.meta.title);
              setEditing(false);
            }
          }}
        />
      ) : (
        <h1 className="page-title" title="Click to rename" onClick={() => setEditing(true)}>
          {page.meta.title}
        </h1>
      )}
      <span className={`save-state ${props.saveState}`} role="status">
        {SAVE_TEXT[props.saveState]}
      </span>
      <span className="spacer" />
      <div className="switch" role="group" aria-label="Editor mode">
        {(['edit', 'split', 'preview'] as EditorMode[]).map((m) => (
          <button key={m} type="button" className={props.mode === m ? 'on' : ''} onClick={() => props.setMode(m)}>
            {m}
          </button>
        ))}
      </div>
      <span className="muted small folder">{page.meta.folder}</span>
      <button
        type="button"
        className={page.meta.encrypted ? 'ghost on' : 'ghost'}
        title={page.meta.encrypted ? 'Page is fully encrypted — click to decrypt' : 'Click to encrypt entire page'}
        data-tour="encrypt-page"
        onClick={async () => {
          await props.flushBefore();
          await store.toggleEncryption(page.path);
        }}
      >
        {page.meta.encrypted ? 'Encrypted' : 'Encrypt'}
      </button>
      {page.meta.pinned && <span className="pill">Pinned</span>}
      {(page.meta.tags ?? []).length > 0 && (
        <span className="title-tags">
          {(page.meta.tags ?? []).map((t) => (
            <span key={t} className="pill tag">
              {t}
            </span>
          ))}
        </span>
      )}
      <button type="button" className="ghost" title="Page details" aria-label="Page details" onClick={() => useViewStore.getState().set({ inspectorOpen: !useViewStore.getState().inspectorOpen })}>
        ⓘ
      </button>
      {confirmDelete ? (
        <>
          <button type="button" className="danger" onClick={() => store.deletePage(page.path)}>
            Delete?
          </button>
          <button type="button" className="ghost" onClick={() => setConfirmDelete(false)}>
            Cancel
          </button>
        </>
      ) : (
        <button type="button" className="ghost" title="Delete page" aria-label="Delete page" onClick={() => setConfirmDelete(true)}>
          🗑
        </button>
      )}
    </div>
  );
}

function Toolbar({ editor, exts, onAttach }: { editor: React.RefObject<EditorHandle | null>; exts: { id: string; name: string; icon: string; insert: string }[]; onAttach: () => void }) {
  const [langs, setLangs] = useState(false);
  const e = () => editor.current;
  const b = (title: string, label: string, run: () => void) => (
    <button key={title} type="button" className="tool" title={title} aria-label={title} data-tour={title.startsWith('Insert secret block') ? 'secret-blocks' : undefined} onClick={run}>
      {label}
    </button>
  );
  return (
    <div className="toolbar">
      <div className="row">
        {b('Heading 1', 'H1', () => e()?.toggleLinePrefix('# '))}
        {b('Heading 2', 'H2', () => e()?.toggleLinePrefix('## '))}
        {b('Heading 3', 'H3', () => e()?.toggleLinePrefix('### '))}
        {b('Bold (Mod+B)', 'B', () => e()?.wrap('**', '**', 'bold'))}
        {b('Italic (Mod+I)', 'I', () => e()?.wrap('*', '*', 'italic'))}
        {b('Strikethrough', 'S', () => e()?.wrap('~~', '~~', 'text'))}
        {b('Inline code', '`', () => e()?.wrap('`', '`', 'code'))}
        {b('Bullet list', '•', () => e()?.toggleLinePrefix('- '))}
        {b('Numbered list', '1.', () => e()?.toggleLinePrefix('1. '))}
        {b('Task list', '☐', () => e()?.toggleLinePrefix('- [ ] '))}
        {b('Blockquote', '❝', () => e()?.toggleLinePrefix('> '))}
        {b('Link', '🔗', () => e()?.wrap('[', '](url)', 'link text'))}
        {b('Attach file (image or PDF)', '📎', onAttach)}
        <span className="menu-anchor">
          {b('Code block', '{ }', () => setLangs(!langs))}
          {langs && (
            <div className="dropdown">
              {LANGUAGES.map(([label, id]) => (
                <button
                  key={id}
                  type="button"
                  onClick={() => {
                    setLangs(false);
                    e()?.wrap('```' + id + '\n', '\n```\n', 'code');
                  }}
                >
                  {label}
                </button>
              ))}
            </div>
          )}
        </span>
        {b('Horizontal rule', '—', () => e()?.insert('\n---\n'))}
        {b('Table', '▦', () => e()?.insert('\n| Column 1 | Column 2 | Column 3 |\n| --- | --- | --- |\n|  |  |  |\n'))}
        {b('Insert secret block (Mod+Shift+S)', '🔒', () => window.dispatchEvent(new Event('sorvel:insert-secret')))}
        {b('Share page (Mod+Shift+E)', '↗', () => useViewStore.getState().set({ shareOpen: true, shareLabel: null }))}
        {b('Markdown help (Mod+Shift+/)', '?', () => useViewStore.getState().set({ helpOpen: true }))}
      </div>
      {exts.length > 0 && (
        <div className="row extensions-row">
          <span className="muted small">Extensions</span>
          {exts.map((x) => b(x.name, x.icon, () => e()?.insert(x.insert)))}
        </div>
      )}
    </div>
  );
}

function EncryptedLock({ page, requirePassword, onReveal }: { page: Page; requirePassword: boolean; onReveal: () => void }) {
  const [pw, setPw] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  return (
    <div className="encrypted-lock">
      <h1>{page.meta.title}</h1>
      <div className="big-lock">🔒</div>
      <p>This page is fully encrypted</p>
      {requirePassword && <input type="password" placeholder="Enter vault password" value={pw} onChange={(e) => setPw(e.target.value)} />}
      {error && <p className="danger">{error}</p>}
      <button
        type="button"
        className="primary"
        disabled={busy || (requirePassword && !pw)}
        onClick={async () => {
          if (!requirePassword) return onReveal();
          setBusy(true);
          setError(null);
          try {
            await verifyPassword(pw);
            setPw('');
            onReveal();
          } catch (e) {
            setError(typeof e === 'string' ? e : 'Incorrect password');
          } finally {
            setBusy(false);
          }
        }}
      >
        {busy ? 'Verifying...' : 'Reveal Content'}
      </button>
    </div>
  );
}
