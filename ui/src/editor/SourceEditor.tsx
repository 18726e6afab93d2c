import { autocompletion, type CompletionContext } from '@codemirror/autocomplete';
import { defaultKeymap, history, historyKeymap, redo, selectAll, undo } from '@codemirror/commands';
import { markdown, markdownLanguage } from '@codemirror/lang-markdown';
import { HighlightStyle, syntaxHighlighting } from '@codemirror/language';
import { languages } from '@codemirror/language-data';
import { openSearchPanel, search, SearchCursor, searchKeymap } from '@codemirror/search';
import { Compartment, EditorSelection, EditorState, RangeSetBuilder, type Extension, type Text } from '@codemirror/state';
import { Decoration, EditorView, GutterMarker, gutter, keymap, ViewPlugin, WidgetType, type DecorationSet, type ViewUpdate } from '@codemirror/view';
import { tags } from '@lezer/highlight';
import { forwardRef, useCallback, useEffect, useImperativeHandle, useRef, useState } from 'react';
import { useDismiss } from '../components/useDismiss';
import { clipboard } from '../bridge/ipc';
import { logger } from '../logger';
import { blockInsertion, scanBlocks, type Block } from '../secret/blocks';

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
  text: string;
  fontSize?: number;
  fontFamily?: string;
  extensions: Record<string, boolean>;
  titles: () => string[];
  highlight: string | null;
  onHighlightDone: () => void;
  onChange: (text: string) => void;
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

// The document's lines as the program splits the saved text: the editor's own line strings, with
// no empty line after a final line break. Copying a large page into one string to split it again
// took most of the time of opening it.
function docLines(doc: Text): string[] {
  const lines = doc.toJSON();
  if (lines.length > 0 && lines[lines.length - 1] === '') lines.pop();
  return lines;
}

interface SecretScan {
  lines: DecorationSet;
  openers: number[];
  blocks: Block[];
}

// Secret-block styling follows the program's sealing scan: openers at any indentation, fences
// tracked outside block bodies.
function secretDecorations(view: EditorView): SecretScan {
  const b = new RangeSetBuilder<Decoration>();
  const openers: number[] = [];
  let blocks: Block[] = [];
  try {
    const doc = view.state.doc;
    blocks = scanBlocks(docLines(doc));
    for (const blk of blocks) {
      const last = Math.min(blk.end, doc.lines - 1);
      for (let i = blk.start; i <= last; i++) {
        const line = doc.line(i + 1);
        const edge = i === blk.start || (blk.closed && i === blk.end);
        b.add(line.from, line.from, Decoration.line({ class: edge ? 'cm-secret-line' : 'cm-secret-line cm-secret-value' }));
      }
      openers.push(doc.line(blk.start + 1).from);
    }
  } catch (e) {
    logger.error('editor', '[secret-highlight] buildSecretDecorations failed:', e);
    return { lines: Decoration.none, openers: [], blocks: [] };
  }
  return { lines: b.finish(), openers, blocks };
}

const secretPlugin = ViewPlugin.fromClass(
  class {
    scan: SecretScan;
    constructor(view: EditorView) {
      this.scan = secretDecorations(view);
    }
    update(u: ViewUpdate) {
      if (!u.docChanged) return;
      // Typing inside a line that neither was nor is part of a block's or fence's markup changes
      // no block: the styling only moves with the text. Anything else is scanned again.
      if (keepsBlocks(u)) {
        this.scan = { ...this.scan, lines: this.scan.lines.map(u.changes), openers: this.scan.openers.map((p) => u.changes.mapPos(p)) };
        return;
      }
      this.scan = secretDecorations(u.view);
    }
  },
  { decorations: (v) => v.scan.lines },
);

