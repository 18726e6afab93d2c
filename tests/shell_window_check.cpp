// The real window: GTK 3 and WebKitGTK on a display (the `shell_window` CTest test runs this
// binary under xvfb-run and dbus-run-session), plus the start-up failure without a display.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <openssl/evp.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "app/commands/crypto.h"
#include "app/commands/dispatch.h"
#include "app/context/app_context.h"
#include "app/desktop/tray_adapter.h"
#include "app/managed_states.h"
#include "app/net/test_http_server.h"
#include "app/shell/shell.h"
#include "app/update/minisign_test_key.h"
#include "app/update/update_fetch.h"
#include "core/util/encoding.h"
#include "core/util/json.h"
#include "core/util/log.h"
#include "core/util/utf8.h"
#include "tests/peer.h"
#include "tests/wait.h"

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// An empty `DISPLAY` counts as no display, the same as an unset one.
bool have_display() {
  const char* d = std::getenv("DISPLAY");
  return d != nullptr && d[0] != '\0';
}

// A macro and not a function, so that the requirement expands in the body of the test itself; a
// return inside a helper would leave the helper and let the test go on.
#define SKIP_WITHOUT_DISPLAY()                                                \
  SORVEL_REQUIRE_PEER(have_display(),                                         \
                      "an X display (the shell_window CTest test runs these " \
                      "under xvfb-run and dbus-run-session)")

// Gives a content security policy source, quotes included: 32 digest bytes become 44 base64
// characters after `sha256-`. The browser hashes the exact text between the script tags, so one
// changed space in a page's script makes it a different, unlisted script.
std::string hash_source(std::string_view text) {
  unsigned char md[32];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), md, &n, EVP_sha256(), nullptr);
  return "'sha256-" + core::base64_encode(std::span<const std::uint8_t>(md, n)) + "'";
}

// A small page set: the entry page with a listed and an unlisted inline script and a sandboxed
// frame of its own (an opaque origin, as embeds are) whose script tries to reach the bridge.
struct TestAssets {
  // Owns the bytes that the entries in `files` point into. The vector must not grow or change once
  // `files` is filled, and the object has to outlive the shell that serves the pages, which is why
  // the tests hold it for their whole body.
  std::vector<std::string> compressed;
  std::vector<context::AssetEntry> files;
  std::vector<std::string> hash_texts;
  std::vector<context::PageHash> page_hashes;
  // Left empty by `make_test_assets`, which lists its scripts by page in `page_hashes` instead.
  std::vector<std::string_view> script_hashes;
  context::EmbeddedAssets assets() {
    return {files, script_hashes, page_hashes};
  }
};

std::string brotli_stored(std::string_view body);

// The listed and the unlisted script differ in the flag they set, so a test can tell from the page
// which of them ran. They are spliced unchanged into the page, and the listed one is hashed from
// this same string.
const std::string kListed = "window.__inlineRan = true;";
const std::string kUnlisted = "window.__foreignRan = true;";
// Collects what the frame could reach and reports it with `postMessage`, which works across
// origins. Reading a property of the parent throws in an opaque origin; the catch leaves
// `parentReachable` false. The call goes straight to WebKit's message handler with a made-up key
// and the application's origin claimed in the text, and the answer or rejection ends up in `post`.
const std::string kFrameScript = R"(
  var r = { sawBridge: typeof window.__SORVEL_IPC__ !== 'undefined', parentReachable: false, post: 'none' };
  try { r.parentReachable = typeof parent.__SORVEL_IPC__ !== 'undefined'; } catch (e) {}
  var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.sorvel;
  if (!h) { r.post = 'no handler'; parent.postMessage(r, '*'); }
  else h.postMessage({ key: 'guess', origin: 'sorvel://localhost', cmd: 'secret_export', args: {} })
      .then(function (t) { r.post = t; parent.postMessage(r, '*'); },
            function (e) { r.post = 'rejected: ' + e; parent.postMessage(r, '*'); });
)";

std::unique_ptr<TestAssets> make_test_assets() {
  auto t = std::make_unique<TestAssets>();
  std::string index = "<!doctype html><html><head><title>Sorvel</title></head><body><div id=root>ok</div>"
                      "<script>" + kListed + "</script><script>" + kUnlisted + "</script>"
                      "<script>window.addEventListener('message', function (e) { window.__frameResult = e.data; });</script>"
                      "<iframe sandbox=\"allow-scripts\" srcdoc=\"<script>" + kFrameScript + "</script>\"></iframe></body></html>";
  std::string frame = "<!doctype html><html><body><script>" + kFrameScript + "</script></body></html>";
  // Both strings are in place before the entries below take their addresses; adding another one
  // later could move them and leave the pointers dangling.
  t->compressed = {brotli_stored(index), brotli_stored(frame)};
  t->files = {{"/index.html", reinterpret_cast<const std::uint8_t*>(t->compressed[0].data()), t->compressed[0].size()},
              {"/frame.html", reinterpret_cast<const std::uint8_t*>(t->compressed[1].data()), t->compressed[1].size()}};
  // Has to match the listener script inside `index` byte for byte. Otherwise its hash would not
  // fit, the script would be blocked, and the frame's report would never reach `__frameResult`.
  std::string listener = "window.addEventListener('message', function (e) { window.__frameResult = e.data; });";
  // The hash of `kUnlisted` is left out, which is what makes that script foreign. The frame's
  // script is listed under the entry page because a `srcdoc` document inherits the policy of the
  // page that holds it.
  t->hash_texts = {hash_source(kListed), hash_source(listener), hash_source(kFrameScript)};
  t->page_hashes = {{"/index.html", t->hash_texts[0]}, {"/index.html", t->hash_texts[1]},
                    {"/index.html", t->hash_texts[2]}};
  return t;
}

std::string brotli_stored(std::string_view body) {
  // The buffer starts at the worst-case size. `n` goes in as that capacity and comes back as the
  // number of bytes written, to which the string is then cut.
  std::string out(BrotliEncoderMaxCompressedSize(body.size()), '\0');
  std::size_t n = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, body.size(),
                        reinterpret_cast<const std::uint8_t*>(body.data()), &n,
                        reinterpret_cast<std::uint8_t*>(out.data()));
  out.resize(n);
  return out;
}

