// Page text to sanitised HTML: secret blocks masked first, then the extensions' preprocessors,
// Markdown with single line breaks kept, highlighted fenced code, and the sanitiser last.
import DOMPurify, { type UponSanitizeAttributeHook } from 'dompurify';
import type { MarkdownIt, Token } from 'markdown-it';
import type { Extension } from '../extensions/registry';
import { hasRawHtml, makeParser, parsingRules, plainAttribute, PLAIN_TAGS, UNSAFE_STYLE } from './markdown';

const safeStyle: UponSanitizeAttributeHook = (_node, data) => {
  if (data.attrName === 'style' && UNSAFE_STYLE.test(data.attrValue)) data.keepAttr = false;
};
DOMPurify.addHook('uponSanitizeAttribute', safeStyle);

// One parser per set of enabled extensions.
let cached: { key: string; md: MarkdownIt } | null = null;
export function parserFor(exts: Extension[]) {
  const key = exts.map((e) => e.id).join(',');
  if (!cached || cached.key !== key) cached = { key, md: makeParser(parsingRules(exts)) };
  return cached.md;
}

// The extensions' preprocessors over the masked text.
export function prepared(masked: string, exts: Extension[]): string {
  let src = masked;
  for (const e of exts) if (e.preprocess) src = e.preprocess(src);
  return src;
}

// Tokens per part of a large page: a part renders and sanitises in a few tens of milliseconds.
const PART_TOKENS = 2000;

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

const HTML_NS = 'http://www.w3.org/1999/xhtml';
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
