// The preview of a page, kept in step with its text block by block. The page is parsed in slices
// of whole top-level blocks, each rendered, sanitised and put in its place in a short task of its
// own, so the first screen shows at once and typing goes on while the rest is built. After an
// edit only the blocks around it are parsed again: from the last block that begins two lines or
// more before the change (nothing before that line changed, and where a block begins depends on
// that line and the next only), to the first block after the change that begins where a block
// began before; from there on the text and so the blocks are the same, and the ones shown stay.
//
// A page opened is built with a worker beside the page's own thread: the worker parses a slice and
// writes its blocks out while the blocks before it are put in place, so this thread only inserts
// them. Each slice is asked for once the one before it is parsed (where a slice begins depends on
// it); an edit drops what was asked before it, and a slice the worker cannot write out (math, whose
// typesetter is loaded here) or a worker that failed leaves the slice to this thread.
//
// Some Markdown reaches across the page: link references and footnotes, raw HTML (an element may
// open in one block and close in another, and each part is sanitised alone), a math block (its
// rule looks for the closing "$$" as far as the text goes), the table of contents and the slides
// (made from the whole page), and any preprocessor of the whole text. A page with any of them is
// parsed and rendered whole at each change, after a pause in typing that grows with the page.
import type { Token } from 'markdown-it';
import { tocMarkers } from '../extensions/tocMarkers';
import type { Extension, RenderContext } from '../extensions/registry';
import { logger } from '../logger';
import { maskLines } from '../secret/blocks';
import { composeChanges, type LineChange } from '../text/lines';
import type { PageText } from '../text/live';
import { hasRawHtml, plainTokens } from './markdown';
import { markdownToFragment, parserFor, partEnds, prepared, sanitizeToFragment } from './pipeline';
import { blocksKept, sliceBlocks, type SliceBlock, type SliceReply } from './slices';
import { askSlice, sliceRules, warmSliceWorker, type SliceRules } from './worker';

// Blocks rendered together: their clean-ups (charts, timelines) run once none of them is shown.
interface Group {
  left: number;
  cleanups: (() => void)[];
}

// One top-level block: its lines [start, end) and the nodes it is shown as, in `run`.
interface Segment {
  start: number;
  end: number;
  nodes: Node[];
  group: Group;
  run: HTMLElement;
}

// A parsed slice: its top-level blocks by lines and by tokens.
interface Slice {
  tokens: Token[];
  env: Record<string, unknown>;
  blocks: SliceBlock[];
}

// A slice asked of the worker: lines from `from` of the text `text`, `lines` of them.
interface Asked {
  from: number;
  text: PageText;
  lines: number;
  reply?: SliceReply | null;
  answered: Promise<void>;
}

// The first slice of a page: about a screen and a half.
const FIRST_LINES = 120;
// A slice's share of the main thread, in milliseconds, while the page is typed in, and while it is
// only being built (no edit for a while): each slice is followed by a frame, and a long preview's
// frame costs about as much as a short slice, so a page just opened is built in longer slices.
const STEP_MS = 8;
const BUILD_STEP_MS = 32;
const TYPING_MS = 1000;
// How far past an edit the blocks are compared before the rest is built again by slices.
const RESYNC_LINES = 1024;
// The preview's blocks stand in runs, a box for each slice, which the browser lays out and paints
// only while they are in view (with every block a box of its own, as before, the check of which
// ones are in view cost more than the rest of a keystroke's frame). A run is estimated at this
// height per block until it was shown once.
const BLOCK_PX = 40;
// This engine works out the style of every element put in the document, even inside a box it
// neither lays out nor paints while out of view: for a 1 MB page, a third of its open. So while a
// page is being built, each run after the first that holds only plain markup is parked: its blocks
// are in the document but hidden (and not styled), and it keeps its estimated height. It is shown
// as it nears the view, one run a frame once the page is built and nobody types, and all at once
// before a copy or a print, which take what is shown. Runs with an extension's drawing are never
// parked: a chart or a score drawn in a hidden box measures nothing.
const PARK_MARGIN = '100% 0px';

const nextTask = () =>
  new Promise<void>((resolve) => {
    const c = new MessageChannel();
    c.port1.onmessage = () => resolve();
    c.port2.postMessage(0);
  });

