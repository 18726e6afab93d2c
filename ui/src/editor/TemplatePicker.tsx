import { useEffect, useRef, useState } from 'react';
import { getTemplates } from '../api/commands';
import { useModal } from '../components/useModal';
import { BAD_KEY, parseTotpKey, splitCode, totpCode } from '../generator/totp';
import { useGeneratorStore } from '../generator/recorder';
import {
  BUILTIN_TEMPLATES,
  blockKey,
  fromStored,
  isCredentialName,
  isOtpName,
  isPasswordLike,
  templateBlock,
  type Row,
  type StoredTemplate,
  type Template,
} from './templates';
import { quickGenerate } from './quickGenerate';

interface Props {
  onInsert: (block: string) => void;
  onClose: () => void;
  // Takes the focus back once the picker is gone: the editor, at its cursor.
  returnFocus?: () => boolean;
}

const CUSTOM: Template = { id: 'custom', label: 'Custom', icon: '✏️', fields: [] };

// The current code of an authenticator key, refreshed every second, with a ring that counts
// down the period.
function OtpPreview({ value }: { value: string }) {
  const key = parseTotpKey(value);
  const [now, setNow] = useState(() => Date.now());
  const [code, setCode] = useState<string | null>(null);
  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(t);
  }, []);
  const step = key ? Math.floor(now / 1000 / key.period) : 0;
  useEffect(() => {
    if (!key) return;
    let alive = true;
    totpCode(key, now)
      .then((c) => alive && setCode(c))
      .catch(() => alive && setCode(null));
    return () => {
      alive = false;
    };
    // a new code only when the time step changes
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [value, step]);
  if (!value.trim()) return null;
  if (!key) return <p className="danger small">{BAD_KEY}</p>;
  const left = key.period - (Math.floor(now / 1000) % key.period);
  const [a, b] = code ? splitCode(code) : ['', ''];
  return (
    <div className="otp-preview">
      <svg width="20" height="20" viewBox="0 0 20 20" role="img" aria-label={`${left} seconds left`}>
        <circle cx="10" cy="10" r="8" fill="none" stroke="currentColor" strokeOpacity="0.25" strokeWidth="3" />
        <circle cx="10" cy="10" r="8" fill="none" stroke="currentColor" strokeWidth="3" strokeDasharray={`${(50.27 * left) / key.period} 50.27`} transform="rotate(-90 10 10)" />
      </svg>
      <code className="otp-code" data-code={code ?? ''}>
        {a} {b}
      </code>
      <span className="muted small">Should match the code the site is showing you</span>
    </div>
  );
}

