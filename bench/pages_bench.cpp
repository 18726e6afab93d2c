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
#include "app/pages/secret.h"
#include "core/util/file.h"

namespace {

namespace fs = std::filesystem;

const fs::path& vault() {
  static const fs::path root = [] {
    std::string tmpl = (fs::temp_directory_path() / "sorvel-pages-bench-XXXXXX").string();
    fs::path r = ::mkdtemp(tmpl.data());
    std::vector<std::uint8_t> key(32, 1);
    for (int i = 0; i < 10000; ++i) {
      fs::path dir = r / fmt::format("folder{}", i % 20);
      fs::create_directories(dir);
      std::string body = fmt::format("# Page {}\n\nSome notes about item {} with a few words.\n", i, i);
      for (int k = 0; k < 20; ++k) body += "A line of ordinary text that makes the page longer.\n";
      if (i % 3 == 0)
        body = *sorvel::seal_secret_blocks(body + ":::secret[Login]\nuser: u\npassword: p\n:::\n", key);
      std::ofstream(dir / fmt::format("page-{}.md", i))
          << fmt::format("---\nid: {:08x}-0000-4000-8000-000000000000\ntitle: Page {}\n"
                         "created_at: 2024-01-01T00:00:00Z\nupdated_at: 2024-01-{:02}T00:00:00Z\n"
                         "pinned: {}\narchived: false\ntags:\n- a\n- b\nfolder: folder{}\n"
                         "encrypted: false\n---\n{}",
                         i, i, 1 + i % 28, i % 50 == 0 ? "true" : "false", i % 20, body);
    }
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
BENCHMARK(BM_cat_all_pages)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same bytes read in-process, without process start-up: a tighter floor than `cat`.
void BM_read_all_files(benchmark::State& state) {
  for (auto _ : state) {
    std::size_t total = 0;
    for (const auto& e : fs::recursive_directory_iterator(vault()))
      if (e.path().extension() == ".md") total += sorvel::core::read_utf8_file(e.path())->size();
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_read_all_files)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_walk_vault_pages(benchmark::State& state) {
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
  fs::remove_all(vault(), ec);
}
