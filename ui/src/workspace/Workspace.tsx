import { Component, useEffect, useState, type ReactNode } from 'react';
import { listen, clipboard } from '../bridge/ipc';
import { num } from '../config';
import { PageView } from '../editor/PageView';
import { logger, versionString } from '../logger';
import { SearchPanel } from '../search/SearchPanel';
import { usePagesStore } from '../stores/pages';
import { useSearchStore } from '../stores/search';
import { SyncDialogs } from '../sync/SyncDialogs';
import { useVaultStore } from '../stores/vault';
import { useViewStore } from '../stores/view';
import { Inspector } from '../inspector/Inspector';
import { SetupWizard, wizardDue } from '../wizard/SetupWizard';
import { SettingsDialog } from '../settings/SettingsDialog';
import { GeneratorDialog } from '../generator/GeneratorDialog';
import { closeGenerator, useGeneratorStore } from '../generator/recorder';
import { About } from './About';
import { ShareDialog } from './ShareDialog';
import { Tour } from './Tour';
import { ImportDialog } from '../importexport/ImportDialog';
import { MOD, Sidebar } from './Sidebar';
import { UpdateBanner } from './UpdateBanner';

// One broken panel shows its own error without taking down the rest.
class PanelBoundary extends Component<{ name: string; children: ReactNode }, { error: Error | null }> {
  state = { error: null as Error | null };
  static getDerivedStateFromError(error: Error) {
    return { error };
  }
  componentDidCatch(error: Error) {
    logger.error('app', `${this.props.name} panel error`, error);
  }
  render() {
    if (!this.state.error) return this.props.children;
    return (
      <div className="panel-error" role="alert">
        <p>{this.props.name} encountered an error</p>
        <p className="muted small">{this.state.error.message}</p>
        <button type="button" onClick={() => this.setState({ error: null })}>
          Try again
        </button>
      </div>
    );
  }
}

const IDLE_EVENTS = ['mousedown', 'mousemove', 'keydown', 'scroll', 'touchstart'] as const;

// The screen lock after `auto_lock_minutes` without input; 0 or less turns it off.
function useIdleLock() {
  const config = useVaultStore((s) => s.config);
  useEffect(() => {
    if (!config) return;
    const ms = num(config, 'auto_lock_minutes', 15) * 60_000;
    if (ms <= 0) return;
    let t = setTimeout(fire, ms);
    function fire() {
      useVaultStore.getState().lock('auto');
    }
    const reset = () => {
      clearTimeout(t);
      t = setTimeout(fire, ms);
    };
    for (const e of IDLE_EVENTS) window.addEventListener(e, reset, { passive: true, capture: true });
    return () => {
      clearTimeout(t);
      for (const e of IDLE_EVENTS) window.removeEventListener(e, reset, { capture: true });
    };
  }, [config]);
}

function useShortcuts() {
  useEffect(() => {
    const on = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey)) return;
      const v = useViewStore.getState();
      const k = e.key.toLowerCase();
      const run = (f: () => void) => {
        e.preventDefault();
        f();
      };
      if (e.shiftKey && k === 'l') return run(() => useVaultStore.getState().lock('manual'));
      if (e.shiftKey && (k === '/' || k === '?')) return run(() => v.set({ helpOpen: !v.helpOpen }));
      if (e.shiftKey && k === 'e') return run(() => v.set({ shareOpen: !v.shareOpen, shareLabel: null }));
      if (e.shiftKey && k === 's') return run(() => window.dispatchEvent(new Event('sorvel:insert-secret')));
      if (e.shiftKey) return;
      if (k === 'g') return run(() => (useGeneratorStore.getState().open ? closeGenerator() : useGeneratorStore.getState().show()));
      if (k === 'i') return run(() => v.set({ inspectorOpen: !v.inspectorOpen }));
      if (k === ',') return run(() => v.set({ settingsOpen: !v.settingsOpen }));
      if (k === 'k') {
        const s = useSearchStore.getState();
        return run(() => (s.isOpen ? s.close() : s.open()));
      }
      if (k === 'b' && !(e.target as HTMLElement)?.closest?.('.cm-editor')) return run(() => v.set({ sidebarOpen: !v.sidebarOpen }));
      if (k === '\\') return run(() => v.setEditorMode(v.editorMode === 'split' ? 'edit' : 'split'));
      if (k === '/' || k === 'e') return run(() => v.setEditorMode(v.editorMode === 'preview' ? 'edit' : 'preview'));
      if (k === 's') return run(() => window.dispatchEvent(new Event('sorvel:force-save')));
    };
    window.addEventListener('keydown', on);
    return () => window.removeEventListener('keydown', on);
  }, []);
}

