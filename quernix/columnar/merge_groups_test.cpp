/*
 * Tests the grouping of columns, the merging of dictionaries and the refusal of damaged ones.
 * Inputs are mostly real column files built in memory through columnar or a local writer, while
 * the damage tests edit the bytes of a finished sorted-string table. merge_files joins the pieces
 * into a small complete merge: group, open, merge index and values, renumber terms, serialize,
 * assemble. Its output is compared byte for byte with a direct write of the same rows.
 */
#include "quernix/columnar/merge_groups.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "quernix/columnar/column_serializer.h"
#include "quernix/columnar/merge.h"
#include "quernix/sstable/sstable_writer.h"

namespace quernix::columnar {
namespace {

// fill records the values, and num_docs sets the row count independently of them. The callback
// returns void so that ASSERT_TRUE can be used inside it.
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
    // The same name is used for a number and a text in one file, which must give two groups.
    ASSERT_TRUE(w.record_numerical(0, "n", NumericalValue::i64(-1)));
    ASSERT_TRUE(w.record_str(0, "n", "text"));
    ASSERT_TRUE(w.record_str(0, "\xFF", "x"));
  }, 1));
  readers.push_back(columnar([](ColumnarWriter& w) {
    // A second numerical type for "n": it shares the group with the first reader's I64 column.
    ASSERT_TRUE(w.record_numerical(0, "n", NumericalValue::f64(0.5)));
    ASSERT_TRUE(w.record_str(0, "\xFE", "y"));
  }, 1));
  // The repeated U64 entry is no conflict, and the Str entry with the same name falls into another
  // category.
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
  // Grouping leaves the types alone: each slot keeps the type its file stores, and finding a
  // common type is a later step.
  EXPECT_EQ(numerical.columns[0]->type, ColumnType::I64);
  EXPECT_EQ(numerical.columns[1]->type, ColumnType::F64);
  EXPECT_EQ(groups->at({"need", C::Numerical}).required_column_type, ColumnType::U64);
  // The group exists because it was required, yet its reader slots are empty.
  EXPECT_FALSE(groups->at({"need", C::Numerical}).columns[0]);

  std::vector<std::pair<std::string, ColumnType>> conflict{{"x", ColumnType::I64}, {"x", ColumnType::U64}};
  auto bad = group_columns_for_merge(readers, conflict);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "Required column conflicts with another required column of the same type category.");
}

TEST(ColumnarMergeGroups, DictionaryMergeRenumbersTerms) {
  // One term per row. Rows keep the given order while the dictionary is sorted: for "pear",
  // "apple" the rows hold ordinals 1 and 0.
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
  // The inserted gap moves the later segments up, so "fig" is segment 1 among the readers but
  // segment 2 in the merge.
  columns.insert(columns.begin() + 1, std::nullopt);  // a segment without the column
  auto merged = merge_dictionaries(columns);
  ASSERT_TRUE(merged) << merged.error().message();
  std::vector<std::string> terms;
  for (const auto& t : merged->terms) terms.emplace_back(t.begin(), t.end());
  EXPECT_EQ(terms, (std::vector<std::string>{"apple", "fig", "pear", "zucchini"}));
  // Segment 0 holds "apple" and "pear" as 0 and 1; in the merged list they are 0 and 2, since
  // "fig" comes between them.
  EXPECT_EQ(merged->per_segment_new_term_ordinals[0], (std::vector<uint64_t>{0, 2}));
  EXPECT_EQ(merged->per_segment_new_term_ordinals[2], (std::vector<uint64_t>{1}));
  // Segment 3 holds "apple", "fig" and "zucchini"; "pear" comes before "zucchini" in the merged
  // list, so 2 becomes 3.
  EXPECT_EQ(merged->per_segment_new_term_ordinals[3], (std::vector<uint64_t>{0, 1, 3}));

  // The merged ordinals, stacked, name the original terms.
  std::vector<std::optional<Column<uint64_t>>> ords;
  // The segment without the column has 0 rows here, so it adds nothing to the stacked values.
  std::vector<uint32_t> counts{2, 0, 1, 3};
  for (const auto& c : columns) ords.push_back(c ? std::optional(c->ordinals) : std::nullopt);
  auto values = remap_term_ordinals(ords, TermOrdinalMapping{merged->per_segment_new_term_ordinals},
                                    *StackMergeOrder::from_row_counts(counts));
  ASSERT_TRUE(values);
  std::vector<std::string> merged_terms;
  for (uint64_t o : *values) merged_terms.push_back(terms[o]);
  // The order is that of the rows, not of the dictionary: "pear" comes first because row 0 of
  // segment 0 holds it.
  EXPECT_EQ(merged_terms, (std::vector<std::string>{"pear", "apple", "fig", "apple", "zucchini", "fig"}));
}

