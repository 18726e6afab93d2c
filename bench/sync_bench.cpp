// One hosted-sync cycle after one page change in a 10,000-page vault: a push on device A (bundle,
// seal, upload to the loopback stand-in of the service, notify, record) and a pull on device B
// (manifest, download, open, apply, acknowledge, record); beside it, in the same run, the git
// CLI's `git bundle create` of the same kind of change in a repository of its own and a
// `git fetch` of that bundle with a fast-forward in a clone. Also the snapshot push of the whole
// vault and an idle cycle (nothing changed on either side).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/sync/v2/test_device.h"
#include "bench/sync_pages.h"
#include "core/sync/git_test_util.h"
#include "tests/fakes/sync_service.h"

namespace {

namespace fs = std::filesystem;
using sorvel::testing::git_cli;
using sorvel::testing::SyncDevice;
using sorvel::testing::SyncServiceStandIn;

constexpr int kPages = sorvel::bench::kSyncPages;
using sorvel::bench::sync_page_path;
using sorvel::bench::sync_page_text;
std::string page_text(int i, int version) { return sync_page_text(i, version); }
std::string page_path(int i) { return sync_page_path(i); }

struct Account {
  SyncServiceStandIn service{std::string(sorvel::testing::kTestAccount), std::string(sorvel::testing::kTestVaultId),
                             std::string(sorvel::testing::kTestGroupId)};
  std::unique_ptr<SyncDevice> a = std::make_unique<SyncDevice>("bench-a");
  std::unique_ptr<SyncDevice> b = std::make_unique<SyncDevice>("bench-b");
  sorvel::testing::TempDir cli;  // the git CLI's pair of repositories
  std::uint64_t snapshot_bytes = 0;
  bool ok = false;

  Account() {
    if (!service.running()) return;
    for (int i = 0; i < kPages; ++i) a->dir.write(page_path(i), page_text(i, 0));
    a->commit("initial");
    a->join(service.url());
    b->join(service.url());
    auto pushed = a->engine()->push();
    if (!pushed) return;
    snapshot_bytes = pushed->bytes_uploaded;
    b->first_pull();
    fs::create_directories(cli.path() / "a");
    for (int i = 0; i < kPages; ++i) sorvel::testing::write_file(cli.path() / "a" / page_path(i), page_text(i, 0));
    git_cli(cli.path() / "a", "init -q && git add -A && git commit -qm initial");
    git_cli(cli.path(), "clone -q a b");
    ok = b->dir.exists(page_path(kPages - 1));
  }
};

Account& account() {
  static Account acc;
  return acc;
}

void BM_SyncCyclePushOnAPullOnB(benchmark::State& state) {
  Account& acc = account();
  if (!acc.ok) return state.SkipWithError("the account could not be set up");
  static int version = 1;
  for (auto _ : state) {
    state.PauseTiming();
    acc.a->commit_page(page_path(7), page_text(7, version++), "Edit page");
    state.ResumeTiming();
    auto pushed = acc.a->engine()->push();
    if (!pushed || pushed->bundle_type != "incremental") return state.SkipWithError("push failed");
    auto pulled = acc.b->engine()->pull();
    if (!pulled || pulled->versions_applied.size() != 1) return state.SkipWithError("pull failed");
  }
}
BENCHMARK(BM_SyncCyclePushOnAPullOnB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GitCliBundleCreateAndFetchFastForward(benchmark::State& state) {
  Account& acc = account();
  if (!acc.ok) return state.SkipWithError("the account could not be set up");
  const fs::path a = acc.cli.path() / "a";
  const fs::path b = acc.cli.path() / "b";
  const std::string file = (acc.cli.path() / "change.bundle").string();
  static int version = 1;
  for (auto _ : state) {
    state.PauseTiming();
    sorvel::testing::write_file(a / page_path(7), page_text(7, version++));
    git_cli(a, "commit -qam 'Edit page'");
    state.ResumeTiming();
    auto made = git_cli(a, "bundle create -q " + file + " HEAD~1..HEAD");
    auto fetched = git_cli(b, "fetch -q " + file + " HEAD && git merge -q --ff-only FETCH_HEAD");
    if (made.status != 0 || fetched.status != 0) return state.SkipWithError(fetched.output.c_str());
  }
}
BENCHMARK(BM_GitCliBundleCreateAndFetchFastForward)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IdleSyncCycle(benchmark::State& state) {
  Account& acc = account();
  if (!acc.ok) return state.SkipWithError("the account could not be set up");
  (void)acc.b->engine()->pull();
  for (auto _ : state) {
    auto pulled = acc.a->engine()->pull();
    auto pushed = acc.a->engine()->push();
    if (!pulled || !pushed || pushed->bundle_type != "none") return state.SkipWithError("idle cycle failed");
  }
}
BENCHMARK(BM_IdleSyncCycle)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SnapshotPushOfTheVault(benchmark::State& state) {
  Account& acc = account();
  if (!acc.ok) return state.SkipWithError("the account could not be set up");
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    auto pushed = acc.a->engine()->push_snapshot([](const sorvel::SnapshotProgress&) {});
    if (!pushed) return state.SkipWithError(pushed.error().message().c_str());
    bytes = pushed->bytes_uploaded;
  }
  state.counters["sealed_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SnapshotPushOfTheVault)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