// Runs a shell, hands it to `steps` on a worker thread once the page has loaded, and quits the
// loop when the steps are done (or after a minute at most).
void run_window(const context::AppContext& ctx, commands::CommandTable& table,
                const std::function<void(shell::Shell&)>& steps,
                const std::function<void(shell::ShellOptions&)>& configure = {}) {
  auto states = std::make_shared<StateRegistry>();
  register_managed_states(*states);
  // Declared ahead of the shell, and so destroyed after it: the dispatch hook refers to this
  // runtime and to `table` by reference, and calls may arrive as long as the shell exists.
  AsyncRuntime runtime(2);
  std::thread worker;
  shell::ShellHooks hooks;
  hooks.dispatch = [&](commands::IpcCall call) { return commands::invoke_handler(std::move(call), table, runtime); };
  bool started = false;
  hooks.on_page_loaded = [&](shell::Shell& s) {
    // A page may finish loading more than once. Without this guard a second load would assign over
    // a thread that is still joinable, which ends the process.
    if (started) return;
    started = true;
    // The steps need a thread of their own because `eval` blocks until the main loop has answered;
    // run from this hook they would hold up the very loop they wait for.
    worker = std::thread([&s, &steps] {
      steps(s);
      // Reached even when an ASSERT inside `steps` fails, since that returns from the lambda
      // alone; `run()` then comes back and the test can report.
      s.quit(0);
    });
  };
  shell::ShellOptions opts;
  opts.single_instance = false;
  // The process id keeps the application ids of test programs running side by side apart.
  opts.app_id = "net.sorvel.vault.test" + std::to_string(getpid());
  // Runs after the defaults are set, so a test can override any of them.
  if (configure) configure(opts);
  shell::Shell shell(ctx, states, hooks, opts);
  auto r = shell.run();
  // Joined before the assertion, which may return early: destroying a joinable thread would end
  // the process, and the steps still use the shell and the caller's variables.
  if (worker.joinable()) worker.join();
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(started) << "the page never finished loading";
}

// How long the main loop may take to answer a task handed to it: a loaded machine stalls it
// for seconds, and a probe that gave up early would read as "no".
constexpr auto kMainLoopLimit = std::chrono::seconds(120);

// Evaluates `script` (a function body; promises are awaited) and gives the JSON of its result.
// The script may `await until(() => condition)`: it polls for up to a minute and gives the
// condition's last value.
json eval(shell::Shell& s, const std::string& script) {
  // Shared with the callback, so an answer that comes after the wait has timed out still finds a
  // live promise.
  auto p = std::make_shared<std::promise<std::pair<bool, std::string>>>();
  auto f = p->get_future();
  const std::string until =
      "const until = async (f) => { const end = Date.now() + 60000; "
      "while (!f() && Date.now() < end) await new Promise(r => setTimeout(r, 20)); return f(); };\n";
  s.evaluate(until + script, [p](bool ok, std::string r) { p->set_value({ok, std::move(r)}); });
  // Failures come back as JSON strings such as "timeout" or "error: ...", not as exceptions, so a
  // test checks `is_object()` before it indexes a result. The script's own polling ends after 60
  // seconds, well inside this limit of 120, so a condition that never holds gives its last value
  // instead of "timeout".
  if (f.wait_for(kMainLoopLimit) != std::future_status::ready) return json("timeout");
  auto [ok, text] = f.get();
  if (!ok) return json("error: " + text);
  auto j = core::parse_json(text);
  return j ? *j : json("unparsable: " + text);
}

