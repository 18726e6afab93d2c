// A loopback server for the built interface (with the production content security policy), a
// headless Chromium driven by playwright-core, and a fake of the window shell's bridge.
import { createHash } from 'node:crypto';
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, extname, join, relative, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
export const dist = process.env.SORVEL_UI_DIST || join(root, 'dist');
export const chromiumPath = process.env.SORVEL_CHROMIUM || '/usr/bin/chromium';

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png' };
const hash = (b) => `'sha256-${createHash('sha256').update(b).digest('base64')}'`;

function walk(dir) {
  return readdirSync(dir).flatMap((n) => (statSync(join(dir, n)).isDirectory() ? walk(join(dir, n)) : [join(dir, n)]));
}

// The same policy the shell sends: configured sources plus every script's and the inline hashes.
function policy() {
  const files = walk(dist);
  const scripts = files.filter((f) => f.endsWith('.js')).map((f) => hash(readFileSync(f)));
  const html = readFileSync(join(dist, 'index.html'), 'utf8');
  const inline = [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => hash(Buffer.from(m[1])));
  return [
    "default-src 'self'",
    `script-src 'self' 'unsafe-inline' 'wasm-unsafe-eval' ${[...new Set(scripts), ...inline].join(' ')}`,
    "style-src 'self' 'unsafe-inline'",
    "img-src 'self' data:",
    "font-src 'self' data:",
    "connect-src 'self' ipc: http://ipc.localhost https://app.sorvel.net https://sorvel.net",
  ].join('; ');
}

export async function startServer() {
  if (!existsSync(join(dist, 'index.html'))) throw new Error(`no built interface in ${dist}: run npm run build`);
  const csp = policy();
  const server = createServer((req, res) => {
    let p = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    let file = join(dist, p);
    if (p === '/' || relative(dist, file).startsWith('..') || !existsSync(file) || statSync(file).isDirectory()) {
      file = join(dist, 'index.html');
    }
    const type = types[extname(file)] || 'application/octet-stream';
    const headers = { 'Content-Type': type };
    if (type === 'text/html') headers['Content-Security-Policy'] = csp;
    res.writeHead(200, headers);
    res.end(readFileSync(file));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => new Promise((r) => server.close(r)) };
}

export async function launch() {
  if (!existsSync(chromiumPath)) return null;
  return chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
}

// The fake bridge, installed before any module runs. `answers` maps a command to a value, or to
// { reject: value }; commands not listed reject loudly and are recorded.
function installFake(answers) {
  const calls = [];
  const unknown = [];
  const violations = [];
  const listeners = new Map();
  let next = 1;
  document.addEventListener('securitypolicyviolation', (e) => violations.push(`${e.violatedDirective} ${e.blockedURI}`));
  window.__fake = {
    calls, unknown, violations, answers,
    emit(event, payload) {
      for (const l of [...listeners.values()]) if (l.event === event) l.handler(payload);
    },
    listenerCount: () => listeners.size,
  };
  window.__SORVEL_IPC__ = {
    invoke(cmd, args) {
      calls.push({ cmd, args });
      if (!Object.prototype.hasOwnProperty.call(window.__fake.answers, cmd)) {
        unknown.push(cmd);
        return Promise.reject(`unknown command: ${cmd}`);
      }
      const a = window.__fake.answers[cmd];
      return a && typeof a === 'object' && 'reject' in a ? Promise.reject(a.reject) : Promise.resolve(a);
    },
    listen(event, handler) {
      const id = next++;
      listeners.set(id, { event, handler });
      return id;
    },
    unlisten(id) {
      listeners.delete(id);
    },
  };
}

export async function openPage(browser, url, answers, { theme } = {}) {
  const context = await browser.newContext();
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  if (theme !== undefined) await page.addInitScript((t) => localStorage.setItem('sorvel-theme', t), theme);
  await page.addInitScript(installFake, answers);
  page.fake = () => page.evaluate(() => ({ calls: window.__fake.calls, unknown: window.__fake.unknown, violations: window.__fake.violations }));
  page.errors = errors;
  page.done = () => context.close();
  return page;
}

// Loads a TypeScript module of the interface for a test without a browser.
export async function importTs(path) {
  const { transformWithOxc } = await import('vite');
  const src = readFileSync(join(root, path), 'utf8');
  const out = await transformWithOxc(src, path, { lang: 'ts' });
  return import('data:text/javascript;base64,' + Buffer.from(out.code).toString('base64'));
}

export { root, sep };
