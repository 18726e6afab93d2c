#include "quernix/indexer/segment_updater.h"

#include <gtest/gtest.h>

#include "quernix/directory/test_support.h"
#include "quernix/indexer/delete_queue.h"

namespace quernix {
namespace {

class SegmentUpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SchemaBuilder b;
    b.add_field({"id", FieldType::str({TextFieldIndexing{RecordOption::Basic, false, "raw"}, true, {}, false})});
    IndexBuilder builder;
    builder.schema(std::move(b).build());
    auto created = Index::create_at_path(builder, folder.path());
    ASSERT_TRUE(created) << created.error().message();
    index.emplace(std::move(*created));
    auto u = SegmentUpdater::create(*index, queue->cursor(), std::make_shared<OpstampCounter>(0));
    ASSERT_TRUE(u) << u.error().message();
    updater = std::move(*u);
  }
  void TearDown() override {
    if (updater) updater->shutdown(std::chrono::milliseconds(0));
  }

  testing::TempFolder folder;
  std::optional<Index> index;
  std::shared_ptr<DeleteQueue> queue = DeleteQueue::create();
  std::shared_ptr<SegmentUpdater> updater;
};

TEST_F(SegmentUpdaterTest, CommitWithoutSegmentsWritesMeta) {
  EXPECT_EQ(updater->schedule_commit(41, std::nullopt).wait().value(), 41u);
  auto meta = index->load_metas();
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->opstamp, 41u);
  EXPECT_TRUE(meta->segments.empty());
  EXPECT_EQ(updater->load_meta()->opstamp, 41u);
}

// Once killed, nothing is queued and nothing is written; a save says it did not happen.
TEST_F(SegmentUpdaterTest, KilledUpdaterRefusesTasksAndWritesNothing) {
  updater->kill();
  EXPECT_FALSE(updater->is_alive());
  auto commit = updater->schedule_commit(7, std::nullopt).wait();
  ASSERT_FALSE(commit);
  EXPECT_EQ(commit.error().kind, QuernixError::Kind::SystemError);
  EXPECT_EQ(commit.error().message(), "System error.'Segment updater killed'");
  auto saved = updater->save_metas(9, std::nullopt);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), "System error.'Segment updater killed'");
  updater->shutdown(std::chrono::milliseconds(0));
  EXPECT_EQ(index->load_metas().value().opstamp, 0u);
}

}  // namespace
}  // namespace quernix
