// Markdown to HTML as the preview writes it, and what its tokens tell of the markup they make:
// none of it touches a document, so a worker builds the same parser and gives the same HTML.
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
export const UNSAFE_STYLE = /url\s*\(|expression\s*\(|@import|javascript:/i;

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

// What makes one parser differ from another: the extensions' parsing rules, in their order, and the
// fenced-code languages they render themselves (left out of highlighting).
export interface ParsingRules {
  plugins: ((md: MarkdownIt) => void)[];
  languages: string[];
}
export const parsingRules = (exts: Extension[]): ParsingRules => ({
  plugins: exts.flatMap((e) => (e.markdown ? [e.markdown] : [])),
  languages: exts.flatMap((e) => e.languages ?? []),
});

export function makeParser(rules: ParsingRules): MarkdownIt {
  const own = new Set(rules.languages);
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
  for (const plugin of rules.plugins) plugin(md);
  quickLinkify(md);
  rememberLinks(md);
  return md;
}

// The task-list box is the one piece of raw HTML that is known to close itself.
const isTaskBox = (t: Token) => t.type === 'html_inline' && t.content.startsWith('<input type="checkbox" class="task"');
export const hasRawHtml = (tokens: Token[]) =>
  tokens.some((t) => t.type === 'html_block' || (t.children ?? []).some((c) => c.type === 'html_inline' && !isTaskBox(c)));

// Markup that Markdown without raw HTML becomes, which the sanitiser gives back as it is: these
// elements with these attributes (besides class, title and data-*), links and sources to the web,
// mail, phone or a place on the page or in the vault, no style that fetches or evaluates anything,
// and no value the sanitiser would trim or take for markup. A block made only of it is shown
// without the sanitiser's own pass over every node, which took most of the time of showing a
// large page; any other block is sanitised.
export const PLAIN_TAGS: Record<string, readonly string[]> = {
  a: ['href'], img: ['src', 'alt'], ol: ['start'], th: ['style'], td: ['style'], input: ['type', 'disabled', 'checked'],
  p: [], h1: [], h2: [], h3: [], h4: [], h5: [], h6: [], blockquote: [], ul: [], li: [], pre: [], code: [], em: [],
  strong: [], s: [], table: [], thead: [], tbody: [], tr: [], hr: [], br: [], span: [], div: [],
};
// As the sanitiser reads them: white space and control characters left out, a scheme it allows or
// none at all.
const ATTR_WHITESPACE = /[\u0000-\u0020\u00A0\u1680\u180E\u2000-\u2029\u205F\u3000]/g;
const PLAIN_URL = /^(?:(?:https?|mailto|tel):|[^a-z]|[a-z+.\-]+(?:[^a-z+.\-:]|$))/i;
const DATA_ATTR = /^data-[\-\w.\u00B7-\uFFFF]+$/;
const BREAKOUT = /((--!?|])>)|<\/(style|script|title|xmp|textarea|noscript|iframe|noembed|noframes)/i;

export function plainAttribute(tag: string, name: string, value: string): boolean {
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

const plainTypes = new WeakMap<MarkdownIt, Set<string>>();
function plainTypesOf(md: MarkdownIt): Set<string> {
  let types = plainTypes.get(md);
  if (!types) plainTypes.set(md, (types = plainTokenTypes(md)));
  return types;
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