// Follows one page through its whole contact with the shell: which scripts the policy lets run,
// what the bridge answers, what a sandboxed frame can reach, and how events arrive. The frame acts
// by itself during the load, so its part is read back from the page and then compared with the
// call counter and the log.
TEST(ShellWindow, PolicyBridgeIframeRefusalAndEvents) {
  SKIP_WITHOUT_DISPLAY();
  auto assets = make_test_assets();
  context::AppContext ctx = context::build_generated_context(assets->assets());
  commands::CommandTable table;
  // Atomic because the command handler does not run on the worker thread that reads the count.
  std::atomic<int> secret_calls{0};
  // An argument error is turned into a JSON string, and that string is what the page's promise is
  // rejected with.
  table.add_sync("echo_args", [](const commands::Args& a) -> commands::CommandResult {
    auto t = a.text("text");
    if (!t) return std::unexpected(json(t.error()));
    return json{{"echo", *t}};
  });
  table.add_sync("secret_export", [&](const commands::Args&) -> commands::CommandResult {
    ++secret_calls;
    return json("exported");
  });
  // The asynchronous counterpart of `echo_args`, so that both kinds of registration are driven
  // through the bridge; 21 must come back as 42.
  table.add_async("slow_double", [](const commands::Args& a) -> boost::asio::awaitable<commands::CommandResult> {
    auto n = a.u32("n");
    if (!n) co_return std::unexpected(json(n.error()));
    co_return json(*n * 2);
  });
  log::LogCapture capture;
  // Kept outside the steps, because what the log must contain depends on how the frame was turned
  // away, and the log is examined after the window is gone.
  std::string frame_post;
  run_window(ctx, table, [&](shell::Shell& s) {
    json page = eval(s, "return { title: document.title, inline: window.__inlineRan === true, "
                        "foreign: window.__foreignRan === true, ipc: typeof window.__SORVEL_IPC__, "
                        "hosted: window.__SORVEL_IPC__?.hostedService };");
    ASSERT_TRUE(page.is_object()) << page.dump();
    EXPECT_EQ(page["title"], "Sorvel");
    EXPECT_EQ(page["hosted"], ctx.config.web_app_origin) << "the interface takes the hosted service's address from the shell";
    EXPECT_EQ(page["inline"], true) << "the listed inline script must run";
    EXPECT_EQ(page["foreign"], false) << "an unlisted inline script must not run";
    EXPECT_EQ(page["ipc"], "object");
    // Fetches the page's own address to read the policy header it is served with, which a script
    // cannot read from the loaded document.
    std::string csp = eval(s, "return (await fetch(location.href)).headers.get('content-security-policy');").get<std::string>();
    // A browser ignores 'unsafe-inline' in `script-src` as soon as a hash is listed beside it.
    // That is why the unlisted script stays blocked although the keyword is there, and why a hash
    // has to follow the keywords.
    EXPECT_NE(csp.find("script-src 'self' 'unsafe-inline' 'wasm-unsafe-eval' 'sha256-"), std::string::npos) << csp;
    // The semicolon directly after 'unsafe-inline' matters: a hash in this directive would switch
    // the keyword off and block inline styles.
    EXPECT_NE(csp.find("style-src 'self' 'unsafe-inline';"), std::string::npos) << csp;

    // `fail` returns the rejection itself, so the messages can be compared word for word. The
    // extra argument of `echo_args` must be ignored, and `Echo_args` must not be found, as names
    // are case-sensitive.
    json rt = eval(s, R"(
      const ipc = window.__SORVEL_IPC__;
      const out = {};
      out.echo = await ipc.invoke('echo_args', { text: 'héllo', extra: 1 });
      out.doubled = await ipc.invoke('slow_double', { n: 21 });
      const fail = async (cmd, args) => { try { await ipc.invoke(cmd, args); return 'resolved'; } catch (e) { return e; } };
      out.missing = await fail('echo_args', {});
      out.unknown = await fail('Echo_args', {});
      out.version = await ipc.invoke('plugin:app|version');
      out.refused = await fail('plugin:window|set_title', { title: 'x' });
      out.opener = await fail('plugin:opener|open_url', { url: 'file:///etc/passwd' });
      return out;)");
    ASSERT_TRUE(rt.is_object()) << rt.dump();
    EXPECT_EQ(rt["echo"], json({{"echo", "héllo"}}));
    EXPECT_EQ(rt["doubled"], 42);
    EXPECT_EQ(rt["missing"], "invalid args `text` for command `echo_args`: command echo_args missing required key text");
    EXPECT_EQ(rt["unknown"], "Command Echo_args not found");
    EXPECT_EQ(rt["version"], "4.2.0");
    EXPECT_EQ(rt["refused"], "Command plugin:window|set_title not allowed by ACL");
    EXPECT_EQ(rt["opener"], "Not allowed to open url file:///etc/passwd");

    // The frame sends its report on its own schedule, possibly after the page counts as loaded, so
    // the script waits for it.
    json frame = eval(s, R"(
      await until(() => window.__frameResult !== undefined);
      return window.__frameResult === undefined ? 'no report' : window.__frameResult;)");
    ASSERT_TRUE(frame.is_object()) << frame.dump();
    EXPECT_EQ(frame["sawBridge"], false) << frame.dump();
    EXPECT_EQ(frame["parentReachable"], false) << frame.dump();
    std::string post = frame.value("post", "");
    frame_post = post;
    RecordProperty("frame_post", post);
    // Two outcomes are accepted: WebKit gives the frame no message handler, or the handler is
    // there and the shell answers with a refusal.
    EXPECT_TRUE(post == "no handler" || post.find("refused") != std::string::npos) << post;
    // `secret_export` is really registered, so a forged call that got through would be counted
    // here whatever answer the frame received.
    EXPECT_EQ(secret_calls.load(), 0) << "a call from an iframe reached the dispatcher";

    // Events reach the page in the order they are emitted, so once the second listener has
    // heard its event, the first has heard whatever came before it.
    eval(s, "window.__events = []; window.__progress = [];"
            "window.__id = window.__SORVEL_IPC__.listen('pages-changed', p => window.__events.push(p));"
            "window.__SORVEL_IPC__.listen('import-progress', p => window.__progress.push(p)); return 1;");
    s.emit("pages-changed", json{{"n", 1}});
    s.emit("import-progress", json{{"imported", 1}});
    json events = eval(s, "await until(() => window.__progress.length >= 1);"
                          "window.__SORVEL_IPC__.unlisten(window.__id); return window.__events;");
    s.emit("pages-changed", json{{"n", 2}});
    s.emit("import-progress", json{{"imported", 2}});
    // Waits for the second progress event instead of a fixed time. The `n: 2` event was emitted
    // before it, so a listener that was still registered would have added it to the list by now.
    json after = eval(s, "await until(() => window.__progress.length >= 2); return window.__events;");
    EXPECT_EQ(events, json::array({json{{"n", 1}}}));
    EXPECT_EQ(after, events) << "an event after unlisten must change nothing";
  });
  bool refused_logged = false;
  for (const auto& r : capture.records()) refused_logged |= r.text.find("refused an IPC call") != std::string::npos;
  // A refusal by the shell has to leave a record in the log; a frame without a handler never
  // reached the shell, so there is nothing to record.
  EXPECT_TRUE(refused_logged || frame_post == "no handler");
}

// A close, the tray's Quit among them, is offered to the page first; only a page that listens
// keeps the window open.
TEST(ShellWindow, CloseIsOfferedToThePageFirst) {
  SKIP_WITHOUT_DISPLAY();
  auto assets = make_test_assets();
  context::AppContext ctx = context::build_generated_context(assets->assets());
  commands::CommandTable table;
  json heard, heard_quit, after_unlisten;
  // The starting values are the opposite of what is expected, so steps that never ran cannot pass.
  bool open_while_listened = false, open_after_unlisten = true;
  run_window(ctx, table, [&](shell::Shell& s) {
    // Asks on the main loop, where GTK has to be used, and waits for the answer. No answer within
    // the limit counts as not open.
    auto window_open = [&s] {
      auto p = std::make_shared<std::promise<bool>>();
      auto f = p->get_future();
      s.post([p, &s] { p->set_value(s.main_window_visible()); });
      return f.wait_for(kMainLoopLimit) == std::future_status::ready && f.get();
    };
    // The listener counts and does nothing else. It never closes the window, so the window staying
    // open is the effect of listening alone.
    eval(s, "window.__closes = 0; window.__cid = window.__SORVEL_IPC__.listen('close-requested', "
            "() => window.__closes++); return 1;");
    s.request_close_main();
    // Once the page has counted the request, the shell has made its offer, and the look at the
    // window that follows is not too early.
    heard = eval(s, "await until(() => window.__closes > 0); return window.__closes;");
    open_while_listened = window_open();
    // The tray's Quit is the same request: the page hears it and the window stays.
    desktop::ShellTray tray(s);
    tray.quit();
    heard_quit = eval(s, "await until(() => window.__closes > 1); return window.__closes;");
    // Stays true only if the window was open after both requests, the direct one and the tray's.
    open_while_listened = open_while_listened && window_open();
    eval(s, "window.__SORVEL_IPC__.unlisten(window.__cid); return 1;");
    tray.quit();
    // Closing takes a moment, so the window is looked at repeatedly. The assignment inside the
    // condition keeps the latest answer for the check after the run.
    testing::wait_until([&] { return !(open_after_unlisten = window_open()); });
  });
  EXPECT_EQ(heard, 1);
  EXPECT_EQ(heard_quit, 2);
  EXPECT_TRUE(open_while_listened) << "a listening page decides when the window closes";
  EXPECT_FALSE(open_after_unlisten) << "with nobody listening the window must still close";
}

