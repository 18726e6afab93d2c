// The extensions' own Markdown syntax. Nothing here touches a document, so the preview's slice
// worker parses with the very same rules.
import type { MarkdownIt } from 'markdown-it';
import { EMBED_LINE } from './embeds';

export type Katex = typeof import('katex').default;

// The extensions whose syntax the worker knows; a page shown with any other extension's syntax
// is parsed where it is shown.
export const WORKER_SYNTAX = ['math', 'wikilinks', 'footnotes', 'embeds'] as const;
// Tokens the worker cannot write out (the typesetter is loaded where the preview is shown).
export const TYPESET_TOKENS = ['math_inline', 'math_block'];

// $...$ inline and $$...$$ blocks; a formula that is blank or starts with a digit stays text.
export const mathPlugin = (typesetter: () => Katex | null) => (md: MarkdownIt) => {
  md.inline.ruler.after('escape', 'math_inline', (state, silent) => {
    const s = state.src;
    const start = state.pos;
    if (s[start] !== '$' || s[start + 1] === '$') return false;
    let end = start + 1;
    while (end < state.posMax && (s[end] !== '$' || s[end - 1] === '\\')) end++;
    if (end >= state.posMax) return false;
    const tex = s.slice(start + 1, end);
    if (!tex.trim() || /^\s|\s$/.test(tex) || /^\d/.test(tex)) return false;
    if (!silent) {
      const t = state.push('math_inline', 'math', 0);
      t.content = tex;
    }
    state.pos = end + 1;
    return true;
  });
  md.block.ruler.before('fence', 'math_block', (state, startLine, endLine, silent) => {
    const first = state.src.slice(state.bMarks[startLine] + state.tShift[startLine], state.eMarks[startLine]);
    if (!first.startsWith('$$')) return false;
    let content = first.slice(2);
    let line = startLine;
    let closed = content.trimEnd().endsWith('$$') && content.trim().length >= 2;
    if (closed) content = content.trimEnd().slice(0, -2);
    while (!closed && ++line < endLine) {
      const l = state.src.slice(state.bMarks[line] + state.tShift[line], state.eMarks[line]);
      if (l.trimEnd().endsWith('$$')) {
        content += '\n' + l.trimEnd().slice(0, -2);
        closed = true;
      } else content += '\n' + l;
    }
    if (!closed) return false;
    if (silent) return true;
    const t = state.push('math_block', 'math', 0);
    t.content = content.trim();
    t.map = [startLine, line + 1];
    state.line = line + 1;
    return true;
  });
  const render = (tex: string, display: boolean) => {
    const katex = typesetter();
    return katex ? katex.renderToString(tex, { throwOnError: false, displayMode: display, output: 'htmlAndMathml' }) : `<code>${md.utils.escapeHtml(tex)}</code>`;
  };
  md.renderer.rules.math_inline = (t, i) => render(t[i].content, false);
  md.renderer.rules.math_block = (t, i) => `<div class="math-block">${render(t[i].content, true)}</div>\n`;
};

export function wikiPlugin(md: MarkdownIt) {
  md.inline.ruler.before('link', 'wikilink', (state, silent) => {
    const s = state.src.slice(state.pos);
    const m = /^\[\[([^\]|\n]+)(?:\|([^\]\n]+))?\]\]/.exec(s);
    if (!m || m[1].trim().toLowerCase() === 'toc') return false;
    if (!silent) {
      const t = state.push('wikilink', 'a', 0);
      t.meta = { target: m[1].trim(), text: (m[2] ?? m[1]).trim() };
    }
    state.pos += m[0].length;
    return true;
  });
  md.renderer.rules.wikilink = (t, i) => {
    const m = t[i].meta as { target: string; text: string };
    return `<a href="#" class="wikilink" data-wikilink="${md.utils.escapeHtml(m.target)}">${md.utils.escapeHtml(m.text)}</a>`;
  };
}

export function embedPlugin(md: MarkdownIt) {
  md.block.ruler.before('paragraph', 'embed', (state, startLine, _end, silent) => {
    if (state.sCount[startLine] - state.blkIndent >= 4) return false;
    const line = state.src.slice(state.bMarks[startLine] + state.tShift[startLine], state.eMarks[startLine]);
    const m = EMBED_LINE.exec(line);
    if (!m) return false;
    if (silent) return true;
    const t = state.push('embed', 'div', 0);
    t.meta = { type: m[1], url: m[2] };
    t.map = [startLine, startLine + 1];
    state.line = startLine + 1;
    return true;
  });
  md.renderer.rules.embed = (t, i) => {
    const m = t[i].meta as { type: string; url: string };
    return `<div class="embed" data-embed-type="${md.utils.escapeHtml(m.type)}" data-embed-url="${md.utils.escapeHtml(m.url)}"></div>\n`;
  };
}
