import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import {
  checkPasswordStrength,
  exportGenerated,
  generateBulk,
  generateMemorable,
  generatePassphrase,
  generatePassword,
  generatePin,
  generateUuid,
} from '../api/commands';
import { errorText } from '../api/errorText';
import { NumberField } from '../components/NumberField';
import { useModal } from '../components/useModal';
import { dialog } from '../bridge/ipc';
import { ScoreBars } from '../gate/StrengthMeter';
import { clearable, masked, type HistoryRecord } from './history';
import { clearUnused, closeGenerator, copyValue, loadHistory, markValueUsed, recordValue, useGeneratorStore } from './recorder';

export interface Strength {
  score: number;
  label: string;
  entropy_bits: number;
  crack_time_display: string;
  suggestions: string[];
}
interface Generated {
  value: string;
  strength: Strength | null;
}

const RECORD_AFTER_MS = 700;
const clamp = (n: number, lo: number, hi: number) => Math.max(lo, Math.min(hi, Number.isFinite(n) ? Math.round(n) : lo));

export function StrengthBars({ strength }: { strength: Strength }) {
  const score = clamp(strength.score, 0, 4);
  return (
    <div className="strength" data-score={score}>
      <ScoreBars score={score} />
      <div className="small">
        <strong>{strength.label}</strong>{' '}
        <span className="muted">
          {Math.round(strength.entropy_bits)} bits · {strength.crack_time_display}
        </span>
      </div>
    </div>
  );
}

function useCopied(): [boolean, () => void] {
  const [copied, setCopied] = useState(false);
  const t = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(t.current), []);
  return [
    copied,
    () => {
      setCopied(true);
      clearTimeout(t.current);
      t.current = setTimeout(() => setCopied(false), 2000);
    },
  ];
}

