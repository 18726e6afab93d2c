/*
 * Checks the updater in two ways. The fixture tests drive a SegmentUpdater directly with opstamps
 * they choose, while the later tests go through an IndexWriter and watch what the commit does to
 * the directory underneath. Results are read back from meta.json through load_metas, from the
 * updater's own copy, or from a log of directory calls. The directories used there wrap a real
 * MmapDirectory, so the files themselves are still written.
 */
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

// Holds an updater over a new, empty index with no IndexWriter around it, so a test may kill it,
// commit through it or shut it down by itself. Member order matters: members are destroyed in
// reverse, so the updater goes first and the folder last.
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
    // TearDown also runs after a failed assertion in SetUp, when updater may still be null. A test
    // may have shut the updater down already, so this can be the second call of shutdown.
    if (updater) updater->shutdown(std::chrono::milliseconds(0));
  }

  testing::TempFolder folder;
  std::optional<Index> index;
  std::shared_ptr<DeleteQueue> queue = DeleteQueue::create();
  std::shared_ptr<SegmentUpdater> updater;
};

TEST_F(SegmentUpdaterTest, CommitWithoutSegmentsWritesMeta) {
  // The counter starts at 0, so getting 41 back shows that a commit takes the opstamp it is given
  // and does not draw one.
  EXPECT_EQ(updater->schedule_commit(41, std::nullopt).wait().value(), 41u);
  auto meta = index->load_metas();
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->opstamp, 41u);
  EXPECT_TRUE(meta->segments.empty());
  // load_metas reads the index's stored meta and load_meta the updater's copy in memory; a commit
  // has to move both.
  EXPECT_EQ(updater->load_meta()->opstamp, 41u);
}

// Once killed, nothing is queued and nothing is written; a save says it did not happen.
TEST_F(SegmentUpdaterTest, KilledUpdaterRefusesTasksAndWritesNothing) {
  updater->kill();
  EXPECT_FALSE(updater->is_alive());
  // The refusal arrives through the future, so wait() returns it as an ordinary error even though
  // no task was queued.
  auto commit = updater->schedule_commit(7, std::nullopt).wait();
  ASSERT_FALSE(commit);
  EXPECT_EQ(commit.error().kind, QuernixError::Kind::SystemError);
  EXPECT_EQ(commit.error().message(), "System error.'Segment updater killed'");
  // Called on the test's own thread, past the task queue, so this shows that save_metas checks the
  // kill flag itself.
  auto saved = updater->save_metas(9, std::nullopt);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), "System error.'Segment updater killed'");
  updater->shutdown(std::chrono::milliseconds(0));
  // 0 is the opstamp the new index started with; 7 or 9 here would mean that a refused call had
  // still written meta.json.
  EXPECT_EQ(index->load_metas().value().opstamp, 0u);
}

// An empty index of one raw "id" field made in the folder, and the folder to open it through.
std::optional<MmapDirectory> create_id_index(const std::filesystem::path& path) {
  SchemaBuilder b;
  b.add_field({"id", FieldType::str({TextFieldIndexing{RecordOption::Basic, false, "raw"}, true, {}, false})});
  IndexBuilder builder;
  builder.schema(std::move(b).build());
  // The ASSERT macros only work in functions that return void, so a failure becomes an empty
  // optional that the caller asserts on.
  if (!Index::create_at_path(builder, path)) return std::nullopt;
  auto mmap = MmapDirectory::open(path);
  if (!mmap) return std::nullopt;
  return std::move(*mmap);
}

// A commit whose deletes reach three segments names their three deletes files in one
// ".managed.json" write, made before the first of them is created.
TEST(SegmentUpdaterDeletes, CommitRecordsItsDeletesFilesInOneWrite) {
  testing::TempFolder folder;
  auto mmap = create_id_index(folder.path());
  ASSERT_TRUE(mmap);
  // The index works through a clone while the test reads the log from this object, so the test
  // relies on clones sharing one log.
  testing::RecordingDirectory recording(std::make_unique<MmapDirectory>(*mmap));
  auto opened = testing::open_index_through(recording.box_clone());
  ASSERT_TRUE(opened) << opened.error().message();
  Index index = std::move(*opened);
  for (const char* id : {"a", "b", "c"}) {
    // A new writer and commit for each id puts each document into a segment of its own. The writer
    // is destroyed at the end of the round, which frees the writer lock for the next one.
    auto writer = IndexWriter::open(index, {1, 15'000'000});
    ASSERT_TRUE(writer);
    Document d;
    d.add(0, OwnedValue::str(id));
    ASSERT_TRUE(writer->add_document(std::move(d)));
    ASSERT_TRUE(writer->commit());
  }
  // Marks the end of the setup calls, so that the files of the three new segments are not counted
  // below.
  const std::size_t before = recording.calls().size();
  {
    // The inner scope destroys the writer, and so ends its threads, before the log is copied.
    auto writer = IndexWriter::open(index, {1, 15'000'000});
    ASSERT_TRUE(writer);
    for (const char* id : {"a", "b", "c"}) writer->delete_term(Term::from_field_text(0, id));
    ASSERT_TRUE(writer->commit());
  }
  const auto calls = recording.calls();
  std::vector<std::string> commit(calls.begin() + static_cast<long>(before), calls.end());
  std::vector<std::string> deletes_files;
  for (const auto& c : commit) {
    // The prefix does not match "atomic_write ...", and no document was added, so the files opened
    // here should be just the three deletes files.
    if (c.starts_with("open_write ")) deletes_files.push_back(c);
  }
  ASSERT_EQ(deletes_files.size(), 3u);
  for (const auto& c : deletes_files) EXPECT_TRUE(c.ends_with(".del")) << c;
  ASSERT_FALSE(commit.empty());
  // Being first and being the only one together prove the claim: one later write would fail the
  // count, and a write after the first open_write would fail front(). The slice begins before the
  // writer is opened, so opening it must not log a call ahead of this write either.
  EXPECT_EQ(commit.front(), "atomic_write .managed.json");
  EXPECT_EQ(std::count(commit.begin(), commit.end(), "atomic_write .managed.json"), 1);
}


