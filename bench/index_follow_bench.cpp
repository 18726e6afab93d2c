// Following the pages with the search index on a vault of 10,000 pages, beside the git CLI
// looking for changes in the same tree:
//   - git status of the work tree, nothing changed (the floor: every file stamped against the
//     index git keeps);
//   - the reconcile of the index with the whole tree, nothing changed: at an opening (what every
//     unlock does in the background), after a closing and after an end without one, and again
//     while open;
//   - the reconcile after 100 pages were saved by another editor (the 100 edits themselves are
//     outside the timing);
//   - the indexing of those 100 pages alone, in one pass, as the reconcile hands them over.
// The tree is warm in the page cache in every case, as it is at an unlock.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "app/pages/page_files.h"
#include "app/search/index_follow.h"
#include "app/search/index_stamps.h"
#include "app/search/indexing.h"
#include "app/search/search_state.h"
#include "bench/generated_pages.h"
#include "core/util/file.h"

namespace {

namespace fs = std::filesystem;
constexpr int kPages = 10'000;
constexpr int kEdits = 100;

struct Fixture {
  fs::path root;
  sorvel::SearchState search;
  int round = 0;
  Fixture() {
    std::string tmpl = (fs::temp_directory_path() / "sorvel-follow-bench-XXXXXX").string();
    root = fs::path(::mkdtemp(tmpl.data())) / "vault";
    fs::create_directories(root / ".zuzovidodod");
    std::ofstream(root / ".gitignore") << ".zuzovidodod/\n";
    sorvel::bench::write_generated_pages(root, kPages, std::vector<std::uint8_t>(32, 7));
    const std::string git = "git -C '" + root.string() + "' -c user.name=b -c user.email=b@e ";
    if (std::system(
            (git + "init -q && " + git + "add -A && " + git + "commit -qm pages").c_str()) != 0)
      std::abort();
    // The first opening builds the index and its stamps from the pages.
    if (!sorvel::open_search_index(root, search)) std::abort();
  }
  ~Fixture() {
    sorvel::close_search_index(search);
    std::error_code ec;
    fs::remove_all(root.parent_path(), ec);
  }
  // Another editor saves `count` pages: a new file renamed over each.
  void edit(int count) {
    ++round;
    for (int i = 0; i < count; ++i) {
      const fs::path page = root / fmt::format("folder{}", i % 20) / fmt::format("page-{}.md", i);
      auto text = sorvel::core::read_utf8_file(page);
      if (!text) std::abort();
      *text += fmt::format("\nEdited in round {}.\n", round);
      const fs::path temp = page.string() + ".tmp";
      std::ofstream(temp, std::ios::binary) << *text;
      fs::rename(temp, page);
    }
  }
};

Fixture& fx() {
  static Fixture f;
  return f;
}

void BM_git_status_unchanged(benchmark::State& state) {
  const std::string cmd = "git -C '" + fx().root.string() + "' status --porcelain >/dev/null";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("git status failed");
}
BENCHMARK(BM_git_status_unchanged)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reconcile at an opening, nothing changed since the index was closed: the stamps table is
// read from its file (and marked as in use), then every file of the tree stamped against it.
// `clean`: the index was closed before; otherwise the process ended without closing it (a
// kill), and the index's own paths are read and compared too.
void reconcile_at_opening(benchmark::State& state, bool clean) {
  for (auto _ : state) {
    state.PauseTiming();
    if (clean)
      sorvel::close_search_index(fx().search);
    else if (!fx().search.stamps->save())
      state.SkipWithError("could not save the stamps");
    if (!sorvel::open_search_index(fx().root, fx().search))
      state.SkipWithError("could not reopen the index");
    state.ResumeTiming();
    auto r = sorvel::reconcile_index(fx().search);
    if (!r || r->read != 0) state.SkipWithError("the reconcile read pages in an unchanged tree");
  }
}
void BM_reconcile_unchanged_at_opening(benchmark::State& state) {
  reconcile_at_opening(state, true);
}
BENCHMARK(BM_reconcile_unchanged_at_opening)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_reconcile_unchanged_after_an_unclean_end(benchmark::State& state) {
  reconcile_at_opening(state, false);
}
BENCHMARK(BM_reconcile_unchanged_after_an_unclean_end)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A whole look over the tree while the index is open (the table already in memory), as the
// follower makes when asked or when the tree watch cannot vouch for what changed.
void BM_reconcile_unchanged_while_open(benchmark::State& state) {
  for (auto _ : state) {
    auto r = sorvel::reconcile_index(fx().search);
    if (!r || r->read != 0) state.SkipWithError("the reconcile read pages in an unchanged tree");
  }
}
BENCHMARK(BM_reconcile_unchanged_while_open)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_reconcile_after_100_edits(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    fx().edit(kEdits);
    state.ResumeTiming();
    auto r = sorvel::reconcile_index(fx().search);
    if (!r || r->read != kEdits) state.SkipWithError("the reconcile did not read the 100 edits");
  }
}
BENCHMARK(BM_reconcile_after_100_edits)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_index_100_pages(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    fx().edit(kEdits);
    std::vector<sorvel::Page> pages;
    for (int i = 0; i < kEdits; ++i) {
      auto page = sorvel::read_page_file(fx().root, fmt::format("folder{}/page-{}.md", i % 20, i));
      if (!page) std::abort();
      pages.push_back(std::move(*page));
    }
    state.ResumeTiming();
    sorvel::batch_index_pages(pages, fx().search);
  }
  // The edits are indexed: the reconcile of the next benchmark starts from an index in step.
  (void)sorvel::reconcile_index(fx().search);
}
BENCHMARK(BM_index_100_pages)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  fx();  // the vault and its index, built before anything is timed
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
}
