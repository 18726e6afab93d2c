#include "quernix/reader/segment_reader_cache.h"

#include <gtest/gtest.h>

#include "quernix/directory/test_support.h"
#include "quernix/index/segment.h"
#include "quernix/indexer/index_writer.h"
#include "quernix/reader/index_reader.h"

namespace quernix {
namespace {

Schema id_schema() {
  SchemaBuilder b;
  b.add_field({"id", FieldType::str({TextFieldIndexing{RecordOption::Basic, false, "raw"}, true, {}, false})});
  return std::move(b).build();
}

Result<Index> id_index(const testing::TempFolder& folder) {
  IndexBuilder builder;
  builder.schema(id_schema());
  return Index::create_at_path(builder, folder.path());
}

Document id_doc(const std::string& id) {
  Document d;
  d.add(0, OwnedValue::str(id));
  return d;
}

// A segment is opened once for the searcher, the writer's deletes and the next reload; a
// segment whose deletes changed is opened anew, and the reader of its old state goes once no
// one keeps that meta.
TEST(SegmentReaderCache, SharesReadersUntilTheirMetaIsGone) {
  testing::TempFolder folder;
  auto index = id_index(folder);
  ASSERT_TRUE(index);
  for (const char* id : {"a", "b"}) {
    auto writer = IndexWriter::open(*index, {1, 15'000'000});
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->add_document(id_doc(id)));
    ASSERT_TRUE(writer->add_document(id_doc(std::string(id) + "2")));
    ASSERT_TRUE(writer->commit());
  }
  // Reloaded by hand only: a reload on commit runs on the watcher's thread, which may still hold
  // the searcher it replaced (and with it the old reader) when the cache is pruned below.
  auto reader = IndexReaderBuilder(*index).reload_policy(ReloadPolicy::Manual).build();
  ASSERT_TRUE(reader) << reader.error().message();
  ASSERT_EQ(reader->searcher().segment_readers().size(), 2u);
  SegmentReaderCache& cache = index->segment_readers();
  EXPECT_EQ(cache.size(), 2u);

  // The same segment and deletes: the searcher's reader, with its field readers.
  auto metas = index->searchable_segment_metas();
  ASSERT_TRUE(metas);
  {
    auto again = cache.open(index->segment((*metas)[0]));
    ASSERT_TRUE(again);
    const auto& held = reader->searcher().segment_readers();
    const SegmentReader& same = held[0].segment_id() == again->segment_id() ? held[0] : held[1];
    EXPECT_EQ(again->inverted_index(0)->get(), same.inverted_index(0)->get());
    EXPECT_EQ(cache.size(), 2u);
  }

  // Deleting "a" gives its segment a deletes file: the reload opens that state, and once
  // nothing keeps the old meta its reader is let go.
  {
    auto writer = IndexWriter::open(*index, {1, 15'000'000});
    ASSERT_TRUE(writer);
    writer->delete_term(Term::from_field_text(0, "a"));
    ASSERT_TRUE(writer->commit());
  }
  ASSERT_TRUE(reader->reload());
  uint32_t live = 0;
  for (const auto& r : reader->searcher().segment_readers()) live += r.num_docs();
  EXPECT_EQ(live, 3u);
  EXPECT_EQ(cache.size(), 3u);  // this test still holds the metas of the first two commits
  metas->clear();
  cache.prune(index->inventory());
  EXPECT_EQ(cache.size(), 2u);  // "b" as it was, and "a" with its deletes
}

// A commit that deletes in a segment changes only its deletes file: the reader of the new state
// shares the other files with the reader of the old one, which the cache keeps until then even
// though no one holds its meta any more, and lets go once the new state is open.
TEST(SegmentReaderCache, NewDeletesOfASegmentShareItsOtherFiles) {
  testing::TempFolder folder;
  auto index = id_index(folder);
  ASSERT_TRUE(index);
  SegmentReaderCache& cache = index->segment_readers();
  {
    auto writer = IndexWriter::open(*index, {1, 15'000'000});
    ASSERT_TRUE(writer);
    for (const char* id : {"a", "b", "c"}) ASSERT_TRUE(writer->add_document(id_doc(id)));
    ASSERT_TRUE(writer->commit());
  }
  std::shared_ptr<const FileHandle> store;
  std::vector<SegmentMeta> kept;
  for (const char* id : {"a", "b"}) {
    auto writer = IndexWriter::open(*index, {1, 15'000'000});
    ASSERT_TRUE(writer);
    writer->delete_term(Term::from_field_text(0, id));
    ASSERT_TRUE(writer->commit());
    auto metas = index->searchable_segment_metas();
    ASSERT_TRUE(metas);
    ASSERT_EQ(metas->size(), 1u);
    auto now = cache.open(index->segment((*metas)[0]));
    ASSERT_TRUE(now) << now.error().message();
    EXPECT_EQ(now->num_docs(), std::string(id) == "a" ? 2u : 1u);
    if (store) {
      EXPECT_EQ(now->store_file().handle(), store);
    }
    store = now->store_file().handle();
    kept = *metas;
  }
  store.reset();
  cache.prune(index->inventory());
  EXPECT_EQ(cache.size(), 1u);  // the state "kept" holds
  kept.clear();
  cache.prune(index->inventory());
  EXPECT_EQ(cache.size(), 0u);
}

}  // namespace
}  // namespace quernix
