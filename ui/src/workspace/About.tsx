import { opener } from '../bridge/ipc';
import { Logo } from '../components/Logo';
import { logger, versionString } from '../logger';
import { useViewStore } from '../stores/view';

// The product's own pages, opened in the user's browser: the window itself never leaves the app.
const LINKS: [string, string][] = [
  ['Website', 'https://sorvel.net'],
  ['Help & documentation', 'https://sorvel.net/help'],
  ['Release notes', 'https://sorvel.net/releases'],
];

export function About({ onClose }: { onClose: () => void }) {
  const [version, rest] = [versionString.split(' ')[0], versionString.slice(versionString.indexOf(' ') + 1)];
  return (
    <div className="modal-layer" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="modal about" role="dialog" aria-label="About">
        <Logo role="splash" />
        <div className="product-word">Sorvel</div>
        <div>v{version}</div>
        <p>Secure notes vault with encrypted secret storage. Combine markdown note-taking with AES-256-GCM encrypted secrets in portable .md files.</p>
        <p className="muted small">Build {rest.replace(/[()]/g, '')}</p>
        <div className="row about-links">
          {LINKS.map(([label, url]) => (
            <button key={url} type="button" className="link small" onClick={() => opener.openUrl(url).catch((e) => logger.warn('app', `Could not open ${url}`, e))}>
              {label}
            </button>
          ))}
        </div>
        <button type="button" onClick={() => useViewStore.getState().set({ aboutOpen: false, settingsOpen: true, settingsSection: 'about' })}>
          Open-source notices
        </button>
      </div>
    </div>
  );
}
