#!/usr/bin/python3
"""The speed a user feels in the real window: WebKitGTK under a virtual display, the program's own
bridge and search index. A vault is made at the gate and through the first-run wizard; the
10,000-page generated vault (the vault benchmarks' pages, without their sealed blocks), a 1 MB and a
100 KB page (those of bench/ui_bench.mjs) are written into it and the index is rebuilt. Then:

- a search keystroke to its painted results, the query set as one input (as bench/ui_bench.mjs
  does) and typed key by key through the X server, beside the bridge's round trip for the same
  query and for an empty command (the bridge's own share);
- opening the 1 MB page to its source and to its finished preview;
- a keystroke to the start of the next frame and to the end of that frame, in split mode, on the
  100 KB and the 1 MB page.

Every time is taken inside the page (performance.now()) and read through WebKit's remote inspector;
keys go through the X server (xdotool). Needs the display and session bus the window tests use:

  tests/with_display.sh 1600x1000x24 dbus-run-session -- /usr/bin/python3 bench/ui_window_bench.py \\
      build-rel/app/sorvel /tmp/ui-window-bench

Set RUNS (search queries, default 20) and KEYS (keystrokes per page, default 40).
"""

import json
import os
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests"))
import webkit_inspector  # noqa: E402
import window_approval  # noqa: E402
import window_flow  # noqa: E402

RUNS = int(os.environ.get("RUNS", "20"))
KEYS = int(os.environ.get("KEYS", "40"))
# Set LAYOUT_PROBE=1 to time, in each key's beforeinput, the layout the page has pending then (it
# moves that layout out of the text's insertion, so its figures are not those of a plain run).
PROBE = os.environ.get("LAYOUT_PROBE") == "1"


def page_of(size):
    """The text of bench/ui_bench.mjs's pages of about `size` characters."""
    lines, length, i = [], -1, 0
    while length < size:
        add = [f"## Section {i}", f"Some text for paragraph {i} with **bold** and `code` and a [link](https://sorvel.net).", ""]
        if i % 50 == 0:
            add += [f":::secret[Key {i}]", f"password: value-{i}", ":::", ""]
        for line in add:
            lines.append(line)
            length += len(line) + 1
        i += 1
    return "\n".join(lines), i - 1


def front_matter(n, title, folder, body):
    return (f"---\nid: {n:08x}-0000-4000-8000-000000000000\ntitle: {title}\n"
            f"created_at: 2024-01-01T00:00:00Z\nupdated_at: 2024-01-{1 + n % 28:02}T00:00:00Z\n"
            f"pinned: false\narchived: false\ntags:\n- a\n- b\nfolder: {folder}\nencrypted: false\n---\n{body}")


def write_vault(vault, count):
    for i in range(count):
        folder = f"folder{i % 20}"
        (vault / folder).mkdir(exist_ok=True)
        body = f"# Page {i}\n\nSome notes about item {i} with a few words.\n"
        body += "A line of ordinary text that makes the page longer.\n" * 20
        (vault / folder / f"page-{i}.md").write_text(front_matter(i, f"Page {i}", folder, body))


def median(xs):
    return statistics.median(xs) if xs else float("nan")


def p99(xs):
    s = sorted(xs)
    return s[min(len(s) - 1, int(len(s) * 0.99))] if s else float("nan")


# In the page: the frame that follows `t`, written to window[slot] as [frame start, frame end,
# first message after the frame]. A timer set from the frame's callback runs once the frame is
# drawn, before the tasks queued after it; a message through a MessageChannel, which this bench
# used before, takes a trip through the engine's other processes here (1 to 45 ms in an idle page,
# where a timer took 0 or 1), and so stands beside it only to compare with earlier figures.
FRAME_JS = """(slot, t) => requestAnimationFrame(() => { const a = performance.now() - t; let b = null, m = null;
  const done = () => b !== null && m !== null && (window[slot] = [a, b, m]);
  setTimeout(() => { b = performance.now() - t; done(); }, 0);
  const c = new MessageChannel(); c.port1.onmessage = () => { m = performance.now() - t; done(); };
  c.port2.postMessage(0); })"""


