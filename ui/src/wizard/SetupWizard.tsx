import { useEffect, useMemo, useRef, useState } from 'react';
import { Logo } from '../components/Logo';
import { beginExtensionPairing, cancelExtensionPairing, connectAiTool, extensionPairingStatus, printWindow, recoveryKeyFilename, saveRecoveryKey } from '../api/commands';
import { errorText } from '../api/errorText';
import { clipboard, dialog, opener } from '../bridge/ipc';
import { logger, versionString } from '../logger';
import { usePagesStore } from '../stores/pages';
import { useVaultStore } from '../stores/vault';
import { useViewStore } from '../stores/view';

type Use = 'passwords' | 'notes' | 'secrets' | 'assistant' | 'devices';
type Step = 'welcome' | 'recovery' | 'purpose' | 'passwords' | 'assistant' | 'done';

export const USES: [Use, string, string, string][] = [
  ['passwords', 'Passwords and logins', 'Store your logins, and have Sorvel fill them in for you on websites.', 'Browser extension, password generator, one-time codes, and import from another password manager.'],
  ['notes', 'Notes and documents', 'Write and search notes. They stay as ordinary text files you can open in any other program.', 'Markdown files, folders, tags, full-text search, and a history of every change.'],
  ['secrets', 'API keys and project secrets', 'Store keys and configuration values, and read them from your terminal or your own scripts.', 'A local API on this computer only, command-line access, and a folder per project.'],
  ['assistant', 'AI tools (Claude, ChatGPT, Cursor)', 'Give an AI tool permission to read your notes and write new ones, so it remembers what you tell it.', 'Connects over MCP. Anything the tool reads is sent to that AI service as part of your conversation, so you choose what it may see. Passwords stay hidden unless you allow them.'],
  ['devices', 'My phone and other computers', 'Keep your vault up to date on every device you use.', 'Encrypted before it leaves this computer, and the server never holds the key. Includes the iOS and Android apps.'],
];
const STEP_NAMES: Record<Step, string> = { welcome: 'Welcome', recovery: 'Recovery key', purpose: 'What it is for', passwords: 'Passwords', assistant: 'AI tools', done: 'Finish' };

// The steps: recovery only when a key was handed over at the start; the later ones by use.
export function wizardSteps(hasKey: boolean, uses: Set<string>): Step[] {
  const s: Step[] = ['welcome'];
  if (hasKey) s.push('recovery');
  s.push('purpose');
  if (uses.has('passwords')) s.push('passwords');
  if (uses.has('assistant')) s.push('assistant');
  s.push('done');
  return s;
}

// How the finish step marks a use: set up only when its step was done; notes need none, the vault
// itself being that use. Syncing is set up outside the wizard, and its line says where.
export function doneMark(id: string, uses: Set<string>, done: Set<string>): string {
  if (uses.has(id) && (done.has(id) || id === 'notes')) return '';
  if (id === 'devices') return ' — not set up: turn on syncing in Settings › Account & Sync › Sync';
  return ' — not set up';
}

export const wizardDue = (setupVersionSeen: unknown) => typeof setupVersionSeen !== 'number' || setupVersionSeen < 1;

const canScrollFurther = (el: HTMLElement) => el.scrollHeight - el.scrollTop - el.clientHeight > 1;

