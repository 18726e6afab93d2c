import assert from 'node:assert/strict';
import { test } from 'node:test';
import { browserSession, unlocked } from '../testlib/session.mjs';
import { importTs } from '../testlib/harness.mjs';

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

// A paragraph asks for the table of contents when its whole text is the marker, in any case and
// with spaces around it; the marker inside other text is text.
test('the table of contents comes from a paragraph that is only its marker', async (t) => {
  if (s.skip(t)) return;
  for (const [content, navs, text] of [
    ['[[TOC]]\n\n## Section A', 1, null],
    ['see [[toc]] here\n\n  [[Toc]]  \n\n## Section A', 1, 'see [[toc]] here'],
    ['see [[toc]] here\n\n## Section A', 0, 'see [[toc]] here'],
  ]) {
    const page = await preview(content);
    await page.locator('.preview h2', { hasText: 'Section A' }).waitFor();
    if (navs) await page.locator('.preview nav.toc a[href="#section-a"]').waitFor();
    assert.equal(await page.locator('.preview nav.toc').count(), navs, content);
    if (text) assert.equal(await page.locator('.preview p', { hasText: text }).count(), 1, content);
    await page.done();
  }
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
        // Whether the preview ever showed some of the sections and not all of them.
        window.__partial = false;
        new MutationObserver(() => {
          const n = document.querySelector('.preview')?.querySelectorAll('h2').length ?? 0;
          if (n > 0 && n < 1200) window.__partial = true;
        }).observe(document, { childList: true, subtree: true });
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
    const partial = await page.evaluate(() => window.__partial);
    if (parts === 'many') assert.ok(partial, 'the page went in at once');
    else assert.deepEqual([partial, seen.inside], [false, true]);
    await page.done();
  }
});

// The preview's blocks in order, whatever boxes they stand in.
const previewBlocks = (page) =>
  page.locator('.preview').evaluate((root) => [...root.children].flatMap((c) => (c.classList.contains('preview-run') ? [...c.children] : [c])).map((e) => e.outerHTML));
async function settledBlocks(page) {
  let last = '';
  for (;;) {
    const now = JSON.stringify(await previewBlocks(page));
    if (now === last) return JSON.parse(now);
    last = now;
    await page.waitForTimeout(500);
  }
}

// Sections of every kind of block, and of blocks whose edges hang on the next line (setext
// headings, tables, lazy lines), long enough to be built in several slices.
const SECTIONS = Array.from({ length: 30 }, (_, i) => [
  `## Heading ${i}`, `para-a-${i} first line`, `para-b-${i} goes on`, '',
  `- item ${i}`, `- list-item-${i}`, '  lazily continued', '',
  `> quote ${i}`, `lazy ${i}`, '',
  `setext-${i}`, '',
  `| table-head-${i} | b |`, '',
  `text-before-${i}`, `| t${i} | b |`, '|---|---|', '',
  '```js', `const x${i} = 1;`, '', '```', '',
  `merge-a-${i}`, '', `merge-b-${i}`, '',
  `:::secret[S${i}]`, `pin: value-${i}`, ':::', '',
  `1. ordered ${i}`, '2. two', '',
  `secret-here-${i}`, '',
].join('\n'));

// A whole render of a text (a link reference makes it one, sanitised throughout) to compare with.
async function wholeRender(text) {
  const p = await s.open({}, { vault: { pages: [{ title: 'P', content: `${text}\n\n[zz-reference]: /nowhere` }], config: { auto_lock_minutes: 0 } } });
  await p.addInitScript(() => localStorage.setItem('sorvel-editor-mode', 'preview'));
  await p.goto(s.server.url);
  await p.getByLabel('Master password', { exact: true }).fill('correct horse battery');
  await p.getByRole('button', { name: 'Unlock vault' }).click();
  await p.getByText('general', { exact: true }).click();
  await p.locator('.page-row', { hasText: 'P' }).click();
  await p.locator('.preview > *').first().waitFor();
  const blocks = await settledBlocks(p);
  await p.done();
  return blocks;
}

