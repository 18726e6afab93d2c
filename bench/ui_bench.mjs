// The interface's own costs in headless Chromium against the fake bridge, under the production
// policy: first paint of the gate, unlock to a painted workspace, opening a 1 MB page in the
// editor, a search keystroke to its painted results, and the compressed size of the scripts the
// entry page loads before any lazy chunk. Run from ui/ after a build: node ../bench/ui_bench.mjs
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { brotliCompressSync, gzipSync } from 'node:zlib';
import { dist, launch, openPage, startServer } from '../ui/testlib/harness.mjs';

const runs = Number(process.env.RUNS || 5);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function entryBundle() {
  const html = readFileSync(join(dist, 'index.html'), 'utf8');
  const entry = [...html.matchAll(/<script type="module"[^>]*src="\/([^"]+)"/g)].map((m) => m[1]);
  const seen = new Set();
  const queue = [...entry];
  // Static imports of the entry are loaded with it; dynamic import() chunks are not.
  while (queue.length) {
    const f = queue.shift();
    if (seen.has(f)) continue;
    seen.add(f);
    const code = readFileSync(join(dist, f), 'utf8');
    for (const m of code.matchAll(/(?:^|[;}\s])import\s*(?:[\w${},*\s]+from\s*)?["']\.\/([^"']+\.js)["']/g)) queue.push(`assets/${m[1]}`);
  }
  const bytes = [...seen].map((f) => readFileSync(join(dist, f)));
  const all = Buffer.concat(bytes);
  const allJs = readdirSync(join(dist, 'assets')).filter((f) => f.endsWith('.js')).length;
  return { files: seen.size, raw: all.length, gzip: gzipSync(all, { level: 9 }).length, brotli: brotliCompressSync(all).length, allJs };
}

const big = (() => {
  const lines = [];
  let i = 0;
  while (lines.join('\n').length < 1_000_000) {
    lines.push(`## Section ${i}`, `Some text for paragraph ${i} with **bold** and \`code\` and a [link](https://sorvel.net).`, '');
    if (i % 50 === 0) lines.push(`:::secret[Key ${i}]`, `password: value-${i}`, ':::', '');
    i++;
  }
  return lines.join('\n');
})();

const server = await startServer();
const browser = await launch();
if (!browser) throw new Error('chromium is not installed');
const out = { gatePaint: [], unlockToWorkspace: [], openBigPage: [], searchKeystroke: [] };
const hits = Array.from({ length: 40 }, (_, i) => ({ path: `general/h${i}.md`, title: `Hit ${i}`, folder: 'general', snippet: `snippet ${i}` }));
for (let r = 0; r < runs; r++) {
  const page = await openPage(browser, server.url, {}, {
    vault: { pages: [{ title: 'Big', content: big }, { title: 'Small', content: 'hello' }], hits, config: { auto_lock_minutes: 0 } },
  });
  const t0 = Date.now();
  await page.goto(server.url);
  await page.getByRole('tablist', { name: 'How to open a vault' }).waitFor();
  out.gatePaint.push(await page.evaluate(() => performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? performance.now()));
  await page.getByLabel('Master password', { exact: true }).fill('correct horse battery');
  const t1 = await page.evaluate(() => performance.now());
  await page.getByRole('button', { name: 'Unlock vault' }).click();
  await page.getByText('No page selected').waitFor();
  out.unlockToWorkspace.push((await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r(performance.now()))))) - t1);
  // The editor chunk once, so the open below measures the page and not the first download.
  await page.getByText('general', { exact: true }).click();
  await page.locator('.page-row', { hasText: 'Small' }).click();
  await page.locator('.cm-content').waitFor();
  const t2 = await page.evaluate(() => performance.now());
  await page.locator('.page-row', { hasText: 'Big' }).click();
  await page.locator('.cm-line', { hasText: 'Section 0' }).waitFor();
  out.openBigPage.push((await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r(performance.now()))))) - t2);
  await page.keyboard.press('Control+k');
  const input = page.getByLabel('Search pages');
  await input.waitFor();
  const ms = await page.evaluate(
    () =>
      new Promise((resolve) => {
        const el = document.querySelector('[aria-label="Search pages"]');
        const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
        const start = performance.now();
        setter.call(el, 'hit');
        el.dispatchEvent(new Event('input', { bubbles: true }));
        const check = () => (document.querySelectorAll('.result').length === 40 ? requestAnimationFrame(() => resolve(performance.now() - start)) : requestAnimationFrame(check));
        check();
      }),
  );
  out.searchKeystroke.push(ms);
  void t0;
  await page.done();
}
await browser.close();
await server.close();
const b = entryBundle();
const f = (x) => `${median(x).toFixed(0)} ms (runs: ${x.map((v) => v.toFixed(0)).join(', ')})`;
console.log(`gate first paint            ${f(out.gatePaint)}`);
console.log(`unlock to painted workspace ${f(out.unlockToWorkspace)}`);
console.log(`open a 1 MB page in editor  ${f(out.openBigPage)}`);
console.log(`search keystroke to results ${f(out.searchKeystroke)} (50 ms of it is the debounce)`);
console.log(`entry scripts               ${b.files} file(s), ${b.raw} bytes, ${b.gzip} gzip, ${b.brotli} brotli; ${b.allJs} script files in all`);