export function SetupWizard({ onClose }: { onClose: () => void }) {
  const vault = useVaultStore();
  const hadKey = useRef(vault.recoveryKey !== null);
  const key = useRef(vault.recoveryKey);
  const [uses, setUses] = useState<Set<string>>(() => new Set(['passwords', 'notes']));
  const [index, setIndex] = useState(0);
  const [done, setDone] = useState<Set<string>>(() => new Set());
  const steps = useMemo(() => wizardSteps(hadKey.current, uses), [uses]);
  const step = steps[Math.min(index, steps.length - 1)];
  const passedRecovery = useRef(false);
  const cards = useRef<HTMLDivElement>(null);
  const [moreBelow, setMoreBelow] = useState(false);
  useEffect(() => {
    if (cards.current) setMoreBelow(canScrollFurther(cards.current));
  }, [step]);

  async function finish() {
    const s = useVaultStore.getState();
    try {
      if (s.config) await s.updateConfig({ ...s.config, setup_version_seen: 1 });
    } catch (e) {
      logger.warn('app', 'Could not record the finished setup', e);
    }
    if (passedRecovery.current) s.clearRecoveryKey();
    onClose();
  }
  const go = (d: number) => {
    if (step === 'recovery' && d > 0) passedRecovery.current = true;
    setIndex((i) => Math.max(0, Math.min(steps.length - 1, i + d)));
  };

  return (
    <div className="wizard" role="dialog" aria-label="Setup">
      <aside className="wizard-side">
        <Logo role="header" />
        <div className="product-word small">Sorvel</div>
        <div className="muted small">
          Version {versionString.split(' ')[0]} · {versionString.match(/\d{4}-\d{2}-\d{2}/)?.[0] ?? ''}
        </div>
        <ol className="wizard-steps">
          {steps.map((s) => (
            <li key={s} className={s === step ? 'on' : ''}>
              {STEP_NAMES[s]}
            </li>
          ))}
        </ol>
        <p className="muted small">Nothing here leaves this computer unless you turn on syncing or the check for shares and updates, and you can change any of these choices later in Settings.</p>
      </aside>
      <main className="wizard-main">
        {step === 'welcome' && (
          <>
            <div className="kicker">Getting started</div>
            <h1>Welcome to Sorvel</h1>
            <p>Your vault is a folder on this computer. You need no account, and nothing leaves this machine unless you turn on syncing or the check for shares and updates.</p>
            <h3>Next we will</h3>
            <ul>
              {hadKey.current && <li>show your recovery key once, so you can keep it safe,</li>}
              <li>ask what you will use Sorvel for,</li>
              <li>set up only what you choose.</li>
            </ul>
            <div className="row">
              <button type="button" className="ghost" onClick={finish}>
                Skip setup
              </button>
              <button type="button" className="primary" onClick={() => go(1)}>
                Get started
              </button>
            </div>
          </>
        )}
        {step === 'recovery' && <RecoveryStep recoveryKey={key.current ?? ''} vaultDir={vault.vaultDir ?? ''} onBack={() => go(-1)} onNext={() => go(1)} />}
        {step === 'purpose' && (
          <>
            <div className="kicker">What it is for</div>
            <h1>What will you use Sorvel for?</h1>
            <p>Choose everything that applies — there are {USES.length} to look through. Two are already ticked because most people want them. We will only set up what you choose.</p>
            <div
              className={`use-cards${moreBelow ? ' more' : ''}`}
              ref={cards}
              onScroll={(e) => setMoreBelow(canScrollFurther(e.currentTarget))}
            >
              {USES.map(([id, title, plain, detail]) => (
                <label key={id} className={`use-card${uses.has(id) ? ' on' : ''}`}>
                  <input
                    type="checkbox"
                    checked={uses.has(id)}
                    onChange={() => {
                      const next = new Set(uses);
                      if (next.has(id)) next.delete(id);
                      else next.add(id);
                      setUses(next);
                    }}
                  />
                  <span>
                    <strong>{title}</strong>
                    <span>{plain}</span>
                    <span className="muted small">{detail}</span>
                  </span>
                </label>
              ))}
            </div>
            <Nav onBack={() => go(-1)} onNext={() => go(1)} next="Continue" />
          </>
        )}
        {step === 'passwords' && <PasswordsStep onBack={() => go(-1)} onNext={(ok) => { if (ok) setDone(new Set([...done, 'passwords'])); go(1); }} />}
        {step === 'assistant' && <AssistantStep onBack={() => go(-1)} onNext={(ok) => { if (ok) setDone(new Set([...done, 'assistant'])); go(1); }} />}
        {step === 'done' && (
          <>
            <h1>You are ready to go</h1>
            <ul className="done-list">
              {USES.map(([id, title]) => (
                <li key={id}>
                  {title}
                  {doneMark(id, uses, done)}
                </li>
              ))}
            </ul>
            <p className="muted">Write on the left and see the page on the right; secret blocks are encrypted when the page is saved, and everything saves by itself.</p>
            <div className="row">
              <button
                type="button"
                className="ghost"
                onClick={async () => {
                  const store = usePagesStore.getState();
                  if (store.pages.length === 0) await store.loadPages();
                  const guide = usePagesStore.getState().pages.find((p) => p.meta.title.includes('AI Integration'));
                  await finish();
                  if (guide) await usePagesStore.getState().openPage(guide.path);
                }}
              >
                Open the AI integration guide
              </button>
              <button
                type="button"
                className="ghost"
                onClick={async () => {
                  await finish();
                  useViewStore.getState().startTour();
                }}
              >
                Show me around (2 minutes)
              </button>
              <button type="button" className="primary" onClick={finish}>
                Start using Sorvel
              </button>
            </div>
          </>
        )}
      </main>
    </div>
  );
}

