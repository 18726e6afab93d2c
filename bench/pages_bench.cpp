// Loading and listing a generated vault of 10,000 pages, beside `cat` of the same files (the
// I/O floor) in the same run.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/core.h>

#include "app/pages/listing.h"
#include "bench/generated_pages.h"
#include "app/pages/secret.h"
#include "core/util/file.h"

namespace {

namespace fs = std::filesystem;

// The static initializer runs on the first call only, so main calls this once before any timing
// and the later calls just return the path. mkdtemp overwrites the trailing X's in place, so it
// gets the string's own writable buffer.
const fs::path& vault() {
  static const fs::path root = [] {
    std::string tmpl = (fs::temp_directory_path() / "sorvel-pages-bench-XXXXXX").string();
    fs::path r = ::mkdtemp(tmpl.data());
    sorvel::bench::write_generated_pages(r, 10000, std::vector<std::uint8_t>(32, 1));
    return r;
  }();
  return root;
}

void BM_cat_all_pages(benchmark::State& state) {
  std::string cmd = fmt::format("find '{}' -name '*.md' -print0 | xargs -0 cat > /dev/null",
                                vault().string());
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("cat failed");
}
// The work happens in child processes, whose CPU time is not charged to this one, so wall-clock
// time is the figure that counts.
BENCHMARK(BM_cat_all_pages)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same bytes read in-process, without process start-up: a tighter floor than `cat`.
void BM_read_all_files(benchmark::State& state) {
  for (auto _ : state) {
    std::size_t total = 0;
    for (const auto& e : fs::recursive_directory_iterator(vault()))
      if (e.path().extension() == ".md") total += sorvel::core::read_utf8_file(e.path())->size();
    // The summed sizes have no other use; this keeps the compiler from discarding them.
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_read_all_files)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_walk_vault_pages(benchmark::State& state) {
  // No PageListCache is passed, so no list carries over from one iteration to the next.
  for (auto _ : state) benchmark::DoNotOptimize(sorvel::walk_vault_pages(vault()));
}
BENCHMARK(BM_walk_vault_pages)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_load_all_pages(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(sorvel::load_all_pages(vault()));
}
BENCHMARK(BM_load_all_pages)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  vault();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::error_code ec;
  // The error_code overload reports a failed removal in ec instead of throwing, so leftover files
  // don't turn a finished run into a crash.
  fs::remove_all(vault(), ec);
}
