import { useMemo, useState } from 'react';
import { convertSelection, defaultLabel, parseCandidates } from './convert';

interface Props {
  text: string; // the selected lines
  before: string; // the page text above the selection
  onCancel: () => void;
  onConvert: (replacement: string, values: string[]) => void;
}

const plural = (n: number, one: string, many: string) => (n === 1 ? one : many);

export function ConvertDialog({ text, before, onCancel, onConvert }: Props) {
  const candidates = useMemo(() => parseCandidates(text), [text]);
  const [chosen, setChosen] = useState<boolean[]>(() => candidates.map(() => true));
  const [separate, setSeparate] = useState(false);
  const [label, setLabel] = useState(() => defaultLabel(before));
  const picked = candidates.filter((_, i) => chosen[i]);
  const n = candidates.length;
  const k = picked.length;
  const preview = k ? convertSelection(text, candidates, picked, separate, label || 'Credentials') : '';
  const blockCount = separate ? new Set(picked.map((c) => (c.login !== undefined ? `l${c.login}` : `${c.key}\u0000${c.value}`))).size : 1;

  return (
    <div className="modal-layer" role="dialog" aria-modal="true" aria-labelledby="convert-title">
      <div className="modal wide">
        {n === 0 ? (
          <>
            <h2 id="convert-title">No fields found</h2>
            <p>The selection has no Key: Value lines, tables, KEY=value lines or user / password lines to put in a secret.</p>
            <pre className="excerpt">{text.slice(0, 500)}</pre>
            <div className="modal-footer">
              <button type="button" className="ghost" onClick={onCancel}>
                Cancel
              </button>
            </div>
          </>
        ) : (
          <>
            <h2 id="convert-title">Convert to {plural(n, 'Secret', 'Secrets')}</h2>
            <p className="muted">
              {n} {plural(n, 'field', 'fields')} in the selection
            </p>
            <div className="switch" role="group">
              <button type="button" className={!separate ? 'on' : ''} onClick={() => setSeparate(false)}>
                One Secret
              </button>
              <button type="button" className={separate ? 'on' : ''} onClick={() => setSeparate(true)}>
                Separate Secrets
              </button>
            </div>
            <label>
              Secret Label
              <input value={label} onChange={(e) => setLabel(e.target.value)} />
            </label>
            <div className="row">
              <strong>Detected Credentials</strong>
              <span className="spacer" />
              <button type="button" className="link" onClick={() => setChosen(candidates.map(() => k !== n))}>
                {k === n ? 'Deselect all' : 'Select all'}
              </button>
            </div>
            <ul className="candidates">
              {candidates.map((c, i) => (
                <li key={i}>
                  <label className="check">
                    <input type="checkbox" checked={chosen[i]} onChange={() => setChosen(chosen.map((v, j) => (j === i ? !v : v)))} />
                    <span className="key">{c.key}</span>
                    <span className="value">{c.value.length > 60 ? c.value.slice(0, 60) + '...' : c.value}</span>
                    <span className="muted small">{c.source}</span>
                  </label>
                </li>
              ))}
            </ul>
            <div className="muted small">Preview output</div>
            <pre className="excerpt">{preview}</pre>
            <div className="modal-footer">
              <span className="muted small">
                {k} of {n} selected
              </span>
              <button type="button" className="ghost" onClick={onCancel}>
                Cancel
              </button>
              <button type="button" className="primary" disabled={k === 0} onClick={() => onConvert(preview, picked.map((c) => c.value))}>
                {blockCount === 1 ? 'Convert to 1 Secret' : `Convert to ${blockCount} Secrets`}
              </button>
            </div>
          </>
        )}
      </div>
    </div>
  );
}