// The unlocked vault. Loaded lazily, as its own chunk, after the gate.
export default function Workspace() {
  const pages = usePagesStore();
  const view = useViewStore();
  const searchOpen = useSearchStore((s) => s.isOpen);
  const generatorOpen = useGeneratorStore((s) => s.open);
  const config = useVaultStore((s) => s.config);
  const [wizardClosed, setWizardClosed] = useState(false);
  const wizard = config !== null && !wizardClosed && wizardDue(config.setup_version_seen);

  useEffect(() => {
    const p = usePagesStore.getState();
    p.loadPages();
    p.loadFolders();
    p.loadSecrets();
    return listen('pages-changed', () => {
      const s = usePagesStore.getState();
      s.loadPages();
      s.loadFolders();
      s.loadSecrets();
      s.refreshActivePage();
    });
  }, []);
  useIdleLock();
  useShortcuts();
  // Locking unmounts the workspace: the generator does not come back open after the next unlock.
  useEffect(() => () => useGeneratorStore.getState().close(), []);

  return (
    <div className="workspace-frame">
    <UpdateBanner />
    <div className="workspace">
      <Sidebar />
      {view.sidebarOpen && <ResizeHandle />}
      <main className="main-pane" data-tour="editor">
        <PanelBoundary name="Editor">
          {pages.activePage ? (
            <PageView key={`${pages.activePage.path}#${pages.activePageExternalRev}`} page={pages.activePage} />
          ) : pages.error && pages.error.startsWith("Couldn't open") ? (
            <div className="placeholder">
              <h2>Couldn't open this page</h2>
              <p className="danger">{pages.error}</p>
              <p className="muted">This can happen with malformed imported files. Check the developer console for details.</p>
              <button type="button" onClick={() => pages.setError(null)}>
                Dismiss
              </button>
            </div>
          ) : (
            <div className="placeholder">
              <h2>No page selected</h2>
              <p className="muted">Select a page from the sidebar or create a new one</p>
            </div>
          )}
        </PanelBoundary>
      </main>
      {view.inspectorOpen && pages.activePage && (
        <PanelBoundary name="Inspector">
          <Inspector page={pages.activePage} />
        </PanelBoundary>
      )}
      {searchOpen && (
        <PanelBoundary name="Search">
          <SearchPanel />
        </PanelBoundary>
      )}
      {view.settingsOpen && (
        <PanelBoundary name="Settings">
          <SettingsDialog />
        </PanelBoundary>
      )}
      {generatorOpen && (
        <PanelBoundary name="Generator">
          <GeneratorDialog />
        </PanelBoundary>
      )}
      {view.helpOpen && <MarkdownReference onClose={() => view.set({ helpOpen: false })} />}
      {view.tourActive && <Tour />}
      {view.aboutOpen && <About onClose={() => view.set({ aboutOpen: false })} />}
      {view.importOpen && <ImportDialog onClose={() => view.set({ importOpen: false })} />}
      {view.shareOpen && <ShareDialog presetLabel={view.shareLabel} onClose={() => view.set({ shareOpen: false, shareLabel: null })} />}
      <SyncDialogs />
      {wizard ? <SetupWizard onClose={() => setWizardClosed(true)} /> : <RecoveryKeyNotice />}
    </div>
    </div>
  );
}

function ResizeHandle() {
  const setWidth = useViewStore((s) => s.setSidebarWidth);
  return (
    <div
      className="resize-handle"
      role="separator"
      aria-orientation="vertical"
      onDoubleClick={() => setWidth(280)}
      onMouseDown={(e) => {
        e.preventDefault();
        const move = (m: MouseEvent) => setWidth(m.clientX);
        const up = () => {
          window.removeEventListener('mousemove', move);
          window.removeEventListener('mouseup', up);
        };
        window.addEventListener('mousemove', move);
        window.addEventListener('mouseup', up);
      }}
    />
  );
}

