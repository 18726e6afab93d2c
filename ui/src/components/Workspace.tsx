import { useEffect, useState } from 'react';
import { listPages, lockVault } from '../api/commands';
import { errorText } from '../api/errorText';
import { listen } from '../bridge/ipc';
import { useVaultStore } from '../stores/vault';

interface PageRecord {
  path: string;
  meta?: { title?: string };
}

// The unlocked vault. Loaded lazily, as its own chunk, after the gate.
export default function Workspace() {
  const setLocked = useVaultStore((s) => s.setLocked);
  const [pages, setPages] = useState<PageRecord[]>([]);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    const reload = () =>
      listPages<PageRecord[]>()
        .then((p) => setPages(Array.isArray(p) ? p : []))
        .catch((e) => setError(errorText(e)));
    reload();
    return listen('pages-changed', reload);
  }, []);

  async function lock() {
    try {
      await lockVault();
    } catch (e) {
      setError(errorText(e));
      return;
    }
    setLocked();
  }

  return (
    <div className="workspace">
      <header>
        <span className="brand">Sorvel</span>
        <button onClick={lock}>Lock</button>
      </header>
      {error && <p className="danger">{error}</p>}
      <ul className="page-list">
        {pages.map((p) => (
          <li key={p.path}>{p.meta?.title || p.path}</li>
        ))}
      </ul>
    </div>
  );
}
