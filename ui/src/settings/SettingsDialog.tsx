import { Activity, Fragment, useCallback, useEffect, useRef, useState } from 'react';
import { Logo } from '../components/Logo';
import { biometricDisable, biometricEnroll, changeMasterPassword, mediaUsage, rebuildSearchIndex, resetToDefaults, utilityResetHelpPages } from '../api/commands';
import { errorText } from '../api/errorText';
import { type VaultConfig } from '../config';
import { CATEGORY_LABELS, registry, useExtensions, type Category } from '../extensions/registry';
import { logger, versionString } from '../logger';
import { sizeText } from '../preview/Preview';
import { applyScale, useVaultStore } from '../stores/vault';
import { noteRekeyFailed, saysRekeyFailed } from '../sync/rekeyFailed';
import { useViewStore } from '../stores/view';
import { afterPaint } from '../components/AfterFirstPaint';
import { keyLockText } from '../components/keyLockText';
import { NumberField } from '../components/NumberField';
import { Integrations, loadIntegrationsStart, type IntegrationsStart } from './Integrations';
import { AgentMemory } from './AgentMemory';
import { Passkeys } from './Passkeys';
import { SharingSettings } from './SharingSettings';
import { ActivitySettings } from './ActivitySettings';
import { AutomationSettings } from './AutomationSettings';
import { ImportExportSettings } from './ImportExportSettings';
import { UTILITY_TOOLS, UtilitiesSettings, type UtilityTool } from './UtilitiesSettings';
import { SyncSettings } from './SyncSettings';
import { applyTheme, THEMES } from '../themes';

type Section = 'general' | 'editor' | 'extensions' | 'integrations' | 'memory' | 'security' | 'passkeys' | 'account' | 'importexport' | 'utilities' | 'activity' | 'automation' | 'about';
const SECTIONS: [Section, string][] = [
  ['general', 'General'],
  ['editor', 'Editor'],
  ['extensions', 'Extensions'],
  ['integrations', 'Integrations'],
  ['memory', 'Agent Memory'],
  ['security', 'Security'],
  ['passkeys', 'Passkeys'],
  ['account', 'Account & Sync'],
  ['importexport', 'Import / Export'],
  ['utilities', 'Utilities'],
  ['activity', 'Activity'],
  ['automation', 'Automation'],
  ['about', 'About'],
];
const FONTS = ['JetBrains Mono', 'Fira Code', 'SF Mono', 'Monaco', 'Cascadia Code', 'Source Code Pro', 'Inconsolata'];

const n = (c: VaultConfig, k: string, d: number) => (typeof c[k] === 'number' ? (c[k] as number) : d);

const plural = (k: number, w: string) => `${k} ${w}${k === 1 ? '' : 's'}`;

