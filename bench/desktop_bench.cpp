// The desktop window: start-up to the first painted frame of the embedded interface, and the
// round trip of an empty command from the page through the bridge and the dispatcher. Needs a
// display: run under `xvfb-run -a dbus-run-session -- build/bench/desktop_bench`.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "app/commands/dispatch.h"
#include "app/context/app_context.h"
#include "app/managed_states.h"
#include "app/shell/shell.h"

namespace {

using namespace sorvel;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

json eval(shell::Shell& s, const std::string& script) {
  auto p = std::make_shared<std::promise<std::string>>();
  auto f = p->get_future();
  s.evaluate(script, [p](bool ok, std::string r) { p->set_value(ok ? r : "null"); });
  auto parsed = core::parse_json(f.get());
  return parsed ? *parsed : json();
}

// Runs one window of the embedded interface; `at_load` runs on a worker once the page has loaded.
void run_window(commands::CommandTable& table, const std::function<void(shell::Shell&)>& at_load) {
  auto states = std::make_shared<StateRegistry>();
  register_managed_states(*states);
  AsyncRuntime runtime(2);
  std::thread worker;
  bool started = false;
  shell::ShellHooks hooks;
  hooks.dispatch = [&](commands::IpcCall c) { return commands::invoke_handler(std::move(c), table, runtime); };
  hooks.on_page_loaded = [&](shell::Shell& s) {
    if (started) return;
    started = true;
    worker = std::thread([&s, &at_load] {
      at_load(s);
      s.quit(0);
    });
  };
  shell::ShellOptions opts;
  opts.single_instance = false;
  opts.app_id = "net.sorvel.vault.bench" + std::to_string(getpid());
  shell::Shell shell(context::build_generated_context(context::embedded_assets()), states, hooks, opts);
  (void)shell.run();
  if (worker.joinable()) worker.join();
}

// The page's load event waits for every chunk the gate fetches ahead, so the first paint is read
// from the page's own clock instead: its time origin plus the first contentful paint, against the
// wall clock at start. The gate's own paint and the load event are counters beside it.
void BM_StartupToFirstPaint(benchmark::State& state) {
  if (std::getenv("DISPLAY") == nullptr) return state.SkipWithError("no display: run under xvfb-run");
  commands::CommandTable table;
  double gate_ms = 0, load_ms = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::system_clock::now();
    double origin_to_paint_ms = -1, origin_ms = 0, gate_at_ms = -1;
    std::chrono::system_clock::time_point loaded;
    run_window(table, [&](shell::Shell& s) {
      loaded = std::chrono::system_clock::now();
      json j = eval(s, R"(
        for (let i = 0; i < 200 && !document.querySelector('.gate-layout'); i++) await new Promise(r => setTimeout(r, 10));
        await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
        const fcp = performance.getEntriesByType('paint').find(e => e.name === 'first-contentful-paint');
        return { origin: performance.timeOrigin, fcp: fcp ? fcp.startTime : -1, gate: performance.now() };)");
      if (j.is_object()) {
        origin_ms = j.value("origin", 0.0);
        origin_to_paint_ms = j.value("fcp", -1.0);
        gate_at_ms = j.value("gate", -1.0);
      }
    });
    if (origin_to_paint_ms < 0) return state.SkipWithError("the page reported no first contentful paint");
    double start_ms = std::chrono::duration<double, std::milli>(t0.time_since_epoch()).count();
    state.SetIterationTime((origin_ms + origin_to_paint_ms - start_ms) / 1000.0);
    gate_ms += origin_ms + gate_at_ms - start_ms;
    load_ms += std::chrono::duration<double, std::milli>(loaded - t0).count();
  }
  state.counters["gate_painted_ms"] = gate_ms / static_cast<double>(state.iterations());
  state.counters["load_event_ms"] = load_ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_StartupToFirstPaint)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_EmptyCommandRoundTrip(benchmark::State& state) {
  if (std::getenv("DISPLAY") == nullptr) return state.SkipWithError("no display: run under xvfb-run");
  commands::CommandTable table;
  table.add_sync("touch_nothing", [](const commands::Args&) -> commands::CommandResult { return nullptr; });
  table.add_async("touch_nothing_async", [](const commands::Args&) -> boost::asio::awaitable<commands::CommandResult> {
    co_return nullptr;
  });
  const std::string cmd = state.range(0) == 0 ? "touch_nothing" : "touch_nothing_async";
  json result;
  run_window(table, [&](shell::Shell& s) {
    // The page's clock is coarse (about 1 ms), so each sample times a batch of 50 calls.
    result = eval(s, "const t = []; for (let i = 0; i < 100; i++) { const a = performance.now(); "
                     "for (let j = 0; j < 50; j++) await window.__SORVEL_IPC__.invoke('" + cmd + "', {}); "
                     "t.push((performance.now() - a) / 50); } "
                     "t.sort((x, y) => x - y); return { median: t[50], p99: t[98] };");
  });
  for (auto _ : state) state.SetIterationTime(result.value("median", 0.0) / 1000.0);
  state.counters["median_us"] = result.value("median", 0.0) * 1000.0;
  state.counters["p99_batch_us"] = result.value("p99", 0.0) * 1000.0;
}
BENCHMARK(BM_EmptyCommandRoundTrip)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
