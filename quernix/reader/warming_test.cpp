// Searcher generations and warming: the inventory's live list and its purge of dead entries,
// warmers called once per new searcher (on the reloading thread or on a pool), warmers that
// fail or are gone, and the GC pass that tells warmers which generations are alive.

#include "quernix/reader/warming.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "quernix/common/thread.h"
#include "quernix/reader/index_reader.h"
#include "quernix/reader/test_index.h"
#include "tests/wait.h"

namespace quernix {
namespace {

using testing::TestDoc;
using testing::TestIndex;

// Returning a set makes the comparisons below independent of the order in which the inventory
// lists its generations.
std::set<uint64_t> ids(const LiveGenerations& live) {
  std::set<uint64_t> out;
  for (const auto& g : live) out.insert(g->generation().generation_id);
  return out;
}

// Records what the warming code does to it. warm() holds the mutex through its sleep, so calls on
// one warmer run one after another, while separate warmers have separate mutexes and can overlap
// in a pool.
struct RecordingWarmer final : Warmer {
  std::mutex mutex;
  std::vector<uint64_t> warmed;
  std::vector<std::string> threads;
  std::vector<std::set<uint64_t>> collected;
  bool fail = false;

  Result<void> warm(const Searcher& searcher) override {
    std::lock_guard l(mutex);
    warmed.push_back(searcher.generation()->generation().generation_id);
    threads.push_back(current_thread_name());
    // Long enough that a pool runs the warmers side by side.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The call has already been recorded by this point, so a failing warm() still leaves its
    // generation id in warmed.
    if (fail) return std::unexpected(QuernixError::with_text(QuernixError::Kind::InternalError, "cold"));
    return {};
  }
  void garbage_collect(const LiveGenerations& live) override {
    std::lock_guard l(mutex);
    // Stores the numbers and not the handles, so the recording itself keeps no generation alive
    // and cannot distort a later pass.
    collected.push_back(ids(live));
  }
};

// Traces the purge threshold with ids 0 to 3. Dropping 0 leaves 3 of 4 alive and the entry count
// at 4; dropping 2 leaves 2 of 4, and the count falls to 2.
TEST(SearcherGenerationInventory, ListsTheLiveAndPurgesWhenHalfAreDead) {
  SearcherGenerationInventory inventory;
  std::vector<std::shared_ptr<const TrackedGeneration>> held;
  for (uint64_t i = 0; i < 4; ++i) held.push_back(inventory.track({{}, i}));
  held[0].reset();
  // list() leaves out the dead generation 0 although its entry is still counted on the next line.
  EXPECT_EQ(ids(inventory.list()), (std::set<uint64_t>{1, 2, 3}));
  EXPECT_EQ(inventory.num_entries(), 4u) << "three of four alive: dead entries stay";
  held[2].reset();
  EXPECT_EQ(inventory.num_entries(), 2u) << "two of four alive: the dead go";
  EXPECT_EQ(ids(inventory.list()), (std::set<uint64_t>{1, 3}));
}

TEST(Warming, WithoutWarmersNothingRuns) {
  TestIndex t({"body"});
  IndexReader reader =
      IndexReaderBuilder(t.index()).reload_policy(ReloadPolicy::Manual).build().value();
  t.add_segment({TestDoc{{"a"}}});
  ASSERT_TRUE(reader.reload());
  // A reload that picks up a new segment still starts no GC thread and records no warmed id when
  // there is nobody to warm for.
  EXPECT_FALSE(reader.warming_state().gc_thread_started());
  EXPECT_TRUE(reader.warming_state().warmed_generation_ids().empty());
}

TEST(Warming, EveryNewSearcherIsWarmedBeforeItIsPublished) {
  TestIndex t({"body"});
  auto warmer = std::make_shared<RecordingWarmer>();
  auto gone = std::make_shared<RecordingWarmer>();
  IndexReader reader = IndexReaderBuilder(t.index())
                           .reload_policy(ReloadPolicy::Manual)
                           .warmers({warmer, gone})
                           .build()
                           .value();
  // build() opens and warms the first searcher itself, so generation 0 is recorded before reload()
  // is ever called.
  EXPECT_EQ(warmer->warmed, (std::vector<uint64_t>{0}));
  EXPECT_EQ(gone->warmed, (std::vector<uint64_t>{0}));
  EXPECT_EQ(warmer->threads[0], current_thread_name()) << "one warming thread: the caller's";
  EXPECT_TRUE(reader.warming_state().gc_thread_started());

  // A released warmer leaves the list and is not called again.
  gone.reset();
  t.add_segment({TestDoc{{"a"}}});
  ASSERT_TRUE(reader.reload());
  // The reload made generation 1 and reached the remaining warmer once. The test held the sole
  // strong reference to the other, because the builder takes weak pointers.
  EXPECT_EQ(warmer->warmed, (std::vector<uint64_t>{0, 1}));

  // A failing warmer discards the new searcher; its generation number is used up.
  warmer->fail = true;
  t.add_segment({TestDoc{{"b"}}});
  auto failed = reader.reload();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Internal error: 'cold'");
  // The reader still serves the searcher of generation 1, so the segment holding "b" stays
  // invisible after the failed reload.
  EXPECT_EQ(reader.searcher().segment_readers().size(), 1u);
  warmer->fail = false;
  ASSERT_TRUE(reader.reload());
  // Ids so far: 0 from build(), 1 from the first reload, 2 spent on the failure, 3 for this retry,
  // which also brings in the second segment.
  EXPECT_EQ(reader.searcher().generation()->generation().generation_id, 3u);
  EXPECT_EQ(reader.searcher().segment_readers().size(), 2u);
}

TEST(Warming, SeveralWarmersShareAPoolOfAtMostTheirNumber) {
  TestIndex t({"body"});
  std::vector<std::shared_ptr<RecordingWarmer>> warmers;
  // The builder gets weak pointers, so the warmers vector above has to outlive the build or there
  // would be nothing to call.
  std::vector<std::weak_ptr<Warmer>> weak;
  for (int i = 0; i < 3; ++i) {
    warmers.push_back(std::make_shared<RecordingWarmer>());
    weak.push_back(warmers.back());
  }
  IndexReader reader = IndexReaderBuilder(t.index())
                           .reload_policy(ReloadPolicy::Manual)
                           .warmers(weak)
                           .num_warming_threads(8)
                           .build()
                           .value();
  // A set, because one pool thread may serve several warmers. The test therefore accepts fewer
  // than three names but no index above 2, although 8 threads were asked for.
  std::set<std::string> names;
  for (const auto& w : warmers) {
    ASSERT_EQ(w->threads.size(), 1u);
    names.insert(w->threads[0]);
  }
  for (const auto& n : names) {
    EXPECT_TRUE(n == "quernix-warm-0" || n == "quernix-warm-1" || n == "quernix-warm-2") << n;
  }
}

TEST(Warming, GarbageCollectionReportsTheLiveGenerations) {
  SearcherGenerationInventory inventory;
  auto warmer = std::make_shared<RecordingWarmer>();
  auto state = std::make_shared<WarmingState>(1, std::vector<std::weak_ptr<Warmer>>{warmer}, inventory);
  TestIndex t({"body"});
  // Makes a searcher without segments whose tracked generation lives as long as the searcher does,
  // so the test decides when an id dies.
  auto searcher = [&](uint64_t id) {
    return Searcher(t.schema(), t.index(), {}, {}, inventory.track({{}, id}));
  };
  std::optional<Searcher> old = searcher(0);
  ASSERT_TRUE(state->warm_new_searcher_generation(*old));
  const Searcher current = searcher(1);
  ASSERT_TRUE(state->warm_new_searcher_generation(current));
  // Generation 2 is tracked by the inventory but not passed to the warming state, to show that a
  // pass reports live generations and not just warmed ones.
  const Searcher never_warmed = searcher(2);

  state->collect_garbage();
  EXPECT_TRUE(warmer->collected.empty()) << "every warmed generation is still in use";

  // Now 0 is warmed but dead, which is what makes the next pass call the warmer. Afterwards the
  // warmed set equals the live set {1, 2}, including the 2 that was not warmed.
  old.reset();
  state->collect_garbage();
  ASSERT_EQ(warmer->collected.size(), 1u);
  EXPECT_EQ(warmer->collected[0], (std::set<uint64_t>{1, 2}));
  EXPECT_EQ(state->warmed_generation_ids(), (std::unordered_set<uint64_t>{1, 2}));

  // The GC thread does the same on its own, once a second.
  std::optional<Searcher> third = searcher(3);
  ASSERT_TRUE(state->warm_new_searcher_generation(*third));
  // Leaves a dead warmed id 3 for the background thread to find; while it was alive a pass had no
  // reason to call the warmer.
  third.reset();
  // Takes the warmer's mutex because the GC thread may be appending to collected at the same
  // moment.
  auto passes = [&] {
    std::lock_guard l(warmer->mutex);
    return warmer->collected.size();
  };
  ASSERT_EQ(::sorvel::testing::wait_for_value(passes, [](std::size_t n) { return n >= 2; }), 2u);
  std::lock_guard l(warmer->mutex);
  EXPECT_EQ(warmer->collected[1], (std::set<uint64_t>{1, 2}));
}

}  // namespace
}  // namespace quernix