// Edits a copy of the settings record and writes it back whole on Save.
export function SettingsDialog() {
  const vault = useVaultStore();
  const view = useViewStore();
  const [draft, setDraft] = useState<VaultConfig>(() => ({ ...(vault.config ?? {}) }));
  const [section, setSection] = useState<Section>(() => (SECTIONS.some(([s]) => s === view.settingsSection) ? (view.settingsSection as Section) : 'general'));
  const [utility, setUtility] = useState<UtilityTool>('stats');
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // The same function on every draw, so the memoised parts of a section are not drawn again for
  // an edit elsewhere in the draft.
  const set = useCallback((k: string, v: unknown) => setDraft((d) => ({ ...d, [k]: v })), []);
  // Integrations waits for three answers and then draws a long list with code that has not run
  // yet. Once the dialog is painted, both happen out of sight: a hidden panel drawn at idle
  // priority from answers asked then, without its effects, which choosing the section shows
  // and starts. Leaving the section drops it like any other, so a later opening starts afresh.
  const [prepared, setPrepared] = useState<IntegrationsStart | null>(null);
  const chosen = useRef(section === 'integrations');
  const dialog = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!dialog.current) return;
    let live = true;
    const cancel = afterPaint(dialog.current, () => {
      if (!chosen.current) void loadIntegrationsStart().then((start) => live && !chosen.current && setPrepared(start));
    });
    return () => {
      live = false;
      cancel();
    };
  }, []);
  const choose = (id: Section) => {
    if (id === 'integrations') chosen.current = true;
    else if (section === 'integrations') setPrepared(null);
    setSection(id);
  };

  const close = () => {
    applyScale(useVaultStore.getState().config);
    view.set({ settingsOpen: false, settingsSection: 'general' });
  };
  useEffect(() => {
    const k = (e: KeyboardEvent) => e.key === 'Escape' && close();
    window.addEventListener('keydown', k);
    return () => window.removeEventListener('keydown', k);
  });

  async function save() {
    setSaving(true);
    setError(null);
    try {
      const record = { ...draft, markdown_extensions: useExtensions.getState().enabled };
      await vault.updateConfig(record);
      applyTheme((record.theme as string) ?? 'dark');
      view.set({ settingsOpen: false, settingsSection: 'general' });
    } catch (e) {
      setError(errorText(e));
    } finally {
      setSaving(false);
    }
  }

  return (
    <div className="modal-layer" onMouseDown={(e) => e.target === e.currentTarget && close()}>
      <div className="settings" role="dialog" aria-label="Settings" ref={dialog}>
        <nav className="settings-nav">
          <h2>Settings</h2>
          {SECTIONS.map(([id, label]) => (
            <Fragment key={id}>
              <button type="button" className={section === id ? 'on' : ''} onClick={() => choose(id)}>
                {label}
              </button>
              {id === 'utilities' &&
                section === 'utilities' &&
                UTILITY_TOOLS.map(([tool, toolLabel]) => (
                  <button key={tool} type="button" className={`small sub${utility === tool ? ' on' : ''}`} onClick={() => setUtility(tool)}>
                    {toolLabel}
                  </button>
                ))}
            </Fragment>
          ))}
        </nav>
        <div className="settings-body">
          <div className="settings-content">
            {section === 'general' && <General draft={draft} set={set} setDraft={setDraft} close={close} />}
            {section === 'editor' && (
              <>
                <p className="muted">Control how the editor saves your work. Changes are saved automatically after a short delay.</p>
                <label>
                  Auto-save Delay ({n(draft, 'auto_save_delay_ms', 5000)} ms)
                  <input type="range" min={500} max={10000} step={500} value={n(draft, 'auto_save_delay_ms', 5000)} onChange={(e) => set('auto_save_delay_ms', Number(e.target.value))} />
                </label>
              </>
            )}
            {section === 'extensions' && <Extensions />}
            {(section === 'integrations' || prepared !== null) && (
              <Activity mode={section === 'integrations' ? 'visible' : 'hidden'}>
                <Integrations draft={draft} set={set} start={prepared} />
              </Activity>
            )}
            {section === 'memory' && <AgentMemory onOpenPage={close} />}
            {section === 'security' && <Security draft={draft} set={set} />}
            {section === 'passkeys' && <Passkeys />}
            {section === 'account' && (
              <>
                <SyncSettings draft={draft} set={set} />
                <SharingSettings serverEnabled={draft.server_enabled === true} setServerEnabled={(v) => set('server_enabled', v)} />
              </>
            )}
            {section === 'importexport' && <ImportExportSettings />}
            {section === 'utilities' && <UtilitiesSettings tool={utility} />}
            {section === 'activity' && <ActivitySettings />}
            {section === 'automation' && <AutomationSettings />}
            {section === 'about' && <AboutSection />}
          </div>
          {error && <div className="danger-box">{error}</div>}
          <div className="modal-footer">
            <button type="button" className="ghost" onClick={close}>
              Cancel
            </button>
            <button type="button" className="primary" disabled={saving} onClick={save}>
              {saving ? 'Saving...' : 'Save'}
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}

interface Props {
  draft: VaultConfig;
  set: (k: string, v: unknown) => void;
}

// Forgets that the tour was seen, then shows it from its start over the workspace.
async function restartTour(close: () => void) {
  const vault = useVaultStore.getState();
  try {
    await vault.loadConfig();
    const config = useVaultStore.getState().config;
    if (config) await useVaultStore.getState().updateConfig({ ...config, tour_version_seen: null });
  } catch (e) {
    logger.warn('app', 'Could not reset the tour', e);
  }
  close();
  useViewStore.getState().startTour();
}

