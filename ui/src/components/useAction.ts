import { useState } from 'react';
import { errorText } from '../api/errorText';

// What a button starts: busy while it runs, and the text of its failure for the view to show.
// `run` answers whether the action succeeded.
export function useAction() {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const run = async (action: () => Promise<unknown>) => {
    setBusy(true);
    setError(null);
    try {
      await action();
      return true;
    } catch (e) {
      setError(errorText(e));
      return false;
    } finally {
      setBusy(false);
    }
  };
  return { busy, error, run };
}
