// Page text to sanitised HTML: secret blocks masked first, then the extensions' preprocessors,
// Markdown with single line breaks kept, highlighted fenced code, and the sanitiser last.
import DOMPurify from 'dompurify';
import hljs from 'highlight.js/lib/core';
import bash from 'highlight.js/lib/languages/bash';
import css from 'highlight.js/lib/languages/css';
import dockerfile from 'highlight.js/lib/languages/dockerfile';
import go from 'highlight.js/lib/languages/go';
import graphql from 'highlight.js/lib/languages/graphql';
import ini from 'highlight.js/lib/languages/ini';
import java from 'highlight.js/lib/languages/java';
import javascript from 'highlight.js/lib/languages/javascript';
import json from 'highlight.js/lib/languages/json';
import kotlin from 'highlight.js/lib/languages/kotlin';
import markdown from 'highlight.js/lib/languages/markdown';
import nginx from 'highlight.js/lib/languages/nginx';
import python from 'highlight.js/lib/languages/python';
import ruby from 'highlight.js/lib/languages/ruby';
import rust from 'highlight.js/lib/languages/rust';
import scss from 'highlight.js/lib/languages/scss';
import shell from 'highlight.js/lib/languages/shell';
import sql from 'highlight.js/lib/languages/sql';
import swift from 'highlight.js/lib/languages/swift';
import typescript from 'highlight.js/lib/languages/typescript';
import xml from 'highlight.js/lib/languages/xml';
import yaml from 'highlight.js/lib/languages/yaml';
import MarkdownItCtor, { type MarkdownIt, type Token } from 'markdown-it';
import type { Extension } from '../extensions/registry';
import { maskForPreview } from '../secret/blocks';

const languages: [string, Parameters<typeof hljs.registerLanguage>[1], string[]][] = [
  ['bash', bash, []], ['css', css, []], ['dockerfile', dockerfile, []], ['go', go, []], ['graphql', graphql, []],
  ['ini', ini, []], ['java', java, []], ['javascript', javascript, ['js', 'jsx']], ['json', json, []],
  ['kotlin', kotlin, []], ['markdown', markdown, []], ['nginx', nginx, []], ['python', python, ['py']],
  ['ruby', ruby, []], ['rust', rust, ['rs']], ['scss', scss, []], ['sh', bash, []], ['shell', shell, []],
  ['sql', sql, []], ['swift', swift, []], ['typescript', typescript, ['ts', 'tsx']], ['xml', xml, ['html']],
  ['yaml', yaml, ['yml']],
];
for (const [name, lang, aliases] of languages) {
  hljs.registerLanguage(name, lang);
  if (aliases.length) hljs.registerAliases(aliases, { languageName: name });
}

