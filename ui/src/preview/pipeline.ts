// Page text to sanitised HTML: secret blocks masked first, then the extensions' preprocessors,
// Markdown with single line breaks kept, highlighted fenced code, and the sanitiser last.
import DOMPurify, { type UponSanitizeAttributeHook } from 'dompurify';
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
import { quickLinkify, rememberLinks } from './linkify';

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
const UNSAFE_STYLE = /url\s*\(|expression\s*\(|@import|javascript:/i;
const safeStyle: UponSanitizeAttributeHook = (_node, data) => {
  if (data.attrName === 'style' && UNSAFE_STYLE.test(data.attrValue)) data.keepAttr = false;
};
DOMPurify.addHook('uponSanitizeAttribute', safeStyle);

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
  quickLinkify(md);
  rememberLinks(md);
  return md;
}

// One parser per set of enabled extensions.
let cached: { key: string; md: MarkdownIt } | null = null;
export function parserFor(exts: Extension[]) {
  const key = exts.map((e) => e.id).join(',');
  if (!cached || cached.key !== key) cached = { key, md: makeParser(exts) };
  return cached.md;
}
const plainTypes = new WeakMap<MarkdownIt, Set<string>>();
function plainTypesOf(md: MarkdownIt): Set<string> {
  let types = plainTypes.get(md);
  if (!types) plainTypes.set(md, (types = plainTokenTypes(md)));
  return types;
}

// The extensions' preprocessors over the masked text.
export function prepared(masked: string, exts: Extension[]): string {
  let src = masked;
  for (const e of exts) if (e.preprocess) src = e.preprocess(src);
  return src;
}

// Tokens per part of a large page: a part renders and sanitises in a few tens of milliseconds.
const PART_TOKENS = 2000;

// The task-list box is the one piece of raw HTML that is known to close itself.
const isTaskBox = (t: Token) => t.type === 'html_inline' && t.content.startsWith('<input type="checkbox" class="task"');
export const hasRawHtml = (tokens: Token[]) =>
  tokens.some((t) => t.type === 'html_block' || (t.children ?? []).some((c) => c.type === 'html_inline' && !isTaskBox(c)));

// Where the parts end: after whole top-level blocks only. Raw HTML may open an element in one block
// and close it in another, and parts are sanitised apart, so a page with any stays one part.
export function partEnds(tokens: Token[]): number[] {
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

const purifyConfig = (exts: Extension[]) => ({
  ADD_TAGS: exts.flatMap((e) => e.sanitize?.tags ?? []),
  ADD_ATTR: ['loading', ...exts.flatMap((e) => e.sanitize?.attrs ?? [])],
  ALLOW_DATA_ATTR: true,
  // Frames are made by the embed extension itself, after sanitising, from its allowlist.
  FORBID_TAGS: ['iframe', 'frame', 'object', 'embed', 'form', 'base', 'meta', 'link', 'style'],
});

// The preview's own sanitiser, its settings read once per set of extensions rather than at each
// of the many parts a page is sanitised in.
let purifier: { key: string; purify: typeof DOMPurify } | null = null;
function previewPurifier(exts: Extension[]) {
  const key = exts.map((e) => e.id).join(',');
  if (!purifier || purifier.key !== key) {
    const purify = DOMPurify(window);
    purify.addHook('uponSanitizeAttribute', safeStyle);
    purify.setConfig({ ...purifyConfig(exts), RETURN_DOM_FRAGMENT: true });
    purifier = { key, purify };
  }
  return purifier.purify;
}

// Sanitised nodes: a copy of the sanitiser's own tree, with no second parse of its output. The
// sanitiser's inert document keeps its nodes (and with them the policy reports of its parse).
export function sanitizeToFragment(html: string, exts: Extension[]): DocumentFragment {
  const clean = previewPurifier(exts).sanitize(html) as unknown as DocumentFragment | null;
  return clean ? document.importNode(clean, true) : document.createDocumentFragment();
}

// Markup that Markdown without raw HTML becomes, which the sanitiser gives back as it is: these
// elements with these attributes (besides class, title and data-*), links and sources to the web,
// mail, phone or a place on the page or in the vault, no style that fetches or evaluates anything,
// and no value the sanitiser would trim or take for markup. A block made only of it is shown
// without the sanitiser's own pass over every node, which took most of the time of showing a
// large page; any other block is sanitised.
const PLAIN_TAGS: Record<string, readonly string[]> = {
  a: ['href'], img: ['src', 'alt'], ol: ['start'], th: ['style'], td: ['style'], input: ['type', 'disabled', 'checked'],
  p: [], h1: [], h2: [], h3: [], h4: [], h5: [], h6: [], blockquote: [], ul: [], li: [], pre: [], code: [], em: [],
  strong: [], s: [], table: [], thead: [], tbody: [], tr: [], hr: [], br: [], span: [], div: [],
};
const HTML_NS = 'http://www.w3.org/1999/xhtml';
// As the sanitiser reads them: white space and control characters left out, a scheme it allows or
// none at all.
const ATTR_WHITESPACE = /[\u0000-\u0020\u00A0\u1680\u180E\u2000-\u2029\u205F\u3000]/g;
const PLAIN_URL = /^(?:(?:https?|mailto|tel):|[^a-z]|[a-z+.\-]+(?:[^a-z+.\-:]|$))/i;
const DATA_ATTR = /^data-[\-\w.\u00B7-\uFFFF]+$/;
const BREAKOUT = /((--!?|])>)|<\/(style|script|title|xmp|textarea|noscript|iframe|noembed|noframes)/i;

function plainAttribute(tag: string, name: string, value: string): boolean {
  if (value !== value.trim() || BREAKOUT.test(value)) return false;
  if (name === 'class' || name === 'title' || name === 'alt' || DATA_ATTR.test(name)) return true;
  if (!PLAIN_TAGS[tag].includes(name)) return false;
  switch (name) {
    case 'href':
    case 'src':
      return PLAIN_URL.test(value.replace(ATTR_WHITESPACE, ''));
    case 'style':
      return !UNSAFE_STYLE.test(value);
    case 'start':
      return /^\d+$/.test(value);
    case 'type':
      return value === 'checkbox';
    default:
      return value === '';
  }
}

function plainElement(el: Element): boolean {
  if (el.namespaceURI !== HTML_NS || !Object.hasOwn(PLAIN_TAGS, el.localName)) return false;
  for (const a of el.attributes) if (a.namespaceURI !== null || !plainAttribute(el.localName, a.name, a.value)) return false;
  return true;
}
function plainMarkup(block: Element): boolean {
  if (!plainElement(block)) return false;
  const walk = document.createTreeWalker(block, NodeFilter.SHOW_ALL);
  for (let n = walk.nextNode(); n; n = walk.nextNode()) {
    if (n.nodeType === Node.TEXT_NODE) continue;
    if (n.nodeType !== Node.ELEMENT_NODE || !plainElement(n as Element)) return false;
  }
  return true;
}

// Tokens that the renderer's own rules turn into plain markup by themselves: their tag and
// attributes, with their text escaped. A block made only of them is plain markup without a look at
// its nodes, which cost most of the time of showing them; a parser whose extensions render one of
// these types their own way leaves that type to the look at the nodes.
const TOKEN_TYPES = [
  'paragraph_open', 'paragraph_close', 'heading_open', 'heading_close', 'blockquote_open', 'blockquote_close', 'hr',
  'bullet_list_open', 'bullet_list_close', 'ordered_list_open', 'ordered_list_close', 'list_item_open', 'list_item_close',
  'table_open', 'table_close', 'thead_open', 'thead_close', 'tbody_open', 'tbody_close', 'tr_open', 'tr_close',
  'th_open', 'th_close', 'td_open', 'td_close', 'inline', 'text', 'softbreak', 'hardbreak', 'code_inline',
  'strong_open', 'strong_close', 'em_open', 'em_close', 's_open', 's_close', 'link_open', 'link_close',
];
const RENDERER_METHODS = ['render', 'renderInline', 'renderToken', 'renderAttrs'] as const;
function plainTokenTypes(md: MarkdownIt): Set<string> {
  const stock = new MarkdownItCtor().renderer;
  const own = md.renderer;
  if (RENDERER_METHODS.some((m) => own[m] !== stock[m])) return new Set();
  return new Set(TOKEN_TYPES.filter((t) => own.rules[t] === stock.rules[t]));
}

// Whether a block's tokens make plain markup as the renderer writes them: every element one of
// these types makes, with attribute names as the document keeps them and values the sanitiser
// keeps as they are.
export function plainTokens(md: MarkdownIt, tokens: Token[]): boolean {
  const types = plainTypesOf(md);
  for (const t of tokens) {
    if (!types.has(t.type)) return false;
    if (t.type === 'inline') {
      if (!plainTokens(md, t.children ?? [])) return false;
      continue;
    }
    if (t.children?.length) return false;
    if (t.hidden || t.nesting === -1 || !t.tag) continue;
    if (!Object.hasOwn(PLAIN_TAGS, t.tag)) return false;
    for (const [name, value] of t.attrs ?? []) if (!/^[a-z][a-z0-9-]*$/.test(name) || !plainAttribute(t.tag, name, String(value))) return false;
  }
  return true;
}

// Top-level blocks of Markdown with no raw HTML, each rendered to one element, as nodes to show:
// parsed inert, and each block sanitised unless it is plain markup (`plain[i]`: block i is known to
// be, from its tokens).
export function markdownToFragment(blocks: string[], exts: Extension[], plain: readonly boolean[] = []): DocumentFragment {
  const t = document.createElement('template');
  t.innerHTML = blocks.join('');
  const top = [...t.content.children];
  if (top.length !== blocks.length || [...t.content.childNodes].some((n) => n.nodeType !== Node.ELEMENT_NODE && n.nodeType !== Node.TEXT_NODE))
    return sanitizeToFragment(blocks.join(''), exts);
  top.forEach((el, i) => {
    if (!plain[i] && !plainMarkup(el)) el.replaceWith(sanitizeToFragment(blocks[i], exts));
  });
  return t.content;
}

// SVG produced by a renderer (diagrams, graphs, music) is cleaned with the SVG profile.
export function sanitizeSvg(svg: string): string {
  return DOMPurify.sanitize(svg, { USE_PROFILES: { svg: true, svgFilters: true } });
}
