import { useCallback, useEffect, useState } from 'react';
import {
  deleteAutomationRule,
  deleteTemplate,
  dismissSecurityAlert,
  getAutomationRules,
  getSecurityAlerts,
  getTemplates,
  runSecurityScan,
  saveAutomationRule,
  saveTemplate,
  toggleAutomationRule,
} from '../api/commands';
import { errorText } from '../api/errorText';
import { counted, CountTabs, quietly } from './tools';

interface Alert {
  id: string;
  severity: string;
  title: string;
  description: string;
  page_path: string | null;
  label: string | null;
}
interface Rule {
  id: string;
  name: string;
  enabled: boolean;
  rule_type: { type: string } & Record<string, unknown>;
  created_at: string;
}
interface TemplateField {
  key: string;
  label: string;
  field_type: string;
  required: boolean;
  default_value: string | null;
}
interface Template {
  id: string;
  name: string;
  icon: string;
  fields: TemplateField[];
  use_count: number;
  created_at: string;
}
type Tab = 'alerts' | 'rules' | 'templates';

export const RULE_TYPES: [string, string, string][] = [
  ['auto_tag_domain', 'Auto-tag by domain', "Tags each credential's page with the domain of its website."],
  ['auto_folder', 'Auto-move to folder', 'Moves new credentials into a folder, by where they came from.'],
  ['auto_archive', 'Auto-archive inactive', 'Archives pages that have not been used for a number of days.'],
  ['password_rotation', 'Password rotation reminder', 'Reminds you to change passwords older than an interval.'],
  ['auto_pin', 'Auto-pin frequent credentials', 'Pins pages whose credentials you use often.'],
];
const SOURCES: [string, string][] = [
  ['extension', 'Browser Extension'],
  ['import', 'Import'],
  ['any', 'Any Source'],
];
const FIELD_TYPES = ['text', 'password', 'url', 'email', 'number'];
const clamp = (v: number, lo: number, hi: number) => Math.max(lo, Math.min(hi, Math.round(Number.isFinite(v) ? v : lo)));

// The parameters of a rule of the given type, as the rules store reads them.
export function ruleTypeOf(type: string, p: { source: string; target: string; days: number; minUses: number }): Rule['rule_type'] {
  switch (type) {
    case 'auto_folder':
      return { type, source: p.source, target_folder: p.target.trim() || 'credentials' };
    case 'auto_archive':
      return { type, days: clamp(p.days, 1, 365) };
    case 'password_rotation':
      return { type, interval_days: clamp(p.days, 1, 365), credential_filter: [] };
    case 'auto_pin':
      return { type, min_uses: clamp(p.minUses, 1, 100) };
    default:
      return { type: 'auto_tag_domain' };
  }
}


function Alerts({ alerts, reload }: { alerts: Alert[]; reload: () => void }) {
  const [scanning, setScanning] = useState(false);
  const [message, setMessage] = useState<{ ok: boolean; text: string } | null>(null);
  return (
    <>
      <button
        type="button"
        className="primary"
        disabled={scanning}
        onClick={async () => {
          setScanning(true);
          setMessage(null);
          try {
            const n = Number(await runSecurityScan<number>()) || 0;
            setMessage({ ok: true, text: n === 0 ? 'No issues found — all passwords look good.' : `Found ${counted(n, 'issue')}. Review the alerts below.` });
          } catch (e) {
            setMessage({ ok: false, text: errorText(e) });
          } finally {
            setScanning(false);
            reload();
          }
        }}
      >
        {scanning ? 'Scanning...' : 'Run Security Scan'}
      </button>
      {message && <p className={message.ok ? 'small' : 'danger small'}>{message.text}</p>}
      {alerts.length === 0 ? (
        <p className="muted">{message?.ok ? 'No active alerts.' : 'No active alerts. Run a security scan to check for issues.'}</p>
      ) : (
        alerts.map((a) => (
          <div key={a.id} className="box alert-row">
            <div className="row">
              <span className={`pill ${a.severity === 'critical' ? 'danger' : 'warning'}`}>{a.severity}</span>
              <strong>{a.title}</strong>
              <span className="spacer" />
              <button type="button" className="ghost" aria-label="Dismiss alert" title="Dismiss alert" onClick={() => dismissSecurityAlert(a.id).catch(() => {}).finally(reload)}>
                ✕
              </button>
            </div>
            <div className="small">{a.description}</div>
            {a.label && a.page_path && (
              <div className="muted small">
                Credential: {a.label} in {a.page_path}
              </div>
            )}
          </div>
        ))
      )}
    </>
  );
}

