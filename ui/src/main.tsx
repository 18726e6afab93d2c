import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { ErrorBoundary } from './components/ErrorBoundary';
import { extensionsReady } from './extensions/ready';
import { Root } from './components/Root';
import { logger, versionString } from './logger';
import { applyTheme, storedTheme } from './themes';
import './style.css';

logger.info('app', `Sorvel v${versionString} frontend initialized`);

applyTheme(storedTheme().name);
extensionsReady();

window.addEventListener('error', (e) => logger.error('app', 'Unhandled error', e.error ?? e.message));
window.addEventListener('unhandledrejection', (e) => logger.error('app', 'Unhandled promise rejection', e.reason));
// The webview's own menu (reload, inspect) stays out of the way except where text is edited.
document.addEventListener('contextmenu', (e) => {
  const t = e.target as HTMLElement | null;
  if (t && (t.tagName === 'INPUT' || t.tagName === 'TEXTAREA')) return;
  e.preventDefault();
});

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <ErrorBoundary>
      <Root />
    </ErrorBoundary>
  </StrictMode>,
);
