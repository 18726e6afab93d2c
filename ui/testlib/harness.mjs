// A loopback server for the built interface (with the production content security policy), a
// headless Chromium driven by playwright-core, and a fake of the window shell's bridge.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, extname, join, relative, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { installFake } from './fake.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
export const dist = process.env.SORVEL_UI_DIST || join(root, 'dist');
export const chromiumPath = process.env.SORVEL_CHROMIUM || '/usr/bin/chromium';

const types = {
  '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png', '.wasm': 'application/wasm',
  '.woff2': 'font/woff2', '.woff': 'font/woff', '.ttf': 'font/ttf', '.svg': 'image/svg+xml',
};
const hash = (b) => `'sha256-${createHash('sha256').update(b).digest('base64')}'`;

function walk(dir) {
  return readdirSync(dir).flatMap((n) => (statSync(join(dir, n)).isDirectory() ? walk(join(dir, n)) : [join(dir, n)]));
}

// The program's own policy text (printed by the ui_policy tool from the context code), with the
// hash sources of the files served added to script-src, as the window shell adds them.
function configuredPolicy() {
  const candidates = [process.env.SORVEL_UI_POLICY, join(root, '..', 'build-test', 'app', 'ui_policy'), join(root, '..', 'build', 'app', 'ui_policy')];
  const tool = candidates.find((c) => c && existsSync(c));
  if (!tool) throw new Error('ui_policy is not built: cmake --build build-test --target ui_policy (or set SORVEL_UI_POLICY)');
  return execFileSync(tool, { encoding: 'utf8' }).trim();
}

export function policy() {
  const files = walk(dist);
  const scripts = files.filter((f) => f.endsWith('.js')).map((f) => hash(readFileSync(f)));
  const html = readFileSync(join(dist, 'index.html'), 'utf8');
  const inline = [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => hash(Buffer.from(m[1])));
  const extra = [...new Set(scripts), ...inline].join(' ');
  return configuredPolicy()
    .split('; ')
    .map((d) => (d.startsWith('script-src ') ? `${d} ${extra}` : d))
    .join('; ');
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

// A fresh browser context with the fake bridge. `answers` override commands; `vault` seeds the
// fake's vault model; `clock` installs Playwright's fake clock before the page loads; `viewport`
// replaces the default 1400 × 900; `hostedService` is the web service's address the shell names.
export async function openPage(browser, url, answers = {}, { theme, vault, clock, viewport, hostedService } = {}) {
  const context = await browser.newContext({ viewport: viewport ?? { width: 1400, height: 900 } });
  // A wait that succeeds ends as soon as its condition holds; a loaded or small machine may need
  // far longer than Playwright's 30 s before it does.
  context.setDefaultTimeout(120_000);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  if (clock) await page.clock.install({ time: new Date('2025-03-01T10:00:00Z') });
  if (theme !== undefined) await page.addInitScript((t) => localStorage.setItem('sorvel-theme', t), theme);
  await page.addInitScript(installFake, { answers, vault, hostedService });
  page.fake = () => page.evaluate(() => ({ calls: window.__fake.calls, unknown: window.__fake.unknown, violations: window.__fake.violations }));
  page.calls = (cmd) => page.evaluate((c) => window.__fake.calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);
  page.fire = (event, payload = null) => page.evaluate(([e, p]) => window.__fake.emit(e, p), [event, payload]);
  page.errors = errors;
  // Every flow ends clean: no policy violation, no command the fake does not know, no page error.
  page.done = async () => {
    const f = await page.fake().catch(() => null);
    await context.close();
    if (f) {
      if (f.violations.length) throw new Error(`content security policy violations: ${f.violations.join(', ')}`);
      if (f.unknown.length) throw new Error(`unknown commands: ${f.unknown.join(', ')}`);
    }
    if (errors.length) throw new Error(`page errors: ${errors.join('; ')}`);
  };
  return page;
}

// Loads a TypeScript module of the interface for a test without a browser: the module and the
// interface modules it imports are transpiled into a temporary folder.
const transpiled = new Map();
let tmpRoot = null;
async function transpile(rel) {
  if (transpiled.has(rel)) return transpiled.get(rel);
  const { transformWithOxc } = await import('vite');
  const { mkdtempSync, mkdirSync, rmSync, writeFileSync } = await import('node:fs');
  // Inside node_modules, so that the packages a module imports resolve from there.
  if (!tmpRoot) {
    tmpRoot = mkdtempSync(join(root, 'node_modules', '.sorvel-ts-'));
    process.on('exit', () => rmSync(tmpRoot, { recursive: true, force: true }));
  }
  const out = join(tmpRoot, rel.replace(/\.tsx?$/, '.mjs'));
  transpiled.set(rel, out);
  const src = readFileSync(join(root, rel), 'utf8');
  let { code } = await transformWithOxc(src, rel, { lang: rel.endsWith('.tsx') ? 'tsx' : 'ts' });
  const deps = [...code.matchAll(/from ['"](\.{1,2}\/[^'"]+)['"]/g)].map((m) => m[1]);
  for (const d of new Set(deps)) {
    const base = join(dirname(rel), d);
    const file = ['.ts', '.tsx'].map((e) => base + e).find((f) => existsSync(join(root, f)));
    if (!file) throw new Error(`importTs: ${rel} imports ${d}, which is no interface module`);
    await transpile(file);
    code = code.split(`'${d}'`).join(`'${d}.mjs'`).split(`"${d}"`).join(`"${d}.mjs"`);
  }
  mkdirSync(dirname(out), { recursive: true });
  writeFileSync(out, code);
  return out;
}
export async function importTs(path) {
  return import(await transpile(path));
}

export { root, sep };