// Blocks of every inline kind, and the shapes other programs write: control characters, NUL, a
// lone CR, escapes and schemes in addresses. One block each, so that each is shown or sanitised
// on its own.
const ODD_BLOCKS = [
  '# Title *em* **strong** ~~gone~~ `code <b>`',
  '[web](https://example.com "A title") [mail](mailto:a@b.c) [phone](tel:+123) [page](other.md) [frag](#here)',
  '[ftp](ftp://host/x)', '[custom](sorvel:thing)', '[padded](https://e.com " padded ")', '[breakout](https://e.com "x-->y")',
  '[js](javascript:window.__xss=1) ![js](javascript:window.__xss=2)', '![img](pic.png "cap")', '![data](data:image/png;base64,iVBORw0KGgo=)',
  'Autolinks https://sorvel.net, <https://example.org> and www.example.com',
  '- [ ] open task\n- [x] done task',
  '| left | right | centre |\n|:-----|------:|:------:|\n| 1 | 2 | 3 |',
  "```js\nconst a = '<script>';\n```",
  '> [!note] A callout\n> body',
  '[[Some Page|with a] text]] and [[Other]]',
  '## A [titled](https://e.com/?a=1&b=2 "say \\"hi\\" & <go>") heading', '***both*** and ~~**mixed**~~ with a hard  \nbreak',
  '3. third\n4. fourth\n   - inner [link](#x)', '> - quoted item\n>\n> > nested `code`', '[spaced]( https://e.com ) [vbar](https://e.com/a|b) [nul](https://e.com/%00)',
  '| a | b |\n|--:|:-:|\n| [x](HTTPS://E.COM) | **y** |', '[up](JAVASCRIPT:alert(1)) [data](data:text/html,x) [rel](./a.md) [q](?x=1)',
  'NUL \u0000 and bell \u0007 in text, [ctl](https://e.com/\u0001x) [tab](https://e.com/a\tb) [esc](https://e.com/%2e%2e/x) and &amp; &#0; &#x1F600; entities',
  'a lone\rCR and a CR LF\r\nline',
];

// Blocks with no raw HTML are built apart and only the markup the sanitiser would give back as it
// is skips its pass: every other link, source and attribute goes through it as before.
test('Markdown without raw HTML is shown as the sanitiser gives it', async (t) => {
  if (s.skip(t)) return;
  const text = ODD_BLOCKS.join('\n\n');
  const page = await preview(text);
  await page.locator('.preview h1').waitFor();
  const blocks = await settledBlocks(page);
  assert.deepEqual(blocks, await wholeRender(text));
  const scripty = await page.locator('.preview').evaluate((root) => [...root.querySelectorAll('[href],[src]')].filter((e) => /^\s*javascript:/i.test(e.getAttribute('href') ?? e.getAttribute('src'))).length);
  assert.deepEqual([scripty, await page.evaluate(() => window.__xss)], [0, undefined]);
  await page.done();
});