# In the page, beside FRAME_JS for one key: when the editor's and the preview's DOM changed (from the
# keydown), to tell what the slow keys' frames had in them. A mutation observer's callback runs
# right after the task that changed the DOM, so the editor's last change before the frame is about
# where its update ended.
KEY_MARKS_JS = """(() => { const PROBE = %s; const m = (window.__marks = { down: null, editor: [], preview: [] });
  const at = (list) => () => m.down !== null && list.push(performance.now() - m.down);
  const obs = [[document.querySelector('.cm-content'), m.editor], [document.querySelector('.preview-pane'), m.preview]]
    .filter(([el]) => el).map(([el, list]) => { const o = new MutationObserver(at(list));
      o.observe(el, { childList: true, subtree: true, characterData: true, attributes: true }); return o; });
  const ev = {};
  // The editor's update and its measuring, through the view the editor's content belongs to.
  const view = document.querySelector('.cm-content')?.cmTile?.root?.view;
  if (view && !view.__timed) {
    view.__timed = true;
    // The new state (the syntax tree and the other fields) is made when the update first reads it.
    const update = view.update;
    view.update = function (trs) { const at = window.__marks; if (at && at.down !== null) { const t = performance.now() - at.down;
      for (const tr of trs) void tr.state; (at.ev.state ??= []).push([t, performance.now() - at.down]); } return update.call(this, trs); };
    // The plugins' updates, each under its index among the view's plugins.
    for (const [i, p] of (view.plugins ?? []).entries()) {
      const v = p.value;
      if (!v || typeof v.update !== 'function') continue;
      const own = v.update;
      v.update = function (...args) { const at = window.__marks; const t = performance.now();
        try { return own.apply(this, args); } finally { if (at && at.down !== null) { const d = performance.now() - t; at.ev.plugins ??= {}; const k = `${i} ${v.constructor.name || Object.keys(v).slice(0, 3).join('/')}`; at.ev.plugins[k] = (at.ev.plugins[k] ?? 0) + d; } } };
    }
    for (const name of ['update', 'measure']) {
      const own = view[name];
      view[name] = function (...args) { const at = window.__marks; const t = at && at.down !== null ? performance.now() - at.down : null;
        try { return own.apply(this, args); } finally { if (t !== null) (at.ev[name] ??= []).push([t, performance.now() - at.down]); } };
    }
  }
  m.ev = ev;
  const seen = ['keypress', 'beforeinput', 'input', 'keyup'].map((type) => {
    const on = () => m.down !== null && (ev[type] ??= performance.now() - m.down);
    document.addEventListener(type, on, { capture: true });
    return () => document.removeEventListener(type, on, { capture: true });
  });
  document.addEventListener('keydown', () => (m.down = performance.now()), { capture: true, once: true });
  if (PROBE) document.addEventListener('beforeinput', () => { const t = performance.now(); document.body.getBoundingClientRect();
    ev.layout = performance.now() - t; }, { capture: true, once: true });
  m.done = () => { obs.forEach((o) => o.disconnect()); seen.forEach((off) => off()); return { editor: m.editor, preview: m.preview, events: ev }; }; })()""" % ("true" if PROBE else "false")


def key_log(name, keys):
    """The slowest keys' drawn frames beside what changed in the DOM before them."""
    starts, ends, _, marks = keys
    r = lambda xs: ", ".join(f"{x:.0f}" for x in xs[:4]) + (" ..." if len(xs) > 4 else "")
    e = lambda d: " ".join(f"{k} {v:.0f}" if not isinstance(v, list) else f"{k} " + ",".join(f"{a:.0f}-{b:.0f}" for a, b in v)
                           for k, v in d.items())
    first = [m["editor"][0] for m in marks if m["editor"]]
    ev = [m["events"] for m in marks]
    at = lambda key, i, j: median([e[key][i][j] for e in ev if e.get(key)])
    print(f"  {name} medians from keydown: beforeinput {median([e['beforeinput'] for e in ev if 'beforeinput' in e]):.1f}, "
          f"editor update {at('update', 0, 0):.1f}-{at('update', -1, 1):.1f} (its new state {at('state', 0, 0):.1f}-{at('state', 0, 1):.1f}), editor DOM seen {median(first):.1f}, "
          f"frame {median(starts):.1f}, editor measure {at('measure', 0, 0):.1f}-{at('measure', -1, 1):.1f}, drawn {median(ends):.1f} ms")
    plugins = {}
    for d in ev:
        for k, v in d.pop("plugins", {}).items():
            plugins.setdefault(k, []).append(v)
    if plugins:
        top = sorted(plugins.items(), key=lambda kv: -sum(kv[1]))[:5]
        print(f"  {name} plugins by total time: " + ", ".join(f"#{k}: {sum(v):.0f} ms" for k, v in top))
    for i in sorted(range(len(ends)), key=lambda i: -ends[i])[:4]:
        print(f"  slow key {i:2} of {name}: frame {starts[i]:.0f}, drawn {ends[i]:.0f} ms; editor DOM [{r(marks[i]['editor'])}]; "
              f"preview DOM [{r(marks[i]['preview'])}]; {e(marks[i]['events'])}")