function Nav({ onBack, onNext, next, disabled }: { onBack: () => void; onNext: () => void; next: string; disabled?: boolean }) {
  return (
    <div className="row wizard-nav">
      <button type="button" className="ghost" onClick={onBack}>
        Back
      </button>
      <span className="spacer" />
      <button type="button" className="primary" disabled={disabled} onClick={onNext}>
        {next}
      </button>
    </div>
  );
}

function RecoveryStep({ recoveryKey, vaultDir, onBack, onNext }: { recoveryKey: string; vaultDir: string; onBack: () => void; onNext: () => void }) {
  const [kept, setKept] = useState(false);
  const [saved, setSaved] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const [error, setError] = useState<string | null>(null);
  async function saveToFile() {
    setError(null);
    try {
      const name = await recoveryKeyFilename<string>(vaultDir);
      const path = await dialog.save({ title: 'Save your recovery key', defaultPath: typeof name === 'string' ? name : 'sorvel-recovery-key.txt', filters: [{ name: 'Text', extensions: ['txt'] }] });
      if (!path) return;
      await saveRecoveryKey(recoveryKey, path, vaultDir);
      setSaved(path);
    } catch (e) {
      setError(errorText(e));
    }
  }
  return (
    <>
      <div className="kicker">Recovery key</div>
      <h1>Save your recovery key</h1>
      <pre className="recovery-key big">{recoveryKey}</pre>
      <div className="row">
        <button type="button" onClick={saveToFile}>
          Save to file…
        </button>
        <button
          type="button"
          onClick={async () => {
            try {
              await clipboard.writeText(recoveryKey);
              setCopied(true);
              setTimeout(() => clipboard.writeText('').catch(() => {}), 30_000);
            } catch (e) {
              setError(errorText(e));
            }
          }}
        >
          {copied ? 'Copied' : 'Copy'}
        </button>
        <button type="button" onClick={() => printWindow().catch((e) => setError(errorText(e)))}>
          Print
        </button>
      </div>
      {saved && <p className="success small">Saved to {saved}</p>}
      {error && <p className="danger small">{error}</p>}
      <p className="muted small">Save it anywhere except inside the vault folder. Anything in there is copied to every device the vault syncs to, alongside the data this key unlocks.</p>
      <label className="check">
        <input type="checkbox" checked={kept} onChange={(e) => setKept(e.target.checked)} />I have saved my recovery key somewhere safe
      </label>
      <Nav onBack={onBack} onNext={onNext} next="Continue" disabled={!kept} />
      <div className="print-sheet" aria-hidden="true">
        <h1>Sorvel recovery key</h1>
        <p>Vault: {vaultDir}</p>
        <p>Anyone with this key can open the vault. Keep it somewhere safe and away from the vault folder.</p>
        <pre>{recoveryKey}</pre>
        <p>To use it: open Sorvel, choose the vault folder above, click “Forgot password?” on the unlock screen, paste this key, then set a new master password.</p>
      </div>
    </>
  );
}

const STORES: [string, string][] = [
  ['Chrome', 'https://chromewebstore.google.com/search/Sorvel'],
  ['Edge', 'https://microsoftedge.microsoft.com/addons/search/Sorvel'],
];