test('the preview follows each edit block by block and shows what a fresh render of the text shows', async (t) => {
  if (s.skip(t)) return;
  const page = await preview(SECTIONS.join('\n'));
  // No value typed into a block may reach the preview, at any moment.
  await page.evaluate(() => {
    window.__leak = false;
    new MutationObserver(() => {
      if (document.querySelector('.preview')?.textContent.includes('typed-value')) window.__leak = true;
    }).observe(document.querySelector('.preview'), { childList: true, subtree: true, characterData: true });
  });
  const saved = async () => {
    const n = (await page.calls('update_page')).length;
    await page.keyboard.press('Control+s');
    await page.waitForFunction((k) => window.__fake.count('update_page') > k, n);
    return (await page.calls('update_page')).at(-1).content;
  };
  // The cursor to a line by its words, through the editor's search.
  const at = async (words, key) => {
    await page.keyboard.press('Control+f');
    await page.keyboard.type(words);
    await page.keyboard.press('Enter');
    await page.keyboard.press('Escape');
    await page.keyboard.press(key);
  };
  await page.locator('.preview h2').first().waitFor();
  assert.deepEqual(await settledBlocks(page), await wholeRender(SECTIONS.join('\n')), 'as opened');
  await page.locator('.cm-content').click();
  // How many blocks are new since the last ask: a small edit builds only the blocks around it.
  const newBlocks = () =>
    page.locator('.preview').evaluate((root) => {
      const all = [...root.children].flatMap((c) => (c.classList.contains('preview-run') ? [...c.children] : [c]));
      const made = all.filter((e) => !e.seen).length;
      for (const e of all) e.seen = true;
      return made;
    });
  await newBlocks();
  // Each edit, and how many blocks it may build at most (null: any number).
  const edits = [
    ['a paragraph line becomes a heading', 3, () => at('para-b-3', 'Home').then(() => page.keyboard.type('# '))],
    ['and back to a line of the paragraph before it', 3, () => at('para-b-3', 'Home').then(() => page.keyboard.press('Delete')).then(() => page.keyboard.press('Delete'))],
    ['a table that broke into a paragraph is part of it again', 3, async () => {
      await at('t9 | b', 'End');
      await page.keyboard.press('ArrowRight');
      await page.keyboard.type('x');
    }],
    ['a line under a paragraph makes it a heading', 3, () => at('setext-7', 'End').then(() => page.keyboard.type('\n---'))],
    ['a fence opened takes in the blocks after it', null, () => at('para-a-12', 'Home').then(() => page.keyboard.type('```\n'))],
    ['and undone gives them back', null, () => page.keyboard.press('Control+z').then(() => page.keyboard.press('Control+z'))],
    ['a block typed, still open', null, () => at('secret-here-20', 'End').then(() => page.keyboard.type('\n:::secret[Typed]\npin: typed-value-1'))],
    ['and closed', null, () => page.keyboard.type('\n:::')],
    ['two paragraphs joined', 3, () => at('merge-a-25', 'End').then(() => page.keyboard.press('Delete')).then(() => page.keyboard.press('Delete'))],
    ['a line under a row makes a table', 3, () => at('table-head-28', 'End').then(() => page.keyboard.type('\n|---|---|'))],
    ['many lines cut across slices', null, async () => {
      await at('Heading 5', 'Home');
      for (let k = 0; k < 200; k++) await page.keyboard.press('Shift+ArrowDown');
      await page.keyboard.press('Delete');
    }],
  ];
  for (const [what, most, edit] of edits) {
    await edit();
    const text = await saved();
    assert.deepEqual(await settledBlocks(page), await wholeRender(text), what);
    const made = await newBlocks();
    if (most !== null) assert.ok(made <= most, `${what}: ${made} blocks built`);
  }
  assert.equal(await page.evaluate(() => window.__leak), false, 'a typed value reached the preview');
  await page.done();
});

// A page opened is parsed slice by slice in the preview's worker; a slice it cannot write out
// (math is typeset in the window) is built in the window, and so is every slice when no worker
// can start or the one started fails: the blocks shown are the same each way.
test('a large page is built by the worker, and the same without one', async (t) => {
  if (s.skip(t)) return;
  const sections = [...SECTIONS, ...SECTIONS];
  sections[8] += '\nInline math $a^2 + b^2$ here.\n';
  sections[40] += '\nA [[Wiki Page|wiki]] link.\n\n@[youtube](https://www.youtube.com/watch?v=dQw4w9WgXcQ)\n';
  const text = sections.join('\n');
  const expected = await wholeRender(text);
  const setups = {
    worker: () => {},
    none: () => delete window.Worker,
    failing: () => {
      const Stock = window.Worker;
      window.Worker = class extends Stock {
        constructor(_url, options) {
          super('/assets/no-such-worker.js', options);
        }
      };
    },
  };
  for (const [name, setup] of Object.entries(setups)) {
    const page = await preview(text, {}, async (p) => {
      await p.addInitScript(setup);
      await p.addInitScript(() => {
        window.__answers = { built: 0, here: 0, other: 0 };
        if (!window.Worker) return;
        const post = Worker.prototype.postMessage;
        Worker.prototype.postMessage = function (m) {
          if (!this.__counted) {
            this.__counted = true;
            this.addEventListener('message', (e) => {
              const k = e.data.kind === 'built' && !e.data.blocks.length ? null : e.data.kind;
              if (k) window.__answers[k in window.__answers ? k : 'other']++;
            });
          }
          return post.call(this, m);
        };
      });
    });
    await page.locator('.preview h2').first().waitFor();
    assert.deepEqual(await settledBlocks(page), expected, name);
    const answers = await page.evaluate(() => window.__answers);
    if (name === 'worker') assert.ok(answers.built >= 2 && answers.here >= 1 && answers.other === 0, JSON.stringify(answers));
    else assert.deepEqual(answers, { built: 0, here: 0, other: 0 }, name);
    await page.done();
  }
});

