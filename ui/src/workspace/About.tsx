import { versionString } from '../logger';

export function About({ onClose }: { onClose: () => void }) {
  const [version, rest] = [versionString.split(' ')[0], versionString.slice(versionString.indexOf(' ') + 1)];
  return (
    <div className="modal-layer" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="modal about" role="dialog" aria-label="About">
        <img src="/logo-dark-splash.png" alt="" width={64} height={64} />
        <div className="product-word">Sorvel</div>
        <div>v{version}</div>
        <p>Secure notes vault with encrypted secret storage. Combine markdown note-taking with AES-256-GCM encrypted secrets in portable .md files.</p>
        <p className="muted small">Build {rest.replace(/[()]/g, '')}</p>
      </div>
    </div>
  );
}