function General({ draft, set, setDraft, close }: Props & { setDraft: (c: VaultConfig) => void; close: () => void }) {
  const [indexing, setIndexing] = useState<string | null>(null);
  const [confirmReset, setConfirmReset] = useState(false);
  const scale = n(draft, 'ui_scale', 1);
  return (
    <>
      <p className="muted">Customise the look and feel of Sorvel — theme, fonts, interface scale, and search indexing.</p>
      <h3>Theme</h3>
      <div className="theme-grid">
        {THEMES.map((t) => (
          <button key={t.name} type="button" className={(draft.theme ?? 'dark') === t.name ? 'on' : ''} onClick={() => set('theme', t.name)}>
            <span className="swatch" style={{ background: t.swatch }} /> {t.label}
          </button>
        ))}
      </div>
      <h3>Font</h3>
      <div className="row">
        <label>
          Font Family
          <select value={(draft.editor_font_family as string) ?? FONTS[0]} onChange={(e) => set('editor_font_family', e.target.value)}>
            {FONTS.map((f) => (
              <option key={f}>{f}</option>
            ))}
          </select>
        </label>
        <NumberField label="Font Size" value={n(draft, 'editor_font_size', 14)} lo={10} hi={24} onChange={(v) => set('editor_font_size', v)} />
      </div>
      <h3>Interface Scale</h3>
      <label>
        Scale ({Math.round(scale * 100)}%)
        <input
          type="range"
          min={0.8}
          max={1.4}
          step={0.05}
          value={scale}
          onChange={(e) => {
            const v = Math.round(Number(e.target.value) * 100) / 100;
            set('ui_scale', v);
            applyScale({ ui_scale: v });
          }}
        />
      </label>
      <p className="muted small">Scales the entire interface. Editor font size is independent.</p>
      <h3>Search</h3>
      <p className="muted small">Rebuild the search index if pages aren't appearing in search results.</p>
      <button
        type="button"
        disabled={indexing === 'Indexing...'}
        onClick={async () => {
          setIndexing('Indexing...');
          try {
            const count = await rebuildSearchIndex<number>();
            setIndexing(`Done — ${plural(Number(count) || 0, 'page')} indexed`);
          } catch (e) {
            logger.warn('app', 'Rebuild failed', e);
            setIndexing(null);
          }
        }}
      >
        {indexing ?? 'Rebuild Search Index'}
      </button>
      <h3>Help Pages</h3>
      <p className="muted small">Reset help pages to the latest version. Existing help pages will be replaced with fresh content.</p>
      <button
        type="button"
        onClick={async () => {
          try {
            window.alert(String(await utilityResetHelpPages<string>()));
          } catch (e) {
            window.alert(`Failed: ${errorText(e)}`);
          }
        }}
      >
        Reset Help Pages
      </button>
      <h3>Tour</h3>
      <button type="button" onClick={() => restartTour(close)}>
        Restart Tour
      </button>
      <h3>Reset</h3>
      <p className="muted small">Resets theme, editor, extensions, and help pages. Does not touch your notes or secrets.</p>
      {confirmReset ? (
        <div className="confirm">
          Reset all settings to defaults? This won't affect your notes or secrets.
          <button
            type="button"
            className="danger"
            onClick={async () => {
              setConfirmReset(false);
              try {
                await resetToDefaults();
                await useVaultStore.getState().loadConfig();
                const c = useVaultStore.getState().config ?? {};
                setDraft({ ...c });
                applyTheme((c.theme as string) ?? 'dark');
              } catch (e) {
                logger.warn('app', 'Reset failed', e);
              }
            }}
          >
            Reset
          </button>
          <button type="button" className="ghost" onClick={() => setConfirmReset(false)}>
            Cancel
          </button>
        </div>
      ) : (
        <button type="button" onClick={() => setConfirmReset(true)}>
          Reset to Defaults
        </button>
      )}
    </>
  );
}