// The same shapes past the first screen, where the worker writes them out, show as the whole page
// rendered through the sanitiser shows them.
test('outside shapes written out by the worker are shown as the sanitiser gives them', async (t) => {
  if (s.skip(t)) return;
  const text = [...SECTIONS.slice(0, 8), ...ODD_BLOCKS].join('\n\n');
  const page = await preview(text, {}, async (p) => {
    await p.addInitScript(() => {
      window.__built = '';
      const post = Worker.prototype.postMessage;
      Worker.prototype.postMessage = function (m) {
        if (!this.__counted) {
          this.__counted = true;
          this.addEventListener('message', (e) => {
            if (e.data.kind === 'built') window.__built += e.data.html.join('');
          });
        }
        return post.call(this, m);
      };
    });
  });
  await page.locator('.preview h2').first().waitFor();
  assert.deepEqual(await settledBlocks(page), await wholeRender(text));
  assert.ok(await page.evaluate(() => window.__built.includes('bell') && window.__built.includes('lone')), 'the worker wrote the shapes out');
  assert.equal(await page.evaluate(() => window.__xss), undefined);
  await page.done();
});

// Each block lies where it lay when the blocks stood one by one in the preview: the boxes they are
// built in now change neither the room between them nor their own.
test('the boxes a long preview is built in leave every block where it was', async (t) => {
  if (s.skip(t)) return;
  const kinds = (i) => [`## Heading ${i}`, `Text ${i}.`, '', `#### Small ${i}`, `- loose ${i}`, '', '- list', '', `> quote ${i}`, '', '```', `code ${i}`, '```', `Text after ${i}.`, '', '| a | b |', '|---|---|', '| 1 | 2 |', ''];
  const page = await preview(Array.from({ length: 80 }, (_, i) => kinds(i).join('\n')).join('\n'));
  await page.locator('.preview h2').first().waitFor();
  await settledBlocks(page);
  const seen = await page.locator('.preview').evaluate((root) => {
    const runs = [...root.querySelectorAll(':scope > .preview-run')];
    // Drawn in full, as a run in view is.
    for (const r of runs) Object.assign(r.style, { contentVisibility: 'visible', contain: 'layout style paint' });
    const blocks = runs.flatMap((r) => [...r.children]);
    const flat = document.createElement('div');
    flat.className = root.className;
    root.after(flat);
    const copies = blocks.map((b) => b.cloneNode(true));
    flat.append(...copies);
    for (const c of copies) Object.assign(c.style, { contentVisibility: 'visible', contain: 'layout style paint' });
    const layout = (els) => els.map((e) => e.getBoundingClientRect()).map((r, i, all) => [Math.round(r.height), i ? Math.round(r.top - all[i - 1].bottom) : 0]);
    const result = { runs: runs.length, inRuns: layout(blocks), alone: layout(copies) };
    flat.remove();
    return result;
  });
  assert.ok(seen.runs > 2, `${seen.runs} runs`);
  assert.deepEqual(seen.inRuns, seen.alone);
  await page.done();
});