// A page of another origin that really loads: python's HTTP server on loopback, port 0.
class LoopbackPage {
 public:
  // Starts the server as a child process and learns its port from the first line it prints. If the
  // pipe, the fork or the program fails, `port_` stays 0 and `up()` tells the test.
  LoopbackPage() {
    char tmpl[] = "/tmp/sorvel-away-XXXXXX";
    dir_ = mkdtemp(tmpl);
    std::ofstream(dir_ / "away.html") << "<!doctype html><title>away</title><p>foreign page</p>";
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // Both output streams go into the pipe, and `-u` turns off Python's buffering, so the line
      // with the port arrives at once and not when a buffer fills.
      dup2(out[1], 1);
      dup2(out[1], 2);
      execlp("python3", "python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory",
             dir_.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // The parent must give up its copy of the write end; otherwise the read below would never see
    // the end of the stream if the child exits without printing a line.
    close(out[1]);
    std::string line;
    char c;
    while (line.find('\n') == std::string::npos && read(out[0], &c, 1) == 1) line += c;
    close(out[0]);
    auto at = line.find(" port ");
    // Skips the six characters of " port " and reads digits up to the next other character: "...
    // port 41234 (..." gives 41234.
    if (at != std::string::npos) port_ = std::atoi(line.c_str() + at + 6);
  }
  ~LoopbackPage() {
    // The check matters because `pid_` is -1 when nothing was started, and `kill` with -1 signals
    // every process the user may signal. Waiting afterwards reaps the child.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    // The overload with an error code does not throw, which a destructor must not do.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/away.html"; }
  bool up() const { return port_ > 0; }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// Service calls with arguments of the wrong shape are answered, not fatal; the main view does
// not leave the application's page, and a followed link opens outside the window.
TEST(ShellWindow, MalformedServiceCallsAndNavigationAway) {
  SKIP_WITHOUT_DISPLAY();
  auto assets = make_test_assets();
  context::AppContext ctx = context::build_generated_context(assets->assets());
  // Stays empty: the `plugin:` services used here are answered without an entry in the table.
  commands::CommandTable table;
  // The shell calls the opener on another thread than the worker that polls the list.
  std::mutex opened_mutex;
  std::vector<std::string> opened;
  // The page must really be loadable; with a dead address, staying on the application's page could
  // just mean that the load failed.
  LoopbackPage foreign;
  ASSERT_TRUE(foreign.up()) << "python3's HTTP server did not start";
  log::LogCapture capture;
  json calls, away, link;
  run_window(
      ctx, table,
      [&](shell::Shell& s) {
        // One call for each wrong shape: an array instead of an object, a string for a number, a
        // fraction for an integer, a string for a boolean. The version call at the end shows that
        // the bridge still answers after them.
        calls = eval(s, R"(
          const ipc = window.__SORVEL_IPC__;
          const fail = async (cmd, args) => { try { await ipc.invoke(cmd, args); return 'resolved'; } catch (e) { return e; } };
          return { array: await fail('plugin:window|set_size', [1]),
                   text: await fail('plugin:window|set_size', { width: '800', height: 600 }),
                   float: await fail('plugin:window|set_position', { x: 1.5, y: 2 }),
                   flag: await fail('plugin:window|set_fullscreen', { fullscreen: 'yes' }),
                   alive: await ipc.invoke('plugin:app|version') };)");
        // Each navigation is looked at once its decision is made: refused, or opened outside.
        const std::string where = "return { href: location.href, marker: window.__marker };";
        eval(s, "window.__marker = 'still here'; location.href = '" + foreign.url() + "'; return 1;");
        // A refused navigation leaves nothing in the page to wait for, so the shell's log line
        // serves as the signal that the decision was made.
        EXPECT_TRUE(testing::wait_until([&] {
          return capture.contains("[shell] refused a navigation of the main view away");
        })) << "no decision on the navigation away";
        away = eval(s, where);
        eval(s, R"(
          const a = document.createElement('a');
          a.href = 'https://sorvel.net/help';
          document.body.appendChild(a);
          a.click();
          return 1;)");
        EXPECT_TRUE(testing::wait_until([&] {
          std::lock_guard l(opened_mutex);
          return !opened.empty();
        })) << "the followed link was not opened outside";
        link = eval(s, where);
      },
      [&](shell::ShellOptions& o) {
        // Stands in for the desktop's opener: it records the address and reports success, so no
        // browser is started.
        o.open_external = [&](const std::string& url) -> std::expected<void, std::string> {
          std::lock_guard l(opened_mutex);
          opened.push_back(url);
          return {};
        };
      });
  ASSERT_TRUE(calls.is_object()) << calls.dump();
  // An array has no named members, so it is answered like an object without `width`.
  EXPECT_EQ(calls["array"], "invalid args `width` for command `plugin:window|set_size`: command "
                            "plugin:window|set_size missing required key width");
  EXPECT_EQ(calls["text"], "invalid args `width` for command `plugin:window|set_size`: invalid type: "
                           "string \"800\", expected u32");
  EXPECT_EQ(calls["float"], "invalid args `x` for command `plugin:window|set_position`: invalid type: "
                            "floating point `1.5`, expected i64");
  EXPECT_EQ(calls["flag"], "invalid args `fullscreen` for command `plugin:window|set_fullscreen`: "
                           "invalid type: string \"yes\", expected a boolean");
  EXPECT_EQ(calls["alive"], "4.2.0");
  const json here = {{"href", "sorvel://localhost/index.html"}, {"marker", "still here"}};
  EXPECT_EQ(away, here);
  EXPECT_EQ(link, here);
  EXPECT_EQ(opened, std::vector<std::string>{"https://sorvel.net/help"});
}

// A foreign document in the main view gets no bridge and hears no event, even when it defines
// something under the bridge's name.
TEST(ShellWindow, ForeignDocumentGetsNeitherBridgeNorEvents) {
  SKIP_WITHOUT_DISPLAY();
  auto assets = make_test_assets();
  context::AppContext ctx = context::build_generated_context(assets->assets());
  commands::CommandTable table;
  // Records whether a bridge existed before its own script ran, then defines a lookalike whose
  // `_emit` collects event names. If the shell called that name without checking the document,
  // `__heard` would not stay empty.
  const std::string page =
      "<!doctype html><html><body><script>window.__bridgeAtStart = typeof window.__SORVEL_IPC__;"
      "window.__heard = []; window.__SORVEL_IPC__ = { _emit: function (e, p) { window.__heard.push(e); return 1; } };"
      "</script></body></html>";
  const std::string url =
      "data:text/html;base64," +
      core::base64_encode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(page.data()), page.size()));
  json seen;
  run_window(
      ctx, table,
      [&](shell::Shell& s) {
        s.emit("secret-access-request", json{{"request_id", "r1"}, {"client_name", "agent"}});
        s.emit("pages-changed", nullptr);
        // The shell hands emits and evaluations to the view in order, and the view runs them in
        // that order: an event the document could hear has reached it before this runs.
        seen = eval(s, "return { bridge: window.__bridgeAtStart, heard: window.__heard };");
      },
      [&](shell::ShellOptions& o) { o.entry_url = url; });
  // Both parts are needed: "undefined" shows that no bridge was put into the document, the empty
  // list that neither event was delivered to the lookalike.
  EXPECT_EQ(seen, json({{"bridge", "undefined"}, {"heard", json::array()}}));
}

// Runs the interface embedded in the program instead of the small page set, so it checks that the
// real pages, stylesheet and policy fit together.
TEST(ShellWindow, EmbeddedInterfaceShowsUnderItsPolicyAndKeepsMinimumSize) {
  SKIP_WITHOUT_DISPLAY();
  context::AppContext ctx = context::build_generated_context(context::embedded_assets());
  commands::CommandTable table;
  run_window(ctx, table, [&](shell::Shell& s) {
    // The root element is filled by script after the load, so its text is the sign that the
    // interface has been drawn. `cssStatus` keeps a missing stylesheet link, a failed fetch and a
    // wrong type apart.
    json page = eval(s, R"(
      await until(() => document.querySelector('#root').textContent);
      const css = document.querySelector('link[rel=stylesheet]');
      let cssStatus = 'none';
      if (css) { try { const r = await fetch(css.href); cssStatus = r.status + ' ' + r.headers.get('content-type'); } catch (e) { cssStatus = 'fetch failed: ' + e; } }
      const policy = (await fetch(location.href)).headers.get('content-security-policy');
      return { title: document.title, splash: document.documentElement.dataset.splash || null,
               root: document.querySelector('#root').textContent, cssStatus, policy,
               sheets: document.styleSheets.length, hosted: window.__SORVEL_IPC__.hostedService,
               background: getComputedStyle(document.body).backgroundColor };)");
    EXPECT_EQ(page["background"], "rgb(26, 26, 38)") << page.dump();
    EXPECT_EQ(page["cssStatus"], "200 text/css") << page.dump();
    ASSERT_TRUE(page.is_object()) << page.dump();
    EXPECT_EQ(page["title"], "Sorvel");
    EXPECT_EQ(page["hosted"], ctx.config.web_app_origin) << "the interface takes the hosted service's address from the shell";
    EXPECT_EQ(page["splash"], "dark") << "the pre-paint inline script did not run under the policy";
    EXPECT_NE(page["root"].get<std::string>().find("Sorvel"), std::string::npos) << page.dump();
    std::string csp = page["policy"].get<std::string>();
    EXPECT_TRUE(csp.starts_with("default-src 'self'; script-src 'self' 'unsafe-inline' 'wasm-unsafe-eval' 'sha256-")) << csp;
    EXPECT_NE(csp.find("connect-src 'self' ipc: http://ipc.localhost https://app.sorvel.net https://sorvel.net"),
              std::string::npos) << csp;
    const std::pair<int, int> first = s.main_window_size();
    EXPECT_EQ(first, std::pair(1200, 800));
    // 300 by 200 lies below the minimum of 800 by 600, so the window should shrink from 1200 by
    // 800 and stop at the minimum. The resize is posted to the main loop and takes effect later,
    // hence the wait for a changed size.
    s.post([&s] { s.resize_main(300, 200); });
    // Held at its minimum, which is still a change from the first size.
    EXPECT_TRUE(testing::wait_until([&] { return s.main_window_size() != first; }))
        << "the window did not take the resize";
    auto [w2, h2] = s.main_window_size();
    EXPECT_GE(w2, 800);
    EXPECT_GE(h2, 600);
  });
}

// A fresh directory for one test, removed with everything in it when the object goes out of scope.
// Declare it before whatever uses its paths, so that it is destroyed last.
struct TempHome {
  fs::path dir;
  TempHome() {
    char tmpl[] = "/tmp/sorvel-shell-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  ~TempHome() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// The first visible toplevel window of the GTK class `type` (or a subclass), handed to `fn` on
// the main loop; false when none shows within a minute.
bool with_toplevel(shell::Shell& s, const char* type, const std::function<void(GtkWindow*)>& fn) {
  // Each round posts a new search to the main loop and waits for its result. The search ends with
  // the first hit, so `fn` runs once at most.
  return testing::wait_until([&] {
    auto p = std::make_shared<std::promise<bool>>();
    auto f = p->get_future();
    s.post([p, type, &fn] {
      GList* all = gtk_window_list_toplevels();
      GtkWindow* hit = nullptr;
      // `g_type_from_name` gives 0 for a class that GTK has not registered yet, which is the case
      // before the first dialog of its kind exists; this counts as no match, and the search is
      // repeated.
      for (GList* l = all; l != nullptr && hit == nullptr; l = l->next)
        if (GType t = g_type_from_name(type); t != 0 && g_type_is_a(G_OBJECT_TYPE(l->data), t) &&
                                                  gtk_widget_get_visible(GTK_WIDGET(l->data)))
          hit = GTK_WINDOW(l->data);
      // Frees the list but not the windows in it, which belong to GTK.
      g_list_free(all);
      // Runs before the promise is set, so whatever `fn` stores in the caller's variables can be
      // read without a lock once this function has returned true.
      if (hit) fn(hit);
      p->set_value(hit != nullptr);
    });
    return f.wait_for(kMainLoopLimit) == std::future_status::ready && f.get();
  });
}

// Starts a service call without waiting for it; `result` then reads its answer (or "pending").
void start_call(shell::Shell& s, const std::string& cmd, const json& args) {
  // A dialog's call is answered when the dialog closes, so awaiting it here would block the worker
  // that has to close the dialog. There is a single `__picked` slot: read the result of one call
  // before starting the next.
  eval(s, "window.__picked = 'pending'; window.__SORVEL_IPC__.invoke(" + json(cmd).dump() + ", " + args.dump() +
              ").then(r => window.__picked = r, e => window.__picked = 'error: ' + e); return 1;");
}
json call_result(shell::Shell& s) {
  // A cancelled dialog answers null, which differs from "pending" and so ends the wait. If no
  // answer comes within the minute, the result is "pending" itself.
  return eval(s, "await until(() => window.__picked !== 'pending'); return window.__picked;");
}

// GTK hands over a string that the caller must free, or null when there is no current folder,
// which becomes an empty string here.
std::string current_folder(GtkWindow* w) {
  char* f = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(w));
  std::string out = f ? f : "";
  g_free(f);
  return out;
}

// The shell's file dialogs open in the home folder unless a folder is given, offer the filters
// they are handed (in either case of the extension), and record nothing in the desktop's list
// of recently used files, which would show any later dialog where a recovery key was saved.
TEST(ShellWindow, FileDialogsStartAtHomeOfferTheirFiltersAndRecordNoRecentFile) {
  SKIP_WITHOUT_DISPLAY();
  auto assets = make_test_assets();
  context::AppContext ctx = context::build_generated_context(assets->assets());
  commands::CommandTable table;
  TempHome place;
  const fs::path key_file = place.dir / "sorvel-recovery-key.txt";
  std::string save_folder, given_folder, given_name, open_folder;
  std::vector<std::string> filter_names;
  // Each flag starts opposite to its expected value, so a dialog that never showed cannot satisfy
  // the checks at the end.
  bool png = false, upper_png = false, txt = true, recent_enabled = true, recorded = true;
  json saved, opened;
  run_window(ctx, table, [&](shell::Shell& s) {
    // The default path is a bare file name, so the dialog has to pick the folder itself.
    start_call(s, "plugin:dialog|save", {{"title", "Save your recovery key"}, {"defaultPath", "Sorvel-recovery-key.txt"},
                                         {"filters", json::array({{{"name", "Text"}, {"extensions", {"txt"}}}})}});
    ASSERT_TRUE(with_toplevel(s, "GtkFileChooserDialog", [&](GtkWindow* w) {
      // The folder is read before it is changed to the temporary one. Accepting then answers the
      // call with the chosen path, which the test compares with `key_file`.
      save_folder = current_folder(w);
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(w), place.dir.c_str());
      gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(w), key_file.filename().c_str());
      gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_ACCEPT);
    })) << "no save dialog showed";
    saved = call_result(s);
    // Settings and the recent-files manager belong to GTK, so they are queried on the main loop.
    // This runs after the save was accepted, when an entry would have been made.
    s.post([&] {
      gboolean on = TRUE;
      g_object_get(gtk_settings_get_default(), "gtk-recent-files-enabled", &on, nullptr);
      recent_enabled = on;
      char* uri = g_filename_to_uri(key_file.c_str(), nullptr, nullptr);
      recorded = gtk_recent_manager_has_item(gtk_recent_manager_get_default(), uri);
      g_free(uri);
    });