// Every switch writes the settings at once, outside the dialog's draft.
function Extensions() {
  const ext = useExtensions();
  const all = registry.all();
  const allOn = all.every((e) => ext.enabled[e.id] !== false);
  const write = async (map: Record<string, boolean>) => {
    const s = useVaultStore.getState();
    if (s.config) await s.updateConfig({ ...s.config, markdown_extensions: map }).catch((e) => logger.warn('extensions', 'Saving extensions failed', e));
  };
  return (
    <>
      <p className="muted">Enable or disable markdown extensions. Changes take effect immediately in the preview pane.</p>
      <label className="check">
        <input type="checkbox" checked={allOn} onChange={() => write(ext.setAll(!allOn))} />
        {allOn ? 'All on' : 'Enable all'}
      </label>
      {(Object.keys(CATEGORY_LABELS) as Category[]).map((c) => (
        <div key={c}>
          <h3>{CATEGORY_LABELS[c]}</h3>
          {registry.byCategory(c).map((e) => (
            <label key={e.id} className="check extension-row">
              <input type="checkbox" aria-label={e.name} checked={ext.enabled[e.id] !== false} onChange={() => write(ext.toggle(e.id))} />
              <span className="icon">{e.icon}</span>
              <span>
                <strong>{e.name}</strong>
                <span className="muted small"> {e.description}</span>
              </span>
            </label>
          ))}
        </div>
      ))}
    </>
  );
}

const DISPLAY: [string, string, string][] = [
  ['lock_overlay', 'Lock overlay', "Shows a lock screen when you open an encrypted page. Click 'Reveal' to decrypt and view the content. Protects against shoulder-surfing — someone walking by won't see your secrets."],
  ['auto_reveal', 'Auto reveal', 'Encrypted pages are automatically decrypted and shown when opened. Convenient but less secure — secrets are visible immediately without any extra action.'],
  // The page text is already in the window once opened: this is a curtain, not a lock.
  ['require_password', 'Require password', 'Shows a lock screen and asks for your vault password again before showing the page. A curtain against someone at an unlocked screen: the page has already been opened inside Sorvel, so this does not protect it from programs on this computer.'],
];

