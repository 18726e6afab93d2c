// The interface's own costs in headless Chromium against the fake bridge, under the production
// policy: first paint of the gate, unlock to a painted workspace, opening a 1 MB page in the
// editor and to its finished preview, a keystroke in split mode to the next painted frame on a
// 100 KB and a 1 MB page, a search keystroke to its painted results, opening the settings'
// Integrations and Passkeys sections with long lists beside the General section, and the
// compressed size of the scripts the entry page loads before any lazy chunk. Run from ui/ after a build:
// node ../bench/ui_bench.mjs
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

const pageOf = (size) => {
  const lines = [];
  let i = 0;
  while (lines.join('\n').length < size) {
    lines.push(`## Section ${i}`, `Some text for paragraph ${i} with **bold** and \`code\` and a [link](https://sorvel.net).`, '');
    if (i % 50 === 0) lines.push(`:::secret[Key ${i}]`, `password: value-${i}`, ':::', '');
    i++;
  }
  return lines.join('\n');
};
const big = pageOf(1_000_000);
const mid = pageOf(100_000);
// The words of the big page's last paragraph: the preview is finished once they are in it.
const bigLast = `paragraph ${/\d+/.exec(big.slice(big.lastIndexOf('## Section ')))[0]} with`;
const keys = Number(process.env.KEYS || 40);
const p99 = (xs) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * 0.99))];

// Each key from its keydown to the start of the next frame (which paints it), and to the end of
// that frame (a message posted from the frame's callback runs once the frame is drawn), timed in
// the page, typed at the end of the open page's text in split mode.
async function typing(page, title) {
  await page.locator('.page-row', { hasText: title }).first().click();
  await page.locator('.cm-content').waitFor();
  await page.waitForTimeout(1500);
  await page.locator('.cm-content').click();
  await page.keyboard.press('Control+End');
  await page.waitForTimeout(500);
  const times = [];
  const painted = [];
  for (let k = 0; k < keys; k++) {
    await page.evaluate(() => {
      window.__key = null;
      document.addEventListener('keydown', (e) => {
        const t = performance.now();
        requestAnimationFrame(() => {
          const start = performance.now() - t;
          const c = new MessageChannel();
          c.port1.onmessage = () => (window.__key = [start, performance.now() - t]);
          c.port2.postMessage(0);
        });
      }, { capture: true, once: true });
    });
    await page.keyboard.press(k % 8 === 7 ? 'Space' : 'x');
    const [start, end] = await (await page.waitForFunction(() => window.__key, null, { timeout: 60000 })).jsonValue();
    times.push(start);
    painted.push(end);
    await page.waitForTimeout(30);
  }
  return { times, painted };
}

