// Templates for new secret blocks: the built-in ones, the user's saved ones, and the block text a
// filled-in form makes.
import { openerLine, trim } from '../secret/blocks';
import { oneLine } from '../generator/history';

export interface TemplateField {
  name: string;
  key?: string; // written into the block in place of the name
  placeholder: string;
  hint?: string;
}
export interface Template {
  id: string;
  label: string;
  icon: string;
  fields: TemplateField[];
}

const f = (name: string, key?: string, placeholder = '', hint?: string): TemplateField => ({ name, key, placeholder, hint });
const totpHint = 'The key or otpauth:// link shown when you set up two-factor sign-in.';

export const BUILTIN_TEMPLATES: Template[] = [
  { id: 'builtin-website', label: 'Website Login', icon: '🌐', fields: [f('URL', undefined, 'https://example.com'), f('Username', undefined, 'you@example.com'), f('Password'), f('Authenticator Key', 'totp', 'JBSW Y3DP EHPK 3PXP', totpHint), f('Backup Codes')] },
  { id: 'builtin-email', label: 'Email Account', icon: '✉️', fields: [f('Email', undefined, 'you@example.com'), f('Password'), f('IMAP Server', undefined, 'imap.example.com'), f('SMTP Server', undefined, 'smtp.example.com'), f('Authenticator Key', 'totp', 'JBSW Y3DP EHPK 3PXP', totpHint)] },
  { id: 'builtin-server', label: 'Server Login', icon: '🖥️', fields: [f('Host', undefined, 'server.example.com'), f('Port', undefined, '22'), f('Username'), f('Password'), f('Notes')] },
  { id: 'builtin-ssh', label: 'SSH Key', icon: '🔑', fields: [f('Host'), f('Username'), f('Private Key', 'private_key', '-----BEGIN OPENSSH PRIVATE KEY-----'), f('Passphrase', 'passphrase'), f('Public Key', 'public_key', 'ssh-ed25519 …')] },
  { id: 'builtin-database', label: 'Database', icon: '🗄️', fields: [f('Host'), f('Port', undefined, '5432'), f('Database'), f('Username'), f('Password'), f('Connection String', 'connection_string', 'postgres://…')] },
  { id: 'builtin-api', label: 'API Key', icon: '🧩', fields: [f('Service'), f('API Key', 'api_key'), f('API Secret', 'api_secret'), f('Endpoint', undefined, 'https://api.example.com'), f('Rotate Every', undefined, '90 days')] },
  { id: 'builtin-env', label: 'Environment Variable', icon: '⚙️', fields: [f('Variable', undefined, 'DATABASE_URL'), f('Value'), f('Used By')] },
  { id: 'builtin-licence', label: 'Software Licence', icon: '📜', fields: [f('Product'), f('Licence Key'), f('Registered To'), f('Purchase Date'), f('Seats')] },
  { id: 'builtin-card', label: 'Credit Card', icon: '💳', fields: [f('Card Number', 'card_number'), f('Cardholder'), f('Expiry', undefined, 'MM/YY'), f('CVV'), f('PIN')] },
  { id: 'builtin-bank', label: 'Bank Account', icon: '🏦', fields: [f('Bank'), f('Account Number', 'account_number'), f('IFSC / SWIFT / Routing', 'bank_code'), f('Branch'), f('Type', undefined, 'Checking')] },
  { id: 'builtin-wifi', label: 'Wi-Fi Network', icon: '📶', fields: [f('SSID'), f('Password'), f('Security', undefined, 'WPA2')] },
  { id: 'builtin-identity', label: 'Identity Document', icon: '🪪', fields: [f('Type', undefined, 'Passport'), f('Number', 'document_number'), f('Issue Date'), f('Expiry Date'), f('Authority')] },
  { id: 'builtin-crypto', label: 'Crypto Wallet', icon: '🪙', fields: [f('Wallet'), f('Address'), f('Seed Phrase', 'seed_phrase'), f('Passphrase', 'passphrase')] },
];