// A small merge driver over the merge pieces: every group's columns opened, the merged index and
// values written, dictionaries merged. Numerical groups here hold one type.
std::vector<uint8_t> merge_files(const std::vector<ColumnarReader>& readers, const MergeRowOrder& order) {
  // No required columns are passed, so every group has at least one filled slot and type below is
  // always replaced by a real one.
  auto groups = group_columns_for_merge(readers, {});
  EXPECT_TRUE(groups);
  std::vector<SerializedColumn> out;
  for (const auto& [key, group] : *groups) {
    std::vector<std::optional<Column<uint64_t>>> stored;
    std::vector<std::optional<BytesColumn>> dicts;
    std::vector<ColumnIndex> indexes;
    ColumnType type = ColumnType::U64;
    // stored, dicts and indexes grow together, one entry per reader, because the merge functions
    // find a segment by its position.
    for (size_t s = 0; s < readers.size(); ++s) {
      if (!group.columns[s]) {
        stored.emplace_back();
        dicts.emplace_back();
        // The missing column still has rows: the empty index carries their number, so they become
        // rows without a value.
        indexes.push_back(ColumnIndex::empty(readers[s].num_rows()));
        continue;
      }
      type = group.columns[s]->type;
      auto column = *group.columns[s]->open();
      if (auto* str = std::get_if<StrColumn>(&column)) {
        dicts.push_back(str->bytes);
        // For text the stored numbers are term ordinals of this segment's own dictionary. They
        // mean nothing across segments until they are remapped.
        stored.push_back(str->bytes.ordinals);
      } else {
        dicts.emplace_back();
        // All other types are brought to their u64 form, so one merge path serves them all.
        stored.push_back(to_u64_column(column));
      }
      indexes.push_back(stored.back()->index);
    }
    SerializedColumn c;
    prepare_column_key(key.first, type, c.key);
    c.type = type;
    // The index and the values must be merged with the same order, or values would be attributed
    // to the wrong rows.
    auto index = *detect_merged_cardinality(indexes, order);
    std::vector<uint64_t> values;
    if (type == ColumnType::Str) {
      auto merged = *merge_dictionaries(dicts);
      // The merged terms come out of the walk in key order, which sorted_terms needs; no sorting
      // is done here.
      for (const auto& t : merged.terms) c.sorted_terms.emplace_back(t.begin(), t.end());
      values = *remap_term_ordinals(stored, TermOrdinalMapping{merged.per_segment_new_term_ordinals}, order);
    } else {
      values = *merge_u64_values(stored, order);
    }
    EXPECT_TRUE(serialize_u64_column(index, values, c.bytes));
    // Columns are appended in the map's order, by name and then category.
    out.push_back(std::move(c));
  }
  return *assemble_columnar_file(out, merged_num_rows(order));
}