    // A path with a folder has to be split: the folder becomes the dialog's current one and
    // `copy.png` the suggested name.
    start_call(s, "plugin:dialog|save", {{"defaultPath", (place.dir / "copy.png").string()}});
    ASSERT_TRUE(with_toplevel(s, "GtkFileChooserDialog", [&](GtkWindow* w) {
      given_folder = current_folder(w);
      char* n = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(w));
      given_name = n ? n : "";
      g_free(n);
      gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_CANCEL);
    }));
    // Cancelling is an answer and not an error: the call resolves with null.
    EXPECT_EQ(call_result(s), nullptr);

    start_call(s, "plugin:dialog|open", {{"multiple", true}, {"title", "Attach file"},
                                         {"filters", json::array({{{"name", "Images and PDFs"}, {"extensions", {"png", "pdf"}}}})}});
    ASSERT_TRUE(with_toplevel(s, "GtkFileChooserDialog", [&](GtkWindow* w) {
      open_folder = current_folder(w);
      GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(w));
      for (GSList* f = filters; f != nullptr; f = f->next) {
        GtkFileFilter* filter = GTK_FILE_FILTER(f->data);
        filter_names.emplace_back(gtk_file_filter_get_name(filter));
        auto accepts = [filter](const char* name) {
          // A filter is asked by display name alone, as `contains` declares, so no such files need
          // to exist.
          GtkFileFilterInfo info{};
          info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
          info.display_name = name;
          return gtk_file_filter_filter(filter, &info) != FALSE;
        };
        // The flags hold the verdict of the last filter in the list. The later check of
        // `filter_names` shows that there was exactly one.
        png = accepts("scan.png");
        upper_png = accepts("SCAN.PNG");
        txt = accepts("notes.txt");
      }
      // The list belongs to the caller, the filters in it to the dialog, so only the list is
      // freed.
      g_slist_free(filters);
      gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_CANCEL);
    }));
    opened = call_result(s);
  });
  EXPECT_EQ(save_folder, g_get_home_dir()) << "a dialog without a folder opens in the home folder";
  EXPECT_EQ(saved, key_file.string());
  EXPECT_FALSE(recent_enabled) << "the shell's dialogs must not record recently used files";
  EXPECT_FALSE(recorded);
  EXPECT_EQ(given_folder, place.dir.string());
  EXPECT_EQ(given_name, "copy.png");
  EXPECT_EQ(open_folder, g_get_home_dir());
  EXPECT_EQ(filter_names, std::vector<std::string>{"Images and PDFs"});
  EXPECT_TRUE(png);
  EXPECT_TRUE(upper_png);
  EXPECT_FALSE(txt);
  EXPECT_EQ(opened, nullptr);
}