function Rules({ rules, reload }: { rules: Rule[]; reload: () => void }) {
  const [adding, setAdding] = useState(false);
  const [type, setType] = useState('auto_tag_domain');
  const [name, setName] = useState('');
  const [source, setSource] = useState('any');
  const [target, setTarget] = useState('credentials');
  const [days, setDays] = useState(90);
  const [minUses, setMinUses] = useState(5);
  const [error, setError] = useState<string | null>(null);
  const label = RULE_TYPES.find((t) => t[0] === type)?.[1] ?? type;
  async function add() {
    setError(null);
    const now = Date.now();
    try {
      await saveAutomationRule({ id: `rule-${now}`, name: name.trim() || label, enabled: true, rule_type: ruleTypeOf(type, { source, target, days, minUses }), created_at: new Date(now).toISOString() });
      setAdding(false);
      setName('');
    } catch (e) {
      setError(errorText(e));
    } finally {
      reload();
    }
  }
  return (
    <>
      <button type="button" onClick={() => setAdding(!adding)}>
        {adding ? 'Cancel' : '+ Add Rule'}
      </button>
      {adding && (
        <div className="form box">
          <label>
            Rule Type
            <select value={type} onChange={(e) => setType(e.target.value)}>
              {RULE_TYPES.map(([v, l]) => (
                <option key={v} value={v}>
                  {l}
                </option>
              ))}
            </select>
          </label>
          <p className="muted small">{RULE_TYPES.find((t) => t[0] === type)?.[2]}</p>
          <label>
            Name (optional)
            <input placeholder={label} value={name} onChange={(e) => setName(e.target.value)} />
          </label>
          {type === 'auto_folder' && (
            <>
              <label>
                Source
                <select value={source} onChange={(e) => setSource(e.target.value)}>
                  {SOURCES.map(([v, l]) => (
                    <option key={v} value={v}>
                      {l}
                    </option>
                  ))}
                </select>
              </label>
              <label>
                Target Folder
                <input value={target} onChange={(e) => setTarget(e.target.value)} />
              </label>
            </>
          )}
          {(type === 'auto_archive' || type === 'password_rotation') && (
            <label>
              {type === 'auto_archive' ? 'Days of inactivity' : 'Rotation interval (days)'}
              <input type="number" min={1} max={365} value={days} onChange={(e) => setDays(Number(e.target.value))} onBlur={() => setDays(clamp(days, 1, 365))} />
            </label>
          )}
          {type === 'auto_pin' && (
            <label>
              Minimum uses to auto-pin
              <input type="number" min={1} max={100} value={minUses} onChange={(e) => setMinUses(Number(e.target.value))} onBlur={() => setMinUses(clamp(minUses, 1, 100))} />
            </label>
          )}
          <button type="button" className="primary" onClick={add}>
            Add Rule
          </button>
          {error && <p className="danger small">{error}</p>}
        </div>
      )}
      {rules.length === 0 ? (
        <p className="muted">No automation rules yet. Click “+ Add Rule” to create one.</p>
      ) : (
        rules.map((r) => (
          <div key={r.id} className="row box rule-row">
            <input type="checkbox" role="switch" aria-label={`${r.name} on`} checked={r.enabled} onChange={() => toggleAutomationRule(r.id).catch(() => {}).finally(reload)} />
            <strong>{r.name}</strong>
            <span className="muted small">{r.rule_type.type.replace(/_/g, ' ')}</span>
            <span className="spacer" />
            <button type="button" className="ghost" aria-label="Delete rule" title="Delete rule" onClick={() => deleteAutomationRule(r.id).catch(() => {}).finally(reload)}>
              ✕
            </button>
          </div>
        ))
      )}
    </>
  );
}

interface Row {
  key: string;
  label: string;
  field_type: string;
  required: boolean;
}
const blankRow = (required: boolean): Row => ({ key: '', label: '', field_type: 'text', required });