// A long page of plain markup is built with its runs after the first held back (in the document,
// hidden, unstyled); each is shown as it nears the view, before a copy or a print, and, once the page
// is built, all of them one by one. A run with code in it is never held back.
test('the runs a long page holds back while it is built are shown when seen, copied, printed or idle', async (t) => {
  if (s.skip(t)) return;
  const sections = Array.from({ length: 5000 }, (_, i) => `## Plain ${i}\nText ${i} with **bold**, \`code\` and a [link](https://example.com).\n`);
  sections[2500] += '\n```js\nconst fenced = 1;\n```\n';
  sections.push('The plain-last paragraph.');
  const text = sections.join('\n');
  const expected = await wholeRender(text);
  for (const at of ['copy', 'beforeprint', 'scroll']) {
    const page = await preview(text, {}, async (p) => {
      await p.addInitScript(() => localStorage.setItem('sorvel-editor-mode', 'preview'));
      await p.addInitScript((at) => {
        const P = (window.__park = { runs: [], atEnd: null, lastShown: null });
        const held = () => document.querySelectorAll('.preview-run.parked').length;
        addEventListener('DOMContentLoaded', () => {
          new MutationObserver((records) => {
            for (const r of records) {
              if (r.type === 'childList') {
                for (const n of r.addedNodes) if (n.classList?.contains('preview-run')) P.runs.push({ parked: n.classList.contains('parked'), code: !!n.querySelector('pre') });
              } else if (r.oldValue?.includes('parked') && !r.target.classList.contains('parked') && r.target === r.target.parentElement?.lastElementChild) {
                P.lastShown ??= held();
              }
            }
            const root = document.querySelector('.preview');
            if (P.atEnd || !root?.lastElementChild?.textContent.includes('plain-last')) return;
            // The whole page is in, and the idle showing has not begun.
            const sel = getSelection();
            sel.selectAllChildren(root);
            P.atEnd = { held: held(), before: sel.toString().includes('plain-last') };
            if (at === 'copy') document.dispatchEvent(new ClipboardEvent('copy', { bubbles: true }));
            if (at === 'beforeprint') dispatchEvent(new Event('beforeprint'));
            if (at === 'scroll') root.closest('.preview-pane').scrollTop = 1e9;
            P.atEnd.after = sel.toString().includes('plain-last');
            P.atEnd.left = held();
          }).observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['class'], attributeOldValue: true });
        });
      }, at);
    });
    await page.waitForFunction(() => window.__park.atEnd, null, { timeout: 60000 });
    await page.waitForFunction(() => !document.querySelector('.preview-run.parked'), null, { timeout: 60000 });
    const { runs, atEnd, lastShown } = await page.evaluate(() => window.__park);
    assert.ok(runs.length > 4 && !runs[0].parked, `${runs.length} runs`);
    assert.ok(runs.every((r) => r.parked === !r.code || r === runs[0]), `${at}: ${JSON.stringify(runs)}`);
    assert.ok(atEnd.held >= 3 && !atEnd.before, `${at}: ${JSON.stringify(atEnd)}`);
    if (at === 'scroll') assert.ok(atEnd.left > 0 && lastShown > 0, `the last run was shown before the ones above it: ${lastShown} still held`);
    else assert.deepEqual([atEnd.after, atEnd.left], [true, 0], at);
    assert.deepEqual(await settledBlocks(page), expected, at);
    await page.done();
  }
});

// Automatic links are looked for only in texts that can hold one, and link addresses are written
// out once each: every text the detector's full pass would make a link of still is one, nothing
// else becomes one, and every address is written as the parser writes it.
test('automatic links and link addresses are those of the stock parser', async () => {
  const { quickLinkify, rememberLinks } = await importTs('src/preview/linkify.ts');
  const { default: MarkdownIt } = await import('markdown-it');
  const full = new MarkdownIt({ html: true, linkify: true, breaks: true });
  const fast = new MarkdownIt({ html: true, linkify: true, breaks: true });
  quickLinkify(fast);
  rememberLinks(fast);
  const cases = [
    'Plain words only', 'Visit https://sorvel.net today', 'HTTPS://SORVEL.NET/A?b=1#c', 'ftp://host.example/x and mailto:me@example.org',
    'write to someone@example.com, or a@b', '//cdn.example.com/lib.js', 'www.example.com and example.com (no scheme)',
    'a [link](https://sorvel.net) with no bare URL', 'a [https://inner.example](https://outer.example) link', '**https://bold.example** and *x@y.io*',
    '`https://code.example` stays code', 'an escaped \\https://e.example', 'an entity http&#58;//e.example and &#64;', 'a:b c@d //e',
    '<a href="x">https://inside.example</a> then https://after.example', '![alt https://img.example](pic.png) and https://x.example.',
    '## Heading with https://head.example', '> quote mail@quote.example\n> - list https://list.example', 'line\nbreak https://br.example\nend',
    '| t | u |\n|---|---|\n| https://cell.example | c@d.example |', 'Some text for paragraph 7 with **bold** and `code` and a [link](https://sorvel.net).',
    '[idn](https://bücher.example/ä?q=ü#é) twice [idn](https://bücher.example/ä?q=ü#é) ![i](https://bücher.example/p n.png)', '<https://münchen.example/a b>',
    '[ref]\n\n[ref]: https://ref.example/ü "t"', '[s](<with space>) [p](%zz) [m](MAILTO:X@Y.Z)',
  ];
  // Twice: the second time the addresses are remembered ones.
  for (const c of [...cases, ...cases]) assert.equal(fast.render(c), full.render(c), c);
  // Past the bound, what is remembered starts again.
  const many = Array.from({ length: 5000 }, (_, i) => `[l](https://e.example/${i}ü)`).join('\n');
  assert.equal(fast.render(many), full.render(many));
});