function Security({ draft, set }: Props) {
  const vault = useVaultStore();
  const [usage, setUsage] = useState<{ files: number; bytes: number } | null>(null);
  useEffect(() => {
    mediaUsage<{ files: number; bytes: number }>()
      .then(setUsage)
      .catch(() => setUsage(null));
  }, []);
  const display = (draft.encrypted_page_display as string) ?? 'lock_overlay';
  const keyLock = n(draft, 'key_lock_minutes', 0);
  const savedPath = draft.recovery_key_saved_path as string | undefined;
  const savedAt = draft.recovery_key_saved_at as string | undefined;
  const num = (label: string, key: string, lo: number, hi: number, d: number) => (
    <NumberField label={label} value={n(draft, key, d)} lo={lo} hi={hi} onChange={(v) => set(key, v)} />
  );
  return (
    <>
      <p className="muted">Configure how secrets are displayed, when the clipboard is cleared, and how Sorvel locks itself to protect your data when you step away.</p>
      <h3>Trash</h3>
      {num('Keep deleted pages for (days)', 'trash_retention_days', 7, 90, 30)}
      <p className="muted small">
        A deleted page waits in the trash (Settings › Utilities › Trash) and can be restored until then; older entries are removed when the vault is unlocked. Only deletion goes to the trash: an edit keeps its history in the version log. The vault's git history still holds every purged page.
      </p>
      <h3>Secrets</h3>
      {num('Auto-hide Secrets After (seconds)', 'secret_auto_hide_seconds', 5, 300, 30)}
      {num('Clipboard Clear After (seconds)', 'clipboard_clear_seconds', 5, 300, 30)}
      {num('Remind to Rotate Passwords Older Than (days)', 'rotation_reminder_days', 0, 3650, 180)}
      <p className="muted small">
        0 turns reminders off. Age comes from the generated-password history when Sorvel made the password, otherwise from the page's last save. Reminders appear under Automation &gt; Security alerts and are checked on every unlock.
      </p>
      <h3>Encrypted Pages</h3>
      <label>
        Display Mode
        <select value={display} onChange={(e) => set('encrypted_page_display', e.target.value)}>
          {DISPLAY.map(([v, l]) => (
            <option key={v} value={v}>
              {l}
            </option>
          ))}
        </select>
      </label>
      <p className="muted small">{DISPLAY.find((d) => d[0] === display)?.[2]}</p>
      <h3>Attachments</h3>
      {num('Size limit per attachment (MB)', 'attachment_size_limit_mb', 1, 25, 5)}
      <p className="small">In this vault: {usage ? `${plural(usage.files, 'file')}, ${sizeText(usage.bytes)}` : '…'}</p>
      <p className="muted small">
        A file over the limit is refused with both sizes shown; the attach dialog can raise the limit up to 25 MB or resize an image to fit. Sorvel never shrinks, re-encodes or strips a file on its own.
      </p>
      <label>
        Encrypt box starts
        <select value={draft.attachment_encrypt_default === true ? 'on' : 'off'} onChange={(e) => set('attachment_encrypt_default', e.target.value === 'on')}>
          <option value="off">Unticked</option>
          <option value="on">Ticked</option>
        </select>
      </label>
      <p className="muted small">
        The attach dialog asks for every file. This is only how the box starts, and it follows your last answer. An unencrypted file can be read from the vault folder in a file manager; an encrypted one opens only inside Sorvel.
      </p>
      <h3>Locking</h3>
      <p className="muted small">
        Sorvel uses two lock levels. Screen lock hides the vault on screen. Key lock clears the master key from memory, and from then on nothing can read a secret: not the app, the browser extension, MCP or the API, until you enter your password again.
      </p>
      {num('Screen Lock (hide the vault) (minutes)', 'auto_lock_minutes', 1, 120, 15)}
      <p className="muted small">After this idle time the vault is hidden on screen. Unlock it with your password or biometrics. Whether tools keep working behind the locked screen is decided by Key lock below.</p>
      {num('Key Lock (clear the master key) (minutes)', 'key_lock_minutes', 0, 1440, 0)}
      <p className="muted small">
        {keyLockText(keyLock)}
        {keyLock !== 0 && ' Must be at least the Screen lock time.'}
      </p>
      {vault.biometricAvailable && <BiometricMode draft={draft} set={set} />}
      <h3>Master Password</h3>
      <ChangePassword syncs={draft.sync_backend === 'hosted' || draft.sync_backend === 'gdrive'} vaultId={draft.vault_id} />
      <h3>Recovery Key</h3>
      <p className="muted small">
        {savedPath
          ? `Saved to ${savedPath} on ${savedAt ? new Date(savedAt).toLocaleDateString() : 'an unknown date'}. Sorvel records where you put it, never the key itself. If you have moved or deleted that file, save a new copy from the key you kept.`
          : 'No saved location recorded on this device. The recovery key is shown only when a vault is created. Changing the master password keeps the same recovery key, so it cannot be issued again: keep the copy you saved.'}
      </p>
    </>
  );
}

function BiometricMode({ draft, set }: Props) {
  const [error, setError] = useState<string | null>(null);
  const mode = (draft.biometric_mode as string) ?? 'disabled';
  const texts: Record<string, string> = {
    disabled: "Use this computer's biometric sensor to unlock your vault.",
    reauth: 'First unlock requires password. Biometric available after auto-lock.',
    primary: 'Biometric can be used for any unlock, including first launch.',
  };
  return (
    <>
      <h3>Biometric</h3>
      <label>
        Biometric Unlock
        <select
          value={mode}
          onChange={async (e) => {
            const next = e.target.value;
            setError(null);
            try {
              if (next === 'disabled') await biometricDisable();
              else await biometricEnroll(next);
              set('biometric_mode', next);
            } catch (err) {
              setError(errorText(err));
            }
          }}
        >
          <option value="disabled">Disabled</option>
          <option value="reauth">Re-auth only</option>
          <option value="primary">Primary</option>
        </select>
      </label>
      <p className="muted small">{texts[mode] ?? texts.disabled}</p>
      {error && <p className="danger small">{error}</p>}
    </>
  );
}

