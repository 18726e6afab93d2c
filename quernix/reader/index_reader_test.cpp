// The index reader over an index committed segment by segment: what its searchers see before and
// after reloads, by hand and on commit, how generations are numbered, what a failed reload
// leaves, and that an install never puts an older view over a newer one.

#include "quernix/reader/index_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include "quernix/common/log.h"
#include "quernix/reader/test_index.h"
#include "tests/wait.h"

namespace quernix {
namespace {

using testing::TestDoc;
using testing::TestIndex;

std::vector<TestDoc> index_reader_docs(size_t n) { return std::vector<TestDoc>(n, TestDoc{{"w"}}); }

uint64_t generation_id(const Searcher& s) { return s.generation()->generation().generation_id; }

TEST(IndexReader, ManualReloadGenerationsAndFailures) {
  TestIndex t({"body"});
  IndexReader reader =
      IndexReaderBuilder(t.index()).reload_policy(ReloadPolicy::Manual).build().value();
  const Searcher empty = reader.searcher();
  EXPECT_TRUE(empty.segment_readers().empty());
  EXPECT_EQ(generation_id(empty), 0u);
  EXPECT_TRUE(empty.generation()->generation().segments.empty());

  const SegmentMeta first = t.add_segment(index_reader_docs(3), {1});
  EXPECT_TRUE(reader.searcher().segment_readers().empty()) << "no reload, no change";
  ASSERT_TRUE(reader.reload());
  const Searcher one = reader.searcher();
  ASSERT_EQ(one.segment_readers().size(), 1u);
  EXPECT_EQ(generation_id(one), 1u);
  EXPECT_EQ(one.generation()->generation().segments,
            (std::map<SegmentId, std::optional<Opstamp>>{{first.id(), Opstamp{7}}}));
  EXPECT_TRUE(empty.segment_readers().empty()) << "a searcher taken before keeps its view";

  // A segment whose files are gone: the reload fails before numbering a generation, and the
  // reader goes on serving the previous searcher.
  const SegmentMeta second = t.add_segment(index_reader_docs(2));
  std::filesystem::remove(t.path() / second.relative_path(SegmentComponent::Postings));
  auto failed = reader.reload();
  ASSERT_FALSE(failed);
  EXPECT_EQ(generation_id(reader.searcher()), 1u);
  EXPECT_EQ(reader.searcher().segment_readers().size(), 1u);

  // A meta.json that cannot be read fails the same way.
  ASSERT_TRUE(t.index().directory().atomic_write("meta.json", TestIndex::text_bytes("{")));
  EXPECT_FALSE(reader.reload());
  EXPECT_EQ(generation_id(reader.searcher()), 1u);

  // Generations stay live while a searcher of theirs is held.
  std::set<uint64_t> live;
  for (const auto& g : reader.generation_inventory().list()) live.insert(g->generation().generation_id);
  EXPECT_EQ(live, (std::set<uint64_t>{0, 1}));
}

TEST(IndexReader, ReloadsOnCommitAndLogsWatchedFailures) {
  std::mutex mutex;
  std::vector<std::string> lines;
  log::set_sink([&](log::Level level, std::string_view target, std::string_view message) {
    if (level != log::Level::Error || target != "quernix::reader") return;
    std::lock_guard l(mutex);
    lines.emplace_back(message);
  });
  auto logged = [&] {
    std::lock_guard l(mutex);
    return lines.size();
  };
  {
    TestIndex t({"body"});
    IndexReader reader = IndexReaderBuilder(t.index()).build().value();
    t.add_segment(index_reader_docs(4));
    EXPECT_TRUE(::sorvel::testing::wait_until([&] { return reader.searcher().segment_readers().size() == 1; }));

    ASSERT_TRUE(t.index().directory().atomic_write("meta.json", TestIndex::text_bytes("{")));
    EXPECT_TRUE(::sorvel::testing::wait_until([&] { return logged() > 0; }));
    // One change of the file, one watched reload, one line; the searcher stays.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(logged(), 1u);
    EXPECT_EQ(reader.searcher().segment_readers().size(), 1u);
    std::lock_guard l(mutex);
    EXPECT_TRUE(lines[0].starts_with("Error while loading searcher after commit was detected. "))
        << lines[0];
  }
  log::set_sink({});
}

TEST(SearcherCell, NeverInstallsAnOlderRead) {
  TestIndex t({"body"});
  t.add_segment(index_reader_docs(1));
  const Searcher a = t.searcher();
  const Searcher b = t.searcher();
  SearcherCell cell(a, 0);
  // The reload that read meta.json second finishes first; the slower one must not win.
  EXPECT_TRUE(cell.install(b, 2));
  EXPECT_FALSE(cell.install(a, 1));
  EXPECT_EQ(&cell.load().segment_reader(0), &b.segment_reader(0));

  // Concurrent installs in any order leave the latest read in place.
  std::vector<Searcher> searchers;
  for (int i = 0; i < 64; ++i) searchers.push_back(t.searcher());
  SearcherCell shared(a, 0);
  std::vector<std::thread> threads;
  std::mt19937 rng(9);
  std::vector<uint64_t> order(64);
  for (uint64_t i = 0; i < 64; ++i) order[i] = i + 1;
  std::shuffle(order.begin(), order.end(), rng);
  for (int th = 0; th < 4; ++th) {
    threads.emplace_back([&, th] {
      for (int i = th; i < 64; i += 4) shared.install(searchers[order[i] - 1], order[i]);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(&shared.load().segment_reader(0), &searchers[63].segment_reader(0));
}

}  // namespace
}  // namespace quernix
