/*
 * Exercises SegmentManager through its public methods, with metas tracked by an inventory and
 * entries that carry no bitset and no pending syncs. The cases cover adding, committing, choosing
 * merge sources, ending a merge, removing everything and dropping empty segments. Order is checked
 * only between the two registers, since within one it comes from an unordered map.
 */
#include "quernix/indexer/segment_manager.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "quernix/common/log.h"

namespace quernix {
namespace {

class SegmentManagerTest : public ::testing::Test {
 protected:
  // Each call generates a new id, so two metas with equal max_doc are still distinct segments.
  SegmentMeta meta(std::uint32_t max_doc, std::optional<DeleteMeta> deletes = std::nullopt) {
    return inventory_.track(InnerSegmentMeta{SegmentId::generate(), max_doc, deletes});
  }
  SegmentEntry entry(const SegmentMeta& m) { return SegmentEntry{m, std::nullopt, cursor_, nullptr}; }
  static std::vector<SegmentId> ids_of(const std::vector<SegmentEntry>& entries) {
    std::vector<SegmentId> out;
    for (const auto& e : entries) out.push_back(e.segment_id());
    return out;
  }
  static std::vector<SegmentId> sorted(std::vector<SegmentId> ids) {
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  SegmentMetaInventory inventory_;
  // cursor_ is initialized from queue_, so the queue must stay declared before it.
  std::shared_ptr<DeleteQueue> queue_ = DeleteQueue::create();
  DeleteQueueCursor cursor_ = queue_->cursor();
};

TEST_F(SegmentManagerTest, EntriesListUncommittedFirstAndCommitMovesEverything) {
  auto c1 = meta(3), c2 = meta(4), c3 = meta(5), u1 = meta(1), u2 = meta(2);
  SegmentManager manager({c1, c2, c3}, cursor_);
  manager.add_segment(entry(u1));
  manager.add_segment(entry(u2));
  auto entries = manager.segment_entries();
  ASSERT_EQ(entries.size(), 5u);
  auto ids = ids_of(entries);
  // The first two places belong to the uncommitted register; sorting both sides removes the hash
  // map's order.
  EXPECT_EQ(sorted({ids[0], ids[1]}), sorted({u1.id(), u2.id()}));

  // Replacing by id: the newer meta wins.
  auto u1_again = inventory_.track(InnerSegmentMeta{u1.id(), 7, std::nullopt});
  manager.add_segment(entry(u1_again));
  // Still five: add assigns over the entry under u1's id instead of adding a sixth.
  EXPECT_EQ(manager.segment_entries().size(), 5u);

  manager.commit(manager.segment_entries());
  auto [committed, uncommitted] = manager.mergeable_metas({c1.id()});
  // Three committed and two added make five, less c1, which is passed as being in a merge.
  EXPECT_EQ(committed.size(), 4u);
  EXPECT_TRUE(uncommitted.empty());
  EXPECT_TRUE(std::none_of(committed.begin(), committed.end(),
                           [&](const SegmentMeta& m) { return m.id() == c1.id(); }));
}

TEST_F(SegmentManagerTest, MergeSourcesMustComeFromOneRegister) {
  auto c = meta(3), u = meta(3);
  SegmentManager manager({c}, cursor_);
  manager.add_segment(entry(u));
  // Each id is known, but neither register holds both, which is what start_merge refuses.
  auto mixed = manager.start_merge({c.id(), u.id()});
  ASSERT_FALSE(mixed);
  EXPECT_EQ(mixed.error().message(),
            "An invalid argument was passed: 'Merge operation sent for segments that are not all "
            "uncommitted or committed.'");
  auto from_committed = manager.start_merge({c.id()});
  ASSERT_TRUE(from_committed);
  EXPECT_EQ(ids_of(*from_committed), std::vector<SegmentId>{c.id()});
}

TEST_F(SegmentManagerTest, EndMergeReplacesSourcesInTheirRegister) {
  auto a = meta(3), b = meta(3), merged = meta(6);
  SegmentManager manager({}, cursor_);
  manager.add_segment(entry(a));
  manager.add_segment(entry(b));
  // A commit during the merge moves the sources: the result lands among the committed.
  manager.commit(manager.segment_entries());
  // a and b are looked up where they are now, so the status is Committed although both began as
  // uncommitted.
  auto status = manager.end_merge({a.id(), b.id()}, entry(merged));
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, SegmentsStatus::Committed);
  EXPECT_EQ(ids_of(manager.segment_entries()), std::vector<SegmentId>{merged.id()});

  // Sources without living documents: they go and nothing comes.
  EXPECT_EQ(manager.end_merge({merged.id()}, std::nullopt), SegmentsStatus::Committed);
  EXPECT_TRUE(manager.segment_entries().empty());
}

TEST_F(SegmentManagerTest, EndMergeAfterRemoveAllFailsAndWarnsTwice) {
  std::vector<std::string> warnings;
  log::set_sink([&](log::Level level, std::string_view target, std::string_view message) {
    if (level == log::Level::Warn && target == "quernix::indexer::segment_manager")
      warnings.emplace_back(message);
  });
  auto a = meta(3);
  SegmentManager manager({a}, cursor_);
  manager.remove_all_segments();
  auto r = manager.end_merge({a.id()}, entry(meta(3)));
  // The sink refers to the local vector, so it is taken out before the first ASSERT, which may
  // return from the test.
  log::set_sink({});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, QuernixError::Kind::InvalidArgument);
  EXPECT_TRUE(r.error().text.starts_with("The segments that were merged could not be found"));
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0], "segment_ids: [" + a.id().debug() + "], committed_ids: [], uncommitted_ids []");
  EXPECT_EQ(warnings[1], "couldn't find segment in SegmentManager");
  EXPECT_TRUE(manager.segment_entries().empty());
}

TEST_F(SegmentManagerTest, EmptySegmentsLeaveOnlyTheCommittedRegister) {
  // With 5 of 5 documents deleted, a max_doc of 0, and 4 of 5 deleted, only the last segment keeps
  // a living document.
  auto full_deleted = meta(5, DeleteMeta{5, 9});
  auto zero = meta(0);
  auto alive = meta(5, DeleteMeta{4, 9});
  SegmentManager manager({full_deleted, zero, alive}, cursor_);
  auto pending = meta(5, DeleteMeta{5, 9});
  manager.add_segment(entry(pending));
  auto committed = manager.committed_metas();
  ASSERT_EQ(committed.size(), 1u);
  EXPECT_EQ(committed[0].id(), alive.id());
  // alive and pending remain, the second though it has no living document, because only the
  // committed register is pruned.
  EXPECT_EQ(manager.segment_entries().size(), 2u);  // the uncommitted one stays
}

}  // namespace
}  // namespace quernix