function ChangePassword({ syncs, vaultId }: { syncs: boolean; vaultId: unknown }) {
  const [open, setOpen] = useState(false);
  const [current, setCurrent] = useState('');
  const [next, setNext] = useState('');
  const [confirm, setConfirm] = useState('');
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<{ ok: boolean; text: string } | null>(null);
  const clear = () => {
    setCurrent('');
    setNext('');
    setConfirm('');
  };
  if (!open)
    return (
      <>
        <p className="muted small">Everything already saved stays readable, and your recovery key keeps working.</p>
        {result?.ok && <p className="success small">{result.text}</p>}
        <button type="button" onClick={() => setOpen(true)}>
          Change master password
        </button>
      </>
    );
  const ok = current !== '' && [...next].length >= 12 && next === confirm && next !== current && !busy;
  return (
    <div className="form">
      <label>
        Current password
        <input type="password" placeholder="Your password now" value={current} onChange={(e) => setCurrent(e.target.value)} />
      </label>
      <label>
        New password
        <input type="password" placeholder="Min 12 characters" value={next} onChange={(e) => setNext(e.target.value)} />
      </label>
      <label>
        Confirm new password
        <input type="password" placeholder="Type it again" value={confirm} onChange={(e) => setConfirm(e.target.value)} />
      </label>
      {confirm !== '' && confirm !== next && <p className="danger small">Passwords do not match.</p>}
      {syncs && <p className="muted small">This vault syncs. The sync key is derived from your password, so your other devices will keep using the old one until you change the password there too.</p>}
      {result && !result.ok && <p className="danger small">{result.text}</p>}
      <div className="row">
        <button
          type="button"
          className="primary"
          disabled={!ok}
          onClick={async () => {
            setBusy(true);
            try {
              await changeMasterPassword(current, next);
              noteRekeyFailed(vaultId, false);
              setResult({ ok: true, text: 'Master password changed. Your recovery key is unchanged and still works.' });
              clear();
              setOpen(false);
            } catch (e) {
              const text = errorText(e);
              if (saysRekeyFailed(text)) noteRekeyFailed(vaultId, true);
              setResult({ ok: false, text });
            } finally {
              setBusy(false);
            }
          }}
        >
          {busy ? 'Changing…' : 'Change password'}
        </button>
        <button
          type="button"
          className="ghost"
          onClick={() => {
            clear();
            setResult(null);
            setOpen(false);
          }}
        >
          Cancel
        </button>
      </div>
    </div>
  );
}

const LIBRARIES: [string, string, string][] = [
  ['Interface', 'React', 'MIT'],
  ['Interface', 'zustand', 'MIT'],
  ['Editor', 'CodeMirror', 'MIT'],
  ['Preview', 'markdown-it', 'MIT'],
  ['Preview', 'markdown-it-footnote', 'MIT'],
  ['Preview', 'highlight.js', 'BSD-3-Clause'],
  ['Preview', 'DOMPurify', 'Apache-2.0 or MPL-2.0'],
  ['Preview', 'KaTeX', 'MIT'],
  ['Preview', 'Mermaid', 'MIT'],
  ['Preview', '@viz-js/viz (Graphviz)', 'MIT (Graphviz: EPL-1.0)'],
  ['Preview', 'Chart.js', 'MIT'],
  ['Preview', 'vis-timeline', 'Apache-2.0 or MIT'],
  ['Preview', 'abcjs', 'MIT'],
  ['Preview', 'yaml', 'ISC'],
  ['Program', 'OpenSSL', 'Apache-2.0'],
  ['Program', 'Argon2', 'CC0-1.0 or Apache-2.0'],
  ['Program', 'libgit2', 'GPL-2.0 with linking exception'],
  ['Program', 'GTK and WebKitGTK', 'LGPL-2.1'],
  ['Program', 'Boost', 'BSL-1.0'],
  ['Program', 'nlohmann/json', 'MIT'],
];

function AboutSection() {
  return (
    <>
      <h3>Application</h3>
      <div className="row">
        <Logo role="icon" />
        <span className="product-word small">Sorvel</span>
      </div>
      <p>Version {versionString}</p>
      <button type="button" onClick={() => useViewStore.getState().set({ aboutOpen: true })}>
        View Full Details
      </button>
      <p className="muted small">Sorvel uses the following open-source libraries. We are grateful to their authors and contributors.</p>
      <table className="reference">
        <thead>
          <tr>
            <th>Library</th>
            <th>Licence</th>
          </tr>
        </thead>
        <tbody>
          {LIBRARIES.map(([g, l, lic]) => (
            <tr key={l}>
              <td>
                {l} <span className="muted small">{g}</span>
              </td>
              <td>{lic}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </>
  );
}
