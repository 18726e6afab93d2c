// One page change committed in a vault of 10,000 pages, by commit_all and by the git CLI
// (`git add -A && git commit -q`) on the same kind of tree in the same run; a hundred pages
// changed at once, by commit_all; and bundle write and apply for that vault.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/git/staging.h"
#include "core/sync/bundle_apply.h"
#include "core/sync/bundle_writer.h"
#include "core/sync/git_test_util.h"

namespace {

using sorvel::testing::git_cli;
using sorvel::testing::write_file;
namespace fs = std::filesystem;

constexpr int kPages = 10'000;

std::string page_text(int i, int version) {
  return "---\nid: page-" + std::to_string(i) + "\ntitle: Page " + std::to_string(i) +
         "\ncreated_at: 2025-01-01T00:00:00Z\nupdated_at: 2025-01-01T00:00:00Z\n---\n" +
         std::string(400, 'a' + static_cast<char>(i % 26)) + "\nversion " + std::to_string(version) + "\n";
}

// A vault of kPages pages in 100 folders, committed once.
fs::path make_vault(const fs::path& dir) {
  fs::create_directories(dir);
  git_cli(dir, "init -q");
  for (int i = 0; i < kPages; ++i)
    write_file(dir / ("folder" + std::to_string(i % 100)) / ("page" + std::to_string(i) + ".md"),
               page_text(i, 0));
  git_cli(dir, "add -A && git commit -qm initial");
  return dir;
}

struct Vaults {
  sorvel::testing::TempDir tmp;
  fs::path ours = make_vault(tmp.path() / "ours");
  fs::path cli = make_vault(tmp.path() / "cli");
};

Vaults& vaults() {
  static Vaults v;
  return v;
}

void BM_CommitAllOnePageChange(benchmark::State& state) {
  const fs::path& root = vaults().ours;
  static int version = 1;
  for (auto _ : state) {
    write_file(root / "folder7/page7.md", page_text(7, version++));
    auto id = sorvel::commit_all(root, "Edit page");
    if (!id || !id->has_value()) {
      state.SkipWithError(id ? "nothing to commit" : id.error().message().c_str());
      break;
    }
  }
}
BENCHMARK(BM_CommitAllOnePageChange)->Unit(benchmark::kMillisecond)->UseRealTime();

// A hundred pages changed at once, one in each folder (an import, a sync, a folder rename): each
// is read, judged and staged by the pass itself.
void BM_CommitAllHundredPagesChange(benchmark::State& state) {
  const fs::path& root = vaults().ours;
  static int version = 1;
  for (auto _ : state) {
    state.PauseTiming();
    ++version;
    for (int folder = 0; folder < 100; ++folder) {
      const int i = folder + 100 * 11;
      write_file(root / ("folder" + std::to_string(folder)) / ("page" + std::to_string(i) + ".md"),
                 page_text(i, version));
    }
    state.ResumeTiming();
    auto id = sorvel::commit_all(root, "Edit pages");
    if (!id || !id->has_value()) {
      state.SkipWithError(id ? "nothing to commit" : id.error().message().c_str());
      break;
    }
  }
}
BENCHMARK(BM_CommitAllHundredPagesChange)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GitCliAddCommitOnePageChange(benchmark::State& state) {
  const fs::path& root = vaults().cli;
  static int version = 1;
  for (auto _ : state) {
    write_file(root / "folder7/page7.md", page_text(7, version++));
    auto r = git_cli(root, "add -A && git commit -qm 'Edit page'");
    if (r.status != 0) {
      state.SkipWithError(r.output.c_str());
      break;
    }
  }
}
BENCHMARK(BM_GitCliAddCommitOnePageChange)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CreateFullBundle(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto b = sorvel::core::create_bundle(vaults().ours);
    if (!b) state.SkipWithError("bundle failed");
    bytes = b ? b->size() : 0;
  }
  state.counters["bundle_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CreateFullBundle)->Unit(benchmark::kMillisecond)->UseRealTime();

// A device that holds the vault receives one new commit: incremental bundle, fast-forward.
void BM_IncrementalBundleWriteAndApply(benchmark::State& state) {
  sorvel::testing::TempDir tmp;
  const fs::path a = vaults().ours;
  const fs::path b = tmp.path() / "b";
  git_cli(tmp.path(), "clone -q " + a.string() + " b");
  static int version = 100000;
  for (auto _ : state) {
    state.PauseTiming();
    auto known = sorvel::core::head_commit_id(a).value();
    write_file(a / "folder3/page3.md", page_text(3, version++));
    (void)sorvel::commit_all(a, "Edit page");
    state.ResumeTiming();
    auto bundle = sorvel::core::create_incremental_bundle(a, known);
    if (!bundle) {
      state.SkipWithError("bundle failed");
      break;
    }
    auto applied = sorvel::core::apply_bundle(b, *bundle);
    if (!applied || applied->new_commits != 1) state.SkipWithError("apply failed");
  }
}
BENCHMARK(BM_IncrementalBundleWriteAndApply)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ApplyFullBundleToEmptyDevice(benchmark::State& state) {
  const std::string bundle = sorvel::core::create_bundle(vaults().ours).value();
  sorvel::testing::TempDir tmp;
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path device = tmp.path() / std::to_string(n++);
    fs::create_directories(device);
    git_cli(device, "init -q");
    state.ResumeTiming();
    auto applied = sorvel::core::apply_bundle(device, bundle);
    if (!applied) state.SkipWithError("apply failed");
  }
}
BENCHMARK(BM_ApplyFullBundleToEmptyDevice)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