// Passes everything to the folder, but the data sync of every ".idx" file fails once it ends.
class FailingIdxSyncDirectory final : public Directory {
 public:
  explicit FailingIdxSyncDirectory(std::unique_ptr<Directory> inner) : inner_(std::move(inner)) {}
  std::unique_ptr<Directory> box_clone() const override {
    // The clone is wrapped again; handing out a bare inner clone would let an index that works
    // through it sync its files without the failure.
    return std::make_unique<FailingIdxSyncDirectory>(inner_->box_clone());
  }
  std::string debug() const override { return "FailingIdxSyncDirectory"; }
  std::expected<std::shared_ptr<const FileHandle>, OpenReadError> get_file_handle(
      const std::filesystem::path& p) const override {
    return inner_->get_file_handle(p);
  }
  std::expected<void, DeleteFileError> delete_file(const std::filesystem::path& p) const override {
    return inner_->delete_file(p);
  }
  std::expected<bool, OpenReadError> exists(const std::filesystem::path& p) const override {
    return inner_->exists(p);
  }
  std::expected<WritePtr, OpenWriteError> open_write(const std::filesystem::path& p) const override {
    auto w = inner_->open_write(p);
    // An error from open_write passes through unchanged, as does the writer of a file with another
    // extension.
    if (!w || p.extension() != ".idx") return w;
    return WritePtr(std::make_unique<FailingEnd>(w->into_inner()));
  }
  std::expected<std::vector<uint8_t>, OpenReadError> atomic_read(
      const std::filesystem::path& p) const override {
    return inner_->atomic_read(p);
  }
  IoResult<void> atomic_write(const std::filesystem::path& p,
                              std::span<const uint8_t> b) const override {
    return inner_->atomic_write(p, b);
  }
  IoResult<void> sync_directory() const override { return inner_->sync_directory(); }
  std::expected<std::unique_ptr<LockGuard>, AcquireLockError> acquire_lock(
      const LockSpec& s) const override {
    return inner_->acquire_lock(s);
  }
  Result<WatchRegistration> watch(ChangeCallback c) const override { return inner_->watch(c); }

 private:
  // Writes the data for real and fails only when the file is ended, by either terminate_ref or
  // end_terminate.
  class FailingEnd final : public TerminatingWrite {
   public:
    explicit FailingEnd(std::unique_ptr<TerminatingWrite> inner) : inner_(std::move(inner)) {}
    IoResult<size_t> write(std::span<const uint8_t> b) override { return inner_->write(b); }
    IoResult<void> flush() override { return inner_->flush(); }
    IoResult<void> terminate_ref() override { return failed(inner_->terminate_ref()); }
    // Beginning succeeds, so the segment can still be built and handed over; the error only shows
    // when the commit ends the sync.
    IoResult<void> begin_terminate() override { return inner_->begin_terminate(); }
    IoResult<void> end_terminate() override { return failed(inner_->end_terminate()); }

   private:
    // The inner call is the argument, so it has already run when this replaces its result with
    // EIO.
    static IoResult<void> failed(IoResult<void>) { return std::unexpected(IoError::from_errno(EIO)); }
    std::unique_ptr<TerminatingWrite> inner_;
  };
  std::unique_ptr<Directory> inner_;
};

// A new segment's data syncs end during the commit that first names it: when one fails, that
// commit fails with the I/O error and meta.json keeps the last commit, and so does the writer's
// next commit, which must not take the failed files for synced.
TEST(SegmentUpdaterDeletes, NewSegmentWhoseSyncFailsIsNeverCommitted) {
  testing::TempFolder folder;
  auto mmap = create_id_index(folder.path());
  ASSERT_TRUE(mmap);
  auto opened = testing::open_index_through(
      std::make_unique<FailingIdxSyncDirectory>(std::make_unique<MmapDirectory>(*mmap)));
  ASSERT_TRUE(opened) << opened.error().message();
  Index index = std::move(*opened);
  const Opstamp before = index.load_metas().value().opstamp;
  auto writer = IndexWriter::open(index, {1, 15'000'000});
  ASSERT_TRUE(writer);
  Document d;
  d.add(0, OwnedValue::str("a"));
  ASSERT_TRUE(writer->add_document(std::move(d)));
  // Nothing is added between the attempts, so the second commit can only fail over the segment
  // left from the first.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto committed = writer->commit();
    ASSERT_FALSE(committed) << "attempt " << attempt;
    // The kind tells the sync failure apart from the SystemError of a killed updater.
    EXPECT_EQ(committed.error().kind, QuernixError::Kind::IoError) << committed.error().message();
    auto meta = index.load_metas();
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->opstamp, before);
    EXPECT_TRUE(meta->segments.empty());
  }
}

}  // namespace
}  // namespace quernix
