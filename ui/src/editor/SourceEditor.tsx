import { autocompletion, completionStatus, startCompletion, type CompletionContext } from '@codemirror/autocomplete';
import { defaultKeymap, history, historyKeymap, redo, selectAll, undo } from '@codemirror/commands';
import { markdown, markdownLanguage } from '@codemirror/lang-markdown';
import { forceParsing, HighlightStyle, syntaxTree } from '@codemirror/language';
import { languages } from '@codemirror/language-data';
import { openSearchPanel, search, SearchCursor, searchKeymap } from '@codemirror/search';
import { Annotation, Compartment, EditorSelection, EditorState, RangeSetBuilder, StateField, type Extension, type Text, type Transaction } from '@codemirror/state';
import { Decoration, EditorView, GutterMarker, gutter, keymap, tooltips, ViewPlugin, WidgetType, type DecorationSet, type ViewUpdate } from '@codemirror/view';
import { tags } from '@lezer/highlight';
import { forwardRef, useCallback, useEffect, useImperativeHandle, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { useDismiss } from '../components/useDismiss';
import { RETURN_FOCUS } from '../components/useModal';
import { clipboard } from '../bridge/ipc';
import { logger } from '../logger';
import { blockInsertion, rescan, scanText, type Block, type BlockScan } from '../secret/blocks';
import { composeChanges, docLines, type LineChange } from '../text/lines';
import { highlightInView, piecewise } from './markdownChunks';

export interface EditorHandle {
  view: () => EditorView | null;
  insert: (text: string) => void;
  // A secret block on lines of its own at the cursor.
  insertBlock: (block: string) => void;
  wrap: (before: string, after: string, placeholder: string) => void;
  toggleLinePrefix: (prefix: string) => void;
  selectedLineRange: () => { from: number; to: number } | null;
  replaceRange: (from: number, to: number, text: string) => void;
  focus: () => void;
}

interface Props {
  // The text given from outside: a later one (a card edit, an accepted draft) is written into the
  // editor, which opens with `initial()`: the page's text as it stands and the scan of its blocks.
  text: string;
  initial: () => { doc: string | Text; scan: BlockScan };
  fontSize?: number;
  fontFamily?: string;
  extensions: Record<string, boolean>;
  titles: () => string[];
  highlight: string | null;
  onHighlightDone: () => void;
  // Each edit: the document after it, what it did to the lines, the secret blocks now in it, and
  // whether it wrote the text given from outside.
  onChange: (doc: Text, change: LineChange, scan: BlockScan, outside: boolean) => void;
  onPaste: (from: number, to: number) => void;
  onPasteFiles?: (files: File[]) => boolean;
  onConvert: (from: number, to: number) => void;
  onScroll?: (fraction: number) => void;
}

const isMac = typeof navigator !== 'undefined' && navigator.platform.startsWith('Mac');

// The font family from the settings, without characters that could break out of the rule.
export const fontFamily = (f: string | undefined) => (f ? `"${f.replace(/["\\;{}]/g, '')}", monospace` : 'monospace');

class LockMarker extends GutterMarker {
  toDOM() {
    const s = document.createElement('span');
    s.textContent = '🔒';
    return s;
  }
}
const lockMarker = new LockMarker();

// The lines an edit replaced, in the program's lines (no empty line after a final line break).
function lineChangeOf(tr: Transaction): LineChange {
  let fromA = Infinity;
  let toA = 0;
  let toB = 0;
  tr.changes.iterChangedRanges((fa, ta, _fb, tb) => {
    fromA = Math.min(fromA, fa);
    toA = Math.max(toA, ta);
    toB = Math.max(toB, tb);
  });
  const before = docLines(tr.startState.doc).count;
  const after = docLines(tr.state.doc).count;
  return {
    from: tr.startState.doc.lineAt(fromA).number - 1,
    oldTo: Math.min(tr.startState.doc.lineAt(toA).number, before),
    newTo: Math.min(tr.state.doc.lineAt(toB).number, after),
  };
}

// Marks the edit that writes a text given from outside into the editor.
const fromOutside = Annotation.define<boolean>();

const noScan: BlockScan = { constructs: [], blocks: [], touched: true };

// The secret blocks of the document as the program's sealing scan finds them (openers at any
// indentation, fences tracked outside block bodies), scanned again after an edit only from where
// it can change them: a full scan of a large page on each keystroke took most of its time.
function fullScan(doc: Text): BlockScan {
  try {
    return scanText(docLines(doc));
  } catch (e) {
    logger.error('editor', '[secret-highlight] buildSecretDecorations failed:', e);
    return noScan;
  }
}
const secretScan = StateField.define<BlockScan>({
  create: (state) => fullScan(state.doc),
  update(scan, tr) {
    if (!tr.docChanged) return scan;
    try {
      return rescan(scan, docLines(tr.state.doc), lineChangeOf(tr));
    } catch (e) {
      logger.error('editor', '[secret-highlight] buildSecretDecorations failed:', e);
      return fullScan(tr.state.doc);
    }
  },
});

// The first block whose last line is `line` or later.
function firstBlockFrom(blocks: Block[], line: number): number {
  let lo = 0;
  let hi = blocks.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (blocks[mid].end < line) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}
const blockAt = (blocks: Block[], line: number) => {
  const b = blocks[firstBlockFrom(blocks, line)];
  return b && b.start <= line ? b : undefined;
};

const edgeLine = Decoration.line({ class: 'cm-secret-line' });
const valueLine = Decoration.line({ class: 'cm-secret-line cm-secret-value' });

// Styling for the block lines in view only: the rest of the page is not drawn.
function secretDecorations(view: EditorView): DecorationSet {
  const b = new RangeSetBuilder<Decoration>();
  const doc = view.state.doc;
  const { blocks } = view.state.field(secretScan);
  let next = 0;
  for (const { from, to } of view.visibleRanges) {
    const first = Math.max(next, doc.lineAt(from).number - 1);
    const last = doc.lineAt(to).number - 1;
    for (let k = firstBlockFrom(blocks, first); k < blocks.length && blocks[k].start <= last; k++) {
      const blk = blocks[k];
      const end = Math.min(blk.end, doc.lines - 1, last);
      for (let i = Math.max(blk.start, first); i <= end; i++) {
        b.add(doc.line(i + 1).from, doc.line(i + 1).from, i === blk.start || (blk.closed && i === blk.end) ? edgeLine : valueLine);
      }
    }
    next = last + 1;
  }
  return b.finish();
}

const secretPlugin = ViewPlugin.fromClass(
  class {
    lines: DecorationSet;
    constructor(view: EditorView) {
      this.lines = secretDecorations(view);
    }
    update(u: ViewUpdate) {
      if (u.docChanged || u.viewportChanged) this.lines = secretDecorations(u.view);
    }
  },
  { decorations: (v) => v.lines },
);

const secretGutter = gutter({
  class: 'cm-secret-gutter',
  lineMarker(view, line) {
    const n = view.state.doc.lineAt(line.from).number - 1;
    return blockAt(view.state.field(secretScan).blocks, n)?.start === n ? lockMarker : null;
  },
  lineMarkerChange: (u) => u.docChanged,
});

// A click inside a block tells the secrets panel which card to show.
const secretClick = EditorView.domEventHandlers({
  mouseup(_e, view) {
    const pos = view.state.selection.main.head;
    const lineNo = view.state.doc.lineAt(pos).number - 1;
    const blocks = view.state.field(secretScan).blocks;
    const index = firstBlockFrom(blocks, lineNo);
    if (index < blocks.length && blocks[index].start <= lineNo) window.dispatchEvent(new CustomEvent('sorvel:scroll-to-secret', { detail: { index } }));
    return false;
  },
});

const CALLOUT_COLOURS: Record<string, string> = {
  note: '#448aff', info: '#448aff', tip: '#00c853', success: '#00c853', warning: '#ff9100',
  danger: '#ff1744', bug: '#ff1744', question: '#aa00ff', example: '#aa00ff', quote: '#78909c',
};

const calloutColour = (text: string) => {
  const m = text.charCodeAt(0) === 62 ? /^>\s*\[!(\w+)\]/.exec(text) : null;
  return m ? CALLOUT_COLOURS[m[1].toLowerCase()] : undefined;
};

// A callout's lines in view: its "[!type]" line and the quote lines after it. Whether a line in
// view continues one is read from the quote lines just before it; any other line ends a callout.
function calloutDecorations(view: EditorView): DecorationSet {
  const b = new RangeSetBuilder<Decoration>();
  const doc = view.state.doc;
  let next = 1;
  for (const { from, to } of view.visibleRanges) {
    const first = Math.max(next, doc.lineAt(from).number);
    const last = doc.lineAt(to).number;
    let start = first;
    while (start > 1 && doc.line(start - 1).text.startsWith('>')) start--;
    let colour: string | null = null;
    for (let n = start; n <= last; n++) {
      const line = doc.line(n);
      const own = calloutColour(line.text);
      if (own) colour = own;
      else if (!(colour && line.text.startsWith('>'))) colour = null;
      if (n < first || !colour) continue;
      b.add(line.from, line.from, Decoration.line({ attributes: { style: own ? `border-left:3px solid ${colour};` : `border-left:3px solid ${colour};opacity:.85;` } }));
    }
    next = last + 1;
  }
  return b.finish();
}
const calloutPlugin = ViewPlugin.fromClass(
  class {
    decorations: DecorationSet;
    constructor(v: EditorView) {
      this.decorations = calloutDecorations(v);
    }
    update(u: ViewUpdate) {
      if (u.docChanged || u.viewportChanged) this.decorations = calloutDecorations(u.view);
    }
  },
  { decorations: (v) => v.decorations },
);

type Katex = typeof import('katex').default;
class MathWidget extends WidgetType {
  constructor(readonly tex: string, readonly katex: Katex) {
    super();
  }
  eq(o: MathWidget) {
    return o.tex === this.tex;
  }
  toDOM() {
    const s = document.createElement('span');
    s.className = 'cm-math';
    this.katex.render(this.tex, s, { throwOnError: false });
    return s;
  }
}

// Inline "$...$" rendered in place unless the cursor is inside; blank formulas and ones that
// start with a digit (dollar amounts) stay text.
function mathPlugin(katex: Katex) {
  const build = (view: EditorView) => {
    const b = new RangeSetBuilder<Decoration>();
    const sel = view.state.selection.main;
    for (const { from, to } of view.visibleRanges) {
      const text = view.state.doc.sliceString(from, to);
      const re = /(?<![\\$])\$([^$\n]+?)\$(?!\$)/g;
      let m: RegExpExecArray | null;
      while ((m = re.exec(text))) {
        const tex = m[1];
        if (!tex.trim() || /^\d/.test(tex) || /^\s|\s$/.test(tex)) continue;
        const start = from + m.index;
        const end = start + m[0].length;
        if (sel.from <= end && sel.to >= start) continue;
        b.add(start, end, Decoration.replace({ widget: new MathWidget(tex, katex) }));
      }
    }
    return b.finish();
  };
  return ViewPlugin.fromClass(
    class {
      decorations: DecorationSet;
      constructor(v: EditorView) {
        this.decorations = build(v);
      }
      update(u: ViewUpdate) {
        if (u.docChanged || u.selectionSet || u.viewportChanged) this.decorations = build(u.view);
      }
    },
    { decorations: (v) => v.decorations },
  );
}

// The text up to the end of the view is parsed in short tasks whenever the view is past what was
// parsed (a page opened or jumped to far from its start). The editor's own parse runs in idle time
// only, which a preview being built leaves little of, and until it got there each keystroke parsed
// towards the view for its 20 ms budget.
const PARSE_SLICE_MS = 5;
const parseToView = ViewPlugin.fromClass(
  class {
    private readonly channel = new MessageChannel();
    private running = false;
    private dead = false;
    constructor(readonly view: EditorView) {
      this.channel.port1.onmessage = () => this.step();
      this.check();
    }
    update(u: ViewUpdate) {
      if (u.viewportChanged || u.docChanged) this.check();
    }
    private check() {
      if (this.running || syntaxTree(this.view.state).length >= this.view.viewport.to) return;
      this.running = true;
      this.channel.port2.postMessage(0);
    }
    private step() {
      if (this.dead) return;
      if (forceParsing(this.view, this.view.viewport.to, PARSE_SLICE_MS)) this.running = false;
      else this.channel.port2.postMessage(0);
    }
    destroy() {
      this.dead = true;
      this.channel.port1.close();
    }
  },
);

// The completion list of page titles opens when typing reaches a "[[" on the line; an open list
// follows the typing by itself. Opening it on any typed character, as the completion's own
// trigger does, ran the query after each pause in typing and then an editor update to say it
// found nothing: an update of its own per burst of keys, on every page.
const WIKI_OPEN = /\[\[[^\]\n]*$/;
function wikiTrigger(enabled: () => boolean): Extension {
  return EditorView.updateListener.of((u) => {
    if (!u.docChanged || !u.transactions.some((tr) => tr.isUserEvent('input.type')) || completionStatus(u.state) !== null || !enabled()) return;
    const head = u.state.selection.main.head;
    const line = u.state.doc.lineAt(head);
    if (!WIKI_OPEN.test(u.state.sliceDoc(Math.max(line.from, head - 250), head))) return;
    // Not within the update: the editor takes no new transaction while it applies one.
    queueMicrotask(() => {
      if (completionStatus(u.view.state) === null) startCompletion(u.view);
    });
  });
}

// The selection widened to whole lines; a selection ending at the start of a line stops before it.
function lineRange(v: EditorView): { from: number; to: number } | null {
  const { from, to } = v.state.selection.main;
  if (from === to) return null;
  const first = v.state.doc.lineAt(from);
  let last = v.state.doc.lineAt(to);
  if (to === last.from && last.number > first.number) last = v.state.doc.line(last.number - 1);
  return { from: first.from, to: last.to };
}

const editorTheme = (size: number | undefined, family: string | undefined) =>
  EditorView.theme({
    '&': { fontSize: `${size ?? 14}px` },
    '.cm-content, .cm-scroller': { fontFamily: fontFamily(family) },
  });

// The extensions the settings can switch off that need no download.
const localOptional = (e: Record<string, boolean>): Extension[] => (e.callouts !== false ? [calloutPlugin] : []);
const sameList = (a: Extension[], b: Extension[]) => a.length === b.length && a.every((x, i) => x === b[i]);

const headings = HighlightStyle.define([
  { tag: tags.heading1, fontSize: '1.6em', fontWeight: '700' },
  { tag: tags.heading2, fontSize: '1.4em', fontWeight: '700' },
  { tag: tags.heading3, fontSize: '1.2em', fontWeight: '600' },
  { tag: tags.heading4, fontSize: '1.1em', fontWeight: '600' },
  { tag: tags.heading5, fontWeight: '600' },
  { tag: tags.heading6, fontWeight: '600', opacity: '0.85' },
  { tag: tags.strong, fontWeight: '700' },
  { tag: tags.emphasis, fontStyle: 'italic' },
  { tag: tags.strikethrough, textDecoration: 'line-through' },
  { tag: tags.monospace, fontFamily: 'monospace', color: 'var(--code)' },
  { tag: tags.link, color: 'var(--accent)' },
  { tag: tags.quote, color: 'var(--muted)' },
]);

export const SourceEditor = forwardRef<EditorHandle, Props>(function SourceEditor(props, handle) {
  const host = useRef<HTMLDivElement>(null);
  const viewRef = useRef<EditorView | null>(null);
  const propsRef = useRef(props);
  propsRef.current = props;
  const optional = useRef(new Compartment());
  const theme = useRef(new Compartment());
  // What the editor holds, so that neither the text nor the settings are handed back to it as a
  // change when it opens: each would be a second pass over a large page.
  const known = useRef({ text: props.text, theme: `${props.fontSize}|${props.fontFamily}`, optional: localOptional(props.extensions) });
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const closeMenu = useCallback(() => setMenu(null), []);

  useEffect(() => {
    const wikiComplete = (ctx: CompletionContext) => {
      if (propsRef.current.extensions.wikilinks === false) return null;
      const m = ctx.matchBefore(/\[\[[^\]\n]*/);
      if (!m) return null;
      const typed = m.text.slice(2).toLowerCase();
      const options = propsRef.current
        .titles()
        .filter((t) => t.toLowerCase().includes(typed))
        .slice(0, 20)
        .map((t) => ({ label: t, apply: `[[${t}]]` }));
      return { from: m.from, options, filter: false };
    };
    const start = props.initial();
    const view = new EditorView({
      parent: host.current!,
      state: EditorState.create({
        doc: start.doc,
        extensions: [
          history(),
          // Mod+G opens the generator (F3 still finds the next match) and Mod+/ switches to the
          // preview: neither may also act in the text.
          keymap.of([...defaultKeymap.filter((b) => b.key !== 'Mod-/'), ...historyKeymap, ...searchKeymap.filter((b) => b.key !== 'Mod-g')]),
          search({ top: true }),
          piecewise(markdown({ base: markdownLanguage, codeLanguages: languages })),
          highlightInView(headings),
          parseToView,
          EditorView.lineWrapping,
          secretScan.init(() => start.scan),
          secretPlugin,
          secretGutter,
          secretClick,
          autocompletion({ override: [wikiComplete], activateOnTyping: false }),
          wikiTrigger(() => propsRef.current.extensions.wikilinks !== false),
          // The completion list in the body, where the pane that lays out the editor by itself cannot clip it.
          tooltips({ parent: document.body }),
          theme.current.of(editorTheme(props.fontSize, props.fontFamily)),
          optional.current.of(known.current.optional),
          EditorView.updateListener.of((u) => {
            if (!u.docChanged) return;
            // One change for the whole update, from the document before its first transaction.
            const count = docLines(u.startState.doc).count;
            let change: LineChange | null = null;
            let touched = false;
            for (const tr of u.transactions) {
              if (!tr.docChanged) continue;
              const c = lineChangeOf(tr);
              change = change ? composeChanges(change, c, count) : c;
              touched ||= tr.state.field(secretScan).touched;
            }
            const scan = u.state.field(secretScan);
            propsRef.current.onChange(u.state.doc, change!, scan.touched === touched ? scan : { ...scan, touched }, u.transactions.some((tr) => tr.annotation(fromOutside)));
          }),
          EditorView.domEventHandlers({
            paste(e, v) {
              const files = [...(e.clipboardData?.files ?? [])];
              if (files.length && propsRef.current.onPasteFiles?.(files)) {
                e.preventDefault();
                return true;
              }
              const from = v.state.selection.main.from;
              const len = e.clipboardData?.getData('text/plain').length ?? 0;
              setTimeout(() => propsRef.current.onPaste(from, from + len), 0);
              return false;
            },
            contextmenu(e) {
              e.preventDefault();
              setMenu({ x: Math.min(e.clientX, window.innerWidth - 220), y: Math.min(e.clientY, window.innerHeight - 300) });
              return true;
            },
            scroll(_e, v) {
              const s = v.scrollDOM;
              const max = s.scrollHeight - s.clientHeight;
              propsRef.current.onScroll?.(max > 0 ? s.scrollTop / max : 0);
              return false;
            },
          }),
        ],
      }),
    });
    viewRef.current = view;
    // A dialog that closes gives the focus back to the editor with its cursor where it stood.
    const focusBack = (e: Event) => {
      e.preventDefault();
      view.focus();
    };
    view.contentDOM.addEventListener(RETURN_FOCUS, focusBack);
    return () => {
      view.contentDOM.removeEventListener(RETURN_FOCUS, focusBack);
      view.destroy();
    };
    // The editor is created once per opened page; the page view is keyed by path.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Text replaced from outside (a card edit, an accepted draft) is written into the document: the
  // part between what both texts begin and end with.
  useEffect(() => {
    const v = viewRef.current;
    if (!v || props.text === known.current.text) return;
    known.current.text = props.text;
    const now = v.state.doc.toString();
    const next = props.text;
    if (now === next) return;
    let a = 0;
    while (a < now.length && a < next.length && now.charCodeAt(a) === next.charCodeAt(a)) a++;
    let b = 0;
    while (b < now.length - a && b < next.length - a && now.charCodeAt(now.length - 1 - b) === next.charCodeAt(next.length - 1 - b)) b++;
    v.dispatch({ changes: { from: a, to: now.length - b, insert: next.slice(a, next.length - b) }, annotations: fromOutside.of(true) });
  }, [props.text]);

  useEffect(() => {
    const key = `${props.fontSize}|${props.fontFamily}`;
    if (key === known.current.theme) return;
    known.current.theme = key;
    viewRef.current?.dispatch({ effects: theme.current.reconfigure(editorTheme(props.fontSize, props.fontFamily)) });
  }, [props.fontSize, props.fontFamily]);

  useEffect(() => {
    let alive = true;
    const exts = localOptional(props.extensions);
    const apply = () => {
      if (!alive || !viewRef.current || sameList(exts, known.current.optional)) return;
      known.current.optional = [...exts];
      viewRef.current.dispatch({ effects: optional.current.reconfigure(known.current.optional) });
    };
    apply();
    if (props.extensions.math !== false) {
      import('katex')
        .then((k) => {
          exts.push(mathPlugin(k.default));
          apply();
        })
        .catch(() => {});
    }
    return () => {
      alive = false;
    };
  }, [props.extensions.callouts, props.extensions.math]);

  // A search result opens with its query selected, searched from the start, case-insensitive.
  useEffect(() => {
    const v = viewRef.current;
    const q = props.highlight;
    if (!v || !q) return;
    const c = new SearchCursor(v.state.doc, q, 0, v.state.doc.length, (s) => s.toLowerCase());
    c.next();
    if (!c.done) {
      v.dispatch({ selection: EditorSelection.single(c.value.from, c.value.to), scrollIntoView: true });
      v.focus();
    }
    props.onHighlightDone();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [props.highlight]);

  useImperativeHandle(handle, () => ({
    view: () => viewRef.current,
    focus: () => viewRef.current?.focus(),
    insert(text) {
      const v = viewRef.current!;
      const { from, to } = v.state.selection.main;
      v.dispatch({ changes: { from, to, insert: text }, selection: { anchor: from + text.length } });
      v.focus();
    },
    insertBlock(block) {
      const v = viewRef.current!;
      const { from, to } = v.state.selection.main;
      const r = blockInsertion(v.state.doc.toString(), from, to, block);
      v.dispatch({ changes: { from: r.from, to: r.to, insert: r.insert }, selection: { anchor: r.cursor }, scrollIntoView: true });
      v.focus();
    },
    wrap(before, after, placeholder) {
      const v = viewRef.current!;
      const { from, to } = v.state.selection.main;
      const inner = from === to ? placeholder : v.state.sliceDoc(from, to);
      v.dispatch({
        changes: { from, to, insert: before + inner + after },
        selection: { anchor: from + before.length, head: from + before.length + inner.length },
      });
      v.focus();
    },
    toggleLinePrefix(prefix) {
      const v = viewRef.current!;
      const line = v.state.doc.lineAt(v.state.selection.main.from);
      const has = line.text.startsWith(prefix);
      v.dispatch({ changes: has ? { from: line.from, to: line.from + prefix.length, insert: '' } : { from: line.from, insert: prefix } });
      v.focus();
    },
    selectedLineRange: () => lineRange(viewRef.current!),
    replaceRange(from, to, text) {
      viewRef.current!.dispatch({ changes: { from, to, insert: text } });
    },
  }));

  useDismiss(menu !== null, closeMenu);

  const v = viewRef.current;
  const hasSel = v ? !v.state.selection.main.empty : false;
  const mod = (k: string) => (isMac ? `⌘${k}` : `Ctrl+${k}`);
  const item = (label: string, keys: string, run: () => void, enabled = true) => (
    <button
      key={label}
      disabled={!enabled}
      onMouseDown={(e) => e.stopPropagation()}
      onClick={() => {
        setMenu(null);
        run();
      }}
    >
      <span>{label}</span>
      <span className="muted">{keys}</span>
    </button>
  );
  const sel = () => v!.state.sliceDoc(v!.state.selection.main.from, v!.state.selection.main.to);
  return (
    <>
      <div ref={host} className="source-editor" />
      {/* In the body: the editor's pane is laid out by itself and would frame and clip it. */}
      {menu && v &&
        createPortal(
        <div className="context-menu" style={{ left: menu.x, top: menu.y }} onMouseDown={(e) => e.stopPropagation()}>
          {item('Undo', mod('Z'), () => undo(v))}
          {item('Redo', isMac ? '⇧⌘Z' : 'Ctrl+Y', () => redo(v))}
          {item('Cut', mod('X'), () => {
            const t = sel();
            clipboard.writeText(t).catch((e) => logger.warn('editor', '[clipboard] write failed:', e));
            v.dispatch(v.state.replaceSelection(''));
          }, hasSel)}
          {item('Copy', mod('C'), () => {
            clipboard.writeText(sel()).catch((e) => logger.warn('editor', '[clipboard] write failed:', e));
          }, hasSel)}
          {item('Paste', mod('V'), () => {
            clipboard
              .readText()
              .then((t) => {
                const from = v.state.selection.main.from;
                v.dispatch(v.state.replaceSelection(t));
                props.onPaste(from, from + t.length);
              })
              .catch((e) => logger.warn('editor', '[clipboard] read failed:', e));
          })}
          {item('Convert to Secret(s)', '', () => {
            const r = lineRange(v);
            if (r) props.onConvert(r.from, r.to);
          }, hasSel)}
          {item('Select All', mod('A'), () => selectAll(v))}
          {item('Find in Page', mod('F'), () => openSearchPanel(v))}
        </div>,
        document.body,
      )}
    </>
  );
});

export default SourceEditor;
