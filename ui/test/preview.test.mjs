import assert from 'node:assert/strict';
import { test } from 'node:test';
import { browserSession, unlocked } from '../testlib/session.mjs';

const s = browserSession();

async function preview(content, config = {}, routes) {
  const page = await s.open({}, { vault: { pages: [{ title: 'P', content }], config: { auto_lock_minutes: 0, ...config } } });
  if (routes) await routes(page);
  await page.goto(s.server.url);
  await page.getByLabel('Master password', { exact: true }).fill('correct horse battery');
  await page.getByRole('button', { name: 'Unlock vault' }).click();
  await page.getByText('general', { exact: true }).click();
  await page.locator('.page-row', { hasText: 'P' }).click();
  await page.locator('.preview').waitFor();
  return page;
}

test('preview masks every block the program seals, and blocks in code fences, before rendering', async (t) => {
  if (s.skip(t)) return;
  const content = [
    '# Top', ':::secret[Mail]', 'password: plain-one', ':::',
    '- item', '    :::secret[Bank*] note', '    pin: plain-two', '    :::',
    '```md', ':::secret[Fenced]', 'token: plain-three', ':::', '```',
    'after', ':::secret[Open]', 'key: plain-four', 'rest of page',
  ].join('\n');
  const page = await preview(content);
  const box = page.locator('.preview');
  await box.getByText('[Secret: Open]').waitFor();
  const text = await box.innerText();
  for (const v of ['plain-one', 'plain-two', 'plain-three', 'plain-four', 'rest of page']) assert.ok(!text.includes(v), `preview shows ${v}`);
  for (const l of ['[Secret: Mail]', '[Secret: Bank*]', '[Secret: Fenced]', '(editing...)']) assert.ok(text.includes(l), `${l} missing`);
  assert.ok(text.includes('after'));
  await page.done();
});

test('preview: a lone carriage return ends a line, so a block written with them is masked', async (t) => {
  if (s.skip(t)) return;
  const page = await preview('a\r:::secret[r]\rk: lone-cr-value\r:::\rafter\r\n:::secret[mixed]\r\nk: crlf-value\r:::');
  const box = page.locator('.preview');
  await box.getByText('[Secret: mixed]').waitFor();
  const text = await box.innerText();
  for (const v of ['lone-cr-value', 'crlf-value']) assert.ok(!text.includes(v), `preview shows ${v}`);
  for (const l of ['[Secret: r]', 'after']) assert.ok(text.includes(l), `${l} missing`);
  await page.done();
});

// Each payload tries to run script in the window that holds the bridge; the sanitiser must
// remove it before the policy would have to stop it (a policy report fails the flow as well).
const XSS = [
  '<img src="x" onerror="window.__xss=1">',
  '<script>window.__xss=2</script>',
  '[a](javascript:window.__xss=3)',
  '<a href="javascript:window.__xss=4">b</a>',
  '<svg><script>window.__xss=5</script></svg>',
  '<svg onload="window.__xss=6"><circle r="1"/></svg>',
  '<iframe src="javascript:window.__xss=7"></iframe>',
  '<iframe srcdoc="<script>parent.__xss=8</script>"></iframe>',
  '<details open ontoggle="window.__xss=10">d</details>',
  '<object data="javascript:window.__xss=11"></object>',
  '<form action="javascript:window.__xss=12"><button>go</button></form>',
  '<a href="data:text/html,<script>parent.__xss=13</script>">c</a>',
  '[[Page|<img src=x onerror=window.__xss=14>]]',
  ':::secret[<img src=x onerror=window.__xss=15>]\nk: v\n:::',
  '$\\href{javascript:window.__xss=16}{x}$',
  '<div style="background:url(javascript:window.__xss=17)">e</div>',
  '<base href="javascript:window.__xss=18//">',
  '<input autofocus onfocus="window.__xss=19">',
  '```mermaid\ngraph LR\n  A["<img src=x onerror=window.__xss=20>"] --> B\n```',
  '@[youtube](javascript:window.__xss=21)',
  // Last: an unclosed style element swallows whatever follows it.
  '<math><mtext><table><mglyph><style><img src=x onerror="window.__xss=9">',
];

test('XSS payloads are neutralised by the sanitiser under the real policy', async (t) => {
  if (s.skip(t)) return;
  const page = await preview(XSS.join('\n\n'));
  const box = page.locator('.preview');
  await box.locator('.ext-mermaid svg, .ext-mermaid .ext-error').first().waitFor();
  await box.getByText('Embed blocked: origin not in allowlist', { exact: false }).waitFor();
  for (const a of await box.locator('a, button').all()) await a.click({ force: true }).catch(() => {});
  await page.waitForTimeout(300);
  const seen = await page.evaluate(() => {
    const root = document.querySelector('.preview');
    const handlers = [...root.querySelectorAll('*')].flatMap((e) => [...e.attributes].filter((a) => /^on/i.test(a.name)).map((a) => `${e.tagName} ${a.name}`));
    const scripty = [...root.querySelectorAll('[href],[src],[action],[data]')].filter((e) => /^\s*(javascript|data:text)/i.test(e.getAttribute('href') ?? e.getAttribute('src') ?? e.getAttribute('action') ?? e.getAttribute('data') ?? ''));
    return {
      xss: window.__xss,
      handlers,
      scripty: scripty.map((e) => e.outerHTML),
      frames: root.querySelectorAll('iframe, object, embed, form, base, script').length,
    };
  });
  assert.deepEqual(seen, { xss: undefined, handlers: [], scripty: [], frames: 0 });
  // The sanitiser's inert parse reports inline handlers against the document; a live element
  // would be named in the report, and nothing else may be reported at all.
  await page.evaluate(() => {
    const v = window.__fake.violations;
    const kept = v.filter((x) => x !== 'script-src-attr inline');
    v.length = 0;
    v.push(...kept);
  });
  await page.done();
});

