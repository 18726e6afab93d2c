// The ready-made texts Settings › Integrations offers to copy: MCP client entries, curl commands
// and the SSH agent's socket line. Pure functions, so their exact texts are tested on their own.

// The port the MCP server dials when its entry names none: an entry says SORVEL_API_PORT only
// when the vault's port is another, so at this port the entries stay as every client expects.
export const DEFAULT_API_PORT = 9315;
export const TOKEN_PLACEHOLDER = '<token>';

// A word pasted into a POSIX shell: as it is when it holds nothing the shell reads, else quoted.
// An executable path with a space or a quote would otherwise split or run as something else.
export function shellWord(s: string): string {
  return /^[A-Za-z0-9_/.:@%+=,-]+$/.test(s) ? s : `'${s.replaceAll("'", `'\\''`)}'`;
}

function envOptions(token: string, port: number): string {
  return `-e SORVEL_API_TOKEN=${token}${port === DEFAULT_API_PORT ? '' : ` -e SORVEL_API_PORT=${port}`}`;
}

export const claudeCodeCommand = (exe: string, token: string, port: number) => `claude mcp add sorvel ${envOptions(token, port)} -- ${shellWord(exe)} --mcp`;
export const geminiCommand = (exe: string, token: string, port: number) => `gemini mcp add sorvel ${envOptions(token, port)} -- ${shellWord(exe)} --mcp`;

// The "mcpServers" object of the desktop clients' configuration files.
export function mcpServersJson(exe: string, token: string, port: number): string {
  const env: Record<string, string> = { SORVEL_API_TOKEN: token };
  if (port !== DEFAULT_API_PORT) env.SORVEL_API_PORT = String(port);
  return JSON.stringify({ mcpServers: { sorvel: { command: exe, args: ['--mcp'], env } } }, null, 2);
}

export const apiBase = (port: number) => `http://127.0.0.1:${port}`;

// A curl command, one option a line. Without a method it is curl's own GET.
export function curlCommand(method: string | null, url: string, token: string, body?: unknown): string {
  const lines = [`curl ${method ? `-X ${method} ` : ''}${url}`, `-H "Authorization: Bearer ${token}"`];
  if (body !== undefined) lines.push('-H "Content-Type: application/json"', `-d '${JSON.stringify(body).replaceAll("'", `'\\''`)}'`);
  return lines.join(' \\\n  ');
}

// The line that points ssh at the agent: PowerShell's form for a named pipe (\\.\pipe\…),
// else a POSIX shell's, with what a double-quoted word would expand escaped.
export function sshAuthSockLine(socket: string): string {
  if (socket.startsWith('\\\\')) return `$env:SSH_AUTH_SOCK = '${socket.replaceAll("'", "''")}'`;
  return `export SSH_AUTH_SOCK="${socket.replace(/["$`\\]/g, (c) => `\\${c}`)}"`;
}

// A time stamp as a date (or date and time), or its own text when it is none. The formats are
// made once: toLocaleDateString builds one a call, which a list of hundreds of rows waits for.
const DATE = new Intl.DateTimeFormat(undefined, { year: 'numeric', month: 'numeric', day: 'numeric' });
const TIME = new Intl.DateTimeFormat(undefined, { year: 'numeric', month: 'numeric', day: 'numeric', hour: 'numeric', minute: 'numeric', second: 'numeric' });
export function dateText(iso: string | null | undefined): string {
  const t = Date.parse(iso ?? '');
  return Number.isNaN(t) ? (iso ?? '') : DATE.format(t);
}
export function timeText(iso: string): string {
  const t = Date.parse(iso);
  return Number.isNaN(t) ? iso : TIME.format(t);
}

// The namespaces field: split at commas, trimmed, blanks dropped.
export const splitNamespaces = (text: string) =>
  text
    .split(',')
    .map((s) => s.trim())
    .filter((s) => s !== '');

export interface ApiRoute {
  method: 'GET' | 'POST' | 'PUT' | 'DELETE';
  path: string;
  description: string;
  body?: Record<string, unknown>;
}

export const API_ROUTES: ApiRoute[] = [
  { method: 'GET', path: '/api/status', description: 'Server status and vault lock state' },
  { method: 'GET', path: '/api/pages', description: 'List pages (optional ?folder=X or ?tag=X)' },
  { method: 'POST', path: '/api/pages', description: 'Create page', body: { title: 'Example', folder: 'general', content: '# Example\n\nWritten through the API.', tags: ['example'] } },
  { method: 'GET', path: '/api/pages/{path}', description: 'Read page (secrets redacted with Notes token)' },
  { method: 'PUT', path: '/api/pages/{path}', description: 'Update page content', body: { content: '# Example\n\nUpdated through the API.' } },
  { method: 'DELETE', path: '/api/pages/{path}', description: 'Delete page' },
  { method: 'GET', path: '/api/search?q=example', description: 'Full-text search (add &scope=secrets for secrets)' },
  { method: 'GET', path: '/api/folders', description: 'List folders' },
  { method: 'POST', path: '/api/folders', description: 'Create folder', body: { name: 'projects' } },
  { method: 'POST', path: '/api/generate/password', description: 'Generate password', body: { length: 20, uppercase: true, lowercase: true, numbers: true, special: true } },
  { method: 'POST', path: '/api/generate/passphrase', description: 'Generate passphrase', body: { word_count: 5, separator: '-', capitalize: true } },
  { method: 'POST', path: '/api/generate/memorable', description: 'Generate memorable password', body: { style: 'pronounceable', syllable_count: 4 } },
  { method: 'POST', path: '/api/generate/pin', description: 'Generate PIN', body: { length: 6 } },
  { method: 'GET', path: '/api/generate/uuid', description: 'Generate UUID v4' },
  { method: 'POST', path: '/api/generate/strength', description: 'Check password strength', body: { password: 'correct horse battery staple' } },
  { method: 'POST', path: '/api/generate/bulk', description: 'Bulk generate', body: { type: 'password', options: { length: 20 }, count: 10 } },
  { method: 'GET', path: '/api/memory', description: 'List memory namespaces' },
  { method: 'GET', path: '/api/memory/{ns}', description: 'List memories in namespace (?tag=X)' },
  { method: 'PUT', path: '/api/memory/{ns}', description: 'Upsert memory', body: { title: 'Example', content: 'Something worth remembering.', tags: ['example'], ttl_hours: 24 } },
  { method: 'GET', path: '/api/memory/{ns}/{title}', description: 'Read memory' },
  { method: 'DELETE', path: '/api/memory/{ns}/{title}', description: 'Delete memory' },
  { method: 'POST', path: '/api/memory/{ns}/bulk', description: 'Bulk upsert', body: { memories: [{ title: 'First', content: 'One thing.' }, { title: 'Second', content: 'Another.' }] } },
  { method: 'POST', path: '/api/memory/cleanup', description: 'Delete expired memories (TTL)' },
];
