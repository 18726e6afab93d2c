/*
 * Computes the two halves of a merged column: its index (cardinality plus row list or offsets) and
 * its values. Both are derived separately from the same row order, so they must visit rows in the
 * same sequence and count the same values. A stack order appends whole segments one after another;
 * a shuffle order names the source of each merged row. Row addresses are checked before they are
 * used for lookups, and running totals are kept in 64 bits so that passing 32 bits is noticed.
 */
#include "quernix/columnar/merge.h"

#include <algorithm>

namespace quernix::columnar {

namespace {

IoError too_many_values() {
  return invalid_data("Merged column would hold 2^32 values or more");
}
IoError bad_address() { return invalid_data("Merge row order names a row the segment does not have"); }

// Joins several lambdas into one callable, so that std::visit picks the one for the order's
// alternative.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// The documents a segment's index covers, when it knows them.
std::optional<uint32_t> docs_of(const ColumnIndex& index) { return index.num_docs(); }

uint32_t value_count(const ColumnIndex& index, DocId d) {
  return index.value_row_ids(d).size();
}

}  // namespace

IoResult<StackMergeOrder> StackMergeOrder::from_row_counts(std::span<const uint32_t> counts) {
  StackMergeOrder order;
  uint64_t total = 0;
  for (uint32_t c : counts) {
    total += c;
    // Checked before the narrowing below. Counts 3, 0, 2 give 3, 3, 5: segment 1 gets the empty
    // range 3..3 and segment 2 gets 3..5.
    if (total > 0xFFFFFFFFull) return std::unexpected(invalid_data("Merged file would hold 2^32 rows or more"));
    order.cumulated_row_ids.push_back(static_cast<uint32_t>(total));
  }
  return order;
}

uint32_t merged_num_rows(const MergeRowOrder& order) {
  return std::visit([](const auto& o) { return o.num_rows(); }, order);
}

IoResult<SerializableColumnIndex> detect_merged_cardinality(std::span<const ColumnIndex> indexes,
                                                            const MergeRowOrder& order) {
  // Starts at the lowest cardinality and is only ever raised. The std::max calls need the enum to
  // be ordered Full, Optional, Multivalued.
  Cardinality card = Cardinality::Full;
  if (const auto* stack = std::get_if<StackMergeOrder>(&order)) {
    if (stack->cumulated_row_ids.size() != indexes.size()) return std::unexpected(bad_address());
    for (size_t s = 0; s < indexes.size(); ++s) {
      auto docs = docs_of(indexes[s]);
      // A stack order keeps every row, so an index that knows its document count must match its
      // segment's range exactly.
      if (docs && *docs != stack->columnar_range(s).size()) return std::unexpected(bad_address());
      card = std::max(card, indexes[s].cardinality());
    }
  } else {
    const auto& shuffle = std::get<ShuffleMergeOrder>(order);
    for (size_t i = 0; i < indexes.size() && i < shuffle.alive_bitsets.size(); ++i) {
      Cardinality c = indexes[i].cardinality();
      Cardinality seg = c;
      // Deletions can lower a cardinality: with value counts 2, 1, 1 and document 0 deleted, the
      // rest is Full. The alive documents are therefore counted again, except for a Full index,
      // which cannot go lower.
      if (shuffle.alive_bitsets[i] && c != Cardinality::Full) {
        seg = Cardinality::Full;
        auto limit = docs_of(indexes[i]);
        for (DocId d : shuffle.alive_bitsets[i]->ids()) {
          // Leaving the loop here, instead of skipping the document, relies on the ids coming in
          // ascending order.
          if (limit && d >= *limit) break;
          uint32_t k = value_count(indexes[i], d);
          Cardinality doc = k == 0 ? Cardinality::Optional : k == 1 ? Cardinality::Full : Cardinality::Multivalued;
          seg = std::max(seg, doc);
          // The alive documents have reached the index's own cardinality, so scanning further
          // could not change the result.
          if (seg >= c) {
            seg = c;
            break;
          }
        }
      }
      card = std::max(card, seg);
      if (card == Cardinality::Multivalued) break;
    }
    // This pass must come before the counting below, which uses the segment number as a subscript
    // without a check of its own.
    for (const RowAddr& a : shuffle.new_row_id_to_old_row_id) {
      if (a.segment_ord >= indexes.size()) return std::unexpected(bad_address());
      auto limit = docs_of(indexes[a.segment_ord]);
      if (limit && a.row_id >= *limit) return std::unexpected(bad_address());
    }
  }

  SerializableColumnIndex out;
  out.cardinality = card;
  out.num_rows = merged_num_rows(order);
  // With exactly one value per row, a row's number is also its value's position, so neither rows
  // nor offsets are stored.
  if (card == Cardinality::Full) return out;

  // Each merged row's value count, in merged order.
  auto for_each_row = [&](auto&& emit) {
    std::visit(Overloaded{
                   [&](const StackMergeOrder& stack) {
                     for (size_t s = 0; s < indexes.size(); ++s) {
                       RowRange range = stack.columnar_range(s);
                       for (uint32_t r = 0; r < range.size(); ++r) emit(range.start + r, s, r);
                     }
                   },
                   [&](const ShuffleMergeOrder& shuffle) {
                     for (uint32_t n = 0; n < shuffle.new_row_id_to_old_row_id.size(); ++n) {
                       const RowAddr& a = shuffle.new_row_id_to_old_row_id[n];
                       emit(n, a.segment_ord, a.row_id);
                     }
                   }},
               order);
  };
  // A Full index answers 1 without a lookup. For other kinds, a row past the known documents
  // counts as having no value.
  auto count = [&](size_t s, uint32_t r) -> uint32_t {
    const ColumnIndex& index = indexes[s];
    auto limit = docs_of(index);
    if (index.kind() == ColumnIndex::Kind::Full) return 1;
    if (limit && r >= *limit) return 0;
    return value_count(index, r);
  };
  // Lists the merged rows that have a value: counts 1, 0, 1 give rows 0 and 2.
  if (card == Cardinality::Optional) {
    for_each_row([&](uint32_t merged, size_t s, uint32_t r) {
      if (count(s, r) > 0) out.non_null_row_ids.push_back(merged);
    });
    return out;
  }
  uint64_t total = 0;
  // One entry more than there are rows: row r owns the values from entry r up to entry r + 1.
  // Counts 2, 0, 1 give 0, 2, 2, 3.
  out.start_offsets.reserve(size_t{out.num_rows} + 1);
  out.start_offsets.push_back(0);
  bool overflow = false;
  for_each_row([&](uint32_t, size_t s, uint32_t r) {
    total += count(s, r);
    // The callback cannot return an error from here, so it sets a flag; the truncated offsets are
    // discarded after the walk.
    if (total > 0xFFFFFFFFull) overflow = true;
    out.start_offsets.push_back(static_cast<uint32_t>(total));
  });
  if (overflow) return std::unexpected(too_many_values());
  return out;
}

namespace {

// Calls emit(segment, value position) for every value of the merged column, in merged order.
template <class T, class Emit>
IoResult<void> walk_values(std::span<const std::optional<Column<T>>> columns,
                           const MergeRowOrder& order, Emit&& emit) {
  // Holds the merged values to the same 32-bit limit as the offsets, and stops at the first error
  // that emit returns.
  uint64_t total = 0;
  if (const auto* stack = std::get_if<StackMergeOrder>(&order)) {
    if (stack->cumulated_row_ids.size() != columns.size()) return std::unexpected(bad_address());
    for (size_t s = 0; s < columns.size(); ++s) {
      // A segment without the column adds no values; its rows still have to be counted in the
      // merged index.
      if (!columns[s]) continue;
      if (columns[s]->num_docs() != stack->columnar_range(s).size()) return std::unexpected(bad_address());
      uint32_t n = columns[s]->values->num_vals();
      total += n;
      if (total > 0xFFFFFFFFull) return std::unexpected(too_many_values());
      // Since every row is kept in its old order, the segment's values are taken straight through
      // by position, with no index lookup per row.
      for (uint32_t v = 0; v < n; ++v) {
        auto r = emit(s, v);
        if (!r) return r;
      }
    }
    return {};
  }
  for (const RowAddr& a : std::get<ShuffleMergeOrder>(order).new_row_id_to_old_row_id) {
    if (a.segment_ord >= columns.size()) return std::unexpected(bad_address());
    const auto& column = columns[a.segment_ord];
    if (!column) continue;
    if (a.row_id >= column->num_docs()) return std::unexpected(bad_address());
    // Rows may come from any segment in any order, so each one's value range is looked up. Rows
    // that the order does not name contribute nothing.
    RowRange range = column->index.value_row_ids(a.row_id);
    total += range.size();
    if (total > 0xFFFFFFFFull) return std::unexpected(too_many_values());
    for (RowId v = range.start; v < range.end; ++v) {
      auto r = emit(a.segment_ord, v);
      if (!r) return r;
    }
  }
  return {};
}

}  // namespace

IoResult<std::vector<uint64_t>> merge_u64_values(std::span<const std::optional<Column<uint64_t>>> columns,
                                                 const MergeRowOrder& order) {
  std::vector<uint64_t> out;
  auto r = walk_values<uint64_t>(columns, order, [&](size_t s, RowId v) -> IoResult<void> {
    out.push_back(columns[s]->values->get_val(v));
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

IoResult<std::vector<U128>> merge_u128_values(std::span<const std::optional<Column<U128>>> columns,
                                              const MergeRowOrder& order) {
  std::vector<U128> out;
  auto r = walk_values<U128>(columns, order, [&](size_t s, RowId v) -> IoResult<void> {
    out.push_back(columns[s]->values->get_val(v));
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

IoResult<std::vector<uint64_t>> remap_term_ordinals(
    std::span<const std::optional<Column<uint64_t>>> ordinal_columns, const TermOrdinalMapping& mapping,
    const MergeRowOrder& order) {
  // Ensures that the callback below finds a list for each segment; more lists than columns are
  // accepted.
  if (mapping.per_segment_new_term_ordinals.size() < ordinal_columns.size()) {
    return std::unexpected(invalid_data("Term ordinal mapping misses a segment"));
  }
  std::vector<uint64_t> out;
  auto r = walk_values<uint64_t>(ordinal_columns, order, [&](size_t s, RowId v) -> IoResult<void> {
    uint64_t old = ordinal_columns[s]->values->get_val(v);
    const auto& map = mapping.per_segment_new_term_ordinals[s];
    // Keeps the lookup inside the list. With the list 0, 2 for a segment, old ordinal 1 becomes 2,
    // and old ordinal 2 is refused.
    if (old >= map.size()) return std::unexpected(invalid_data("Term ordinal outside its dictionary"));
    out.push_back(map[old]);
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

}  // namespace quernix::columnar
