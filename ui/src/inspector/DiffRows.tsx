import { useMemo } from 'react';
import { redact } from '../secret/blocks';
import { diffLines } from './diff';

// Two texts side by side, line against line, with their secret blocks redacted.
export function DiffRows({ left, right }: { left: string; right: string }) {
  const rows = useMemo(() => diffLines(redact(left), redact(right)), [left, right]);
  return (
    <>
      {rows.map((r, i) => (
        <div key={i} className={`diff-row ${r.kind}`}>
          <pre>{r.left ?? ''}</pre>
          <pre>{r.right ?? ''}</pre>
        </div>
      ))}
    </>
  );
}