// A saved template (the vault's template store) as the picker shows it.
export interface StoredTemplate {
  id: string;
  name: string;
  fields: { key: string; label: string }[];
}
export const fromStored = (t: StoredTemplate): Template => ({
  id: t.id,
  label: t.name,
  icon: 'saved',
  fields: (t.fields ?? []).map((x) => ({ name: x.label || x.key, key: x.key, placeholder: '' })),
});

export const blockKey = (field: TemplateField) => field.key ?? field.name;

export const OTP_NAMES = ['totp', 'otp', 'otp_secret', 'authenticator', '2fa'];
const CREDENTIAL_NAMES = [
  'password', 'pass', 'passwd', 'pwd', 'secret', 'api_key', 'apikey', 'api key', 'token', 'access_token', 'refresh_token', 'private_key',
  'private key', 'pin', 'cvv', 'cvc', 'recovery', 'recovery codes', 'backup codes', '2fa backup', 'seed', 'mnemonic', ...OTP_NAMES,
];
const CREDENTIAL_PARTS = [
  'password', 'passwd', 'passphrase', 'secret', 'token', 'api key', 'private key', 'recovery', 'backup code', 'licence key', 'license key', 'seed',
  'mnemonic', 'card number', 'account number', 'connection string',
];
const NOT_GENERATED = ['seed', 'mnemonic', 'card', 'account', 'backup', 'recovery', 'licence', 'license'];

const norm = (key: string) => trim(key).toLowerCase();
const spaced = (key: string) => norm(key).replace(/[_-]+/g, ' ');

export const isOtpName = (key: string) => OTP_NAMES.includes(norm(key));

export function isCredentialName(key: string): boolean {
  const k = norm(key);
  return CREDENTIAL_NAMES.includes(k) || CREDENTIAL_PARTS.some((p) => spaced(key).includes(p));
}

// A field that gets "Quick generate": a password-like value that is not a seed, card or account
// number, backup or recovery code, one-time code key or licence.
export function isPasswordLike(key: string): boolean {
  const k = norm(key);
  const s = spaced(key);
  if (isOtpName(k) || NOT_GENERATED.some((w) => s.includes(w))) return false;
  const named = ['password', 'passphrase', 'pin', 'key'].includes(k) || ['cvv', 'secret', 'api key', 'apikey', 'token'].some((w) => s.includes(w));
  return named || isCredentialName(k);
}

export type QuickRequest =
  | { command: 'generate_pin'; options: { length: number } }
  | { command: 'generate_passphrase'; options: Record<string, unknown> }
  | { command: 'generate_password'; options: Record<string, unknown> };

export function quickRequest(key: string): QuickRequest {
  const k = norm(key);
  if (k === 'pin') return { command: 'generate_pin', options: { length: 6 } };
  if (k === 'cvv') return { command: 'generate_pin', options: { length: 4 } };
  if (k === 'passphrase') return { command: 'generate_passphrase', options: { word_count: 6, separator: '-', capitalize: true, include_number: false, word_list: 'eff' } };
  if (k.includes('api')) return { command: 'generate_password', options: { length: 32, uppercase: true, lowercase: true, numbers: true, special: false } };
  return { command: 'generate_password', options: { length: 16, uppercase: true, lowercase: true, numbers: true, special: true } };
}

export interface Row {
  key: string;
  value: string;
}

// A bare value that reads as a closing line would end the block early and leave the rows after
// it unsealed: it is written with its colons escaped, as imported values are.
const safeBare = (v: string) => (v === ':::' ? '\\:\\:\\:' : v);

// The block a form writes: the opener, "key: value" per row with a key, the bare value for a row
// with none (rows blank on both sides dropped), the closing line and a line break.
export function templateBlock(label: string, rows: Row[]): string {
  const body: string[] = [];
  for (const r of rows) {
    const key = trim(oneLine(r.key));
    const value = trim(oneLine(r.value));
    if (!key && !value) continue;
    body.push(key ? `${key}: ${value}`.trimEnd() : safeBare(value));
  }
  return [openerLine(label), ...body, ':::'].join('\n') + '\n';
}
