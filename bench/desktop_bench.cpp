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
#include "app/shell/shell.h"
#include "app/state/managed_states.h"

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

void BM_StartupToFirstPaint(benchmark::State& state) {
  if (std::getenv("DISPLAY") == nullptr) return state.SkipWithError("no display: run under xvfb-run");
  commands::CommandTable table;
  for (auto _ : state) {
    auto t0 = Clock::now();
    Clock::time_point painted;
    run_window(table, [&](shell::Shell& s) {
      eval(s, "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return 1;");
      painted = Clock::now();
    });
    state.SetIterationTime(std::chrono::duration<double>(painted - t0).count());
  }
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