function TemplateForm({ template, onInsert, onBack }: { template: Template; onInsert: (block: string) => void; onBack: () => void }) {
  const custom = template.id === 'custom';
  const [label, setLabel] = useState(custom ? '' : template.label);
  const [rows, setRows] = useState<Row[]>(() =>
    custom ? [{ key: 'Field 1', value: '' }, { key: 'Field 2', value: '' }] : template.fields.map((f) => ({ key: blockKey(f), value: '' })),
  );
  const showGenerator = useGeneratorStore((s) => s.show);
  const [shown, setShown] = useState<Set<number>>(() => new Set());
  const setValue = (i: number, value: string) => setRows((rs) => rs.map((r, j) => (j === i ? { ...r, value } : r)));
  const toggle = (i: number) => setShown((s) => new Set(s.has(i) ? [...s].filter((x) => x !== i) : [...s, i]));
  return (
    <form
      className="template-form"
      onSubmit={(e) => {
        e.preventDefault();
        onInsert(templateBlock(label, rows));
      }}
    >
      <label>
        Label
        <input autoFocus value={label} placeholder={custom ? 'e.g. My Secret' : undefined} onChange={(e) => setLabel(e.target.value)} />
      </label>
      {rows.map((r, i) => {
        const field = custom ? null : template.fields[i];
        const name = field ? field.name : `Field ${i + 1}`;
        // A credential's value is masked until its own Show.
        const masked = isCredentialName(r.key) && !shown.has(i);
        const type = masked ? 'password' : 'text';
        return (
          <div key={i} className="template-row">
            {custom ? (
              <div className="row">
                <input aria-label={`Key ${i + 1}`} placeholder="Key" value={r.key} onChange={(e) => setRows(rows.map((x, j) => (j === i ? { ...x, key: e.target.value } : x)))} />
                <input aria-label={`Value ${i + 1}`} placeholder="Value" type={type} autoComplete="off" value={r.value} onChange={(e) => setValue(i, e.target.value)} />
                {rows.length > 1 && (
                  <button
                    type="button"
                    className="ghost"
                    aria-label={`Remove field ${i + 1}`}
                    onClick={() => {
                      setRows(rows.filter((_, j) => j !== i));
                      setShown(new Set());
                    }}
                  >
                    ✕
                  </button>
                )}
              </div>
            ) : (
              <label>
                {name}
                <input value={r.value} placeholder={field?.placeholder} type={type} autoComplete="off" onChange={(e) => setValue(i, e.target.value)} />
              </label>
            )}
            {(isCredentialName(r.key) || isPasswordLike(r.key)) && (
              <div className="row">
                {isCredentialName(r.key) && (
                  <button type="button" className="link" title={`${shown.has(i) ? 'Hide' : 'Show'} the value of ${name}`} aria-pressed={shown.has(i)} onClick={() => toggle(i)}>
                    {shown.has(i) ? 'Hide' : 'Show'}
                  </button>
                )}
                {isPasswordLike(r.key) && (
                  <>
                    <button type="button" className="link" onClick={() => quickGenerate(r.key).then((v) => setValue(i, v), () => {})}>
                      Quick generate
                    </button>
                    <button type="button" className="link" title="Open generator" aria-label={`Open generator for ${name}`} onClick={() => showGenerator((v) => setValue(i, v))}>
                      …
                    </button>
                  </>
                )}
              </div>
            )}
            {field?.hint && !r.value && <p className="muted small">{field.hint}</p>}
            {isOtpName(r.key) && <OtpPreview value={r.value} />}
          </div>
        );
      })}
      {custom && (
        <button type="button" className="link" onClick={() => setRows([...rows, { key: '', value: '' }])}>
          Add field
        </button>
      )}
      <div className="modal-footer">
        <button type="button" className="ghost" onClick={onBack}>
          Cancel
        </button>
        <button type="submit" className="primary">
          Insert
        </button>
      </div>
    </form>
  );
}

export function TemplatePicker({ onInsert, onClose, returnFocus }: Props) {
  const layer = useRef<HTMLDivElement>(null);
  useModal(layer, returnFocus);
  const [saved, setSaved] = useState<Template[]>([]);
  const [chosen, setChosen] = useState<Template | null>(null);
  const generatorOpen = useGeneratorStore((s) => s.open);
  useEffect(() => {
    let alive = true;
    getTemplates<StoredTemplate[]>()
      .then((list) => alive && Array.isArray(list) && setSaved(list.map(fromStored)))
      .catch(() => {});
    return () => {
      alive = false;
    };
  }, []);
  useEffect(() => {
    if (generatorOpen) return;
    const k = (e: KeyboardEvent) => e.key === 'Escape' && onClose();
    window.addEventListener('keydown', k);
    return () => window.removeEventListener('keydown', k);
  }, [onClose, generatorOpen]);
  return (
    <div className="modal-layer" role="dialog" aria-modal="true" aria-labelledby="picker-title" ref={layer}>
      <div className="modal wide template-picker">
        <h2 id="picker-title">Insert Secret Block</h2>
        {chosen ? (
          <TemplateForm template={chosen} onInsert={onInsert} onBack={onClose} />
        ) : (
          <>
            <div className="template-grid">
              {[...BUILTIN_TEMPLATES, CUSTOM, ...saved].map((t) => (
                <button key={t.id} type="button" className="template-card" onClick={() => setChosen(t)}>
                  <span aria-hidden="true">{t.icon === 'saved' ? '💾' : t.icon}</span> {t.label}
                </button>
              ))}
            </div>
            <div className="modal-footer">
              <button type="button" className="ghost" onClick={onClose}>
                Cancel
              </button>
            </div>
          </>
        )}
      </div>
    </div>
  );
}
