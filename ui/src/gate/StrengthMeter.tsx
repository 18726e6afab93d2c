import { useEffect, useState } from 'react';
import { checkPasswordStrength, generatePassphrase, generatePassword } from '../api/commands';
import { errorText } from '../api/errorText';

interface Strength {
  score: number;
  label: string;
  crack_time_display: string;
}

const COLOURS = ['danger', 'danger', 'warning', 'success-70', 'success'];

// Five bars, those up to the score (0 to 4) filled in the score's colour.
export function ScoreBars({ score }: { score: number }) {
  return (
    <div className="bars">
      {[0, 1, 2, 3, 4].map((i) => (
        <span key={i} className={i <= score ? `bar on ${COLOURS[score]}` : 'bar'} />
      ))}
    </div>
  );
}

// Rates the password 200 ms after it last changed.
export function StrengthMeter({ password }: { password: string }) {
  const [strength, setStrength] = useState<Strength | null>(null);
  useEffect(() => {
    if (!password) {
      setStrength(null);
      return;
    }
    let alive = true;
    const t = setTimeout(() => {
      checkPasswordStrength<Strength>(password)
        .then((s) => alive && setStrength(s))
        .catch(() => alive && setStrength(null));
    }, 200);
    return () => {
      alive = false;
      clearTimeout(t);
    };
  }, [password]);
  if (!strength) return null;
  const score = Math.max(0, Math.min(4, Math.round(strength.score)));
  return (
    <div className="strength" data-score={score}>
      <ScoreBars score={score} />
      <div className="muted small">
        {strength.crack_time_display === 'instant'
          ? `${strength.label} — guessed instantly.`
          : `${strength.label} — about ${strength.crack_time_display} to guess.`}
      </div>
    </div>
  );
}

// "Help me choose a strong one": a passphrase or password from the program's generator.
export function GeneratorHelper({ onValue }: { onValue: (v: string) => void }) {
  const [open, setOpen] = useState(false);
  const [kind, setKind] = useState<'passphrase' | 'password'>('passphrase');
  const [words, setWords] = useState(6);
  const [chars, setChars] = useState(20);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  if (!open)
    return (
      <button type="button" className="link" onClick={() => setOpen(true)}>
        Help me choose a strong one
      </button>
    );
  async function generate() {
    setBusy(true);
    setError(null);
    try {
      const v =
        kind === 'passphrase'
          ? await generatePassphrase<unknown>({ word_count: words, separator: '-', capitalize: false, include_number: false, word_list: 'eff' })
          : await generatePassword<unknown>({ length: chars, uppercase: true, lowercase: true, numbers: true, special: true, exclude_ambiguous: true });
      const text = (v as { value?: unknown } | null)?.value;
      if (typeof text === 'string' && text) onValue(text);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  }
  return (
    <div className="generator-helper">
      <div className="switch" role="group">
        <button type="button" className={kind === 'passphrase' ? 'on' : ''} onClick={() => setKind('passphrase')}>
          Passphrase
        </button>
        <button type="button" className={kind === 'password' ? 'on' : ''} onClick={() => setKind('password')}>
          Password
        </button>
      </div>
      {kind === 'passphrase' ? (
        <label>
          Words
          <input type="number" min={4} max={10} value={words} onChange={(e) => setWords(Math.max(4, Math.min(10, Number(e.target.value) || 4)))} />
        </label>
      ) : (
        <label>
          Characters
          <input type="number" min={12} max={48} value={chars} onChange={(e) => setChars(Math.max(12, Math.min(48, Number(e.target.value) || 12)))} />
        </label>
      )}
      <button type="button" onClick={generate} disabled={busy}>
        {busy ? 'Generating…' : 'Generate'}
      </button>
      <p className="muted small">
        A passphrase is usually the easier one to remember, and length buys more safety than symbols do. A password is fine too, if it is the one you
        will actually remember. Generate as many as you like until one sticks.
      </p>
      {error && <p className="danger small">{error}</p>}
    </div>
  );
}