class Bench(window_approval.ApprovalFlow):
    def js(self, expression):
        return self.inspector.evaluate(expression)

    def poll(self, expression, timeout=120):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            v = self.js(expression)
            if v is not None:
                return v
            time.sleep(0.02)
        raise AssertionError(f"timed out waiting for {expression}")

    def search(self):
        out = {"set": [], "typed": [], "bridge": [], "empty": []}
        self.key("ctrl+k")
        self.poll("document.querySelector('[aria-label=\"Search pages\"]') ? 1 : null")
        for r in range(RUNS):
            n = 1000 + r * 397
            # The whole query as one input, as bench/ui_bench.mjs sets it.
            self.js(f"""(() => {{ window.__s = null; const el = document.querySelector('[aria-label="Search pages"]');
              const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
              const t = performance.now(); set.call(el, 'page {n}'); el.dispatchEvent(new Event('input', {{ bubbles: true }}));
              const check = () => [...document.querySelectorAll('.result .title')].some((e) => e.textContent === 'Page {n}')
                ? ({FRAME_JS})('__s', t) : requestAnimationFrame(check);
              check(); return 0; }})()""")
            out["set"].append(self.poll("window.__s && window.__s[1]"))
            # The same query's round trip through the bridge, and that of a command with no work.
            self.js(f"""(() => {{ window.__b = null; const t = performance.now();
              window.__SORVEL_IPC__.invoke('search_pages', {{ query: 'page {n}', scope: 'all', includeAiMemory: true, limit: 40 }})
                .then(() => (window.__b = performance.now() - t)); return 0; }})()""")
            out["bridge"].append(self.poll("window.__b"))
            self.js("""(() => { window.__e = null; const t = performance.now();
              window.__SORVEL_IPC__.invoke('list_folders', {}).then(() => (window.__e = performance.now() - t)); return 0; })()""")
            out["empty"].append(self.poll("window.__e"))
        # Typed key by key: from the last keydown to the frame that paints its answer.
        for r in range(max(3, RUNS // 4)):
            n = 2000 + r * 211
            self.js("""(() => { const el = document.querySelector('[aria-label="Search pages"]');
              const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
              set.call(el, ''); el.dispatchEvent(new Event('input', { bubbles: true })); el.focus();
              window.__s = null; window.__last = 0;
              if (!window.__keys) { window.__keys = true; el.addEventListener('keydown', () => (window.__last = performance.now()), true); }
              return 0; })()""")
            time.sleep(0.3)
            self.js(f"""(() => {{ const check = () => window.__last && [...document.querySelectorAll('.result .title')].some((e) => e.textContent === 'Page {n}')
              ? ({FRAME_JS})('__s', window.__last) : requestAnimationFrame(check); check(); return 0; }})()""")
            self.type(f"page {n}")
            out["typed"].append(self.poll("window.__s && window.__s[1]"))
        self.key("Escape")
        return out

    def open_page(self, title, last_words):
        """Opens a page from the sidebar: from the click to the first frame with its source, to the
        frame with its last paragraph in the preview, and to the frame that shows the last of the
        runs the preview held back while it was built (the style of every block worked out)."""
        self.js(f"""(() => {{ const m = (window.__open = {{}});
          const row = [...document.querySelectorAll('.page-row')].find((e) => e.textContent.includes({json.dumps(title)}));
          row.addEventListener('click', () => {{
            m.click = performance.now();
            const seen = new MutationObserver(() => {{
              if (!m.source && [...document.querySelectorAll('.cm-line')].some((l) => l.textContent.startsWith('## Section 0'))) {{
                m.source = true; requestAnimationFrame(() => (m.painted = performance.now()));
              }}
              const tail = document.querySelector('.preview-pane .markdown-body')?.lastElementChild;
              if (!m.preview && [tail, tail?.previousElementSibling].some((e) => e?.textContent?.includes({json.dumps(last_words)}))) {{
                m.preview = true; requestAnimationFrame(() => (m.previewed = performance.now()));
                const held = () => document.querySelector('.preview-pane .preview-run.parked');
                const tick = () => (held() ? requestAnimationFrame(tick) : requestAnimationFrame(() => (m.styled = performance.now())));
                tick();
              }}
              if (m.painted && m.previewed) seen.disconnect();
            }});
            seen.observe(document.body, {{ childList: true, subtree: true, characterData: true }});
          }}, {{ capture: true, once: true }});
          row.click(); return 0; }})()""")
        self.poll("window.__open.previewed && window.__open.styled ? 1 : null", timeout=300)
        m = self.js("window.__open")
        return m["painted"] - m["click"], m["previewed"] - m["click"], m["styled"] - m["click"]

    def typing(self, title, last_words):
        self.open_page(title, last_words)
        time.sleep(1.5)
        self.js("document.querySelector('.cm-content').focus(), 0")
        self.key("ctrl+End")
        time.sleep(0.5)
        starts, ends, messages, marks = [], [], [], []
        for k in range(KEYS):
            self.js(f"""(() => {{ window.__k = null; document.addEventListener('keydown', () => ({FRAME_JS})('__k', performance.now()),
              {{ capture: true, once: true }}); {KEY_MARKS_JS}; return 0; }})()""")
            self.xdo("key", "space" if k % 8 == 7 else "x")
            a, b, m = self.poll("window.__k")
            starts.append(a)
            ends.append(b)
            messages.append(m)
            marks.append(self.js("window.__marks.done()"))
            time.sleep(0.03)
        return starts, ends, messages, marks

    def run(self):
        address = f"127.0.0.1:{window_approval.free_port()}"
        os.environ["WEBKIT_INSPECTOR_HTTP_SERVER"] = address
        self.create_vault()
        self.end_program()
        made = time.monotonic()
        write_vault(self.vault, 10_000)
        big, big_last = page_of(1_000_000)
        mid, mid_last = page_of(100_000)
        (self.vault / "general").mkdir(exist_ok=True)
        (self.vault / "general" / "big.md").write_text(front_matter(20_001, "Big", "general", big))
        (self.vault / "general" / "mid.md").write_text(front_matter(20_002, "Mid", "general", mid))
        config = next(self.vault.glob(".*/config.json"))
        cfg = json.loads(config.read_text())
        cfg.update({"auto_lock_minutes": 0, "auto_save_delay_ms": 600000})
        config.write_text(json.dumps(cfg, indent=2))
        print(f"pages written in {time.monotonic() - made:.1f} s", flush=True)

        self.start()
        self.unlock_at_gate()
        self.inspector = webkit_inspector.Inspector(address)
        self.poll("typeof window.__SORVEL_IPC__ === 'object' ? 1 : null")
        t = time.monotonic()
        self.inspector.call_bridge("rebuild_search_index", {}, timeout=1800)
        print(f"index rebuilt in {time.monotonic() - t:.1f} s", flush=True)

        found = self.search()
        # The pages of "general", from its folder row in the sidebar.
        self.js("""(() => { [...document.querySelectorAll('.sidebar *')].find((e) => e.children.length === 0 && e.textContent === 'general').click(); return 0; })()""")
        self.poll("[...document.querySelectorAll('.page-row')].some((e) => e.textContent.includes('Mid')) ? 1 : null")
        opens = [self.open_page("Big", f"paragraph {big_last} with")]
        self.open_page("Mid", f"paragraph {mid_last} with")
        opens.append(self.open_page("Big", f"paragraph {big_last} with"))
        mid_keys = self.typing("Mid", f"paragraph {mid_last} with")
        big_keys = self.typing("Big", f"paragraph {big_last} with")
        self.inspector.close()

        f = lambda xs: f"median {median(xs):.1f} ms, p99 {p99(xs):.1f} ms, max {max(xs):.1f} ms ({len(xs)})"
        print(f"search set to painted, 10,000 pages   {f(found['set'])} (50 ms of it is the debounce)")
        print(f"search typed to painted, last key     {f(found['typed'])}")
        print(f"  bridge round trip of the query      {f(found['bridge'])}")
        print(f"  bridge round trip, empty command    {f(found['empty'])}")
        print(f"open a 1 MB page to source            {', '.join(f'{o[0]:.0f}' for o in opens)} ms")
        print(f"open a 1 MB page to finished preview  {', '.join(f'{o[1]:.0f}' for o in opens)} ms")
        print(f"  to every run shown and styled       {', '.join(f'{o[2]:.0f}' for o in opens)} ms")
        print(f"key to frame, 100 KB, split           {f(mid_keys[0])}")
        print(f"key to drawn frame, 100 KB, split     {f(mid_keys[1])}")
        print(f"  to the first message after it       {f(mid_keys[2])}")
        print(f"key to frame, 1 MB, split             {f(big_keys[0])}")
        print(f"key to drawn frame, 1 MB, split       {f(big_keys[1])}")
        print(f"  to the first message after it       {f(big_keys[2])}")
        key_log("100 KB", mid_keys)
        key_log("1 MB", big_keys)


if __name__ == "__main__":
    sys.exit(window_flow.main(Bench, __doc__, ("xdotool",)))
