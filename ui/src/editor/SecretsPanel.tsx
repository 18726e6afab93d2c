import { startTransition, useEffect, useRef, useState } from 'react';
import { logCredentialUsage } from '../api/commands';
import { clipboard } from '../bridge/ipc';
import { logger } from '../logger';
import { cardsOf, deleteBlock, replaceBlock, type CardBlock, type Field } from '../secret/blocks';
import type { LiveText, PageText } from '../text/live';
import { useViewStore } from '../stores/view';

interface Props {
  content: LiveText;
  pagePath: string;
  autoHideSeconds: number;
  clipboardClearSeconds: number;
  onImmediateChange: (text: string) => void;
}

// One clipboard-clear timer for the whole panel: every copy restarts it.
let clearTimer: ReturnType<typeof setTimeout> | null = null;
function copied(seconds: number) {
  if (clearTimer) clearTimeout(clearTimer);
  clearTimer = setTimeout(() => {
    clearTimer = null;
    clipboard.writeText('').catch((e) => logger.warn('editor', '[clipboard] write failed:', e));
  }, seconds * 1000);
}

function logUse(pagePath: string, label: string, action: 'reveal' | 'copy') {
  logCredentialUsage({ timestamp: new Date().toISOString(), page_path: pagePath, label, action, source: 'desktop', domain: null, device_id: null }).catch(() => {});
}

function cards(t: PageText): CardBlock[] {
  try {
    return cardsOf(t.lines, t.scan.blocks);
  } catch (e) {
    logger.error('editor', '[SecretBlockRenderer] parseSecretBlocks failed:', e);
    return [];
  }
}

export function SecretsPanel(props: Props) {
  // The cards are read again only after an edit that touched a block, and then after the
  // keystroke's frame is painted. Edits still go to the current text.
  const { content } = props;
  const [blocks, setBlocks] = useState(() => cards(content.current));
  useEffect(() => {
    let known = content.current.scan.blocks.length;
    return content.subscribe((t) => {
      if (!t.scan.touched && t.scan.blocks.length === known) return;
      known = t.scan.blocks.length;
      startTransition(() => setBlocks(cards(t)));
    });
  }, [content]);
  const refs = useRef<(HTMLDivElement | null)[]>([]);
  const [flash, setFlash] = useState<number | null>(null);

  useEffect(() => {
    const on = (e: Event) => {
      const i = (e as CustomEvent<{ index: number }>).detail?.index;
      const el = refs.current[i];
      if (!el) return;
      el.scrollIntoView({ block: 'nearest', behavior: 'smooth' });
      setFlash(i);
      setTimeout(() => setFlash((f) => (f === i ? null : f)), 800);
    };
    window.addEventListener('sorvel:scroll-to-secret', on);
    return () => window.removeEventListener('sorvel:scroll-to-secret', on);
  }, []);

  if (blocks.length === 0) return null;
  return (
    <section className="secrets-panel" aria-label="Secrets">
      <h3>Secrets</h3>
      <div className="cards">
        {blocks.map((b, i) => (
          <div key={`${i}:${b.label}`} ref={(el) => { refs.current[i] = el; }} className={flash === i ? 'flash' : ''}>
            <SecretCard block={b} index={i} {...props} />
          </div>
        ))}
      </div>
    </section>
  );
}