export class PreviewRenderer {
  private segments: Segment[] = [];
  // The segments stand for lines [0, covered) of `shown`.
  private covered = 0;
  private shown: PageText | null = null;
  private latest: PageText | null = null;
  // What the edits since `shown` did to its lines.
  private pending: LineChange | null = null;
  private whole = false;
  private wholeCleanups: (() => void)[] = [];
  private reset = true;
  // This thread's time per line for a slice parsed here, and for one the worker wrote out.
  private perLine = 0.05;
  private placedPerLine = 0.05;
  private running = false;
  private again = false;
  private dead = false;
  private generation = 0;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private frame = 0;
  private lastEdit = -Infinity;
  private budget = STEP_MS;
  private readonly runSize = new WeakMap<HTMLElement, number>();
  private readonly marginCache = new Map<string, [number, number]>();
  // The parsing rules the worker is asked to use, or null when it does not know them all.
  private readonly workerRules: SliceRules | null;
  private asked: Asked | null = null;
  private wake: (() => void) | null = null;
  // While the page is being built from its first line: runs are parked.
  private building = false;
  private readonly parked = new Set<HTMLElement>();
  private observer: IntersectionObserver | null = null;
  private unparking: ReturnType<typeof setTimeout> | undefined;
  private unparkFrame = 0;
  // A copy from elsewhere (the editor) leaves the held runs be. A selection made while runs were
  // held back ends where they began: it is made again on the blocks now shown, so that the copy
  // takes them.
  private readonly beforeCopy = () => {
    const sel = getSelection();
    const range = sel?.rangeCount ? sel.getRangeAt(0) : null;
    if (this.parked.size === 0 || !sel || !range?.intersectsNode(this.root)) return;
    this.showAll();
    sel.removeAllRanges();
    sel.addRange(range);
  };

  constructor(
    private readonly root: HTMLElement,
    private readonly exts: Extension[],
    private readonly ctx: RenderContext,
    // Run over every new part of the preview once it is in place (the attachments are loaded).
    private readonly decorate: (part: HTMLElement, alive: () => boolean) => void,
    // The pause in typing before a page rendered whole is rendered again.
    private readonly pause: (length: number) => number,
  ) {
    this.whole = exts.some((e) => e.preprocess);
    this.workerRules = sliceRules(exts);
    document.addEventListener('copy', this.beforeCopy, true);
    window.addEventListener('beforeprint', this.showAll);
  }

