// The preview's slice worker: parses a slice of a page's masked text and writes its blocks out, so
// that the page's own thread only puts them in place.
import type { MarkdownIt, Token } from 'markdown-it';
import footnote from 'markdown-it-footnote';
import { embedPlugin, mathPlugin, TYPESET_TOKENS, wikiPlugin, WORKER_SYNTAX } from '../extensions/markdownRules';
import { makeParser, plainTokens } from './markdown';
import { blocksKept, sliceBlocks, type SliceAsk, type SliceReply } from './slices';

const syntax: Record<(typeof WORKER_SYNTAX)[number], (md: MarkdownIt) => void> = {
  math: mathPlugin(() => null),
  wikilinks: wikiPlugin,
  footnotes: (md) => md.use(footnote),
  embeds: embedPlugin,
};

let cached: { key: string; md: MarkdownIt } | null = null;
function parser(a: SliceAsk): MarkdownIt {
  const key = JSON.stringify([a.rules, a.languages]);
  if (!cached || cached.key !== key) {
    const plugins = a.rules.map((r) => {
      const p = syntax[r as keyof typeof syntax];
      if (!p) throw new Error(`no parsing rules for ${r}`);
      return p;
    });
    cached = { key, md: makeParser({ plugins, languages: a.languages }) };
  }
  return cached.md;
}

const typeset = (tokens: Token[]): boolean => tokens.some((t) => TYPESET_TOKENS.includes(t.type) || (t.children ? typeset(t.children) : false));

function answer(a: SliceAsk): SliceReply {
  const md = parser(a);
  if (a.rules.includes('math') && a.text.includes('$$')) return { id: a.id, kind: 'whole' };
  const env: Record<string, unknown> = {};
  const tokens = md.parse(a.text, env);
  const blocks = sliceBlocks(tokens, env, a.first, a.last);
  if (!blocks) return { id: a.id, kind: 'whole' };
  const take = blocksKept(blocks, a.end, a.count);
  if (take === 0 && a.end < a.count) return { id: a.id, kind: 'longer' };
  const kept = blocks.slice(0, take);
  const parts = kept.map((b) => tokens.slice(b.ti, b.tj));
  if (parts.some(typeset)) return { id: a.id, kind: 'here' };
  return {
    id: a.id,
    kind: 'built',
    blocks: kept.map(({ start, end }) => ({ start, end })),
    html: parts.map((t) => md.renderer.render(t, md.options, env)),
    plain: parts.map((t) => plainTokens(md, t)),
    next: a.end >= a.count ? a.count : blocks[take].start,
  };
}

const scope = self as unknown as { onmessage: ((e: MessageEvent<SliceAsk>) => void) | null; postMessage(m: SliceReply): void };
scope.onmessage = (e) => {
  let reply: SliceReply;
  try {
    reply = answer(e.data);
  } catch {
    // Whatever went wrong here, the page's own thread builds the slice as it would without us.
    reply = { id: e.data.id, kind: 'here' };
  }
  scope.postMessage(reply);
};
