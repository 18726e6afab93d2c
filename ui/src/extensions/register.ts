// Registers the 15 markdown extensions. Each heavy renderer is imported by its loader on first
// use; each post-render step fails alone, inside its own block.
import type { MarkdownIt } from 'markdown-it';
import type { Extension, RenderContext } from './registry';
import { logger } from '../logger';
import { registry, useExtensions } from './registry';
import { EMBED_SANDBOX, embedSource } from './embeds';
import { embedPlugin, mathPlugin, wikiPlugin, type Katex } from './markdownRules';
import { evaluate, parseGrid } from './spreadsheet';
import { timelineItems } from './timeline';
import { tocMarkers } from './tocMarkers';

let katex: Katex | null = null;
let footnote: ((md: MarkdownIt) => void) | null = null;

function el<K extends keyof HTMLElementTagNameMap>(tag: K, cls?: string, text?: string): HTMLElementTagNameMap[K] {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

// Replaces every fenced block of the given languages with a container the renderer fills.
function blocks(root: HTMLElement, langs: string[]): { box: HTMLElement; src: string; lang: string }[] {
  const out: { box: HTMLElement; src: string; lang: string }[] = [];
  for (const code of root.querySelectorAll<HTMLElement>('pre > code')) {
    const lang = langs.find((l) => code.classList.contains(`language-${l}`));
    if (!lang) continue;
    const box = el('div', `ext-block ext-${lang}`);
    code.parentElement!.replaceWith(box);
    out.push({ box, src: code.textContent ?? '', lang });
  }
  return out;
}

function fail(box: HTMLElement, title: string, e: unknown) {
  box.replaceChildren(el('div', 'ext-error', title), el('pre', 'ext-error-detail', e instanceof Error ? e.message : String(e)));
}

const CALLOUTS: Record<string, [string, string, string]> = {
  note: ['ℹ️', '#448aff', '#448aff'],
  info: ['ℹ️', '#448aff', '#448aff'],
  tip: ['💡', '#00c853', '#69f0ae'],
  success: ['✅', '#00c853', '#69f0ae'],
  warning: ['⚠️', '#ff9100', '#ffab40'],
  danger: ['⛔', '#ff1744', '#ff5252'],
  bug: ['🐞', '#ff1744', '#ff5252'],
  question: ['❓', '#aa00ff', '#d500f9'],
  example: ['📋', '#aa00ff', '#d500f9'],
  quote: ['❝', '#78909c', '#90a4ae'],
};

function callouts(root: HTMLElement, ctx: RenderContext) {
  for (const q of root.querySelectorAll('blockquote')) {
    const p = q.firstElementChild;
    if (!p || p.tagName !== 'P') continue;
    const first = p.firstChild;
    if (!first || first.nodeType !== Node.TEXT_NODE) continue;
    const m = /^\[!(\w+)\][ \t]*([^\n]*)/.exec(first.textContent ?? '');
    if (!m) continue;
    const type = m[1].toLowerCase();
    const def = CALLOUTS[type];
    if (!def) continue;
    first.textContent = (first.textContent ?? '').slice(m[0].length).replace(/^\n/, '');
    // The marker line's own break goes with it.
    while (p.firstChild && ((p.firstChild.nodeType === Node.TEXT_NODE && !p.firstChild.textContent?.trim()) || p.firstChild.nodeName === 'BR')) {
      const br = p.firstChild.nodeName === 'BR';
      p.firstChild.remove();
      if (br) break;
    }
    const box = el('div', `callout callout-${type}`);
    box.style.setProperty('--callout', ctx.dark ? def[2] : def[1]);
    const title = el('div', 'callout-title');
    title.append(el('span', 'callout-icon', def[0]), el('span', '', m[2].trim() || type[0].toUpperCase() + type.slice(1)));
    const body = el('div', 'callout-body');
    body.append(...q.childNodes);
    if (body.firstElementChild?.tagName === 'P' && body.firstElementChild.textContent?.trim() === '') body.firstElementChild.remove();
    box.append(title, body);
    q.replaceWith(box);
  }
}

export const headingId = (text: string) =>
  text
    .toLowerCase()
    .replace(/[^\p{L}\p{N}_\- ]/gu, '')
    .trim()
    .replace(/ +/g, '-');

function toc(root: HTMLElement) {
  const heads = [...root.querySelectorAll<HTMLElement>('h1,h2,h3,h4,h5,h6')];
  for (const h of heads) h.id = headingId(h.textContent ?? '');
  for (const p of tocMarkers(root)) {
    const nav = el('nav', 'toc');
    nav.append(el('div', 'toc-title', 'Table of Contents'));
    const top = Math.min(...heads.map((h) => Number(h.tagName[1])));
    const ul = el('ul');
    for (const h of heads) {
      const li = el('li');
      li.style.marginLeft = `${(Number(h.tagName[1]) - top) * 16}px`;
      const a = el('a', '', h.textContent ?? '');
      a.href = `#${h.id}`;
      a.addEventListener('click', (e) => {
        e.preventDefault();
        h.scrollIntoView({ behavior: 'smooth' });
      });
      li.append(a);
      ul.append(li);
    }
    nav.append(ul);
    p.replaceWith(nav);
  }
}

function kanban(root: HTMLElement) {
  for (const { box, src } of blocks(root, ['kanban'])) {
    const cols: { title: string; cards: { text: string; done: boolean }[] }[] = [];
    for (const line of src.split('\n')) {
      if (line.startsWith('## ')) cols.push({ title: line.slice(3).trim(), cards: [] });
      else if (/^- /.test(line) && cols.length) {
        const m = /^- \[([ xX])\] (.+)/.exec(line);
        cols[cols.length - 1].cards.push(m ? { text: m[2], done: m[1] !== ' ' } : { text: line.slice(2), done: false });
      }
    }
    const board = el('div', 'kanban');
    for (const c of cols) {
      const col = el('div', 'kanban-col');
      const head = el('div', 'kanban-head');
      head.append(el('span', '', c.title), el('span', 'count', String(c.cards.length)));
      col.append(head);
      for (const card of c.cards) col.append(el('div', card.done ? 'kanban-card done' : 'kanban-card', `${card.done ? '☑' : '☐'} ${card.text}`));
      board.append(col);
    }
    box.replaceChildren(board);
  }
}

function spreadsheets(root: HTMLElement) {
  for (const { box, src } of blocks(root, ['spreadsheet', 'csv'])) {
    const grid = parseGrid(src);
    const width = Math.max(0, ...grid.map((r) => r.length));
    const table = el('table', 'sheet');
    const head = el('tr');
    head.append(el('th'));
    for (let c = 0; c < width; c++) head.append(el('th', '', String.fromCharCode(65 + c)));
    table.append(head);
    grid.forEach((row, r) => {
      const tr = el('tr');
      tr.append(el('th', '', String(r + 1)));
      for (let c = 0; c < width; c++) {
        const v = evaluate(grid, row[c] ?? '');
        const td = el('td', '', v);
        if (v === '#ERR') td.className = 'err';
        else if (v !== '' && !Number.isNaN(Number(v))) td.className = 'num';
        tr.append(td);
      }
      table.append(tr);
    });
    box.replaceChildren(table);
  }
}

function embeds(root: HTMLElement) {
  for (const d of root.querySelectorAll<HTMLElement>('div.embed[data-embed-url]')) {
    const src = embedSource(d.dataset.embedUrl ?? '');
    if (!src) {
      d.replaceChildren(el('span', 'embed-blocked', '⚠️ Embed blocked: origin not in allowlist'));
      continue;
    }
    const f = document.createElement('iframe');
    f.setAttribute('sandbox', EMBED_SANDBOX);
    f.setAttribute('referrerpolicy', 'no-referrer');
    f.setAttribute('loading', 'lazy');
    f.setAttribute('allowfullscreen', '');
    f.setAttribute('allow', 'fullscreen');
    f.src = src;
    d.replaceChildren(f);
  }
}

function presentations(root: HTMLElement) {
  const children = [...root.children];
  if (!children.some((c) => c.tagName === 'HR')) return;
  const slides: Element[][] = [[]];
  for (const c of children) {
    if (c.tagName === 'HR') slides.push([]);
    else slides[slides.length - 1].push(c);
  }
  const nonEmpty = slides.filter((s) => s.some((e) => e.textContent?.trim()));
  if (nonEmpty.length < 2) return;
  nonEmpty.forEach((s, i) => {
    const label = el('div', 'slide-label', `Slide ${i + 1} / ${nonEmpty.length}`);
    s[0].before(label);
  });
  const button = el('button', 'present', '▶ Present');
  button.type = 'button';
  button.addEventListener('click', () => present(nonEmpty));
  root.prepend(button);
  return () => button.remove();
}

function present(slides: Element[][]) {
  let i = 0;
  const layer = el('div', 'presentation');
  const stage = el('div', 'slide');
  const bar = el('div', 'presentation-bar');
  const prev = el('button', '', '← Prev');
  const count = el('span');
  const next = el('button', '', 'Next →');
  const exit = el('button', '', '✕ Exit');
  bar.append(prev, count, next, exit);
  layer.append(stage, bar);
  const show = () => {
    stage.replaceChildren(...slides[i].map((e) => e.cloneNode(true)));
    count.textContent = `${i + 1} / ${slides.length}`;
  };
  const go = (d: number) => {
    i = Math.max(0, Math.min(slides.length - 1, i + d));
    show();
  };
  const close = () => {
    layer.remove();
    document.removeEventListener('keydown', key);
  };
  const key = (e: KeyboardEvent) => {
    if (e.key === 'ArrowRight' || e.key === ' ') go(1);
    else if (e.key === 'ArrowLeft') go(-1);
    else if (e.key === 'Escape') close();
  };
  prev.onclick = () => go(-1);
  next.onclick = () => go(1);
  exit.onclick = close;
  document.addEventListener('keydown', key);
  document.body.append(layer);
  show();
}

type Mermaid = typeof import('mermaid').default;
let mermaid: Mermaid | null = null;
let mermaidTheme = '';
let mermaidSeq = 0;
async function mermaidRender(root: HTMLElement, ctx: RenderContext) {
  const list = blocks(root, ['mermaid']);
  if (!list.length || !mermaid) return;
  const theme = ctx.dark ? 'dark' : 'default';
  if (theme !== mermaidTheme) {
    mermaid.initialize({ startOnLoad: false, securityLevel: 'strict', theme });
    mermaidTheme = theme;
  }
  for (const { box, src } of list) {
    try {
      const { svg } = await mermaid.render(`mermaid-${++mermaidSeq}`, src);
      box.innerHTML = svg;
    } catch (e) {
      console.warn('[mermaid] render failed', e);
      fail(box, 'Diagram error', e);
    }
  }
}

const PALETTE = {
  light: ['#3b82f6', '#10b981', '#f59e0b', '#ef4444', '#8b5cf6', '#f97316', '#14b8a6', '#ec4899'],
  dark: ['#60a5fa', '#34d399', '#fbbf24', '#f87171', '#a78bfa', '#fb923c', '#2dd4bf', '#f472b6'],
};
type ChartMod = typeof import('chart.js');
let chartjs: ChartMod | null = null;
type ChartColours = { color: string; borderColor: string };
const DARK_CHART: ChartColours = { color: '#c0c0d0', borderColor: 'rgba(255,255,255,0.08)' };
let lightChart: ChartColours | null = null;
let yamlParse: ((s: string) => unknown) | null = null;
function charts(root: HTMLElement, ctx: RenderContext) {
  const made: { destroy(): void }[] = [];
  for (const { box, src } of blocks(root, ['chart'])) {
    box.textContent = 'Loading chart…';
    try {
      const cfg = yamlParse!(src) as Record<string, unknown>;
      if (!cfg || typeof cfg !== 'object' || Array.isArray(cfg)) throw new Error('Chart config must be a YAML object');
      const palette = ctx.dark ? PALETTE.dark : PALETTE.light;
      const data = (cfg.data ?? {}) as { datasets?: Record<string, unknown>[] };
      (data.datasets ?? []).forEach((d, i) => {
        const c = palette[i % palette.length];
        if (d.backgroundColor === undefined) d.backgroundColor = c;
        if (d.borderColor === undefined && cfg.type !== 'bar') d.borderColor = c;
      });
      const wrap = el('div', 'chart');
      wrap.style.height = '300px';
      const canvas = el('canvas');
      wrap.append(canvas);
      box.replaceChildren(wrap);
      const options = { responsive: true, maintainAspectRatio: false, ...((cfg.options as object) ?? {}) } as Record<string, unknown>;
      // The defaults are the library's globals: each chart sets them for its own theme, so a dark
      // chart drawn earlier leaves nothing behind for a light one.
      const colours = ctx.dark ? DARK_CHART : lightChart!;
      chartjs!.Chart.defaults.color = colours.color;
      chartjs!.Chart.defaults.borderColor = colours.borderColor;
      made.push(new chartjs!.Chart(canvas, { ...(cfg as object), data, options } as never));
    } catch (e) {
      fail(box, 'Chart error', e);
    }
  }
  return () => made.forEach((c) => c.destroy());
}

type Viz = Awaited<ReturnType<typeof import('@viz-js/viz').instance>>;
let viz: Viz | null = null;
// An engine that fails to load leaves the extension on, so its blocks say so in place of
// showing as code; the next render tries the engine again.
async function loadViz() {
  try {
    viz = await (await import('@viz-js/viz')).instance();
  } catch (e) {
    logger.error('extensions', '[extensions] failed to load:', 'graphviz', e);
  }
}
async function graphviz(root: HTMLElement) {
  const list = blocks(root, ['dot', 'graphviz']);
  if (!list.length) return;
  for (const { box } of list) box.textContent = 'Loading diagram…';
  if (!viz) await loadViz();
  const { sanitizeSvg } = await import('../preview/pipeline');
  for (const { box, src } of list) {
    if (!viz) {
      box.replaceChildren(el('div', 'ext-error', 'Graphviz: failed to load rendering engine (WASM)'));
      continue;
    }
    const r = viz.render(src, { format: 'svg', engine: 'dot' });
    if (r.status !== 'success') fail(box, 'Graphviz error', r.errors.map((e) => e.message).join('\n'));
    else box.innerHTML = sanitizeSvg(r.output);
  }
}

type Timeline = typeof import('vis-timeline/standalone');
let visTimeline: Timeline | null = null;
function timelines(root: HTMLElement) {
  const made: { destroy(): void }[] = [];
  for (const { box, src } of blocks(root, ['timeline'])) {
    box.textContent = 'Loading timeline…';
    try {
      const items = timelineItems(src);
      const wrap = el('div', 'timeline');
      box.replaceChildren(wrap);
      const DAY = 86_400_000;
      made.push(new visTimeline!.Timeline(wrap, items, { height: '300px', zoomMin: DAY, zoomMax: DAY * 365 * 5 }));
    } catch (e) {
      fail(box, 'Timeline error', e);
    }
  }
  return () => made.forEach((t) => t.destroy());
}

type Abc = typeof import('abcjs');
let abcjs: Abc | null = null;
function music(root: HTMLElement) {
  for (const { box, src } of blocks(root, ['abc', 'music'])) {
    box.textContent = 'Loading music…';
    try {
      const target = el('div', 'abc');
      box.replaceChildren(target);
      abcjs!.renderAbc(target, src, { responsive: 'resize', staffwidth: 600 });
    } catch (e) {
      box.replaceChildren(el('div', 'ext-error', `ABC error: ${e instanceof Error ? e.message : String(e)}`));
    }
  }
}

const MATHML_TAGS = ['math', 'semantics', 'annotation', 'mrow', 'mi', 'mo', 'mn', 'ms', 'mtext', 'mspace', 'msup', 'msub', 'msubsup', 'mfrac', 'msqrt', 'mroot', 'mover', 'munder', 'munderover', 'mtable', 'mtr', 'mtd', 'mstyle', 'mpadded', 'mphantom', 'menclose'];
const MATHML_ATTRS = ['encoding', 'mathvariant', 'stretchy', 'fence', 'separator', 'lspace', 'rspace', 'accent', 'accentunder', 'columnalign', 'rowspacing', 'columnspacing', 'displaystyle', 'scriptlevel', 'xmlns', 'aria-hidden', 'movablelimits', 'minsize', 'maxsize', 'symmetric'];

const all: Extension[] = [
  {
    id: 'math', name: 'Math', description: 'LaTeX formulas inline with $…$ and as blocks with $$…$$', category: 'core', insert: '$$\n\n$$', order: 10, icon: '∑',
    loader: async () => {
      const [k] = await Promise.all([import('katex'), import('katex/dist/katex.min.css')]);
      katex = k.default;
    },
    markdown: mathPlugin(() => katex),
    sanitize: { tags: MATHML_TAGS, attrs: MATHML_ATTRS },
  },
  {
    id: 'chemical', name: 'Chemistry', description: 'Chemical formulas with \\ce{…} inside math', category: 'science', insert: '$\\ce{H2O}$', order: 15, icon: '⚗', dependsOn: 'math',
    loader: async () => {
      await import('katex/contrib/mhchem');
    },
  },
  { id: 'callouts', name: 'Callouts', description: 'Coloured boxes from quotes that begin with [!type]', category: 'core', insert: '> [!note]\n> ', order: 50, icon: '💬', postRender: (r, c) => callouts(r, c) },
  { id: 'wikilinks', name: 'Wiki links', description: 'Links to pages by title with [[Title]]', category: 'core', insert: '[[', order: 55, icon: '🔗', markdown: wikiPlugin },
  {
    id: 'footnotes', name: 'Footnotes', description: 'References [^1] and their definitions', category: 'core', insert: '[^1]', order: 60, icon: '¹',
    loader: async () => {
      footnote = (await import('markdown-it-footnote')).default as unknown as (md: MarkdownIt) => void;
    },
    markdown: (md) => footnote && md.use(footnote),
  },
  {
    id: 'mermaid', name: 'Mermaid diagrams', description: 'Flowcharts and sequence diagrams from fenced mermaid code', category: 'diagrams', insert: '```mermaid\ngraph LR\n  A --> B\n```', order: 70, icon: '◇', languages: ['mermaid'],
    loader: async () => {
      mermaid = (await import('mermaid')).default;
    },
    postRender: (r, c) => mermaidRender(r, c),
  },
  {
    id: 'music', name: 'Music notation', description: 'ABC notation from fenced abc or music code', category: 'media', insert: '```abc\nX:1\nK:C\nCDEF|\n```', order: 70, icon: '♪', languages: ['abc', 'music'],
    loader: async () => {
      abcjs = await import('abcjs');
    },
    postRender: (r) => music(r),
  },
  {
    id: 'charts', name: 'Charts', description: 'Charts from a YAML configuration in fenced chart code', category: 'diagrams', order: 80, icon: '📊', languages: ['chart'],
    insert: '```chart\ntype: bar\ndata:\n  labels: [A, B, C]\n  datasets:\n    - label: Values\n      data: [3, 5, 2]\n```',
    loader: async () => {
      const [c, y] = await Promise.all([import('chart.js'), import('yaml')]);
      c.Chart.register(...c.registerables);
      lightChart = { color: String(c.Chart.defaults.color), borderColor: String(c.Chart.defaults.borderColor) };
      chartjs = c;
      yamlParse = y.parse;
    },
    postRender: (r, c) => charts(r, c),
  },
  { id: 'embeds', name: 'Embeds', description: 'Videos, music, maps and code playgrounds from @[type](url)', category: 'media', insert: '@[youtube](https://www.youtube.com/watch?v=dQw4w9WgXcQ)', order: 80, icon: '▶', markdown: embedPlugin, postRender: (r) => embeds(r) },
  {
    id: 'graphviz', name: 'Graphviz', description: 'Graphs from fenced dot code', category: 'diagrams', insert: '```dot\ndigraph { a -> b; b -> c; }\n```', order: 85, icon: '⬡', languages: ['dot', 'graphviz'],
    loader: loadViz,
    postRender: (r) => graphviz(r),
  },
  {
    id: 'timelines', name: 'Timelines', description: 'Dated items from fenced timeline code', category: 'diagrams', insert: '```timeline\n- 2024-01-01: Start\n- 2024-03-01: Middle\n- 2024-06-01: End\n```', order: 88, icon: '⏱', languages: ['timeline'],
    loader: async () => {
      const [t] = await Promise.all([import('vis-timeline/standalone'), import('vis-timeline/styles/vis-timeline-graph2d.min.css')]);
      visTimeline = t;
    },
    postRender: (r) => timelines(r),
  },
  { id: 'toc', name: 'Table of contents', description: 'A list of the headings from [[toc]]', category: 'document', insert: '[[toc]]', order: 90, icon: '☰', postRender: (r) => toc(r) },
  { id: 'kanban', name: 'Kanban', description: 'Boards from fenced kanban code', category: 'planning', insert: '```kanban\n## To do\n- [ ] One\n## Doing\n- [ ] Two\n## Done\n- [x] Three\n```', order: 95, icon: '▦', languages: ['kanban'], postRender: (r) => kanban(r) },
  { id: 'presentations', name: 'Presentations', description: 'Slides separated by --- lines', category: 'document', insert: '\n---\n\n# Slide title\n', order: 95, icon: '🖵', postRender: (r) => presentations(r) },
  {
    id: 'spreadsheets', name: 'Spreadsheets', description: 'Grids with formulas from fenced spreadsheet or csv code', category: 'planning', order: 100, icon: '▤', languages: ['spreadsheet', 'csv'],
    insert: '```spreadsheet\nItem, Q1, Q2, Total\nA, 1, 2, =SUM(B2:C2)\nB, 3, 4, =SUM(B3:C3)\nSum, =SUM(B2:B3), =SUM(C2:C3), =B4+C4\n```',
    postRender: (r) => spreadsheets(r),
  },
];

for (const e of all) registry.register(e);
useExtensions.getState().markRegistered();