function PasswordsStep({ onBack, onNext }: { onBack: () => void; onNext: (connected: boolean) => void }) {
  const [state, setState] = useState<'idle' | 'armed' | 'connected'>('idle');
  const [left, setLeft] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const armed = useRef(false);
  useEffect(() => {
    if (state !== 'armed') return;
    const t = setInterval(async () => {
      try {
        const s = await extensionPairingStatus<{ armed?: boolean; secondsLeft?: number }>();
        if (s?.armed) {
          armed.current = true;
          setLeft(s.secondsLeft ?? 0);
        } else if (armed.current) {
          armed.current = false;
          setState('connected');
        }
      } catch (e) {
        setError(errorText(e));
      }
    }, 1000);
    return () => clearInterval(t);
  }, [state]);
  // Leaving the step while a pairing window is open cancels it.
  const stateRef = useRef(state);
  stateRef.current = state;
  useEffect(() => () => {
    if (stateRef.current === 'armed') cancelExtensionPairing().catch(() => {});
  }, []);
  return (
    <>
      <div className="kicker">Passwords</div>
      <h1>Fill passwords in your browser</h1>
      <h3>1. Add the extension to your browser</h3>
      <div className="row">
        {STORES.map(([name, url]) => (
          <button key={name} type="button" onClick={() => opener.openUrl(url).catch((e) => setError(errorText(e)))}>
            Add to {name}
          </button>
        ))}
      </div>
      <h3>2. Connect it to this vault</h3>
      {state === 'idle' && (
        <button
          type="button"
          onClick={async () => {
            setError(null);
            try {
              await beginExtensionPairing('secrets');
              armed.current = false;
              setState('armed');
            } catch (e) {
              setError(errorText(e));
            }
          }}
        >
          Connect
        </button>
      )}
      {state === 'armed' && <p>Ready — click the Sorvel icon in your browser to finish. {left}s left.</p>}
      {state === 'connected' && <p className="success">Connected. The extension can now fill your saved logins.</p>}
      {error && <p className="danger small">{error}</p>}
      <Nav onBack={onBack} onNext={() => onNext(state === 'connected')} next={state === 'connected' ? 'Continue' : "I'll do this later"} />
    </>
  );
}

// The connection turned the local API on in the settings file; the store's copy of the settings,
// which finishing the wizard writes back whole, must say so too, or that write turns it off again
// and the tool finds nothing listening after the next start.
async function keepApiOn() {
  const s = useVaultStore.getState();
  if (!s.config || s.config.local_api_enabled === true) return;
  try {
    await s.updateConfig({ ...s.config, local_api_enabled: true });
  } catch (e) {
    logger.warn('app', 'Could not record the local API as on', e);
  }
}

function AssistantStep({ onBack, onNext }: { onBack: () => void; onNext: (connected: boolean) => void }) {
  const [scope, setScope] = useState<'notes' | 'secrets'>('notes');
  const [busy, setBusy] = useState(false);
  const [answer, setAnswer] = useState<{ snippet: string; port: number; scope: string } | null>(null);
  const [error, setError] = useState<string | null>(null);
  return (
    <>
      <div className="kicker">AI tools</div>
      <h1>Connect an AI tool to your vault</h1>
      <h3>What may the tool read?</h3>
      <label className="check">
        <input type="radio" name="ai-scope" checked={scope === 'notes'} onChange={() => setScope('notes')} />
        Notes only (recommended)
      </label>
      <label className="check">
        <input type="radio" name="ai-scope" checked={scope === 'secrets'} onChange={() => setScope('secrets')} />
        Notes and secrets
      </label>
      <button
        type="button"
        disabled={busy}
        onClick={async () => {
          setBusy(true);
          setError(null);
          try {
            const a = await connectAiTool<{ snippet: string; port: number }>(scope);
            setAnswer({ snippet: a.snippet, port: a.port, scope });
            await keepApiOn();
          } catch (e) {
            setError(errorText(e));
          } finally {
            setBusy(false);
          }
        }}
      >
        {busy ? 'Connecting…' : 'Connect'}
      </button>
      {answer && (
        <>
          <h3>Add this to your tool’s configuration file</h3>
          <pre className="excerpt">{answer.snippet}</pre>
          <button type="button" onClick={() => clipboard.writeText(answer.snippet).catch(() => {})}>
            Copy
          </button>
          <p className="muted small">
            Sorvel now listens on 127.0.0.1 port {answer.port}, on this computer only.
            {answer.scope === 'notes' ? ' Secret values will come back hidden.' : ' This tool can decrypt your secrets.'}
          </p>
        </>
      )}
      {error && <p className="danger small">{error}</p>}
      <Nav onBack={onBack} onNext={() => onNext(answer !== null)} next={answer ? 'Continue' : 'Skip for now'} />
    </>
  );
}