// True when every change stays inside one line, adds or removes no line break, and touches no
// line for which `marks` holds before or after it: line styling built from such lines then
// only moves with the text (a full scan of a large page on each keystroke took most of its time).
function withinPlainLine(u: ViewUpdate, marks: (line: string) => boolean): boolean {
  let plain = true;
  u.changes.iterChanges((fromA, toA, fromB, _toB, inserted) => {
    if (!plain) return;
    const before = u.startState.doc.lineAt(fromA);
    plain = inserted.lines === 1 && toA <= before.to && !marks(before.text) && !marks(u.state.doc.lineAt(fromB).text);
  });
  return plain;
}
const MARKUP = /:::|```|~~~/;
const keepsBlocks = (u: ViewUpdate) => withinPlainLine(u, (t) => MARKUP.test(t));

const secretGutter = gutter({
  class: 'cm-secret-gutter',
  lineMarker(view, line) {
    const p = view.plugin(secretPlugin);
    return p && p.scan.openers.includes(line.from) ? lockMarker : null;
  },
  lineMarkerChange: (u) => u.docChanged,
});

// A click inside a block tells the secrets panel which card to show.
const secretClick = EditorView.domEventHandlers({
  mouseup(_e, view) {
    const pos = view.state.selection.main.head;
    const lineNo = view.state.doc.lineAt(pos).number - 1;
    const blocks = view.plugin(secretPlugin)?.scan.blocks ?? [];
    const index = blocks.findIndex((b) => lineNo >= b.start && lineNo <= b.end);
    if (index >= 0) window.dispatchEvent(new CustomEvent('sorvel:scroll-to-secret', { detail: { index } }));
    return false;
  },
});

const CALLOUT_COLOURS: Record<string, string> = {
  note: '#448aff', info: '#448aff', tip: '#00c853', success: '#00c853', warning: '#ff9100',
  danger: '#ff1744', bug: '#ff1744', question: '#aa00ff', example: '#aa00ff', quote: '#78909c',
};

function calloutDecorations(view: EditorView): DecorationSet {
  const b = new RangeSetBuilder<Decoration>();
  let colour: string | null = null;
  // Line by line in one walk; every line break in the document counts one position.
  let from = 0;
  for (const text of view.state.doc.iterLines()) {
    const m = text.charCodeAt(0) === 62 ? /^>\s*\[!(\w+)\]/.exec(text) : null;
    if (m && CALLOUT_COLOURS[m[1].toLowerCase()]) {
      colour = CALLOUT_COLOURS[m[1].toLowerCase()];
      b.add(from, from, Decoration.line({ attributes: { style: `border-left:3px solid ${colour};` } }));
    } else if (colour && text.startsWith('>')) {
      b.add(from, from, Decoration.line({ attributes: { style: `border-left:3px solid ${colour};opacity:.85;` } }));
    } else colour = null;
    from += text.length + 1;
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
      if (!u.docChanged) return;
      this.decorations = withinPlainLine(u, (t) => t.startsWith('>')) ? this.decorations.map(u.changes) : calloutDecorations(u.view);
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
    const view = new EditorView({
      parent: host.current!,
      state: EditorState.create({
        doc: props.text,
        extensions: [
          history(),
          // Mod+G opens the generator; F3 still finds the next match.
          keymap.of([...defaultKeymap, ...historyKeymap, ...searchKeymap.filter((b) => b.key !== 'Mod-g')]),
          search({ top: true }),
          markdown({ base: markdownLanguage, codeLanguages: languages }),
          syntaxHighlighting(headings),
          EditorView.lineWrapping,
          secretPlugin,
          secretGutter,
          secretClick,
          autocompletion({ override: [wikiComplete], activateOnTyping: true }),
          theme.current.of(editorTheme(props.fontSize, props.fontFamily)),
          optional.current.of(known.current.optional),
          EditorView.updateListener.of((u) => {
            if (!u.docChanged) return;
            known.current.text = u.state.doc.toString();
            propsRef.current.onChange(known.current.text);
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
    return () => view.destroy();
    // The editor is created once per opened page; the page view is keyed by path.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Text replaced from outside (a card edit, an accepted draft) is written into the document.
  useEffect(() => {
    const v = viewRef.current;
    if (!v || props.text === known.current.text) return;
    known.current.text = props.text;
    v.dispatch({ changes: { from: 0, to: v.state.doc.length, insert: props.text } });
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
      v.dispatch({ changes: { from: r.from, to: r.to, insert: r.insert }, selection: { anchor: r.from + r.insert.length }, scrollIntoView: true });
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
      {menu && v && (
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
        </div>
      )}
    </>
  );
});

export default SourceEditor;
