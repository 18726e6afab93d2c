import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';

function git(args) {
  try {
    return execFileSync('git', args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim();
  } catch {
    return '';
  }
}

const commit = git(['rev-parse', '--short=7', 'HEAD']) || 'unknown';
const dirty = git(['status', '--porcelain', '--', '.']) ? '*' : '';
const buildDate = new Date().toISOString().slice(0, 10);

// The entry page names the splash logos before any script runs, so besides their hashed copies
// under assets/ they stand at the root under fixed names.
const logoDir = fileURLToPath(new URL('./src/assets/logo/', import.meta.url));
const SPLASH = ['logo-dark-splash.png', 'logo-dark-splash@2x.png', 'logo-light-splash.png', 'logo-light-splash@2x.png'];
function splashAtRoot() {
  return {
    name: 'sorvel-splash-at-root',
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        const name = (req.url ?? '').split('?')[0].slice(1);
        if (!SPLASH.includes(name)) return next();
        res.setHeader('Content-Type', 'image/png');
        res.end(readFileSync(join(logoDir, name)));
      });
    },
    generateBundle() {
      for (const name of SPLASH) this.emitFile({ type: 'asset', fileName: name, source: readFileSync(join(logoDir, name)) });
    },
  };
}

// The code editor and the diagram library are the largest chunks a first page asks for: the
// entry page names them for the engine to fetch and compile while the gate is shown.
const PRELOADED = [/node_modules\/@codemirror\/view\//, /node_modules\/mermaid\/dist\/mermaid\.core\.mjs$/];
function preloadLibraries() {
  return {
    name: 'sorvel-preload-libraries',
    transformIndexHtml: {
      order: 'post',
      handler(html, ctx) {
        if (!ctx.bundle) return html;
        const chunks = Object.values(ctx.bundle).filter((c) => c.type === 'chunk');
        return PRELOADED.map((pattern) => {
          const chunk = chunks.find((c) => c.moduleIds.some((id) => pattern.test(id)));
          if (!chunk) throw new Error(`no chunk holds ${pattern}: the entry page's preload would be missing`);
          return { tag: 'link', attrs: { rel: 'modulepreload', crossorigin: true, href: `/${chunk.fileName}` }, injectTo: 'head' };
        });
      },
    },
  };
}

export default defineConfig({
  base: '/',
  plugins: [splashAtRoot(), preloadLibraries()],
  define: {
    __SORVEL_VERSION__: JSON.stringify(`4.2.0 (${commit}${dirty} · ${buildDate})`),
  },
  build: {
    outDir: process.env.SORVEL_UI_OUT || 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    sourcemap: false,
    target: 'es2022',
  },
  // The preview's slice worker is a module, as the window's own scripts are.
  worker: { format: 'es' },
});