// A value tab: generates at once and on every change of its options, records what stays on
// screen for 700 ms, and marks it used when it is copied or inserted.
function ValueTab({ optionsKey, generate, record, children }: { optionsKey: string; generate: () => Promise<Generated>; record: boolean; children?: ReactNode }) {
  const [value, setValue] = useState<Generated | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [copied, markCopied] = useCopied();
  const onInsert = useGeneratorStore((s) => s.onInsert);
  const close = useGeneratorStore((s) => s.close);
  const seq = useRef(0);

  const run = useCallback(async () => {
    const n = ++seq.current;
    setBusy(true);
    try {
      const v = await generate();
      if (n !== seq.current) return;
      setValue(v);
      setError(null);
    } catch (e) {
      if (n === seq.current) setError(errorText(e));
    } finally {
      if (n === seq.current) setBusy(false);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [optionsKey]);
  useEffect(() => {
    run();
  }, [run]);

  const shown = value?.value ?? '';
  useEffect(() => {
    if (!record || !shown) return;
    const t = setTimeout(() => void recordValue(shown), RECORD_AFTER_MS);
    return () => clearTimeout(t);
  }, [shown, record]);

  return (
    <div className="generator-tab">
      {children}
      <output className="generated-value" aria-label="Generated value">
        {shown}
      </output>
      {error && <p className="danger small">{error}</p>}
      <div className="row">
        <button type="button" onClick={run} disabled={busy}>
          {busy ? 'Generating...' : 'Regenerate'}
        </button>
        <button
          type="button"
          disabled={!shown}
          onClick={async () => {
            await copyValue(shown).catch(() => {});
            markCopied();
            if (record) void markValueUsed(shown);
          }}
        >
          {copied ? 'Copied' : 'Copy'}
        </button>
        {onInsert && (
          <button
            type="button"
            className="primary"
            disabled={!shown}
            onClick={() => {
              if (record) void markValueUsed(shown);
              onInsert(shown);
              close();
            }}
          >
            Insert
          </button>
        )}
      </div>
      {value?.strength && <StrengthBars strength={value.strength} />}
    </div>
  );
}

function Bounded({ label, min, max, value, onChange, slider }: { label: string; min: number; max: number; value: number; onChange: (n: number) => void; slider?: boolean }) {
  return (
    <NumberField label={label} lo={min} hi={max} value={value} onChange={onChange}>
      {slider && <input type="range" aria-label={`${label} slider`} min={min} max={max} value={value} onChange={(e) => onChange(clamp(Number(e.target.value), min, max))} />}
    </NumberField>
  );
}

function Check({ label, checked, onChange }: { label: string; checked: boolean; onChange: (b: boolean) => void }) {
  return (
    <label className="check">
      <input type="checkbox" checked={checked} onChange={(e) => onChange(e.target.checked)} />
      {label}
    </label>
  );
}

function Select({ label, value, options, onChange }: { label: string; value: string; options: [string, string][]; onChange: (v: string) => void }) {
  return (
    <label>
      {label}
      <select value={value} onChange={(e) => onChange(e.target.value)}>
        {options.map(([v, l]) => (
          <option key={l} value={v}>
            {l}
          </option>
        ))}
      </select>
    </label>
  );
}

const PROBLEMATIC_LABEL = 'Exclude problematic (\\ \' " ` { } < >)';

function PasswordTab() {
  const [o, setO] = useState({ length: 20, uppercase: true, lowercase: true, numbers: true, special: true, exclude_ambiguous: false, exclude_problematic: false });
  const [limit, setLimit] = useState(false);
  const [atMost, setAtMost] = useState(2);
  const options = { ...o, max_symbols: o.special && limit ? atMost : null };
  const set = (p: Partial<typeof o>) => setO({ ...o, ...p });
  return (
    <ValueTab optionsKey={JSON.stringify(options)} record generate={() => generatePassword<Generated>(options)}>
      <Bounded label="Length" min={4} max={128} value={o.length} onChange={(length) => set({ length })} slider />
      <Check label="Uppercase (A-Z)" checked={o.uppercase} onChange={(uppercase) => set({ uppercase })} />
      <Check label="Lowercase (a-z)" checked={o.lowercase} onChange={(lowercase) => set({ lowercase })} />
      <Check label="Numbers (0-9)" checked={o.numbers} onChange={(numbers) => set({ numbers })} />
      <Check label="Symbols (!@#$)" checked={o.special} onChange={(special) => set({ special })} />
      {o.special && <Check label="Limit symbols" checked={limit} onChange={setLimit} />}
      {o.special && limit && <Bounded label="At most" min={0} max={8} value={atMost} onChange={setAtMost} />}
      <Check label="Exclude ambiguous (0O, 1lI)" checked={o.exclude_ambiguous} onChange={(exclude_ambiguous) => set({ exclude_ambiguous })} />
      <Check label={PROBLEMATIC_LABEL} checked={o.exclude_problematic} onChange={(exclude_problematic) => set({ exclude_problematic })} />
    </ValueTab>
  );
}

const SEPARATORS: [string, string][] = [
  ['-', 'Hyphen (-)'],
  [' ', 'Space'],
  ['.', 'Dot (.)'],
  ['_', 'Underscore (_)'],
];

const WORD_LISTS: [string, string][] = [
  ['eff', 'EFF Diceware (7776)'],
  ['bip39', 'BIP-39 (2048)'],
];

function PassphraseTab() {
  const [o, setO] = useState({ word_count: 6, separator: '-', capitalize: true, include_number: false, word_list: 'eff' });
  const set = (p: Partial<typeof o>) => setO({ ...o, ...p });
  return (
    <ValueTab optionsKey={JSON.stringify(o)} record generate={() => generatePassphrase<Generated>(o)}>
      <Bounded label="Word Count" min={3} max={12} value={o.word_count} onChange={(word_count) => set({ word_count })} />
      <Select label="Separator" value={o.separator} options={SEPARATORS} onChange={(separator) => set({ separator })} />
      <Select label="Word List" value={o.word_list} options={WORD_LISTS} onChange={(word_list) => set({ word_list })} />
      <Check label="Capitalize" checked={o.capitalize} onChange={(capitalize) => set({ capitalize })} />
      <Check label="Include number" checked={o.include_number} onChange={(include_number) => set({ include_number })} />
    </ValueTab>
  );
}

function MemorableTab() {
  const [style, setStyle] = useState<'pronounceable' | 'pattern'>('pronounceable');
  const [syllables, setSyllables] = useState(4);
  const [words, setWords] = useState(2);
  const options = style === 'pronounceable' ? { style, syllable_count: syllables, word_count: null } : { style, syllable_count: null, word_count: words };
  return (
    <ValueTab optionsKey={JSON.stringify(options)} record generate={() => generateMemorable<Generated>(options)}>
      <div className="switch" role="group">
        <button type="button" className={style === 'pronounceable' ? 'on' : ''} onClick={() => setStyle('pronounceable')}>
          Pronounceable
        </button>
        <button type="button" className={style === 'pattern' ? 'on' : ''} onClick={() => setStyle('pattern')}>
          Pattern
        </button>
      </div>
      {style === 'pronounceable' ? (
        <>
          <p className="muted small">Consonant-vowel syllables: easy to pronounce but hard to guess. Example: bamuko-tivela</p>
          <Bounded label="Syllables" min={3} max={8} value={syllables} onChange={setSyllables} />
        </>
      ) : (
        <>
          <p className="muted small">Word + Number + Symbol pattern: memorable and strong. Example: Tiger42!Moon</p>
          <Bounded label="Words" min={2} max={4} value={words} onChange={setWords} />
        </>
      )}
    </ValueTab>
  );
}

function PinTab() {
  const [length, setLength] = useState(6);
  return (
    <ValueTab optionsKey={String(length)} record generate={() => generatePin<Generated>({ length })}>
      <Bounded label="Digits" min={4} max={12} value={length} onChange={setLength} />
    </ValueTab>
  );
}

function UuidTab() {
  return (
    <ValueTab optionsKey="uuid" record={false} generate={async () => ({ value: await generateUuid<string>(), strength: null })}>
      <p className="muted small">UUID v4 — 122 bits of randomness. Suitable for unique identifiers, API keys, and correlation IDs.</p>
    </ValueTab>
  );
}

function StrengthTab() {
  const [password, setPassword] = useState('');
  const [strength, setStrength] = useState<Strength | null>(null);
  useEffect(() => {
    if (!password) {
      setStrength(null);
      return;
    }
    const t = setTimeout(() => {
      checkPasswordStrength<Strength>(password)
        .then(setStrength)
        .catch(() => {});
    }, 200);
    return () => clearTimeout(t);
  }, [password]);
  return (
    <div className="generator-tab">
      <p className="muted small">Paste or type any password to check its strength. Nothing is stored or transmitted.</p>
      <input type="password" aria-label="Password to check" placeholder="Enter a password to check..." value={password} onChange={(e) => setPassword(e.target.value)} />
      {strength && <StrengthBars strength={strength} />}
      {strength && strength.suggestions.length > 0 && (
        <>
          <strong>Suggestions</strong>
          <ul>
            {strength.suggestions.map((s) => (
              <li key={s}>{s}</li>
            ))}
          </ul>
        </>
      )}
    </div>
  );
}

function age(iso: string, now: number): string {
  const t = Date.parse(iso);
  if (!Number.isFinite(t)) return '';
  const m = Math.max(0, Math.floor((now - t) / 60_000));
  if (m < 1) return 'just now';
  if (m < 60) return `${m} min ago`;
  const h = Math.floor(m / 60);
  if (h < 24) return `${h} h ago`;
  const d = Math.floor(h / 24);
  return `${d} day${d === 1 ? '' : 's'} ago`;
}

function HistoryRow({ r, now }: { r: HistoryRecord; now: number }) {
  const [shown, setShown] = useState(false);
  const [copied, markCopied] = useCopied();
  return (
    <li className="history-row">
      <code>{shown ? r.value : masked(r.value)}</code>
      <button type="button" className="link" onClick={() => setShown(!shown)}>
        {shown ? 'Hide' : 'Show'}
      </button>
      <button
        type="button"
        className="link"
        onClick={async () => {
          await copyValue(r.value).catch(() => {});
          markCopied();
        }}
      >
        {copied ? 'Copied' : 'Copy'}
      </button>
      <span className={r.used ? 'used' : 'muted'}>{r.used ? 'used' : 'not used'}</span>
      <span className="muted small">{r.source}</span>
      {r.site && <span className="small">{r.site}</span>}
      <span className="muted small">{age(r.generated, now)}</span>
    </li>
  );
}

function HistoryTab() {
  const [records, setRecords] = useState<HistoryRecord[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [clearing, setClearing] = useState(false);
  const load = useCallback(() => {
    loadHistory()
      .then((r) => {
        setRecords(r);
        setError(null);
      })
      .catch((e) => setError(errorText(e)));
  }, []);
  useEffect(load, [load]);
  const now = Date.now();
  const n = records?.filter((r) => clearable(r, now)).length ?? 0;
  return (
    <div className="generator-tab">
      {error && <p className="danger small">{error}</p>}
      <p className="muted small">
        Saved in your vault, encrypted, and synced with your other devices. Nothing is removed on its own, and passwords you copied or inserted are never
        cleared by this button.
      </p>
      {records && records.length === 0 && <p className="muted">Nothing yet. Every password you generate is kept here.</p>}
      {records && records.length > 0 && (
        <>
          <div className="row">
            <span>{records.length} generated password(s)</span>
            <span className="spacer" />
            <button
              type="button"
              disabled={n === 0 || clearing}
              onClick={async () => {
                setClearing(true);
                await clearUnused(records, Date.now());
                setClearing(false);
                load();
              }}
            >
              {clearing ? 'Clearing...' : n === 0 ? 'Nothing unused over 30 days old' : `Clear ${n} unused, over 30 days old`}
            </button>
          </div>
          <ul className="history-list">
            {records.map((r) => (
              <HistoryRow key={`${r.path}\u0000${r.label}\u0000${r.value}`} r={r} now={now} />
            ))}
          </ul>
        </>
      )}
    </div>
  );
}

const BULK_TYPES: [string, string, string][] = [
  ['password', 'Password', JSON.stringify({ length: 20, uppercase: true, lowercase: true, numbers: true, special: true })],
  ['passphrase', 'Passphrase', JSON.stringify({ word_count: 6, separator: '-', capitalize: true, include_number: false, word_list: 'eff' })],
  ['memorable', 'Memorable', JSON.stringify({ style: 'pronounceable', syllable_count: 4, word_count: null })],
  ['pin', 'PIN', JSON.stringify({ length: 6 })],
  ['uuid', 'UUID', '{}'],
];

function BulkDialog({ onClose }: { onClose: () => void }) {
  const layer = useRef<HTMLDivElement>(null);
  useModal(layer);
  const [type, setType] = useState('password');
  const [count, setCount] = useState(100);
  const [values, setValues] = useState<string[]>([]);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  async function run() {
    setBusy(true);
    setError(null);
    try {
      setValues(await generateBulk<string[]>(type, BULK_TYPES.find((t) => t[0] === type)![2], count));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  }
  async function exportAs(ext: string) {
    setError(null);
    try {
      const path = await dialog.save({ defaultPath: `generated-${type}.${ext}`, filters: [{ name: ext.toUpperCase(), extensions: [ext] }] });
      if (path) await exportGenerated(values, path, ext);
    } catch (e) {
      setError(errorText(e));
    }
  }
  return (
    <div className="modal-layer" role="dialog" aria-modal="true" aria-labelledby="bulk-title" ref={layer}>
      <div className="modal wide">
        <h2 id="bulk-title">Bulk Generate</h2>
        <Select label="Type" value={type} options={BULK_TYPES.map(([v, l]) => [v, l])} onChange={setType} />
        <label>
          Count
          <input type="number" min={1} max={1000} value={count} onChange={(e) => setCount(clamp(Number(e.target.value), 1, 1000))} />
        </label>
        <button type="button" className="primary" onClick={run} disabled={busy}>
          {busy ? 'Generating...' : 'Generate'}
        </button>
        {error && <p className="danger small">{error}</p>}
        {values.length === 0 ? (
          <p className="muted">Configure options above and click Generate</p>
        ) : (
          <>
            <div className="row">
              <span>{values.length} values</span>
              <span className="spacer" />
              {['txt', 'csv', 'json'].map((ext) => (
                <button key={ext} type="button" onClick={() => exportAs(ext)}>
                  Export {ext.toUpperCase()}
                </button>
              ))}
            </div>
            <pre className="excerpt bulk-values">{values.join('\n')}</pre>
          </>
        )}
        <div className="modal-footer">
          <button type="button" className="ghost" onClick={onClose}>
            Close
          </button>
        </div>
      </div>
    </div>
  );
}

const TABS = ['Password', 'Passphrase', 'Memorable', 'PIN', 'UUID', 'Strength', 'History'] as const;

export function GeneratorDialog() {
  const layer = useRef<HTMLDivElement>(null);
  useModal(layer);
  const [tab, setTab] = useState<(typeof TABS)[number]>('Password');
  const [bulk, setBulk] = useState(false);
  const shut = closeGenerator;
  useEffect(() => {
    const k = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.stopPropagation();
      if (bulk) setBulk(false);
      else shut();
    };
    window.addEventListener('keydown', k, true);
    return () => window.removeEventListener('keydown', k, true);
  }, [bulk, shut]);
  return (
    <div className="modal-layer" role="dialog" aria-modal="true" aria-labelledby="generator-title" ref={layer}>
      <div className="modal wide generator" data-tour="generator">
        <div className="row">
          <h2 id="generator-title">Generator</h2>
          <span className="spacer" />
          <button type="button" className="ghost" aria-label="Close" onClick={shut}>
            ✕
          </button>
        </div>
        <div className="tabs" role="tablist">
          {TABS.map((t) => (
            <button key={t} type="button" role="tab" aria-selected={tab === t} data-autofocus={tab === t ? '' : undefined} className={tab === t ? 'on' : ''} onClick={() => setTab(t)}>
              {t}
            </button>
          ))}
          <button type="button" onClick={() => setBulk(true)}>
            Bulk Generate...
          </button>
        </div>
        {tab === 'Password' && <PasswordTab />}
        {tab === 'Passphrase' && <PassphraseTab />}
        {tab === 'Memorable' && <MemorableTab />}
        {tab === 'PIN' && <PinTab />}
        {tab === 'UUID' && <UuidTab />}
        {tab === 'Strength' && <StrengthTab />}
        {tab === 'History' && <HistoryTab />}
      </div>
      {bulk && <BulkDialog onClose={() => setBulk(false)} />}
    </div>
  );
}
