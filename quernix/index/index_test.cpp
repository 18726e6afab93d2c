/*
 * Checks creating and opening an index on disk: the text of the first meta.json, the argument
 * checks that come ahead of any write, the error kind for different failures to open, and when
 * segment metas enter a handle's inventory. The tests share one schema whose fields differ in
 * whether the index may be sorted by them. They work in temporary folders of their own, so none
 * depends on what another left behind.
 */
#include "quernix/index/index.h"

#include <gtest/gtest.h>

#include <fstream>

#include "quernix/directory/test_support.h"

namespace quernix {
namespace {

// As sort field, creation accepts "ts" and "tags" and refuses "title" and "slow". A change to the
// field options here also changes which cases of the creation test must fail.
Schema schema_with_sort_candidates() {
  SchemaBuilder b;
  b.add_field({"title", FieldType::str({TextFieldIndexing{}, true, {}, false})});
  b.add_field({"ts", FieldType::date({true, true, true, false, DatePrecision::Seconds})});
  b.add_field({"slow", FieldType::u64({true, true, false, false, false})});
  b.add_field({"tags", FieldType::facet({false})});
  return std::move(b).build();
}

// Binary mode keeps the bytes as they are on disk, so two reads can be compared exactly. A file
// that cannot be opened gives an empty string, which then shows up as a failed comparison in the
// caller.
std::string index_read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Index, CreateThenOpen) {
  testing::TempFolder folder;
  IndexBuilder builder;
  builder.schema(schema_with_sort_candidates());
  auto created = Index::create_at_path(builder, folder.path());
  ASSERT_TRUE(created) << created.error().message();
  std::string meta = index_read_file(folder.path() / "meta.json");
  EXPECT_TRUE(meta.starts_with("{\n  \"index_settings\": {\n    \"docstore_compression\": \"lz4\",\n"
                               "    \"docstore_blocksize\": 16384\n  },\n  \"segments\": [],\n"))
      << meta;
  // Nothing was committed yet, so the opstamp is 0, and it closes the object: an unset payload is
  // left out altogether rather than written as null.
  EXPECT_TRUE(meta.ends_with("\n  \"opstamp\": 0\n}\n"));
  EXPECT_EQ(meta.find("payload"), std::string::npos);

  // A second creation in the same folder must be refused and must leave the existing meta.json
  // byte for byte as it was.
  auto again = Index::create_at_path(builder, folder.path());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, QuernixError::Kind::IndexAlreadyExists);
  EXPECT_EQ(index_read_file(folder.path() / "meta.json"), meta);

  // Two handles on one folder at the same time. Listing segments through the first must leave the
  // second's inventory at 0 as well.
  auto a = Index::open_at_path(folder.path());
  auto b = Index::open_at_path(folder.path());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->schema(), schema_with_sort_candidates());
  EXPECT_EQ(a->settings(), IndexSettings{});
  EXPECT_TRUE(a->tokenizers().get("en_stem"));
  EXPECT_EQ(a->inventory().live_count(), 0u);
  auto segments = a->searchable_segment_metas();
  ASSERT_TRUE(segments);
  EXPECT_TRUE(segments->empty());
  EXPECT_EQ(b->inventory().live_count(), 0u);
}

TEST(Index, CreationChecksComeBeforeAnyWrite) {
  struct Case {
    std::optional<std::string> sort_field;
    bool with_schema;
    // The expected error text; without one, creation must succeed and keep the settings.
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"missing", true, "Field to sort index missing not found in schema"},
      {"slow", true,
       "Field slow is no fast field. Field needs to be a single value fast field to be used to sort an index"},
      {"title", true,
       "Field title is no fast field. Field needs to be a single value fast field to be used to sort an index"},
      {std::nullopt, false, "no schema passed"},
      {"tags", true, std::nullopt},
      {"ts", true, std::nullopt},
  };
  for (const auto& c : cases) {
    testing::TempFolder folder;
    IndexBuilder builder;
    if (c.with_schema) builder.schema(schema_with_sort_candidates());
    IndexSettings settings;
    // Cases without a sort field keep the default settings, so the last refusal can only come from
    // the schema that was not given.
    if (c.sort_field) settings.sort_by_field = IndexSortByField{*c.sort_field, Order::Asc};
    builder.settings(settings);
    auto created = Index::create_at_path(builder, folder.path());
    if (!c.error) {
      ASSERT_TRUE(created) << created.error().message();
      EXPECT_EQ(created->settings(), settings);
      continue;
    }
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().kind, QuernixError::Kind::InvalidArgument);
    EXPECT_EQ(created.error().text, *c.error);
    // An empty folder shows that the refusal came before the first write. A check moved behind the
    // writing of meta.json would still return the right error but fail here.
    EXPECT_TRUE(std::filesystem::is_empty(folder.path())) << *c.error;
  }
}

// Three stages of opening fail with different kinds: a folder without meta.json is a read error, a
// meta.json that does not parse is corruption, and an absent folder is a directory error.
TEST(Index, OpeningFailures) {
  testing::TempFolder folder;
  auto none = Index::open_at_path(folder.path());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, QuernixError::Kind::OpenReadError);
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the next open reads it.
  std::ofstream(folder.path() / "meta.json") << "{not json";
  auto bad = Index::open_at_path(folder.path());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, QuernixError::Kind::DataCorruption);
  auto no_dir = Index::open_at_path(folder.path() / "absent");
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error().kind, QuernixError::Kind::OpenDirectoryError);
}

TEST(Index, HandleKeepsNoPayloadAndRegistersSegmentsOnDemand) {
  testing::TempFolder folder;
  IndexBuilder builder;
  builder.schema(schema_with_sort_candidates());
  auto index = Index::create_at_path(builder, folder.path());
  ASSERT_TRUE(index);
  IndexMeta meta;
  meta.schema = index->schema();
  meta.opstamp = 4;
  meta.payload = "committed";
  meta.segments.push_back(index->inventory().track(InnerSegmentMeta{SegmentId::generate(), 3, std::nullopt}));
  ASSERT_TRUE(save_metas(meta, index->directory()));
  // Releases the meta registered through the creating handle; the counts below are about what the
  // second handle registers.
  meta.segments.clear();

  auto opened = Index::open_at_path(folder.path());
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->inventory().live_count(), 0u);
  auto loaded = opened->load_metas();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->payload, "committed");
  // This call registers metas of its own although `loaded` still holds one for the same segment.
  // The inventory counts live metas, not distinct segment ids, hence 1 + 1 = 2 below.
  auto segments = opened->searchable_segment_metas();
  ASSERT_TRUE(segments);
  ASSERT_EQ(segments->size(), 1u);
  EXPECT_EQ((*segments)[0].max_doc(), 3u);
  EXPECT_EQ(opened->inventory().live_count(), 2u);  // the loaded meta and this list
}

}  // namespace
}  // namespace quernix
