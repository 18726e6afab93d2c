#include "quernix/indexer/segment_updater.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "quernix/directory/mmap_directory.h"
#include "quernix/directory/test_directory.h"
#include "quernix/directory/test_support.h"
#include "quernix/indexer/delete_queue.h"
#include "quernix/indexer/index_writer.h"
#include "quernix/indexer/test_pages.h"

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

// A commit whose deletes reach three segments names their three deletes files in one
// ".managed.json" write, made before the first of them is created.
TEST(SegmentUpdaterDeletes, CommitRecordsItsDeletesFilesInOneWrite) {
  testing::TempFolder folder;
  {
    SchemaBuilder b;
    b.add_field({"id", FieldType::str({TextFieldIndexing{RecordOption::Basic, false, "raw"}, true, {}, false})});
    IndexBuilder builder;
    builder.schema(std::move(b).build());
    ASSERT_TRUE(Index::create_at_path(builder, folder.path()));
  }
  auto mmap = MmapDirectory::open(folder.path());
  ASSERT_TRUE(mmap);
  testing::RecordingDirectory recording(std::make_unique<MmapDirectory>(*mmap));
  auto opened = testing::open_index_through(recording.box_clone());
  ASSERT_TRUE(opened) << opened.error().message();
  Index index = std::move(*opened);
  for (const char* id : {"a", "b", "c"}) {
    auto writer = IndexWriter::open(index, {1, 15'000'000});
    ASSERT_TRUE(writer);
    Document d;
    d.add(0, OwnedValue::str(id));
    ASSERT_TRUE(writer->add_document(std::move(d)));
    ASSERT_TRUE(writer->commit());
  }
  const std::size_t before = recording.calls().size();
  {
    auto writer = IndexWriter::open(index, {1, 15'000'000});
    ASSERT_TRUE(writer);
    for (const char* id : {"a", "b", "c"}) writer->delete_term(Term::from_field_text(0, id));
    ASSERT_TRUE(writer->commit());
  }
  const auto calls = recording.calls();
  std::vector<std::string> commit(calls.begin() + static_cast<long>(before), calls.end());
  std::vector<std::string> deletes_files;
  for (const auto& c : commit) {
    if (c.starts_with("open_write ")) deletes_files.push_back(c);
  }
  ASSERT_EQ(deletes_files.size(), 3u);
  for (const auto& c : deletes_files) EXPECT_TRUE(c.ends_with(".del")) << c;
  ASSERT_FALSE(commit.empty());
  EXPECT_EQ(commit.front(), "atomic_write .managed.json");
  EXPECT_EQ(std::count(commit.begin(), commit.end(), "atomic_write .managed.json"), 1);
}

}  // namespace
}  // namespace quernix