// "Print" of the wizard's recovery-key step: the command opens the print dialog of the page.
TEST(ShellWindow, PrintWindowOpensThePrintDialogOfThePage) {
  SKIP_WITHOUT_DISPLAY();
  auto assets = make_test_assets();
  context::AppContext ctx = context::build_generated_context(assets->assets());
  commands::CommandTable table;
  // Registers the real commands, since `print_window` itself is under test here.
  ASSERT_TRUE(commands::register_crypto_commands(table));
  json answer;
  bool shown = false;
  run_window(ctx, table, [&](shell::Shell& s) {
    // The call is awaited while the dialog is still unanswered, so the command has to return
    // without waiting for the user; otherwise this would end as "timeout".
    answer = eval(s, "try { return await window.__SORVEL_IPC__.invoke('print_window', {}); } catch (e) { return 'error: ' + e; }");
    // Cancelled at once, so nothing is sent to a printer and the window can close.
    shown = with_toplevel(s, "GtkPrintUnixDialog", [](GtkWindow* w) { gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_CANCEL); });
  });
  EXPECT_EQ(answer, nullptr);
  EXPECT_TRUE(shown) << "no print dialog showed";
}

// The updater as "Install update" drives it: an install asked before any check in this process
// is refused, a check that finds nothing leaves nothing to install, and once a check has found a
// signed update the same call downloads, verifies and installs it.
TEST(ShellWindow, UpdaterInstallsOnlyWhatACheckInThisProcessFound) {
  SKIP_WITHOUT_DISPLAY();
  shell::test_support::TestKey key(7);
  std::vector<std::uint8_t> file(5000);
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i * 13);
  // Has to equal what the endpoint setting below gives once `{{target}}` and `{{arch}}` are
  // replaced; otherwise the checks would get the 404 answer.
  const std::string check_path =
      "/api/v1/updates/" + std::string(shell::build_target()) + "/" + std::string(shell::build_arch());
  // Switched by the worker thread while the server answers requests, hence atomic.
  std::atomic<bool> offer{false};
  std::string manifest;  // set before the window asks anything
  testing::ScriptedHttpServer srv([&](const testing::ScriptedRequest& r) {
    testing::ScriptedReply a;
    // The same address answers 204, meaning no update, until `offer` is set, and the manifest from
    // then on.
    if (r.target == check_path && !offer) {
      a.status = 204;
      a.reason = "No Content";
    } else if (r.target == check_path) {
      a.body = manifest;
    } else if (r.target == "/update.bin") {
      a.body.assign(file.begin(), file.end());
    } else {
      a.status = 404;
      a.reason = "Not Found";
    }
    return a;
  });
  // Can be built only now, because it contains the server's address. The signature covers the
  // exact bytes served as `/update.bin`, and the matching public key goes into the configuration
  // below.
  manifest = json{{"version", "4.3.0"}, {"notes", "Fixes"}, {"pub_date", "2026-12-01T00:00:00Z"},
                  {"url", srv.base() + "/update.bin"}, {"signature", key.signature(file, true)}}
                 .dump();
  TempHome home;
  const fs::path target = home.dir / "sorvel";
  {
    // The inner scope closes the stream, so the old content is on disk before the window starts.
    std::ofstream(target) << "old build";
  }
  auto assets = make_test_assets();
  context::AppContext ctx = context::build_generated_context(assets->assets());
  ctx.config.updater_endpoint = srv.base() + "/api/v1/updates/{{target}}/{{arch}}";
  ctx.config.updater_pubkey = key.pubkey_setting();
  commands::CommandTable table;
  json before_check, none_found, after_none, found, installed;
  run_window(
      ctx, table,
      [&](shell::Shell& s) {
        auto call = [&](const std::string& cmd) {
          start_call(s, cmd, json::object());
          return call_result(s);
        };
        // The order is the test: an install with no check, an install after an empty check, then
        // an install after a check that found something. All three installs are the same call.
        before_check = call("plugin:updater|download_and_install");
        none_found = call("plugin:updater|check");
        after_none = call("plugin:updater|download_and_install");
        offer = true;
        found = call("plugin:updater|check");
        installed = call("plugin:updater|download_and_install");
      },
      [&](shell::ShellOptions& o) {
        // The scripted server speaks plain HTTP on loopback, which has to be allowed explicitly.
        // The install target below is the temporary file, so the running program is left alone.
        o.updater_fetch.allow_loopback_http = true;
        o.updater_fetch.timeout_seconds = 30;
        o.update_install_target = target;
      });
  EXPECT_EQ(before_check, "error: no update was found by a check");
  EXPECT_EQ(none_found, nullptr);
  EXPECT_EQ(after_none, "error: no update was found by a check");
  ASSERT_TRUE(found.is_object()) << found.dump();
  EXPECT_EQ(found["version"], "4.3.0");
  EXPECT_EQ(installed, nullptr) << installed.dump();
  std::ifstream in(target, std::ios::binary);
  // The extra parentheses keep this from being read as a function declaration.
  const std::vector<std::uint8_t> now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(now, file) << "the update was not installed over the target";
  std::vector<std::string> asked;
  for (const auto& r : srv.requests()) asked.push_back(r.target);
  // Two checks and one download, in this order: the refused installs asked the server nothing.
  EXPECT_EQ(asked, (std::vector<std::string>{check_path, check_path, "/update.bin"}));
}