// Inline styles stay (the math typesetting needs them), but none may fetch or evaluate anything.
DOMPurify.addHook('uponSanitizeAttribute', (_node, data) => {
  if (data.attrName === 'style' && /url\s*\(|expression\s*\(|@import|javascript:/i.test(data.attrValue)) data.keepAttr = false;
});

const escapeHtml = (s: string) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');

// Task list items: "[ ] " and "[x] " at the start of a list item become check boxes.
function taskLists(md: MarkdownIt) {
  md.core.ruler.after('inline', 'task-lists', (state) => {
    const t = state.tokens;
    for (let i = 2; i < t.length; i++) {
      if (t[i].type !== 'inline' || t[i - 1].type !== 'paragraph_open' || t[i - 2].type !== 'list_item_open') continue;
      const m = /^\[([ xX])\] /.exec(t[i].content);
      if (!m || !t[i].children?.length || t[i].children![0].type !== 'text') continue;
      const first = t[i].children![0];
      first.content = first.content.slice(4);
      const box = new state.Token('html_inline', '', 0);
      box.content = `<input type="checkbox" class="task" disabled${m[1] === ' ' ? '' : ' checked'}> `;
      t[i].children!.unshift(box);
      t[i - 2].attrJoin('class', 'task-item');
    }
  });
}

function makeParser(exts: Extension[]): MarkdownIt {
  const own = new Set(exts.flatMap((e) => e.languages ?? []));
  const md: MarkdownIt = new MarkdownItCtor({
    html: true,
    linkify: true,
    breaks: true,
    highlight(code, lang) {
      const l = (lang || '').trim().toLowerCase();
      if (own.has(l)) return `<pre><code class="language-${escapeHtml(l)}">${escapeHtml(code)}</code></pre>`;
      try {
        if (l && hljs.getLanguage(l)) {
          return `<pre><code class="hljs language-${escapeHtml(l)}">${hljs.highlight(code, { language: l, ignoreIllegals: true }).value}</code></pre>`;
        }
        const auto = hljs.highlightAuto(code);
        return `<pre><code class="hljs language-${escapeHtml(auto.language ?? 'plaintext')}">${auto.value}</code></pre>`;
      } catch {
        return '';
      }
    },
  });
  md.use(taskLists);
  for (const e of exts) e.markdown?.(md);
  return md;
}

// One parser per set of enabled extensions.
let cached: { key: string; md: MarkdownIt } | null = null;
function parserFor(exts: Extension[]) {
  const key = exts.map((e) => e.id).join(',');
  if (!cached || cached.key !== key) cached = { key, md: makeParser(exts) };
  return cached.md;
}

function prepared(text: string, exts: Extension[]): string {
  let src = maskForPreview(text);
  for (const e of exts) if (e.preprocess) src = e.preprocess(src);
  return src;
}

// Tokens per part of a large page: a part renders and sanitises in a few tens of milliseconds.
const PART_TOKENS = 2000;

// The task-list box is the one piece of raw HTML that is known to close itself.
const isTaskBox = (t: Token) => t.type === 'html_inline' && t.content.startsWith('<input type="checkbox" class="task"');
const hasRawHtml = (tokens: Token[]) =>
  tokens.some((t) => t.type === 'html_block' || (t.children ?? []).some((c) => c.type === 'html_inline' && !isTaskBox(c)));

// Where the parts end: after whole top-level blocks only. Raw HTML may open an element in one block
// and close it in another, and parts are sanitised apart, so a page with any stays one part.
function partEnds(tokens: Token[]): number[] {
  if (tokens.length <= PART_TOKENS || hasRawHtml(tokens)) return [tokens.length];
  const ends: number[] = [];
  let start = 0;
  for (let i = 0; i < tokens.length; i++) {
    const t = tokens[i];
    if (t.level === 0 && t.nesting !== 1 && i + 1 - start >= PART_TOKENS) {
      ends.push(i + 1);
      start = i + 1;
    }
  }
  if (start < tokens.length) ends.push(tokens.length);
  return ends;
}

// The page as sanitised HTML in parts, each made when it is asked for. The whole text is masked
// and parsed first (references and footnotes reach across the page); then each part of whole
// top-level blocks is rendered and sanitised on its own. The parts joined show the same page.
export function* renderMarkdownInParts(text: string, exts: Extension[]): Generator<string, void, void> {
  const md = parserFor(exts);
  const env = {};
  const tokens = md.parse(prepared(text, exts), env);
  let start = 0;
  for (const end of partEnds(tokens)) {
    yield sanitize(md.renderer.render(tokens.slice(start, end), md.options, env), exts);
    start = end;
  }
}

export function sanitize(html: string, exts: Extension[]): string {
  const tags = exts.flatMap((e) => e.sanitize?.tags ?? []);
  const attrs = exts.flatMap((e) => e.sanitize?.attrs ?? []);
  return DOMPurify.sanitize(html, {
    ADD_TAGS: tags,
    ADD_ATTR: ['loading', ...attrs],
    ALLOW_DATA_ATTR: true,
    // Frames are made by the embed extension itself, after sanitising, from its allowlist.
    FORBID_TAGS: ['iframe', 'frame', 'object', 'embed', 'form', 'base', 'meta', 'link', 'style'],
  });
}

// SVG produced by a renderer (diagrams, graphs, music) is cleaned with the SVG profile.
export function sanitizeSvg(svg: string): string {
  return DOMPurify.sanitize(svg, { USE_PROFILES: { svg: true, svgFilters: true } });
}
