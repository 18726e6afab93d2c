import { useState, type ReactNode } from 'react';

// Whole numbers held to a range, as the fields store them.
export const clampInt = (v: number, lo: number, hi: number) => Math.max(lo, Math.min(hi, Math.round(Number.isFinite(v) ? v : lo)));
// A whole-number field held to its range. While typing, the field shows what is typed and the
// draft takes it held to the range; leaving the field shows the held value. Holding each
// keystroke in the field itself would turn the first digit of "15" into 5. `children` follow the
// field inside its label (a slider for the same value).
export function NumberField({ label, value, lo, hi, onChange, children }: { label: string; value: number; lo: number; hi: number; onChange: (v: number) => void; children?: ReactNode }) {
  const [typed, setTyped] = useState<string | null>(null);
  return (
    <label>
      {label}
      <input
        type="number"
        min={lo}
        max={hi}
        value={typed ?? String(value)}
        onChange={(e) => {
          setTyped(e.target.value);
          onChange(clampInt(e.target.value.trim() === '' ? value : Number(e.target.value), lo, hi));
        }}
        onBlur={() => setTyped(null)}
      />
      {children}
    </label>
  );
}