TEST(ColumnarMergeGroups, MergedFilesMatchDirectWrites) {
  struct Doc {
    std::vector<int64_t> nums;
    std::vector<std::string> tags;
  };
  std::mt19937_64 rng(77);
  std::vector<std::vector<Doc>> segments(3);
  for (size_t s = 0; s < segments.size(); ++s) {
    // The segments get 100, 150 and 200 rows.
    segments[s].resize(100 + 50 * s);
    for (auto& d : segments[s]) {
      // Segment 1 has zero to two numbers per row, the others exactly one, so a multivalued column
      // is merged with full ones. The values run from -10 to 989.
      for (size_t k = 0, n = (s == 1 ? rng() % 3 : 1); k < n; ++k) d.nums.push_back(static_cast<int64_t>(rng() % 1000) - 10);
      // Segment 0 draws from tag0 to tag6 and segment 1 from tag3 to tag9, so the dictionaries can
      // overlap and still differ. Segment 2 has no tags column.
      if (s != 2 && rng() % 2) d.tags.push_back("tag" + std::to_string(rng() % 7 + 3 * s));
    }
  }
  auto write = [](const std::vector<Doc>& docs) {
    ColumnarWriter w;
    for (uint32_t d = 0; d < docs.size(); ++d) {
      for (int64_t v : docs[d].nums) EXPECT_TRUE(w.record_numerical(d, "n", NumericalValue::i64(v)));
      for (const auto& t : docs[d].tags) EXPECT_TRUE(w.record_str(d, "tags", t));
    }
    return *write_columnar_file(w, static_cast<uint32_t>(docs.size()));
  };
  std::vector<ColumnarReader> readers;
  std::vector<uint32_t> counts;
  for (const auto& seg : segments) {
    readers.push_back(*ColumnarReader::open(OwnedBytes::from_vector(write(seg))));
    counts.push_back(static_cast<uint32_t>(seg.size()));
  }
  std::vector<Doc> stacked;
  for (const auto& seg : segments) stacked.insert(stacked.end(), seg.begin(), seg.end());
  EXPECT_EQ(merge_files(readers, *StackMergeOrder::from_row_counts(counts)), write(stacked));

  ShuffleMergeOrder shuffle;
  for (uint32_t s = 0; s < segments.size(); ++s) {
    for (uint32_t r = 0; r < segments[s].size(); ++r) shuffle.new_row_id_to_old_row_id.push_back({s, r});
    // The default entry is an absent bitset, which means no row of the segment is deleted.
    shuffle.alive_bitsets.emplace_back();
  }
  // Shuffled first, since the expected rows below are read off this list.
  std::shuffle(shuffle.new_row_id_to_old_row_id.begin(), shuffle.new_row_id_to_old_row_id.end(), rng);
  std::vector<Doc> shuffled;
  for (const auto& a : shuffle.new_row_id_to_old_row_id) shuffled.push_back(segments[a.segment_ord][a.row_id]);
  EXPECT_EQ(merge_files(readers, shuffle), write(shuffled));
}

TEST(ColumnarMergeGroups, DamagedDictionaryStopsTheMerge) {
  SSTableWriter w(std::make_unique<UnitValueWriter>());
  ASSERT_TRUE(w.insert(std::string_view("a")));
  ASSERT_TRUE(w.insert(std::string_view("b")));
  auto table = *w.finish();
  table[4] = 1;  // the block claims to be compressed
  auto damaged = SSTable::open(OwnedBytes::from_vector(table), SSTableValueKind::Unit);
  // Opening succeeds in spite of the changed byte; the damage shows up when the block is streamed.
  ASSERT_TRUE(damaged);
  std::vector<std::pair<SSTableStreamer, size_t>> streamers;
  streamers.emplace_back(damaged->stream(), 0);
  TermMerger merger(std::move(streamers));
  EXPECT_FALSE(merger.advance());
  // A false from advance alone would look like a normal end of the walk, so the error has to be
  // set as well.
  EXPECT_TRUE(merger.error());
}

TEST(ColumnarMergeGroups, FooterTermCountMustMatchTheTable) {
  // A footer claiming 2^40 terms must not size anything: the merge counts the terms it streams
  // and refuses the mismatch, as it does a footer claiming fewer terms than the table holds.
  auto reader = columnar([](ColumnarWriter& w) { ASSERT_TRUE(w.record_str(0, "s", "a")); }, 1);
  auto handle = *reader.read_columns("s");
  BytesColumn column = std::get<StrColumn>(*handle[0].open()).bytes;
  SSTableWriter w(std::make_unique<UnitValueWriter>());
  ASSERT_TRUE(w.insert(std::string_view("a")));
  ASSERT_TRUE(w.insert(std::string_view("b")));
  const auto table = *w.finish();
  for (uint64_t declared : {uint64_t{1} << 40, uint64_t{1}}) {
    auto bytes = table;
    // Overwrites the footer's term count, eight bytes with the lowest first. For 2^40 just the
    // byte at i = 5 is 1. The num_keys check below confirms that the right bytes were hit.
    for (int i = 0; i < 8; ++i) bytes[bytes.size() - 12 + i] = static_cast<uint8_t>(declared >> (8 * i));
    auto crafted = SSTable::open(OwnedBytes::from_vector(bytes), SSTableValueKind::Unit);
    ASSERT_TRUE(crafted);
    ASSERT_EQ(crafted->num_keys(), declared);
    // The valid column keeps its ordinals and gets the edited table as its dictionary;
    // merge_dictionaries does not look at the ordinals.
    column.dictionary = std::make_shared<SSTable>(std::move(*crafted));
    std::vector<std::optional<BytesColumn>> columns{column};
    auto merged = merge_dictionaries(columns);
    ASSERT_FALSE(merged);
    EXPECT_EQ(merged.error().message(), "Dictionary holds 2 terms, its footer declares " + std::to_string(declared));
  }
}

}  // namespace
}  // namespace quernix::columnar
