// Sharing a 100 KB page: creating a share (key derivation, sealing, upload to the loopback
// stand-in of the share service) and opening it (fetch, derivation, opening), beside one
// derivation by the `argon2` command with the same parameters on the same code and salt, in the
// same run. The peak memory of four opens at once is reported by its own benchmark.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app/share/share_client.h"
#include "core/crypto/kdf.h"
#include "core/share/share_open.h"
#include "core/util/clock.h"
#include "tests/fakes/share_service.h"

namespace {

using namespace sorvel;

constexpr std::string_view kCode = "bench access code";
constexpr std::string_view kSalt = "sixteen-byte-slt";

struct Service {
  sorvel::testing::ShareServiceStandIn stand_in;
  ShareServiceOptions options;
  std::string content = std::string(100 * 1024, 'x');
  Service() {
    options.base_url = stand_in.url();
    options.allow_loopback_http = true;
  }
  std::string share() {
    auto p = core::seal_page_share(kCode, "Bench", {}, "general", content, std::nullopt, core::SystemClock::instance());
    auto made = upload_share(options, std::nullopt, "token", "device", *p, false);
    return made ? made->id : std::string();
  }
  bool open(const std::string& id) {
    auto p = fetch_share(options, id);
    return p && core::open_share_package(*p, kCode, core::utc_now()).has_value();
  }
};

Service& service() {
  static Service s;
  return s;
}

void BM_CreateShare100K(benchmark::State& state) {
  Service& s = service();
  for (auto _ : state)
    if (s.share().empty()) state.SkipWithError("upload failed");
}
BENCHMARK(BM_CreateShare100K)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenShare100K(benchmark::State& state) {
  Service& s = service();
  const std::string id = s.share();
  for (auto _ : state)
    if (!s.open(id)) state.SkipWithError("open failed");
}
BENCHMARK(BM_OpenShare100K)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DeriveKeyOnce(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(core::derive_key(kCode, core::as_bytes(kSalt)));
}
BENCHMARK(BM_DeriveKeyOnce)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference command, process start included, as a user's script would run it.
void BM_Argon2Command(benchmark::State& state) {
  const std::string cmd = "printf %s '" + std::string(kCode) + "' | argon2 " + std::string(kSalt) +
                          " -id -t 3 -m 16 -p 4 -l 32 -r >/dev/null";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("argon2 failed");
}
BENCHMARK(BM_Argon2Command)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FourOpensAtOnce(benchmark::State& state) {
  Service& s = service();
  const std::string id = s.share();
  for (auto _ : state) {
    std::vector<std::thread> t;
    for (int i = 0; i < 4; ++i) t.emplace_back([&] { s.open(id); });
    for (auto& x : t) x.join();
  }
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  state.counters["peak_rss_MiB"] = static_cast<double>(u.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_FourOpensAtOnce)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