function SecretCard({ block, index, content, pagePath, autoHideSeconds, clipboardClearSeconds, onImmediateChange }: Props & { block: CardBlock; index: number }) {
  const [revealed, setRevealed] = useState(false);
  const [editing, setEditing] = useState(false);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const [copiedKey, setCopiedKey] = useState<string | null>(null);
  const [label, setLabel] = useState(block.label);
  const [fields, setFields] = useState<Field[]>(block.fields);
  const didCopy = useRef(false);

  useEffect(() => {
    if (!revealed || editing || autoHideSeconds <= 0) return;
    const t = setTimeout(() => setRevealed(false), autoHideSeconds * 1000);
    return () => clearTimeout(t);
  }, [revealed, editing, autoHideSeconds]);

  // A card that copied clears the clipboard as it goes away.
  useEffect(
    () => () => {
      if (didCopy.current) {
        if (clearTimer) clearTimeout(clearTimer);
        clearTimer = null;
        clipboard.writeText('').catch(() => {});
      }
    },
    [],
  );

  async function copy(value: string, what: string, key: string) {
    try {
      await clipboard.writeText(value);
      didCopy.current = true;
      copied(clipboardClearSeconds);
      logUse(pagePath, what, 'copy');
      setCopiedKey(key);
      setTimeout(() => setCopiedKey((k) => (k === key ? null : k)), 1500);
    } catch (e) {
      logger.warn('editor', '[clipboard] write failed:', e);
    }
  }

  if (!revealed)
    return (
      <button
        type="button"
        className="secret-card locked"
        onClick={() => {
          setRevealed(true);
          logUse(pagePath, block.label, 'reveal');
        }}
      >
        <span>🔒</span> <strong>{block.label}</strong> <span className="muted small">CLICK TO REVEAL</span>
      </button>
    );

  if (editing)
    return (
      <div className="secret-card editing">
        <div className="card-head">✏️ <input aria-label="Secret label" value={label} onChange={(e) => setLabel(e.target.value)} /></div>
        {fields.map((f, i) => (
          <div className="field-row" key={i}>
            <input placeholder="Key" value={f.key} onChange={(e) => setFields(fields.map((x, k) => (k === i ? { ...x, key: e.target.value } : x)))} />
            <input placeholder="Value" value={f.value} onChange={(e) => setFields(fields.map((x, k) => (k === i ? { ...x, value: e.target.value } : x)))} />
            <button type="button" className="ghost" title="Remove field" onClick={() => setFields(fields.filter((_, k) => k !== i))}>
              ✕
            </button>
          </div>
        ))}
        <div className="row">
          <button type="button" className="ghost" onClick={() => setFields([...fields, { key: '', value: '' }])}>
            + Add field
          </button>
          <span className="spacer" />
          <button type="button" className="ghost" onClick={() => { setEditing(false); setLabel(block.label); setFields(block.fields); }}>
            Cancel
          </button>
          <button
            type="button"
            className="primary"
            onClick={() => {
              setEditing(false);
              onImmediateChange(replaceBlock(content.current.text(), index, label, fields));
            }}
          >
            Save Changes
          </button>
        </div>
      </div>
    );

  return (
    <div className="secret-card revealed">
      <div className="card-head">
        <span>🔓</span> <strong>{block.label}</strong>
        <span className="spacer" />
        <button type="button" className="ghost" title="Edit this secret" onClick={() => { setLabel(block.label); setFields(block.fields); setEditing(true); }}>
          Edit
        </button>
        <button
          type="button"
          className="ghost"
          onClick={() => copy(block.fields.map((f) => (f.key ? `${f.key}: ${f.value}` : f.value)).join('\n'), block.label, '*')}
        >
          {copiedKey === '*' ? 'Copied!' : 'Copy All'}
        </button>
        <button type="button" className="ghost" title="Share this secret" onClick={() => useViewStore.getState().set({ shareOpen: true, shareLabel: block.label })}>
          Share
        </button>
        <button type="button" className="ghost" onClick={() => setRevealed(false)}>
          Hide
        </button>
        <button type="button" className="ghost" title="Delete this secret block" onClick={() => setConfirmDelete(true)}>
          🗑
        </button>
      </div>
      {confirmDelete && (
        <div className="confirm">
          Delete this secret?
          <button type="button" className="danger" onClick={() => onImmediateChange(deleteBlock(content.current.text(), index))}>
            Yes, Delete
          </button>
          <button type="button" className="ghost" onClick={() => setConfirmDelete(false)}>
            Cancel
          </button>
        </div>
      )}
      {block.fields.map((f, i) => (
        <div className="field-row" key={i}>
          <button type="button" className="field-copy" title="Click to copy" onClick={() => copy(f.value, f.key || block.label, String(i))}>
            <span className="key">{f.key}</span>
            <span className="value">{copiedKey === String(i) ? 'Copied!' : f.value}</span>
          </button>
          {block.fields.length > 1 && (
            <button
              type="button"
              className="ghost"
              title="Remove this field"
              onClick={() => onImmediateChange(replaceBlock(content.current.text(), index, block.label, block.fields.filter((_, k) => k !== i)))}
            >
              ✕
            </button>
          )}
        </div>
      ))}
    </div>
  );
}
