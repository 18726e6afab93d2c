import type { MarkdownIt } from 'markdown-it';

// Automatic links. The detector finds a scheme (each of which holds ":" or "//") or, without one,
// an address with "@"; text with none of them holds no link. Its own pass tests a paragraph's whole
// text with the large pattern, then each text inside it, and on most paragraphs the only URL is a
// link's target, which is no text of theirs: so the pass sees only the paragraphs where some text
// could be a link, and the pattern runs only on texts that could. What it finds is unchanged; a
// detector that knows other schemes or looks for bare host names keeps its full pass.
export function quickLinkify(md: MarkdownIt) {
  const linkify = md.linkify;
  const rule = md.core.ruler.__rules__.find((r) => r.name === 'linkify');
  if (!rule || linkify.__opts__.fuzzyLink || !(linkify.re.opts.schema_names ?? []).every((s) => s.includes(':') || s.includes('//'))) return;
  const mayLink = (text: string) => text.includes(':') || text.includes('@') || text.includes('//');
  const test = linkify.test.bind(linkify);
  linkify.test = (text: string) => mayLink(text) && test(text);
  const pass = rule.fn;
  md.core.ruler.at('linkify', (state) => {
    const all = state.tokens;
    state.tokens = all.filter((t) => t.type === 'inline' && t.children?.some((c) => c.type === 'text' && mayLink(c.content)));
    try {
      return pass(state);
    } finally {
      state.tokens = all;
    }
  });
}

// A link's address is written out (parsed, its host name in punycode, percent-encoded) for each
// link, and the same few addresses come back over a page: each is written once and remembered,
// up to a bound.
const LINKS_KEPT = 4096;
export function rememberLinks(md: MarkdownIt) {
  const normalize = md.normalizeLink.bind(md);
  const kept = new Map<string, string>();
  md.normalizeLink = (url: string) => {
    let out = kept.get(url);
    if (out === undefined) {
      if (kept.size >= LINKS_KEPT) kept.clear();
      kept.set(url, (out = normalize(url)));
    }
    return out;
  };
}