  // The page's text after an edit (or the first): the preview follows it.
  show(t: PageText) {
    if (this.latest && this.shown) {
      const c = t.change ?? { from: 0, oldTo: this.latest.lines.count, newTo: t.lines.count };
      this.pending = this.pending ? composeChanges(this.pending, c, this.shown.lines.count) : c;
    }
    const first = this.latest === null;
    if (!first) this.lastEdit = performance.now();
    this.latest = t;
    // The worker starts loading while the first screen is built here.
    if (first && t.lines.count > FIRST_LINES && this.workerRules && !this.whole) warmSliceWorker(this.workerRules);
    this.wake?.();
    if (this.whole && !first) {
      this.generation++;
      clearTimeout(this.timer);
      this.timer = setTimeout(() => this.run(), this.pause(t.length));
      return;
    }
    // After the frame that shows the edit (or the editor, at the first text).
    if (!this.frame && !this.running) this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.timer = setTimeout(() => this.run(), 0);
    });
  }

  // Ends the work; what is shown stays until the next renderer replaces it.
  destroy() {
    this.dead = true;
    this.generation++;
    clearTimeout(this.timer);
    cancelAnimationFrame(this.frame);
    this.asked = null;
    this.wake?.();
    document.removeEventListener('copy', this.beforeCopy, true);
    window.removeEventListener('beforeprint', this.showAll);
    clearTimeout(this.unparking);
    cancelAnimationFrame(this.unparkFrame);
    this.observer?.disconnect();
    // What stays shown until the next renderer replaces it is shown whole.
    this.unparkAll();
    for (const s of this.segments) if (--s.group.left === 0) s.group.cleanups.forEach((c) => c());
    this.segments = [];
    this.wholeCleanups.forEach((c) => c());
    this.wholeCleanups = [];
  }

  private async run() {
    if (this.dead) return;
    if (this.running) {
      this.again = true;
      return;
    }
    this.running = true;
    try {
      while (!this.dead) {
        if (this.whole) {
          await this.renderWhole();
          break;
        }
        const started = performance.now();
        this.budget = started - this.lastEdit < TYPING_MS ? STEP_MS : BUILD_STEP_MS;
        while (!this.dead && !this.whole && !this.awaited() && this.step() && performance.now() - started < this.budget);
        if (this.dead) break;
        if (!this.whole && !this.hasWork()) {
          this.building = false;
          this.unparkLater();
          break;
        }
        const asked = this.awaited();
        if (asked) {
          // Until the worker answers, or an edit comes first.
          await new Promise<void>((resolve) => {
            this.wake = resolve;
            void asked.answered.then(resolve);
          });
          this.wake = null;
        } else await nextTask();
      }
    } catch (e) {
      logger.error('app', 'Preview failed', e);
    } finally {
      this.running = false;
      if (this.again && !this.dead) {
        this.again = false;
        this.timer = setTimeout(() => this.run(), 0);
      }
    }
  }

  private hasWork() {
    return this.reset || this.pending !== null || this.covered < this.latest!.lines.count;
  }

  // The slice asked of the worker that the next step would build, while it is not answered.
  private awaited(): Asked | null {
    const a = this.asked;
    return a && a.reply === undefined && !this.reset && this.pending === null && a.text === this.latest && a.from === this.covered ? a : null;
  }

  // Asks the worker for `n` lines from `from`, to build once what is before them is in place.
  private ask(from: number, n: number) {
    this.asked = null;
    const t = this.shown!;
    if (!this.workerRules || from >= t.lines.count) return;
    const end = Math.min(t.lines.count, from + n);
    const m = maskLines(t.lines, from, end);
    const reply = askSlice({ ...this.workerRules, text: m.text, first: m.first, last: m.last, end, count: t.lines.count });
    if (!reply) return;
    const asked: Asked = { from, text: t, lines: n, answered: reply.then((r) => void (asked.reply = r)) };
    this.asked = asked;
  }

  // The lines of a slice that fits a step, at a time per line.
  private sliceLines(perLine: number) {
    return Math.max(200, Math.min(20000, Math.round(this.budget / perLine)));
  }

  // One piece of work; true while more remains.
  private step(): boolean {
    const t = this.latest!;
    if (this.reset) {
      this.reset = false;
      this.drop(0);
      this.covered = 0;
      this.pending = null;
      this.shown = t;
      this.root.replaceChildren();
      this.building = true;
    }
    if (this.pending) {
      const c = this.pending;
      this.pending = null;
      this.shown = t;
      this.follow(c);
    }
    this.shown = t;
    if (!this.whole && this.covered < t.lines.count) this.append();
    return !this.whole && this.hasWork();
  }

  // The index of the first segment that begins at `line` or later.
  private firstFrom(line: number): number {
    let lo = 0;
    let hi = this.segments.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (this.segments[mid].start < line) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }

  // Brings the segments in step with an edit of the lines they stand for.
  private follow(c: LineChange) {
    if (c.from > this.covered) return;
    const delta = c.newTo - c.oldTo;
    const p = this.firstFrom(c.from - 1) - 1;
    const from = p >= 0 ? p : 0;
    const start = p >= 0 ? this.segments[p].start : 0;
    if (c.oldTo > this.covered) {
      this.truncate(from, start);
      return;
    }
    const after = this.firstFrom(c.oldTo);
    for (let k = after; k < this.segments.length; k++) {
      this.segments[k].start += delta;
      this.segments[k].end += delta;
    }
    this.covered += delta;
    const lines = this.shown!.lines;
    for (let span = 64; ; span *= 4) {
      const end = Math.min(lines.count, c.newTo + span);
      const slice = this.parse(start, end);
      if (!slice) return this.goWhole();
      // The first block after the edit that begins where a shown one begins.
      let k = after;
      let q = 0;
      for (; q < slice.blocks.length; q++) {
        const b = slice.blocks[q];
        if (b.start < c.newTo || (b.start + 1 >= end && end < lines.count)) continue;
        while (k < this.segments.length && this.segments[k].start < b.start) k++;
        if (k < this.segments.length && this.segments[k].start === b.start) break;
      }
      if (q < slice.blocks.length) {
        const before = this.segments[k].nodes[0] ?? null;
        const made = this.build(slice, q, before);
        if (!made) return this.goWhole();
        const above = this.segments[from - 1]?.run;
        this.release(from, k);
        this.segments.splice(from, k - from, ...made);
        // The edit may have changed the first or last block of the runs it touched.
        for (let r: Element | null = above ?? this.root.firstElementChild; r; r = r.nextElementSibling) {
          this.fitRun(r);
          if (r === this.segments[from + made.length]?.run) {
            this.fitRun(r.nextElementSibling);
            break;
          }
        }
        return;
      }
      if (end >= this.covered || span * 4 > RESYNC_LINES) {
        this.truncate(from, start);
        return;
      }
    }
  }

  // Drops the segments from index `from` on: they are built again from line `start`.
  private truncate(from: number, start: number) {
    this.drop(from);
    this.covered = start;
  }

  // Parses and shows the next slice of the page, or shows it as the worker wrote it out.
  private append() {
    const lines = this.shown!.lines;
    const started = performance.now();
    let n = this.segments.length === 0 ? FIRST_LINES : this.sliceLines(this.perLine);
    const asked = this.asked;
    this.asked = null;
    const r = asked && asked.text === this.shown && asked.from === this.covered ? asked.reply : undefined;
    if (r) {
      if (r.kind === 'whole') return this.goWhole();
      if (r.kind === 'built') {
        this.ask(r.next, this.sliceLines(this.placedPerLine));
        const made = this.place(r.blocks, r.html, r.plain, null);
        if (!made) return this.goWhole();
        this.segments.push(...made);
        const done = r.next - this.covered;
        this.covered = r.next;
        if (done > 0) this.placedPerLine = Math.max(0.001, (performance.now() - started) / done);
        return;
      }
      // The same slice here, so that the worker's next one begins where this one ends.
      n = asked!.lines * (r.kind === 'longer' ? 4 : 1);
    }
    for (;;) {
      const end = Math.min(lines.count, this.covered + n);
      const slice = this.parse(this.covered, end);
      if (!slice) return this.goWhole();
      const take = blocksKept(slice.blocks, end, lines.count);
      if (take === 0 && end < lines.count) {
        n *= 4;
        continue;
      }
      const next = end >= lines.count ? lines.count : slice.blocks[take].start;
      this.ask(next, this.sliceLines(this.placedPerLine));
      const made = this.build(slice, take, null);
      if (!made) return this.goWhole();
      this.segments.push(...made);
      const done = next - this.covered;
      this.covered = next;
      if (done > 0) this.perLine = Math.max(0.001, (performance.now() - started) / done);
      return;
    }
  }

  // The masked text of lines [from, to) parsed, or null when it holds what needs the whole page.
  private parse(from: number, to: number): Slice | null {
    const m = maskLines(this.shown!.lines, from, to);
    if (this.exts.some((e) => e.id === 'math') && m.text.includes('$$')) return null;
    const md = parserFor(this.exts);
    const env: Record<string, unknown> = {};
    const tokens = md.parse(m.text, env);
    const blocks = sliceBlocks(tokens, env, m.first, m.last);
    return blocks && { tokens, env, blocks };
  }

  // A run's blocks are laid out inside it, so the margins of the last block before it and of its
  // first block no longer meet as one: the run is drawn up by the smaller of the two.
  private fitRun(run: Element | null | undefined) {
    if (!(run instanceof HTMLElement) || !run.classList.contains('preview-run')) return;
    const above = run.previousElementSibling?.lastElementChild;
    const first = run.firstElementChild;
    const overlap = above && first ? Math.min(this.margins(above)[1], this.margins(first)[0]) : 0;
    run.style.marginTop = overlap > 0 ? `${-overlap}px` : '';
  }

  // A top-level block's margins, read from an unshown twin of the same kind: the block's own
  // style is not worked out while its run is out of view, and asking for it would.
  private margins(el: Element): [number, number] {
    const key = `${el.localName}.${el.className}`;
    let m = this.marginCache.get(key);
    if (!m) {
      const probe = document.createElement('div');
      probe.style.display = 'none';
      const twin = probe.appendChild(document.createElement(el.localName));
      twin.className = el.className;
      this.root.append(probe);
      const style = getComputedStyle(twin);
      m = [parseFloat(style.marginTop) || 0, parseFloat(style.marginBottom) || 0];
      probe.remove();
      this.marginCache.set(key, m);
    }
    return m;
  }

  // The first `count` blocks of a slice as segments, shown before `before` or else in a run of
  // their own at the end, or null when they need the whole page after all.
  private build(slice: Slice, count: number, before: Node | null): Segment[] | null {
    if (count === 0) return [];
    const md = parserFor(this.exts);
    const blocks = slice.blocks.slice(0, count);
    const tokens = blocks.map((b) => slice.tokens.slice(b.ti, b.tj));
    const html = tokens.map((t) => md.renderer.render(t, md.options, slice.env));
    return this.place(blocks, html, tokens.map((t) => plainTokens(md, t)), before);
  }

  // Blocks written out (and whether each is plain markup) as segments, as `build` shows them.
  private place(blocks: { start: number; end: number }[], html: string[], plain: boolean[], before: Node | null): Segment[] | null {
    const count = blocks.length;
    if (count === 0) return [];
    const part = document.createElement('div');
    part.append(markdownToFragment(html, this.exts, plain));
    if (part.children.length !== count || this.needsWhole(part)) return null;
    const run = before ? (before.parentElement as HTMLElement) : part;
    if (before) run.insertBefore(part, before);
    else {
      part.className = 'preview-run';
      part.style.containIntrinsicSize = `auto ${count * BLOCK_PX}px`;
      if (this.building && this.segments.length > 0 && plain.length === count && plain.every(Boolean)) this.park(part, count);
      this.root.append(part);
    }
    const group: Group = { left: count, cleanups: [] };
    this.postRender(part, group);
    this.decorate(part, () => !this.dead);
    // Each block is one element (and the line breaks after it), as it still is after the
    // extensions replaced some.
    const segments: Segment[] = [];
    let seg: Segment | null = null;
    let element = false;
    const nodes = [...part.childNodes];
    for (const node of nodes) {
      const isElement = node.nodeType === Node.ELEMENT_NODE;
      if (!seg || (isElement && element)) {
        const b = blocks[Math.min(segments.length, count - 1)];
        seg = { start: b.start, end: b.end, nodes: [], group, run };
        segments.push(seg);
        element = false;
      }
      element ||= isElement;
      seg.nodes.push(node);
    }
    if (before) part.replaceWith(...nodes);
    this.runSize.set(run, (this.runSize.get(run) ?? 0) + segments.length);
    this.fitRun(run);
    if (segments.length !== count) {
      this.goWhole();
      return [];
    }
    return segments;
  }

  // What only the whole page shows right: the table of contents and the slides.
  private needsWhole(part: HTMLElement): boolean {
    const on = (id: string) => this.exts.some((e) => e.id === id);
    if (on('presentations') && [...part.children].some((c) => c.tagName === 'HR')) return true;
    return on('toc') && tocMarkers(part).length > 0;
  }

  // The extensions' own rendering of a part, each failing alone; what is still loading fills its
  // place later.
  private postRender(part: HTMLElement, group: Group) {
    for (const e of this.exts) {
      if (!e.postRender) continue;
      const failed = (err: unknown) => logger.error('extensions', `[extensions] ${e.id} failed:`, err);
      try {
        Promise.resolve(e.postRender(part, this.ctx)).then((c) => {
          if (!c) return;
          if (this.dead || group.left === 0) c();
          else group.cleanups.push(c);
        }, failed);
      } catch (err) {
        failed(err);
      }
    }
  }

  private release(from: number, to: number) {
    for (let k = from; k < to; k++) {
      const s = this.segments[k];
      for (const n of s.nodes) (n as ChildNode).remove();
      if (--s.group.left === 0) s.group.cleanups.forEach((c) => c());
      const left = (this.runSize.get(s.run) ?? 1) - 1;
      this.runSize.set(s.run, left);
      if (left === 0) {
        s.run.remove();
        if (this.parked.delete(s.run)) this.observer?.unobserve(s.run);
      }
    }
  }

  // Hides a new run's blocks until it nears the view.
  private park(run: HTMLElement, count: number) {
    if (typeof IntersectionObserver !== 'function') return;
    if (!this.observer) {
      let pane: Element | null = this.root.parentElement;
      while (pane && !/auto|scroll/.test(getComputedStyle(pane).overflowY)) pane = pane.parentElement;
      this.observer = new IntersectionObserver((seen) => seen.forEach((e) => e.isIntersecting && this.unpark(e.target as HTMLElement)), { root: pane, rootMargin: PARK_MARGIN });
    }
    run.classList.add('parked');
    run.style.height = `${count * BLOCK_PX}px`;
    this.parked.add(run);
    this.observer.observe(run);
  }

  private unpark(run: HTMLElement) {
    if (!this.parked.delete(run)) return;
    this.observer?.unobserve(run);
    run.classList.remove('parked');
    run.style.height = '';
  }

  // Every block shown at once, styled before this returns: a selection, a copy or a print of the
  // preview takes only what is shown.
  readonly showAll = () => {
    if (this.parked.size === 0) return;
    this.unparkAll();
    void this.root.offsetHeight;
  };

  private unparkAll() {
    for (const run of [...this.parked]) this.unpark(run);
  }

  // The parked runs shown one a frame, in the page's order, while nobody types.
  private unparkLater() {
    if (this.unparking !== undefined || this.unparkFrame || this.dead || this.parked.size === 0) return;
    this.unparkFrame = requestAnimationFrame(() => {
      this.unparkFrame = 0;
      this.unparking = setTimeout(() => {
        this.unparking = undefined;
        const quiet = performance.now() - this.lastEdit;
        if (this.running || this.building || quiet < TYPING_MS) {
          // The build or an edit's own work goes first; the build ends by calling this again.
          if (!this.building)
            this.unparking = setTimeout(() => {
              this.unparking = undefined;
              this.unparkLater();
            }, Math.max(50, TYPING_MS - quiet));
          return;
        }
        const next = this.parked.values().next();
        if (!next.done) this.unpark(next.value);
        this.unparkLater();
      }, 0);
    });
  }

  private drop(from: number) {
    this.release(from, this.segments.length);
    this.segments.length = from;
  }


  private goWhole() {
    this.whole = true;
    this.asked = null;
    this.drop(0);
    this.covered = 0;
  }

  // The whole page at once, in parts of whole blocks, each put in by a task of its own.
  private async renderWhole() {
    const gen = ++this.generation;
    const t = (this.shown = this.latest!);
    this.pending = null;
    this.wholeCleanups.forEach((c) => c());
    this.wholeCleanups = [];
    const md = parserFor(this.exts);
    const env: Record<string, unknown> = {};
    const masked = maskLines(t.lines, 0, t.lines.count).text;
    const tokens = md.parse(prepared(masked, this.exts), env);
    let start = 0;
    for (const end of partEnds(tokens)) {
      const frag = sanitizeToFragment(md.renderer.render(tokens.slice(start, end), md.options, env), this.exts);
      if (start === 0) this.root.replaceChildren(frag);
      else this.root.append(frag);
      start = end;
      if (end < tokens.length) {
        await nextTask();
        if (gen !== this.generation) return;
      }
    }
    const reaches = this.exts.some((e) => e.preprocess) || env.footnotes || (env.references && Object.keys(env.references).length) || hasRawHtml(tokens) || masked.includes('$$') || this.needsWhole(this.root);
    for (const e of this.exts) {
      if (!e.postRender) continue;
      try {
        const c = await e.postRender(this.root, this.ctx);
        if (gen !== this.generation) {
          c?.();
          return;
        }
        if (c) this.wholeCleanups.push(c);
      } catch (err) {
        logger.error('extensions', `[extensions] ${e.id} failed:`, err);
      }
    }
    this.decorate(this.root, () => gen === this.generation && !this.dead);
    // Once nothing on the page reaches across it, the next edit builds it again block by block.
    if (!reaches) {
      this.whole = false;
      this.reset = true;
    }
  }
}
