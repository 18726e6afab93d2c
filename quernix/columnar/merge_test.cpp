/*
 * Tests merging at the level of single columns: cardinality and row index, u64 values, term
 * ordinals and the u64 view of typed values. Rows are written to column bytes and reopened, merged
 * under a stacked or shuffled order, and serialized again. check_merge compares that result with
 * the merged rows written directly. The remaining tests pin individual cardinality rules, limits
 * at 2^32 and the exact numbers of the u64 mapping.
 */
#include "quernix/columnar/merge.h"

#include <gtest/gtest.h>

#include <random>

#include "quernix/columnar/column_serializer.h"

namespace quernix::columnar {
namespace {

using Rows = std::vector<std::vector<uint64_t>>;

// When rows is set, num_rows must equal its size. It is kept separately because a segment without
// the column still contributes rows to the merge.
struct Segment {
  std::optional<Rows> rows;  // none: the segment lacks the column
  uint32_t num_rows = 0;
};

// A missing column stays nullopt and is not turned into an empty column, so that the merge meets
// both situations.
std::optional<Column<uint64_t>> open_segment(const Segment& s) {
  if (!s.rows) return std::nullopt;
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(serialize_typed_column(*s.rows, bytes));
  auto c = open_column_u64(OwnedBytes::from_vector(std::move(bytes)), s.num_rows);
  EXPECT_TRUE(c) << c.error().message();
  return *c;
}

// The counterpart of a flag list: alive names the surviving row ids, and each must be below max.
// The size is rounded up to whole 64-bit words, so 3 rows take 8 bytes.
BitSetView alive_bits(uint32_t max, const std::vector<uint32_t>& alive) {
  std::vector<uint8_t> words(((max + 63) / 64) * 8);
  for (uint32_t d : alive) words[d / 8] |= static_cast<uint8_t>(1u << (d % 8));
  return BitSetView(OwnedBytes::from_vector(std::move(words)), max);
}

// Merging written columns must give the bytes of writing the merged rows directly.
void check_merge(const std::vector<Segment>& segments, const MergeRowOrder& order, const Rows& merged_rows,
                 std::optional<Cardinality> expected_card = std::nullopt) {
  std::vector<std::optional<Column<uint64_t>>> columns;
  std::vector<ColumnIndex> indexes;
  for (const auto& s : segments) {
    columns.push_back(open_segment(s));
    // A segment without the column must still give its row count, or the rows after it would
    // shift.
    indexes.push_back(columns.back() ? columns.back()->index : ColumnIndex::empty(s.num_rows));
  }
  auto index = detect_merged_cardinality(indexes, order);
  ASSERT_TRUE(index) << index.error().message();
  if (expected_card) {
    EXPECT_EQ(index->cardinality, *expected_card);
  }
  auto values = merge_u64_values(columns, order);
  ASSERT_TRUE(values) << values.error().message();
  std::vector<uint8_t> merged, direct;
  ASSERT_TRUE(serialize_u64_column(*index, *values, merged));
  // The direct write is told the merged cardinality. Otherwise the rows alone might lead to a
  // narrower one, and the bytes would differ for the same values.
  ASSERT_TRUE(serialize_typed_column(merged_rows, direct, index->cardinality));
  EXPECT_EQ(merged, direct);
}

TEST(ColumnarMerge, StackedAndShuffledMatchDirectWrites) {
  std::mt19937_64 rng(9);
  auto random_rows = [&](uint32_t n, int max_per_row) {
    Rows rows(n);
    for (auto& r : rows) {
      // A maximum of 1 means exactly one value in every row; a maximum of 3 means zero to three.
      int k = max_per_row == 1 ? 1 : static_cast<int>(rng() % (max_per_row + 1));
      for (int i = 0; i < k; ++i) r.push_back(rng() % 10000);
    }
    return rows;
  };
  // The setups are two full columns, a missing column between a small and a 70000-row one, a
  // multivalued column with an empty segment after it, and a column that no segment has.
  std::vector<std::vector<Segment>> setups = {
      {{random_rows(300, 1), 300}, {random_rows(200, 1), 200}},
      {{random_rows(300, 1), 300}, {std::nullopt, 50}, {random_rows(70000, 1), 70000}},
      {{random_rows(100, 3), 100}, {random_rows(0, 1), 0}, {random_rows(400, 1), 400}},
      {{std::nullopt, 10}, {std::nullopt, 20}},
  };
  for (const auto& segments : setups) {
    std::vector<uint32_t> counts;
    for (const auto& s : segments) counts.push_back(s.num_rows);
    auto rows_of = [&](size_t s, uint32_t r) {
      // A row of a segment without the column is expected as a row with no values, not left out.
      return segments[s].rows ? (*segments[s].rows)[r] : std::vector<uint64_t>{};
    };
    Rows stacked;
    for (size_t s = 0; s < segments.size(); ++s) {
      for (uint32_t r = 0; r < counts[s]; ++r) stacked.push_back(rows_of(s, r));
    }
    check_merge(segments, *StackMergeOrder::from_row_counts(counts), stacked);

    // Shuffled: every third row deleted, the rest interleaved in a random order.
    ShuffleMergeOrder shuffle;
    for (size_t s = 0; s < segments.size(); ++s) {
      std::vector<uint32_t> alive;
      for (uint32_t r = 0; r < counts[s]; ++r) {
        // Rows 0, 2, 3, 5 and so on survive. The bitset and the order list are filled from the
        // same test because they must name the same rows.
        if (r % 3 != 1) {
          alive.push_back(r);
          shuffle.new_row_id_to_old_row_id.push_back({static_cast<uint32_t>(s), r});
        }
      }
      // Pushed for empty segments too, so that the list stays aligned with the segment ordinals.
      shuffle.alive_bitsets.push_back(alive_bits(counts[s], alive));
    }
    std::shuffle(shuffle.new_row_id_to_old_row_id.begin(), shuffle.new_row_id_to_old_row_id.end(), rng);
    Rows shuffled;
    for (const auto& a : shuffle.new_row_id_to_old_row_id) shuffled.push_back(rows_of(a.segment_ord, a.row_id));
    check_merge(segments, shuffle, shuffled);
  }
}

TEST(ColumnarMerge, CardinalityRules) {
  // A Multivalued segment of offsets 0, 2, 3 stacked on a Full one of 2 rows.
  std::vector<Segment> segs = {{Rows{{1, 2}, {3}}, 2}, {Rows{{4}, {5}}, 2}};
  segs[0].rows = Rows{{1, 2}, {3}};
  std::vector<ColumnIndex> indexes{open_segment(segs[0])->index, open_segment(segs[1])->index};
  auto stacked = detect_merged_cardinality(indexes, *StackMergeOrder::from_row_counts(std::vector<uint32_t>{2, 2}));
  ASSERT_TRUE(stacked);
  // The full segment has one value per row, so its rows end at 1 and 2; added to the 3 values
  // before it they give 4 and 5.
  EXPECT_EQ(stacked->start_offsets, (std::vector<uint32_t>{0, 2, 3, 4, 5}));

  // Deletions narrow: an Optional segment whose alive rows all have a value merges as Full.
  Segment optional{Rows{{1}, {}, {3}}, 3};
  std::vector<ColumnIndex> opt_index{open_segment(optional)->index, ColumnIndex::full()};
  ShuffleMergeOrder order;
  // Pairs of segment and old row. Row 1 of segment 0, the one without a value, is neither listed
  // here nor alive in the bitset.
  order.new_row_id_to_old_row_id = {{0, 0}, {1, 0}, {0, 2}};
  order.alive_bitsets = {alive_bits(3, {0, 2}), std::nullopt};
  auto narrowed = detect_merged_cardinality(opt_index, order);
  ASSERT_TRUE(narrowed);
  EXPECT_EQ(narrowed->cardinality, Cardinality::Full);
  // Without a bitset the segment's own cardinality counts, also for an Empty index.
  std::vector<ColumnIndex> with_empty{ColumnIndex::full(), ColumnIndex::empty(4)};
  order.new_row_id_to_old_row_id = {{0, 0}};
  order.alive_bitsets = {std::nullopt, std::nullopt};
  // The one merged row comes from the full segment, yet the result is Optional: without a bitset
  // the empty segment counts even though none of its rows is taken.
  EXPECT_EQ(detect_merged_cardinality(with_empty, order)->cardinality, Cardinality::Optional);
  // No columns at all give Full.
  EXPECT_EQ(detect_merged_cardinality({}, StackMergeOrder{})->cardinality, Cardinality::Full);
}

TEST(ColumnarMerge, RefusesDamagedInput) {
  // Two segments of 0xFFFFFFFF values each: the stacked offsets would wrap past 32 bits.
  auto huge = ColumnIndex::multivalued(std::make_shared<VecColumnValues<uint32_t>>(std::vector<uint32_t>{0, 0xFFFFFFFFu}));
  std::vector<ColumnIndex> indexes{huge, huge};
  // The two rows together would hold 8589934590 values, and a 32-bit offset would wrap to
  // 4294967294.
  auto r = detect_merged_cardinality(indexes, *StackMergeOrder::from_row_counts(std::vector<uint32_t>{1, 1}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Merged column would hold 2^32 values or more");
  // Row counts whose sum reaches 2^32 are refused, never wrapped to a small file.
  auto rows = StackMergeOrder::from_row_counts(std::vector<uint32_t>{0xFFFFFFFFu, 1});
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().message(), "Merged file would hold 2^32 rows or more");
  // The sum is 2^32 - 1, the largest row count still accepted.
  EXPECT_EQ(StackMergeOrder::from_row_counts(std::vector<uint32_t>{0xFFFFFFFEu, 1})->num_rows(), 0xFFFFFFFFu);

  ShuffleMergeOrder bad;
  // Names segment 2 while there are just segments 0 and 1.
  bad.new_row_id_to_old_row_id = {{2, 0}};
  EXPECT_FALSE(detect_merged_cardinality(indexes, bad));

  // A stored ordinal at or past its dictionary's term count.
  Segment ords{Rows{{0}, {5}}, 2};
  std::vector<std::optional<Column<uint64_t>>> columns{open_segment(ords)};
  TermOrdinalMapping mapping{{{7, 8, 9}}};
  // Row 1 holds ordinal 5, but the mapping has three entries, so looking it up would read past the
  // end.
  auto remapped = remap_term_ordinals(columns, mapping, *StackMergeOrder::from_row_counts(std::vector<uint32_t>{2}));
  ASSERT_FALSE(remapped);
  EXPECT_EQ(remapped.error().message(), "Term ordinal outside its dictionary");
  // With six entries ordinal 5 is in range and maps to 3, and ordinal 0 maps to 7.
  mapping.per_segment_new_term_ordinals[0] = {7, 8, 9, 9, 9, 3};
  remapped = remap_term_ordinals(columns, mapping, *StackMergeOrder::from_row_counts(std::vector<uint32_t>{2}));
  ASSERT_TRUE(remapped);
  EXPECT_EQ(*remapped, (std::vector<uint64_t>{7, 3}));
}

TEST(ColumnarMerge, U64Views) {
  auto i64 = std::make_shared<VecColumnValues<int64_t>>(std::vector<int64_t>{-1, 0, INT64_MIN, INT64_MAX});
  U64View<int64_t> view(i64);
  // The sign bit is flipped, which makes unsigned order follow signed order: -1 becomes 2^63 - 1,
  // just below 0 at 2^63, and the two extremes become 0 and 2^64 - 1.
  EXPECT_EQ(view.to_vector(), (std::vector<uint64_t>{(uint64_t{1} << 63) - 1, uint64_t{1} << 63, 0, ~uint64_t{0}}));
  auto f64 = std::make_shared<VecColumnValues<double>>(std::vector<double>{0.0, -0.0, 1.0, -1.0});
  U64View<double> fview(f64);
  // Non-negative doubles get the sign bit set and negative ones have all bits inverted, so larger
  // magnitudes sort lower. -0.0 lands directly below 0.0.
  EXPECT_EQ(fview.to_vector(), (std::vector<uint64_t>{uint64_t{1} << 63, (uint64_t{1} << 63) - 1,
                                                      0xBFF0000000000000ull, 0x400FFFFFFFFFFFFFull}));
  // The minimum belongs to -1.0, the smallest of the four numbers in the mapped order as well.
  EXPECT_EQ(fview.min_value(), 0x400FFFFFFFFFFFFFull);
  auto bools = std::make_shared<VecColumnValues<bool>>(std::vector<bool>{true, false, true});
  U64View<bool> bview(bools);
  std::vector<uint32_t> rows;
  // Bools read as 0 and 1. The value range 1 to 5 reaches past both and must still find the true
  // rows 0 and 2.
  bview.get_row_ids_for_value_range(1, 5, 0, 3, rows);
  EXPECT_EQ(rows, (std::vector<uint32_t>{0, 2}));
}

}  // namespace
}  // namespace quernix::columnar