// Every symbol character the views draw as an icon, from the interface's sources: symbols, math
// signs and other numbers outside ASCII, each with a following emoji selector (the interface's
// Chromium test reads the same sources the same way).
std::vector<std::string> icon_characters() {
  // A set drops duplicates and gives a stable order across runs.
  std::set<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(SORVEL_UI_SRC)) {
    const std::string ext = e.path().extension().string();
    if (!e.is_regular_file() || (ext != ".ts" && ext != ".tsx" && ext != ".css")) continue;
    std::ifstream in(e.path());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::size_t i = 0; i < text.size();) {
      core::Utf8Char c = core::decode_utf8(text, i);
      const std::size_t at = i;
      i += c.size;
      const auto type = u_charType(static_cast<UChar32>(c.code));
      // ASCII is skipped before the category counts, because characters such as `+` and `<` are
      // math symbols too and fill the sources as plain code.
      if (!c.valid || c.code <= 0x7f ||
          (type != U_OTHER_SYMBOL && type != U_MATH_SYMBOL && type != U_OTHER_NUMBER))
        continue;
      std::size_t end = i;
      // The selector U+FE0F takes three bytes in UTF-8. A three-byte symbol followed by it is
      // therefore kept as one entry of six bytes, separate from the same symbol without it.
      if (end < text.size() && core::decode_utf8(text, end).code == 0xFE0F) end += 3;
      found.insert(text.substr(at, end - at));
    }
  }
  return {found.begin(), found.end()};
}