function Templates({ templates, reload }: { templates: Template[]; reload: () => void }) {
  const [open, setOpen] = useState(false);
  const [name, setName] = useState('');
  const [icon, setIcon] = useState('🔐');
  const [rows, setRows] = useState<Row[]>([blankRow(true)]);
  const [error, setError] = useState<string | null>(null);
  const setRow = (i: number, p: Partial<Row>) => setRows(rows.map((r, j) => (j === i ? { ...r, ...p } : r)));
  const canCreate = name.trim() !== '' && rows.some((r) => r.key.trim() !== '');
  async function create() {
    setError(null);
    const now = Date.now();
    const fields = rows.filter((r) => r.key.trim() !== '' && r.label.trim() !== '').map((r) => ({ key: r.key.trim(), label: r.label.trim(), field_type: r.field_type, required: r.required, default_value: null }));
    try {
      await saveTemplate({ id: `custom-${now}`, name: name.trim(), icon: icon || '🔐', fields, use_count: 0, created_at: new Date(now).toISOString() });
      setOpen(false);
      setName('');
      setIcon('🔐');
      setRows([blankRow(true)]);
    } catch (e) {
      setError(errorText(e));
    } finally {
      reload();
    }
  }
  return (
    <>
      <p className="muted small">Your own secret templates. They join the editor's picker (Cmd+Shift+S) after the built-in ones and sync with the vault.</p>
      <button type="button" onClick={() => setOpen(!open)}>
        {open ? 'Cancel' : '+ New Template'}
      </button>
      {open && (
        <div className="form box">
          <div className="row">
            <label>
              Template Name
              <input placeholder="e.g., WiFi Network, SSH Key" value={name} onChange={(e) => setName(e.target.value)} />
            </label>
            <label>
              Icon
              <input value={icon} size={3} onChange={(e) => setIcon(e.target.value)} />
            </label>
          </div>
          {rows.map((r, i) => (
            <div key={i} className="row template-field-row">
              <input aria-label={`Field ${i + 1} key`} placeholder="key" value={r.key} onChange={(e) => setRow(i, { key: e.target.value })} />
              <input aria-label={`Field ${i + 1} label`} placeholder="Label" value={r.label} onChange={(e) => setRow(i, { label: e.target.value })} />
              <select aria-label={`Field ${i + 1} type`} value={r.field_type} onChange={(e) => setRow(i, { field_type: e.target.value })}>
                {FIELD_TYPES.map((t) => (
                  <option key={t}>{t}</option>
                ))}
              </select>
              <label className="check">
                <input type="checkbox" checked={r.required} onChange={(e) => setRow(i, { required: e.target.checked })} />
                Req
              </label>
              <button type="button" className="ghost" aria-label={`Remove field ${i + 1}`} onClick={() => setRows(rows.filter((_, j) => j !== i))}>
                ✕
              </button>
            </div>
          ))}
          <button type="button" className="link" onClick={() => setRows([...rows, blankRow(false)])}>
            + Add field
          </button>
          <button type="button" className="primary" disabled={!canCreate} onClick={create}>
            Create Template
          </button>
          {error && <p className="danger small">{error}</p>}
        </div>
      )}
      {templates.map((t) => (
        <div key={t.id} className="box template-entry">
          <div className="row">
            <span>{t.icon}</span>
            <strong>{t.name}</strong>
            <span className="spacer" />
            {t.id.startsWith('builtin-') ? (
              <span className="pill">Built-in</span>
            ) : (
              <button type="button" className="ghost" aria-label="Delete template" title="Delete template" onClick={() => deleteTemplate(t.id).catch(() => {}).finally(reload)}>
                ✕
              </button>
            )}
          </div>
          <div className="muted small">{t.fields.map((f) => `${f.field_type === 'password' ? '🔒 ' : ''}${f.label}`).join(', ')}</div>
          <div className="muted small">Used {t.use_count} times</div>
        </div>
      ))}
    </>
  );
}

export function AutomationSettings() {
  const [tab, setTab] = useState<Tab>('alerts');
  const [alerts, setAlerts] = useState<Alert[]>([]);
  const [rules, setRules] = useState<Rule[]>([]);
  const [templates, setTemplates] = useState<Template[]>([]);
  const loadAlerts = useCallback(() => void quietly<Alert>(getSecurityAlerts).then(setAlerts), []);
  const loadRules = useCallback(() => void quietly<Rule>(getAutomationRules, (v) => (Array.isArray(v) ? v : (v as { rules?: unknown })?.rules)).then(setRules), []);
  const loadTemplates = useCallback(() => void quietly<Template>(getTemplates).then(setTemplates), []);
  useEffect(() => {
    loadAlerts();
    loadRules();
    loadTemplates();
  }, [loadAlerts, loadRules, loadTemplates]);
  const tabs: [Tab, string, number][] = [
    ['alerts', 'Security Alerts', alerts.length],
    ['rules', 'Automation Rules', rules.length],
    ['templates', 'Templates', templates.length],
  ];
  return (
    <>
      <p className="muted">Security alerts about your passwords, rules that tidy the vault on their own, and your own secret templates.</p>
      <CountTabs tabs={tabs} tab={tab} setTab={setTab} />
      {tab === 'alerts' && <Alerts alerts={alerts} reload={loadAlerts} />}
      {tab === 'rules' && <Rules rules={rules} reload={loadRules} />}
      {tab === 'templates' && <Templates templates={templates} reload={loadTemplates} />}
    </>
  );
}
