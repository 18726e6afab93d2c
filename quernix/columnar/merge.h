#pragma once
// Merging the columns of several segments into one: the merged row order, the merged cardinality
// and column index, and the merged values (numbers, and term ordinals renumbered into the merged
// dictionary). Input comes from files on disk, so sums that could pass 32 bits and ordinals
// outside a dictionary are refused with an error instead of producing a damaged segment.

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "quernix/columnar/column.h"
#include "quernix/common/bitset.h"

namespace quernix::columnar {

struct StackMergeOrder {
  std::vector<uint32_t> cumulated_row_ids;  // entry i: rows of segments 0..i

  // A merged file of 2^32 rows or more cannot be addressed: refused (invalid data).
  static IoResult<StackMergeOrder> from_row_counts(std::span<const uint32_t> counts);
  RowRange columnar_range(size_t segment) const {
    return {segment == 0 ? 0 : cumulated_row_ids[segment - 1], cumulated_row_ids[segment]};
  }
  uint32_t num_rows() const { return cumulated_row_ids.empty() ? 0 : cumulated_row_ids.back(); }
};

struct RowAddr {
  uint32_t segment_ord = 0;
  uint32_t row_id = 0;
};

struct ShuffleMergeOrder {
  std::vector<RowAddr> new_row_id_to_old_row_id;
  std::vector<std::optional<BitSetView>> alive_bitsets;  // one per segment; none: no deletions
  uint32_t num_rows() const { return static_cast<uint32_t>(new_row_id_to_old_row_id.size()); }
};

using MergeRowOrder = std::variant<StackMergeOrder, ShuffleMergeOrder>;

uint32_t merged_num_rows(const MergeRowOrder& order);

// The merged cardinality and index. Fails (invalid data) when the merged column would hold 2^32
// values or more, or when the row order names a segment or row the indexes do not have.
IoResult<SerializableColumnIndex> detect_merged_cardinality(std::span<const ColumnIndex> column_indexes,
                                                            const MergeRowOrder& order);

// The values of the merged column in merged order; segments without the column are nullopt.
IoResult<std::vector<uint64_t>> merge_u64_values(std::span<const std::optional<Column<uint64_t>>> columns,
                                                 const MergeRowOrder& order);

IoResult<std::vector<U128>> merge_u128_values(std::span<const std::optional<Column<U128>>> columns,
                                              const MergeRowOrder& order);

// Old term ordinal -> new term ordinal, one list per segment.
struct TermOrdinalMapping {
  std::vector<std::vector<uint64_t>> per_segment_new_term_ordinals;
};

// The term ordinals of the merged column, renumbered into the merged dictionary. An ordinal not
// below its segment's dictionary size is refused (invalid data).
IoResult<std::vector<uint64_t>> remap_term_ordinals(
    std::span<const std::optional<Column<uint64_t>>> ordinal_columns, const TermOrdinalMapping& mapping,
    const MergeRowOrder& order);

// A typed column as its stored unsigned numbers, index shared.
template <class T>
Column<uint64_t> to_u64_monotonic(const Column<T>& column) {
  return Column<uint64_t>{column.index, std::make_shared<U64View<T>>(column.values)};
}

}  // namespace quernix::columnar