// Drawn in the interface's own font, beside a character that no font has (plane 16's last
// private-use code point): the same width and the same pixels mean the missing-glyph box.
TEST(ShellWindow, EveryIconCharacterOfTheViewsHasAGlyph) {
  SKIP_WITHOUT_DISPLAY();
  const std::vector<std::string> chars = icon_characters();
  // Guards against an empty scan: with no characters found, the comparison below would pass
  // without having drawn anything.
  ASSERT_GT(chars.size(), 30u);
  ASSERT_TRUE(std::count(chars.begin(), chars.end(), "\xE2\x93\x98"));  // the page header's details
  context::AppContext ctx = context::build_generated_context(context::embedded_assets());
  commands::CommandTable table;
  json missing;
  run_window(ctx, table, [&](shell::Shell& s) {
    // `draw` returns the width and all pixels as one string, so two characters compare equal only
    // if both agree. Size, place and colour are fixed, which makes the pixels comparable. Waiting
    // for the fonts matters, as drawing earlier could use a fallback font.
    missing = eval(s, "const list = " + json(chars).dump() + R"(;
      await until(() => document.querySelector('#root').textContent);
      await document.fonts.ready;
      const c = document.createElement('canvas');
      c.width = c.height = 48;
      const x = c.getContext('2d', { willReadFrequently: true });
      const font = '28px ' + getComputedStyle(document.body).fontFamily;
      const draw = (ch) => {
        x.clearRect(0, 0, 48, 48);
        x.font = font;
        x.fillStyle = '#000';
        x.fillText(ch, 4, 36);
        return x.measureText(ch).width + '|' + Array.from(x.getImageData(0, 0, 48, 48).data).join(',');
      };
      const none = draw('\u{10FFFD}');
      return list.filter((ch) => draw(ch) === none);)");
  });
  EXPECT_EQ(missing, json::array()) << "drawn as the missing-glyph box: " << missing.dump();
}

// --- The real executable -------------------------------------------------------------------


pid_t spawn(const std::vector<std::string>& env_overrides, const fs::path& out_file, bool keep_display) {
  // Starts the built program with its output going to `out_file`. The caller owns the process and
  // has to collect it with `wait_exit`.
  pid_t pid = fork();
  if (pid == 0) {
    // Both variables are removed, so that neither an X nor a Wayland display can be found.
    if (!keep_display) {
      unsetenv("DISPLAY");
      unsetenv("WAYLAND_DISPLAY");
    }
    // `putenv` keeps the pointer instead of copying the text, hence the `strdup`. An entry such as
    // "XDG_DATA_HOME=" sets the variable to an empty string.
    for (const auto& kv : env_overrides) putenv(strdup(kv.c_str()));
    int fd = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    execl(SORVEL_EXE, SORVEL_EXE, static_cast<char*>(nullptr));
    // Reached only if the program could not be started. `_exit` skips the exit handlers and stream
    // buffers inherited from the test process.
    _exit(127);
  }
  return pid;
}

// A file that does not exist yet reads as an empty string, so the log can be polled before the
// program has created it.
std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Looks every 100 ms, so 120 seconds are 1200 looks. An end by signal gives 128 plus its number,
// as in a shell: SIGTERM, 15, gives 143. A process that outlasts the time is killed and reported
// as -1. Either way it has been reaped, and the pid must not be used again.
int wait_exit(pid_t pid, int seconds) {
  for (int i = 0; i < seconds * 10; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

TEST(ShellStartup, FailureWithoutDisplayEndsWithStatusOneAndAPrivateCrashLog) {
  TempHome home;
  // Empty XDG variables count as unset under the base directory rules, so the defaults below the
  // temporary home apply.
  std::vector<std::string> env = {"HOME=" + home.dir.string(), "XDG_DATA_HOME=", "XDG_CONFIG_HOME="};
  pid_t pid = spawn(env, home.dir / "out.txt", false);
  // Status 1 is the program's own failure exit; 127 would mean that it never started, and more
  // than 128 that a signal ended it.
  EXPECT_EQ(wait_exit(pid, 120), 1);
  std::string out = slurp(home.dir / "out.txt");
  EXPECT_NE(out.find("fatal: the desktop application failed to start: cannot open display"), std::string::npos) << out;
  fs::path crash = home.dir / ".sorvel-crash.log";
  ASSERT_TRUE(fs::exists(crash));
  struct stat st {};
  ASSERT_EQ(stat(crash.c_str(), &st), 0);
  // The mask removes the file type bits and leaves the permissions, which must let the owner alone
  // read and write.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string log = slurp(crash);
  EXPECT_EQ(log.front(), '[');
  EXPECT_NE(log.find("+00:00] STARTUP FAILURE: cannot open display"), std::string::npos) << log;
  // Entries end with an empty line, which separates them when a later failure is appended.
  EXPECT_TRUE(log.ends_with("\n\n"));
  // A second failure appends; nothing is truncated.
  pid = spawn(env, home.dir / "out.txt", false);
  EXPECT_EQ(wait_exit(pid, 120), 1);
  std::string twice = slurp(crash);
  // The first entry must stand unchanged at the beginning, and the size check below shows that
  // something was added after it.
  EXPECT_TRUE(twice.starts_with(log));
  EXPECT_GT(twice.size(), log.size());
}

// Two real processes share a home, data folder and display. What the second one does is read from
// its exit status and from the log that the first one writes.
TEST(ShellWindow, SecondLaunchFocusesTheFirstAndEnds) {
  SKIP_WITHOUT_DISPLAY();
  TempHome home;
  std::vector<std::string> env = {"HOME=" + home.dir.string(), "XDG_DATA_HOME=" + (home.dir / "data").string(),
                                  "XDG_CONFIG_HOME=" + (home.dir / "config").string()};
  fs::path log = home.dir / "data" / "net.sorvel.vault" / "logs" / "sorvel.log";
  pid_t first = spawn(env, home.dir / "first.txt", true);
  const auto logged = [&](const std::string& line) {
    return testing::wait_until([&] { return slurp(log).find(line) != std::string::npos; }, std::chrono::minutes(2));
  };
  // The second launch has to wait for this line; started earlier, it could become the first
  // instance itself.
  ASSERT_TRUE(logged("Sorvel v4.2.0 started")) << slurp(home.dir / "first.txt");
  pid_t second = spawn(env, home.dir / "second.txt", true);
  EXPECT_EQ(wait_exit(second, 120), 0) << slurp(home.dir / "second.txt");
  EXPECT_TRUE(logged("second launch: restoring and focusing the main window")) << slurp(log);
  // Only one instance started: the second never logged its own start.
  std::string text = slurp(log);
  // The first and the last place of the line coincide when it occurs once. That it occurs at all
  // was asserted above, so two failed searches cannot match here.
  EXPECT_EQ(text.find("Sorvel v4.2.0 started"), text.rfind("Sorvel v4.2.0 started"));
  kill(first, SIGTERM);
  // Reaps the first instance, or kills it if it has not ended after 30 seconds, so that no process
  // outlives the test's directory.
  wait_exit(first, 30);
}

}  // namespace
}  // namespace sorvel
