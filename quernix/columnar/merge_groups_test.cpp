#include "quernix/columnar/merge_groups.h"

#include <gtest/gtest.h>

#include <functional>

#include "quernix/columnar/merge.h"
#include "quernix/sstable/sstable_writer.h"

namespace quernix::columnar {
namespace {

ColumnarReader columnar(const std::function<void(ColumnarWriter&)>& fill, uint32_t num_docs) {
  ColumnarWriter w;
  fill(w);
  auto file = write_columnar_file(w, num_docs);
  EXPECT_TRUE(file);
  auto r = ColumnarReader::open(OwnedBytes::from_vector(*file));
  EXPECT_TRUE(r) << r.error().message();
  return *r;
}

TEST(ColumnarMergeGroups, GroupsByRawNameAndCategory) {
  std::vector<ColumnarReader> readers;
  readers.push_back(columnar([](ColumnarWriter& w) {
    ASSERT_TRUE(w.record_numerical(0, "n", NumericalValue::i64(-1)));
    ASSERT_TRUE(w.record_str(0, "n", "text"));
    ASSERT_TRUE(w.record_str(0, "\xFF", "x"));
  }, 1));
  readers.push_back(columnar([](ColumnarWriter& w) {
    ASSERT_TRUE(w.record_numerical(0, "n", NumericalValue::f64(0.5)));
    ASSERT_TRUE(w.record_str(0, "\xFE", "y"));
  }, 1));
  std::vector<std::pair<std::string, ColumnType>> required{{"need", ColumnType::U64}, {"need", ColumnType::U64},
                                                           {"need", ColumnType::Str}};
  auto groups = group_columns_for_merge(readers, required);
  ASSERT_TRUE(groups) << groups.error().message();
  std::vector<std::pair<std::string, ColumnTypeCategory>> keys;
  for (const auto& [k, g] : *groups) keys.push_back(k);
  using C = ColumnTypeCategory;
  // Two invalid UTF-8 names stay two groups.
  EXPECT_EQ(keys, (std::vector<std::pair<std::string, C>>{{"n", C::Numerical}, {"n", C::Str}, {"need", C::Numerical},
                                                          {"need", C::Str}, {"\xFE", C::Str}, {"\xFF", C::Str}}));
  const auto& numerical = groups->at({"n", C::Numerical});
  ASSERT_TRUE(numerical.columns[0] && numerical.columns[1]);
  EXPECT_EQ(numerical.columns[0]->type, ColumnType::I64);
  EXPECT_EQ(numerical.columns[1]->type, ColumnType::F64);
  EXPECT_EQ(groups->at({"need", C::Numerical}).required_column_type, ColumnType::U64);
  EXPECT_FALSE(groups->at({"need", C::Numerical}).columns[0]);

  std::vector<std::pair<std::string, ColumnType>> conflict{{"x", ColumnType::I64}, {"x", ColumnType::U64}};
  auto bad = group_columns_for_merge(readers, conflict);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "Required column conflicts with another required column of the same type category.");
}

TEST(ColumnarMergeGroups, DictionaryMergeRenumbersTerms) {
  auto seg = [](std::vector<std::string> terms) {
    return columnar([&](ColumnarWriter& w) {
      for (uint32_t d = 0; d < terms.size(); ++d) ASSERT_TRUE(w.record_str(d, "s", terms[d]));
    }, static_cast<uint32_t>(terms.size()));
  };
  std::vector<ColumnarReader> readers{seg({"pear", "apple"}), seg({"fig"}), seg({"apple", "zucchini", "fig"})};
  std::vector<std::optional<BytesColumn>> columns;
  for (const auto& r : readers) {
    auto h = r.read_columns("s");
    ASSERT_TRUE(h);
    columns.push_back(std::get<StrColumn>(*(*h)[0].open()).bytes);
  }
  columns.insert(columns.begin() + 1, std::nullopt);  // a segment without the column
  auto merged = merge_dictionaries(columns);
  ASSERT_TRUE(merged) << merged.error().message();
  std::vector<std::string> terms;
  for (const auto& t : merged->terms) terms.emplace_back(t.begin(), t.end());
  EXPECT_EQ(terms, (std::vector<std::string>{"apple", "fig", "pear", "zucchini"}));
  EXPECT_EQ(merged->per_segment_new_term_ordinals[0], (std::vector<uint64_t>{0, 2}));
  EXPECT_EQ(merged->per_segment_new_term_ordinals[2], (std::vector<uint64_t>{1}));
  EXPECT_EQ(merged->per_segment_new_term_ordinals[3], (std::vector<uint64_t>{0, 1, 3}));

  // The merged ordinals, stacked, name the original terms.
  std::vector<std::optional<Column<uint64_t>>> ords;
  std::vector<uint32_t> counts{2, 0, 1, 3};
  for (const auto& c : columns) ords.push_back(c ? std::optional(c->ordinals) : std::nullopt);
  auto values = remap_term_ordinals(ords, TermOrdinalMapping{merged->per_segment_new_term_ordinals},
                                    StackMergeOrder::from_row_counts(counts));
  ASSERT_TRUE(values);
  std::vector<std::string> merged_terms;
  for (uint64_t o : *values) merged_terms.push_back(terms[o]);
  EXPECT_EQ(merged_terms, (std::vector<std::string>{"pear", "apple", "fig", "apple", "zucchini", "fig"}));
}

TEST(ColumnarMergeGroups, DamagedDictionaryStopsTheMerge) {
  SSTableWriter w(std::make_unique<UnitValueWriter>());
  ASSERT_TRUE(w.insert(std::string_view("a")));
  ASSERT_TRUE(w.insert(std::string_view("b")));
  auto table = *w.finish();
  table[4] = 1;  // the block claims to be compressed
  auto damaged = SSTableLite::open(OwnedBytes::from_vector(table), false);
  ASSERT_TRUE(damaged);
  std::vector<std::pair<SSTableLite::Streamer, size_t>> streamers;
  streamers.emplace_back(damaged->stream(), 0);
  TermMerger merger(std::move(streamers));
  EXPECT_FALSE(merger.advance());
  EXPECT_TRUE(merger.error());
}

}  // namespace
}  // namespace quernix::columnar
