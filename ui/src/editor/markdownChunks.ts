// The editor's markdown syntax tree, parsed in pieces of about a kilobyte so that a keystroke
// parses again only the piece it lands in. The markdown parser's own incremental parse reuses the
// untouched blocks, but takes them one by one and builds the document's node again over all of
// them: on a 1 MB page that was most of a keystroke's time, wherever the edit was.
//
// A piece starts where the parse of the text before it started a block at the top level, after an
// empty line: the parser carries no state across such a point, so the piece parsed alone gives the
// nodes the whole text gives there. A piece is kept from the last tree only while its own text and
// the lines just after it (which decide whether its last block goes on) are unchanged.
import { Language, LanguageSupport, syntaxTree, type HighlightStyle } from '@codemirror/language';
import { Prec, RangeSetBuilder, type Extension } from '@codemirror/state';
import { Decoration, EditorView, ViewPlugin, type DecorationSet, type ViewUpdate } from '@codemirror/view';
import { NodeType, Parser, Tree, type Input, type PartialParse, type TreeBuffer, type TreeFragment } from '@lezer/common';
import { highlightTree } from '@lezer/highlight';

// Trees this parser built: their children are the pieces.
const built = new WeakSet<Tree>();

interface Piece {
  tree: Tree;
  to: number;
}

// The piece of `fragments` that starts at each position of the new text and can be kept.
function keptPieces(fragments: readonly TreeFragment[], input: Input, length: number): Map<number, Piece> {
  const kept = new Map<number, Piece>();
  for (const f of fragments) {
    if (!built.has(f.tree)) continue;
    const { children, positions } = f.tree;
    for (let i = 0; i < children.length; i++) {
      const from = positions[i] - f.offset;
      if (from < f.from) continue;
      const to = from + children[i].length;
      if (to > f.to) break;
      // A piece before the tree's last ends with an empty line, so the lines after a piece are
      // unchanged when the next one is: only the pieces at the fragment's end read the text (each
      // read of it cost as much as a small piece's parse, for every piece of a large page).
      const next = i + 2 < children.length && to + children[i + 1].length <= f.to;
      if (!next && f.to < linesAfter(input, to, 2, length)) continue;
      kept.set(from, { tree: children[i] as Tree, to });
    }
  }
  return kept;
}

// The end of the `count` lines from `pos` (a line start), their last line break included.
function linesAfter(input: Input, pos: number, count: number, length: number): number {
  while (count > 0 && pos < length) {
    const text = input.read(pos, Math.min(length, pos + 256));
    let i = 0;
    for (let nl; count > 0 && (nl = text.indexOf('\n', i)) >= 0; count--) i = nl + 1;
    pos += count > 0 ? text.length : i;
  }
  return Math.min(pos, length);
}

// The top-level nodes of a tree the markdown parser built, through the groups it balanced them in.
function topNodes(tree: Tree, at: number, out: { node: Tree | TreeBuffer; from: number }[]) {
  for (let i = 0; i < tree.children.length; i++) {
    const c = tree.children[i];
    const from = at + tree.positions[i];
    if (c instanceof Tree && c.type.isAnonymous) topNodes(c, from, out);
    else out.push({ node: c, from });
  }
}

class PiecewiseParse implements PartialParse {
  parsedPos: number;
  stoppedAt: number | null = null;
  private readonly pieces: Tree[] = [];
  private readonly starts: number[] = [];
  private readonly kept: Map<number, Piece>;
  private readonly length: number;

  constructor(
    private readonly inner: Parser,
    private readonly docType: NodeType,
    private readonly input: Input,
    fragments: readonly TreeFragment[],
    private readonly target: number,
  ) {
    this.length = input.length;
    this.parsedPos = 0;
    this.kept = keptPieces(fragments, input, this.length);
  }

  advance(): Tree | null {
    const at = this.parsedPos;
    if (at >= this.length || (this.stoppedAt !== null && at >= this.stoppedAt)) return this.finish();
    const old = this.kept.get(at);
    if (old) {
      this.add(old.tree, at);
      return null;
    }
    for (let span = this.target; ; span *= 2) {
      const end = span >= this.length - at ? this.length : linesAfter(this.input, at + span, 1, this.length);
      const tree = this.parseRange(at, end);
      const nodes: { node: Tree | TreeBuffer; from: number }[] = [];
      topNodes(tree, at, nodes);
      const cut = end === this.length ? nodes.length : this.cutAt(nodes, at, this.input.read(at, end));
      if (cut < 0) continue;
      const stop = cut === nodes.length ? end : nodes[cut].from;
      const piece = new Tree(NodeType.none, nodes.slice(0, cut).map((n) => n.node), nodes.slice(0, cut).map((n) => n.from - at), stop - at);
      this.add(piece, at);
      return null;
    }
  }

