/*
 * Checks the text forms of segment ids and metas, then follows one segment from its blank meta
 * through a document count and deletes to files written and read back. The second test depends on
 * its order: the inventory counts and file lists at each step reflect which handles are still
 * alive and which temporary store flags were cleared before.
 */
#include "quernix/index/segment.h"

#include <gtest/gtest.h>

#include "quernix/directory/test_support.h"

namespace quernix {
namespace {

// Fills the bytes after `head` with 0xf0 + i, so a head of four is followed by 0xf4 up to 0xff.
// The tail is never zero, and a short form that took more than four bytes would show it. The head
// may have at most 16 bytes.
SegmentId id_starting(std::initializer_list<std::uint8_t> head) {
  SegmentId id;
  std::size_t i = 0;
  for (auto b : head) id.bytes[i++] = b;
  for (; i < 16; ++i) id.bytes[i] = static_cast<std::uint8_t>(0xf0 + i);
  return id;
}

TEST(SegmentId, TextForms) {
  SegmentId a = id_starting({0x0a, 0x1b, 0x2c, 0x3d});
  SegmentId b = id_starting({0xff, 0x00, 0x01, 0x9e});
  EXPECT_EQ(a.short_uuid_string(), "0a1b2c3d");
  EXPECT_EQ(a.debug(), "Seg(\"0a1b2c3d\")");
  std::vector<SegmentId> ids{a, b};
  EXPECT_EQ(debug_segment_ids(ids), "[Seg(\"0a1b2c3d\"), Seg(\"ff00019e\")]");
  EXPECT_EQ(debug_segment_ids(ids, true), "[\n    Seg(\"0a1b2c3d\"),\n    Seg(\"ff00019e\"),\n]");
  EXPECT_EQ(debug_segment_ids({}), "[]");

  // The flag is not given here, yet it already exists and reads false: the store below goes
  // through the pointer without setting it first.
  InnerSegmentMeta inner{a, 7, DeleteMeta{2, 12}};
  EXPECT_EQ(inner.debug(),
            "InnerSegmentMeta { segment_id: Seg(\"0a1b2c3d\"), max_doc: 7, deletes: Some(DeleteMeta "
            "{ num_deleted_docs: 2, opstamp: 12 }), include_temp_doc_store: false }");
  inner.deletes.reset();
  inner.include_temp_doc_store->store(true);
  EXPECT_EQ(inner.debug(),
            "InnerSegmentMeta { segment_id: Seg(\"0a1b2c3d\"), max_doc: 7, deletes: None, "
            "include_temp_doc_store: true }");
}

TEST(Segment, NewSegmentThenItsCountAndDeletes) {
  testing::TempFolder folder;
  IndexBuilder builder;
  builder.schema(SchemaBuilder().build());
  auto index = Index::create_at_path(builder, folder.path());
  ASSERT_TRUE(index);

  Segment fresh = index->new_segment();
  EXPECT_EQ(fresh.meta().max_doc(), 0u);
  EXPECT_TRUE(fresh.meta().includes_temp_doc_store());
  EXPECT_EQ(index->inventory().live_count(), 1u);
  // A copy, because `fresh` is moved from below and its meta released.
  const SegmentId id = fresh.id();

  // Cleared first, so that the flag found set on the counted segment proves a new one was made
  // instead of the old one being carried over.
  fresh.meta().untrack_temp_docstore();
  Segment counted = std::move(fresh).with_max_doc(5);
  EXPECT_EQ(counted.id(), id);
  EXPECT_EQ(counted.meta().max_doc(), 5u);
  EXPECT_FALSE(counted.meta().deletes());
  EXPECT_TRUE(counted.meta().includes_temp_doc_store());  // a new flag, set
  EXPECT_EQ(index->inventory().live_count(), 1u);         // the blank meta was released

  Segment deleted = counted.with_delete_meta(2, 12);
  EXPECT_EQ(deleted.relative_path(SegmentComponent::Delete), id.hex() + ".12.del");
  auto files = deleted.meta().list_files();
  EXPECT_EQ(files.size(), 8u);  // six components, the temporary store, the deletes file
  deleted.meta().untrack_temp_docstore();
  EXPECT_EQ(deleted.meta().list_files().size(), 7u);
  // Six components and the temporary store, but no deletes file. Had the two metas shared one
  // flag, clearing it on `deleted` would have left 6 here.
  EXPECT_EQ(counted.meta().list_files().size(), 7u);  // flags are not shared between metas

  auto w = counted.open_write(SegmentComponent::Postings);
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->write_all(std::string_view("abc")));
  ASSERT_TRUE(w->terminate());
  auto r = counted.open_read(SegmentComponent::Postings);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->len(), 3u);  // the footer is stripped
  // Terms was never written, so opening it must be an error and not an empty file.
  auto missing = counted.open_read(SegmentComponent::Terms);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, QuernixError::Kind::OpenReadError);
}

}  // namespace
}  // namespace quernix