// The renderers' modules are fetched once the vault is open, before any page is, so the first
// preview of a session does not wait for them.
test('the enabled extensions load with the workspace, before a page is opened', async (t) => {
  if (s.skip(t)) return;
  const page = await s.open({}, { vault: { pages: [{ title: 'P', content: 'text' }], config: { auto_lock_minutes: 0 } } });
  const music = page.waitForRequest((r) => /\/assets\/abcjs-[^/]*\.js$/.test(new URL(r.url()).pathname), { timeout: 60_000 });
  await page.goto(s.server.url);
  await page.getByLabel('Master password', { exact: true }).fill('correct horse battery');
  await page.getByRole('button', { name: 'Unlock vault' }).click();
  await music;
  assert.equal(await page.locator('.preview').count(), 0);
  await page.done();
});

test('a Graphviz engine that fails to load says so in its block instead of showing the code', async (t) => {
  if (s.skip(t)) return;
  const page = await preview('```dot\ndigraph { a -> b; }\n```', {}, (p) => p.route(/\/assets\/viz-[^/]*\.js$/, (r) => r.abort()));
  await page.locator('.preview .ext-dot .ext-error', { hasText: 'Graphviz: failed to load rendering engine (WASM)' }).waitFor();
  assert.equal(await page.locator('.preview pre code', { hasText: 'digraph' }).count(), 0);
  // The failed chunk is reported on the console, not as a page error.
  await page.done();
});

test('a light chart drawn after a dark one has the light text colour', async (t) => {
  if (s.skip(t)) return;
  const chart = '```chart\ntype: bar\ndata:\n  labels: [Alpha, Beta, Gamma]\n  datasets:\n    - label: Values\n      data: [3, 5, 2]\noptions:\n  animation: false\n```';
  const vault = { pages: [{ title: 'One', content: chart }, { title: 'Two', content: chart }], config: { auto_lock_minutes: 0 } };
  const page = await unlocked(s, {}, { theme: 'dark', vault });
  // Pixels of the canvas drawn in the dark theme's text colour, and in any colour.
  const pixels = () => page.evaluate(() => {
    const c = document.querySelector('.preview .chart canvas');
    if (!c || !c.width) return null;
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let dark = 0;
    let drawn = 0;
    for (let i = 0; i < d.length; i += 4) {
      if (d[i + 3] < 64) continue;
      drawn++;
      if (Math.abs(d[i] - 0xc0) < 12 && Math.abs(d[i + 1] - 0xc0) < 12 && Math.abs(d[i + 2] - 0xd0) < 12) dark++;
    }
    return { dark, drawn };
  });
  await page.getByText('general', { exact: true }).click();
  await page.locator('.page-row', { hasText: 'One' }).click();
  await page.waitForFunction(() => !!document.querySelector('.preview .chart canvas'));
  let seen;
  for (const end = Date.now() + 60_000; !((seen = await pixels())?.dark > 0) && Date.now() < end; ) await new Promise((r) => setTimeout(r, 100));
  assert.ok(seen.dark > 0, 'the dark chart is not drawn in the dark text colour');
  await page.evaluate(() => document.documentElement.classList.remove('dark'));
  await page.locator('.page-row', { hasText: 'Two' }).click();
  for (const end = Date.now() + 60_000; !((seen = await pixels())?.drawn > 0 && seen.dark === 0) && Date.now() < end; ) await new Promise((r) => setTimeout(r, 100));
  assert.equal(seen.dark, 0, 'the light chart kept the dark text colour');
  await page.done();
});

test('timeline items: dated lines, and entries whose end, content and title lines are indented or not', async () => {
  const { timelineItems } = await importTs('src/extensions/timeline.ts');
  assert.deepEqual(timelineItems('- 2024-01-01: Start\n- start: 2024-02-01\nend: 2024-03-01\ncontent: Build\n- date: 2024-04-01\n  title: Ship\n- date: 2024-05-01\n'), [
    { id: 1, start: '2024-01-01', content: 'Start' },
    { id: 2, start: '2024-02-01', end: '2024-03-01', content: 'Build' },
    { id: 3, start: '2024-04-01', end: undefined, content: 'Ship' },
  ]);
});