  // Where a piece parsed over `text` (from `at`) may stop: at the first top-level node that starts
  // a piece of the last tree (the rest is kept from there), else at the last one, whose line is
  // whole in the text and follows an empty line. An index into `nodes`, or -1 when none may.
  private cutAt(nodes: { from: number }[], at: number, text: string): number {
    let last = -1;
    for (let i = 1; i < nodes.length; i++) {
      const from = nodes[i].from;
      const k = from - at;
      if (k < 2 || text.charCodeAt(k - 1) !== 10 || text.charCodeAt(k - 2) !== 10 || text.indexOf('\n', k) < 0) continue;
      if (this.kept.has(from)) return i;
      last = i;
    }
    return last;
  }

  private parseRange(from: number, to: number): Tree {
    const p = this.inner.startParse(this.input, [], [{ from, to }]);
    for (;;) {
      const t = p.advance();
      if (t) return t;
    }
  }

  private add(piece: Tree, at: number) {
    this.pieces.push(piece);
    this.starts.push(at);
    this.parsedPos = at + piece.length;
  }

  private finish(): Tree {
    const tree = new Tree(this.docType, this.pieces, this.starts, this.parsedPos);
    built.add(tree);
    return tree;
  }

  stopAt(pos: number) {
    this.stoppedAt = pos;
  }
}

// A parser that hands the markdown parser `inner` pieces of about `target` characters. A keystroke
// parses its piece again, so the piece's size is most of that parse's time: with pieces of 1024
// characters a keystroke's parse took about a quarter of the time it took with pieces of 4096 on a
// 100 KB page and a third on a 1 MB one.
export class PiecewiseParser extends Parser {
  private docType: NodeType | null = null;

  constructor(
    readonly inner: Parser,
    readonly target = 1024,
  ) {
    super();
  }

  createParse(input: Input, fragments: readonly TreeFragment[], ranges: readonly { from: number; to: number }[]): PartialParse {
    // Nested in another language's ranges: the markdown parser's own way.
    if (ranges.length !== 1 || ranges[0].from !== 0 || ranges[0].to !== input.length) return this.inner.startParse(input, fragments, ranges);
    this.docType ??= this.inner.parse('').type;
    return new PiecewiseParse(this.inner, this.docType, input, fragments, this.target);
  }
}

// The markdown language support `support` with its parser working piece by piece.
export function piecewise(support: LanguageSupport): LanguageSupport {
  const lang = support.language;
  return new LanguageSupport(new Language(lang.data, new PiecewiseParser(lang.parser), [], lang.name), support.support);
}

// The tree with only the pieces that reach into [from, to]: the nodes there have the same
// ancestors, and a walk through it passes no other piece. Walking the whole tree from its first
// node to the view, as highlighting does, went through every block of the page on each keystroke.
export function piecesAround(tree: Tree, from: number, to: number): Tree {
  if (!built.has(tree)) return tree;
  const { children, positions } = tree;
  let lo = 0;
  let hi = children.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (positions[mid] + children[mid].length < from) lo = mid + 1;
    else hi = mid;
  }
  let end = lo;
  while (end < children.length && positions[end] <= to) end++;
  return new Tree(tree.type, children.slice(lo, end), positions.slice(lo, end), tree.length);
}

// Syntax highlighting with `style` of the lines in view, as the editor's own highlighting does it,
// through the pieces in view only.
export function highlightInView(style: HighlightStyle): Extension {
  const marks: Record<string, Decoration> = Object.create(null);
  const build = (view: EditorView, tree: Tree): DecorationSet => {
    const b = new RangeSetBuilder<Decoration>();
    if (!tree.length) return b.finish();
    for (const { from, to } of view.visibleRanges) {
      highlightTree(piecesAround(tree, from, to), style, (f, t, cls) => b.add(f, t, (marks[cls] ??= Decoration.mark({ class: cls }))), from, to);
    }
    return b.finish();
  };
  const plugin = ViewPlugin.fromClass(
    class {
      tree: Tree;
      decorations: DecorationSet;
      decoratedTo: number;
      constructor(view: EditorView) {
        this.tree = syntaxTree(view.state);
        this.decorations = build(view, this.tree);
        this.decoratedTo = view.viewport.to;
      }
      update(u: ViewUpdate) {
        const tree = syntaxTree(u.state);
        const { viewport } = u.view;
        const mapped = u.changes.mapPos(this.decoratedTo, 1);
        // A tree not yet parsed to the view keeps the marks it had, moved by the edit.
        if (tree.length < viewport.to && tree.type === this.tree.type && mapped >= viewport.to) {
          this.decorations = this.decorations.map(u.changes);
          this.decoratedTo = mapped;
        } else if (tree !== this.tree || u.viewportChanged) {
          this.tree = tree;
          this.decorations = build(u.view, tree);
          this.decoratedTo = viewport.to;
        }
      }
    },
    { decorations: (v) => v.decorations },
  );
  return [Prec.high(plugin), style.module ? EditorView.styleModule.of(style.module) : []];
}