const server = await startServer();
const browser = await launch();
if (!browser) throw new Error('chromium is not installed');
const out = { gatePaint: [], unlockToWorkspace: [], openBigPage: [], openBigPreview: [], heldAfterOpen: [], searchKeystroke: [], typeMid: [], typeBig: [], paintMid: [], paintBig: [] };
const hits = Array.from({ length: 40 }, (_, i) => ({ path: `general/h${i}.md`, title: `Hit ${i}`, folder: 'general', snippet: `snippet ${i}` }));
for (let r = 0; r < runs; r++) {
  const page = await openPage(browser, server.url, {}, {
    vault: { pages: [{ title: 'Big', content: big }, { title: 'Mid', content: mid }, { title: 'Small', content: 'hello' }], hits, config: { auto_lock_minutes: 0, auto_save_delay_ms: 600000 } },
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
  // Timed inside the page, from the click to the start of the first frame with the page's lines in
  // the editor (that frame's own layout and paint not counted): polling from outside lands after
  // whatever task follows the frame (the preview's parse). The longest task in the seconds after
  // it is what still holds the window.
  await page.evaluate((last) => {
    const m = (window.__open = { tasks: [] });
    m.observer = new PerformanceObserver((l) => l.getEntries().forEach((e) => m.tasks.push([e.startTime, e.duration])));
    m.observer.observe({ type: 'longtask' });
    const row = [...document.querySelectorAll('.page-row')].find((e) => e.textContent.includes('Big'));
    row.addEventListener('click', () => {
      m.click = performance.now();
      const seen = new MutationObserver(() => {
        if (!m.painted && !m.source && [...document.querySelectorAll('.cm-line')].some((l) => l.textContent.startsWith('## Section 0'))) {
          m.source = true;
          requestAnimationFrame(() => (m.painted = performance.now()));
        }
        // The preview is finished when the page's last paragraph is in it (one of its last
        // elements: a masked block may follow it).
        const tail = document.querySelector('.preview-pane .markdown-body')?.lastElementChild;
        if (!m.preview && [tail, tail?.previousElementSibling, tail?.previousElementSibling?.previousElementSibling].some((e) => e?.textContent?.includes(last))) {
          m.preview = true;
          requestAnimationFrame(() => (m.previewed = performance.now()));
        }
        if (m.painted && m.previewed) seen.disconnect();
      });
      seen.observe(document.body, { childList: true, subtree: true, characterData: true });
    }, { capture: true, once: true });
  }, bigLast);
  await page.locator('.page-row', { hasText: 'Big' }).click();
  await page.waitForFunction(() => window.__open.painted, null, { timeout: 60000 });
  await page.waitForFunction(() => window.__open.previewed, null, { timeout: 60000 });
  await page.waitForTimeout(2000);
  // A task still running at the end is reported once it ends, after this evaluation has waited
  // for it: its entry is taken from the observer's queue.
  const open = await page.evaluate(() => {
    const m = window.__open;
    m.observer.takeRecords().forEach((e) => m.tasks.push([e.startTime, e.duration]));
    return { click: m.click, painted: m.painted, previewed: m.previewed, tasks: m.tasks };
  });
  out.openBigPage.push(open.painted - open.click);
  out.openBigPreview.push(open.previewed - open.click);
  out.heldAfterOpen.push(Math.max(0, ...open.tasks.filter(([t]) => t >= open.painted - 1).map(([, d]) => d)));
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
  await page.keyboard.press('Escape');
  if (r === 0) {
    const m = await typing(page, 'Mid');
    const b = await typing(page, 'Big');
    out.typeMid.push(...m.times);
    out.paintMid.push(...m.painted);
    out.typeBig.push(...b.times);
    out.paintBig.push(...b.painted);
  }
  void t0;
  await page.done();
}

// Settings › Integrations with 200 API clients, 100 standing approvals and 50 log rows, and
// Settings › Passkeys with 500 passkeys, beside the General section of the same dialog (the
// floor): from the click on the section to the end of the paint of the frame that shows it.
// Each section is met as a user first meets it: the first time it is chosen after the dialog
// opens, from the Editor section, in a fresh page. The dialog opens on General, so General's code
// has run once when it is chosen; Integrations is prepared out of sight once the dialog is
// painted. Every section waits for that preparation to end (at most 3 s), so none is timed
// against its background work, and the time it took is reported, with the dialog's own opening
// and the longest task after it; a separate pass chooses Integrations the moment the dialog is
// painted, before anything is prepared. Then the pairing status answered after 1.5 s, longer
// than the poll's second: how many asks are ever in flight at once.
const panelVault = {
  config: { auto_lock_minutes: 0 },
  clients: Array.from({ length: 200 }, (_, i) => ({ id: `c${i}`, name: `Client ${i}`, scope: i % 3 ? 'Notes' : 'Secrets', token_hash: 'h', hint: `srvs_…${String(i).padStart(4, '0')}`, created_at: '2025-02-01T12:00:00Z', namespaces: i % 5 ? [] : ['sorvel'] })),
  grants: Array.from({ length: 100 }, (_, i) => ({ client_id: `c${i}`, client_name: `Client ${i}`, target: `credentials/page-${i}.md`, granted_at: '2025-02-10T12:00:00Z' })),
  log: Array.from({ length: 50 }, (_, i) => ({ ts: '2025-02-28T10:00:00+00:00', client_id: `c${i}`, client_name: `Client ${i}`, scope: 'Secrets', action: 'read_secret', method: 'GET', target: `credentials/page-${i}.md`, status: 200, duration_ms: i })),
  passkeys: Array.from({ length: 500 }, (_, i) => ({ credential_id: `cred-${i}`, page_path: `passkeys/site-${i}.md`, rp_id: `site-${i}.example`, rp_name: `Site ${i}`, user_name: `user${i}`, user_display_name: '', created: '2025-01-05T12:00:00+00:00', last_used: i % 2 ? null : '2025-02-01T12:00:00+00:00' })),
};
// In the page: clicks the section `name` in the navigation (or, with `name` null, waits for the
// dialog to open on General) and resolves with the time from the click to the end of the paint
// of the first frame in which each condition holds, and the time of the click itself. Only
// shown elements count: a panel prepared out of sight is not painted. A panel is painted when its
// first screen is whole: the lists in view have drawn their rows and no part in view is still
// waiting to be built (Integrations builds the parts below its client list after that frame);
// the time until every part is built, lists and tables full, is taken too. A condition that turns
// true on a change of the page is painted by the next frame; one that turns true in a frame's
// resize observers (after its layout, the parts off screen skipped or drawn) is painted by that
// frame; a message posted from either is handled after that paint.
function paintedWhen(name) {
  return new Promise((resolve) => {
    const shown = (sel) => [...document.querySelectorAll(sel)].filter((e) => e.checkVisibility()).length;
    const inView = () => {
      const content = document.querySelector('.settings-content');
      const bottom = content.getBoundingClientRect().bottom;
      return [...content.querySelectorAll('.after-first-paint')].every((p) => p.getBoundingClientRect().top >= bottom);
    };
    const clients = () => shown('[aria-label="API clients"] li[aria-setsize="200"]') > 0;
    const holds = {
      General: { first: () => shown('.theme-grid button') === 20 },
      Integrations: {
        first: () => clients() && inView(),
        whole: () => clients() && shown('[aria-label="Standing approvals"] li[aria-setsize="100"]') > 0 && shown('[aria-label="Activity"] tbody tr') === 50 && shown('[aria-label="Gemini CLI"]') === 1,
      },
      Passkeys: { first: () => shown('[aria-label="Passkeys"] li[aria-setsize="500"]') > 0 },
    }[name ?? 'General'];
    const times = {};
    const pending = new Set(Object.keys(holds));
    const painted = (k) => {
      const c = new MessageChannel();
      c.port1.onmessage = () => {
        times[k] = performance.now() - start;
        if (Object.keys(times).length < Object.keys(holds).length) return;
        mutations.disconnect();
        sizes.disconnect();
        resolve({ start, ...times });
      };
      c.port2.postMessage(null);
    };
    const check = (inFrame) => {
      for (const k of [...pending]) {
        if (!holds[k]()) continue;
        pending.delete(k);
        if (inFrame) painted(k);
        else requestAnimationFrame(() => painted(k));
      }
    };
    const sizes = new ResizeObserver(() => check(true));
    const watch = () => document.querySelectorAll('.settings-content, .settings-content > *').forEach((e) => sizes.observe(e));
    const mutations = new MutationObserver(() => {
      watch();
      check(false);
    });
    mutations.observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true });
    watch();
    const start = performance.now();
    if (name !== null) [...document.querySelectorAll('.settings-nav button')].find((b) => b.textContent === name).click();
  });
}
const timePanel = (page, section) => page.evaluate(paintedWhen, section);
// Ctrl+, to the painted General section; the hidden Integrations panel's client rows drawn (or
// 3 s without them); the longest task from the key on, of those of 50 ms or more.
async function openDialog(page) {
  await page.evaluate(() => {
    const o = (window.__dialog = { long: 0 });
    new PerformanceObserver((l) => l.getEntries().forEach((e) => e.startTime >= o.key && (o.long = Math.max(o.long, e.duration)))).observe({ type: 'longtask' });
    document.addEventListener('keydown', () => (o.key = performance.now()), { capture: true, once: true });
  });
  await page.evaluate(`window.__opened = (${paintedWhen})(null); undefined`);
  await page.keyboard.press('Control+,');
  const t = await page.evaluate(() => window.__opened);
  const prepared = await page
    .waitForFunction(() => document.querySelector('[aria-label="API clients"] li') && performance.now(), null, { timeout: 3000 })
    .then((h) => h.jsonValue())
    .catch(() => null);
  await page.waitForTimeout(300);
  const { key, long } = await page.evaluate(() => window.__dialog);
  return { open: t.start + t.first - key, prepared: prepared === null ? null : prepared - key, long };
}
async function unlockedPanels() {
  const page = await openPage(browser, server.url, {}, { vault: panelVault });
  await page.goto(server.url);
  await page.getByLabel('Master password', { exact: true }).fill('correct horse battery');
  await page.getByRole('button', { name: 'Unlock vault' }).click();
  await page.locator('.sidebar').waitFor();
  return page;
}
const panels = { General: [], Integrations: [], Passkeys: [] };
const built = [];
const dialogOpen = [];
const preparedAfter = [];
const longAfterOpen = [];
const unprepared = [];
let pairingInFlight = 0;
for (let r = 0; r < runs; r++) {
  const page = await unlockedPanels();
  const opened = await openDialog(page);
  dialogOpen.push(opened.open);
  if (opened.prepared !== null) preparedAfter.push(opened.prepared);
  longAfterOpen.push(opened.long);
  const dialog = page.getByRole('dialog', { name: 'Settings' });
  for (const name of Object.keys(panels)) {
    await dialog.getByRole('button', { name: 'Editor', exact: true }).click();
    await dialog.getByText('Auto-save Delay', { exact: false }).waitFor();
    await page.waitForTimeout(300);
    const t = await timePanel(page, name);
    panels[name].push(t.first);
    if (name === 'Integrations') built.push(t.whole);
  }
  if (r === 0) {
    await page.evaluate(() => {
      const ipc = window.__SORVEL_IPC__;
      const invoke = ipc.invoke.bind(ipc);
      window.__inFlight = { now: 0, max: 0 };
      ipc.invoke = (cmd, args) => {
        if (cmd !== 'extension_pairing_status') return invoke(cmd, args);
        const f = window.__inFlight;
        f.max = Math.max(f.max, ++f.now);
        return new Promise((r) => setTimeout(r, 1500)).then(() => invoke(cmd, args)).finally(() => f.now--);
      };
    });
    await dialog.getByRole('button', { name: 'Integrations', exact: true }).click();
    await dialog.getByRole('button', { name: 'Pair browser extension' }).click();
    await page.waitForTimeout(6000);
    pairingInFlight = await page.evaluate(() => window.__inFlight.max);
  }
  await page.done();

  // Chosen as soon as the dialog's first frame is painted: nothing prepared yet.
  const early = await unlockedPanels();
  await early.evaluate(`window.__early = (${paintedWhen})(null).then(() => (${paintedWhen})('Integrations')); undefined`);
  await early.keyboard.press('Control+,');
  unprepared.push((await early.evaluate(() => window.__early)).first);
  await early.done();
}
await browser.close();
await server.close();
const b = entryBundle();
const f = (x) => `${median(x).toFixed(0)} ms (runs: ${x.map((v) => v.toFixed(0)).join(', ')})`;
console.log(`gate first paint            ${f(out.gatePaint)}`);
console.log(`unlock to painted workspace ${f(out.unlockToWorkspace)}`);
console.log(`open a 1 MB page in editor  ${f(out.openBigPage)}`);
console.log(`longest task after it       ${f(out.heldAfterOpen)} (the preview's parse and parts)`);
console.log(`open a 1 MB page to preview ${f(out.openBigPreview)}`);
console.log(`search keystroke to results ${f(out.searchKeystroke)} (50 ms of it is the debounce)`);
const k = (x) => `median ${median(x).toFixed(1)} ms, p99 ${p99(x).toFixed(1)} ms, max ${Math.max(...x).toFixed(1)} ms (${x.length} keys)`;
console.log(`key to frame, 100 KB, split ${k(out.typeMid)}`);
console.log(`key to frame, 1 MB, split   ${k(out.typeBig)}`);
console.log(`key to drawn frame, 100 KB  ${k(out.paintMid)}`);
console.log(`key to drawn frame, 1 MB    ${k(out.paintBig)}`);
const floor = median(panels.General);
console.log(`settings: open the dialog    ${f(dialogOpen)} (Ctrl+, to the painted General section)`);
console.log(`  longest task after it      ${f(longAfterOpen)} (tasks of 50 ms or more; 0: none)`);
console.log(`  Integrations prepared      ${preparedAfter.length ? `${f(preparedAfter)} after the key` : 'never (nothing is prepared)'}`);
console.log(`settings: General section    ${f(panels.General)}`);
console.log(`settings: Integrations       ${f(panels.Integrations)}, ${(median(panels.Integrations) / floor).toFixed(2)}x General (200 clients, 100 approvals, 50 log rows)`);
console.log(`  every part built           ${f(built)}, ${(median(built) / floor).toFixed(2)}x General (below the client list: after the first frame)`);
console.log(`  chosen as the dialog opens ${f(unprepared)}, ${(median(unprepared) / floor).toFixed(2)}x General (before anything is prepared)`);
console.log(`settings: Passkeys           ${f(panels.Passkeys)}, ${(median(panels.Passkeys) / floor).toFixed(2)}x General (500 passkeys)`);
console.log(`pairing polls in flight      at most ${pairingInFlight} (status answered after 1.5 s)`);
console.log(`entry scripts               ${b.files} file(s), ${b.raw} bytes, ${b.gzip} gzip, ${b.brotli} brotli; ${b.allJs} script files in all`);