test('embeds: allowed services get a sandboxed frame without same-origin; other origins get none', async (t) => {
  if (s.skip(t)) return;
  const content = '@[youtube](https://www.youtube.com/watch?v=abc_123)\n\n@[video](https://evil.example.com/v/1)\n\n@[maps](https://www.google.com/mapsX/1)';
  const page = await preview(content, {}, (p) =>
    p.route('https://www.youtube.com/**', (r) => r.fulfill({ contentType: 'text/html', body: '<!doctype html><p>player</p>' })),
  );
  const frame = page.locator('.preview iframe');
  await frame.waitFor();
  assert.equal(await frame.count(), 1);
  assert.equal(await frame.getAttribute('src'), 'https://www.youtube.com/embed/abc_123');
  assert.equal(await frame.getAttribute('sandbox'), 'allow-scripts allow-popups');
  assert.equal(await frame.getAttribute('referrerpolicy'), 'no-referrer');
  assert.equal(await page.locator('.embed-blocked').count(), 2);
  await page.frameLocator('.preview iframe').getByText('player').waitFor();
  const child = page.frames().find((f) => f.url().startsWith('https://www.youtube.com/'));
  assert.ok(child, 'the frame loaded');
  const reach = await child.evaluate(() => {
    try {
      return typeof parent.__SORVEL_IPC__;
    } catch {
      return 'blocked';
    }
  });
  assert.equal(reach, 'blocked', 'a frame reached its parent');
  // The policy itself refuses frames from anywhere else.
  await page.evaluate(() => {
    const f = document.createElement('iframe');
    f.src = 'https://evil.example.com/';
    document.body.append(f);
  });
  await page.waitForFunction(() => window.__fake.violations.some((v) => v.startsWith('frame-src')));
  await page.evaluate(() => (window.__fake.violations.length = 0));
  await page.done();
});

test('extensions render in their own blocks; switched off they are highlighted code again', async (t) => {
  if (s.skip(t)) return;
  const content = '```spreadsheet\n1, =SUM(A1:A3), =1/0, =FOO(1)\nword\n2\n```\n\n> [!warning] Careful\n> body text\n\n[[toc]]\n\n## Section A';
  let page = await preview(content);
  const cells = page.locator('.preview table.sheet td');
  await cells.first().waitFor();
  assert.deepEqual((await cells.allInnerTexts()).slice(0, 4), ['1', '3', 'Infinity', '#ERR']);
  assert.equal(await page.locator('.preview td.err').count(), 1);
  await page.locator('.preview .callout-warning', { hasText: 'Careful' }).waitFor();
  await page.locator('.preview nav.toc a[href="#section-a"]').waitFor();
  await page.done();

  page = await preview(content, { markdown_extensions: { spreadsheets: false, callouts: false } });
  await page.locator('.preview pre code', { hasText: '=SUM(A1:A3)' }).waitFor();
  assert.equal(await page.locator('.preview table.sheet').count(), 0);
  assert.equal(await page.locator('.preview .callout').count(), 0);
  await page.done();
});

test('a large page goes in by parts that show the whole page: masked, with references and footnotes across it; raw HTML keeps it whole', async (t) => {
  if (s.skip(t)) return;
  const sections = Array.from({ length: 1200 }, (_, i) => `## Part ${i}\nText ${i} with [a ref][r] and a note[^n].\n\n:::secret[K${i}]\npassword: hidden-${i}\n:::\n`);
  const tail = '[r]: https://example.com/ref\n\n[^n]: The note.';
  for (const [head, parts] of [['', 'many'], ['<details><summary>More</summary>\n\nInside text\n\n</details>\n\n', 'one']]) {
    const page = await preview(`${head}${sections.join('\n')}\n${tail}`, {}, (p) =>
      p.addInitScript(() => {
        // Parts after the first are appended to the preview.
        window.__appends = 0;
        const append = Element.prototype.insertAdjacentHTML;
        Element.prototype.insertAdjacentHTML = function (where, html) {
          if (this.classList.contains('preview')) window.__appends++;
          return append.call(this, where, html);
        };
      }),
    );
    const box = page.locator('.preview');
    await box.locator('.footnotes', { hasText: 'The note.' }).waitFor();
    const seen = await box.evaluate((el) => ({
      headings: [...el.querySelectorAll('h2')].map((h) => h.textContent),
      refs: [...el.querySelectorAll('a')].filter((a) => a.textContent === 'a ref' && a.getAttribute('href') === 'https://example.com/ref').length,
      masks: (el.textContent.match(/\[Secret: K\d+\]/g) ?? []).length,
      hidden: el.innerHTML.includes('hidden-'),
      inside: el.querySelector('details')?.textContent.includes('Inside text') ?? null,
    }));
    assert.deepEqual(seen.headings, sections.map((_, i) => `Part ${i}`));
    assert.equal(seen.refs, 1200);
    assert.equal(seen.masks, 1200);
    assert.equal(seen.hidden, false);
    const appends = await page.evaluate(() => window.__appends);
    if (parts === 'many') assert.ok(appends > 1, `${appends} parts appended`);
    else assert.deepEqual([appends, seen.inside], [0, true]);
    await page.done();
  }
});
