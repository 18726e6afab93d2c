import { execFileSync } from 'node:child_process';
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

export default defineConfig({
  base: '/',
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