// After a reset with the recovery key: the same key, which the reset did not change.
function RecoveryKeyNotice() {
  const key = useVaultStore((s) => s.recoveryKey);
  const clear = useVaultStore((s) => s.clearRecoveryKey);
  const [copied, setCopied] = useState(false);
  if (!key) return null;
  return (
    <div className="modal-layer" role="dialog" aria-modal="true" aria-labelledby="rk-title">
      <div className="modal">
        <h2 id="rk-title">Recovery Key</h2>
        <p>Your password is reset. This is your vault's recovery key; it has not changed and still opens the vault if you forget the new password. Keep it somewhere safe.</p>
        <pre className="recovery-key">{key}</pre>
        <div className="modal-footer">
          <button
            type="button"
            className="ghost"
            onClick={async () => {
              try {
                await clipboard.writeText(key);
                setCopied(true);
                setTimeout(() => clipboard.writeText('').catch(() => {}), 30_000);
              } catch (e) {
                logger.warn('app', '[clipboard] write failed:', e);
              }
            }}
          >
            {copied ? 'Copied!' : 'Copy to Clipboard'}
          </button>
          <button type="button" className="primary" onClick={clear}>
            I've Saved It
          </button>
        </div>
      </div>
    </div>
  );
}

const REFERENCE: [string, string][] = [
  ['# Heading 1', 'Top-level heading'],
  ['## Heading 2', 'Sub-heading'],
  ['### Heading 3', 'Section heading'],
  ['**bold text**', 'Bold'],
  ['*italic text*', 'Italic'],
  ['~~strikethrough~~', 'Strikethrough'],
  ['`inline code`', 'Inline code'],
  ['```\\ncode\\n```', 'Code block (fenced)'],
  ['- item', 'Bullet list'],
  ['1. item', 'Numbered list'],
  ['- [ ] task', 'Task / checkbox list'],
  ['> quote', 'Blockquote'],
  ['[text](url)', 'Hyperlink'],
  ['![alt](image-url)', 'Image'],
  ['---', 'Horizontal rule / divider'],
  ['| A | B |\\n| --- | --- |', 'Table'],
  [':::secret[Label]\\nKey: Value\\n:::', 'Secret block (encrypted)'],
];

function MarkdownReference({ onClose }: { onClose: () => void }) {
  useEffect(() => {
    const k = (e: KeyboardEvent) => e.key === 'Escape' && onClose();
    window.addEventListener('keydown', k);
    return () => window.removeEventListener('keydown', k);
  }, [onClose]);
  const m = (s: string) => s.replace(/Mod/g, MOD);
  return (
    <div className="modal-layer" role="dialog" aria-modal="true" aria-labelledby="md-ref" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="modal wide">
        <h2 id="md-ref">Markdown Reference</h2>
        <p>Markdown is a simple way to format text. Use the syntax below or click the toolbar buttons to format your notes.</p>
        <table className="reference">
          <thead>
            <tr>
              <th>What you type</th>
              <th>What it means</th>
            </tr>
          </thead>
          <tbody>
            {REFERENCE.map(([a, b]) => (
              <tr key={a}>
                <td>
                  <code>{a}</code>
                </td>
                <td>{b}</td>
              </tr>
            ))}
          </tbody>
        </table>
        <h3>Tips</h3>
        <ul>
          <li>Use the toolbar buttons above the editor to insert formatting without memorizing syntax.</li>
          <li>{m('Press Mod+Shift+S (or the lock icon) to insert an encrypted secret block.')}</li>
          <li>Switch between Edit, Split, and Preview modes using the buttons in the title bar.</li>
          <li>Changes are saved automatically after 2 seconds of inactivity.</li>
          <li>{m('Press Mod+I to open the Inspector panel for tags, metadata, and history.')}</li>
          <li>{m('Press Mod+K to search across all your pages.')}</li>
        </ul>
        <p className="muted small">v{versionString}</p>
        <div className="modal-footer">
          <button type="button" onClick={onClose}>
            Close
          </button>
        </div>
      </div>
    </div>
  );
}
