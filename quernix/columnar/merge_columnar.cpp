/*
 * Merges whole columnar files. The readers' columns are grouped, and for each group the columns
 * that alive documents use are opened, a common type is chosen, the columns are brought to that
 * type, and one of three write paths merges and serializes them. Each write path builds the index
 * and the values from the same row order, so the two fit together. The finished columns are sorted
 * by key and assembled into one file. The first failure abandons the merge and returns no partial
 * file.
 */
#include "quernix/columnar/merge_columnar.h"

#include <algorithm>

#include "quernix/columnar/column_serializer.h"
#include "quernix/columnar/merge_groups.h"

namespace quernix::columnar {

namespace {

IoError invalid_input(std::string message) { return IoError::custom(IoErrorKind::InvalidInput, std::move(message)); }

// The last branch catches everything not named above it, so a new alternative in the variant would
// be taken for Str until it gets a branch of its own.
ColumnType type_of(const DynamicColumn& column) {
  return std::visit([](const auto& c) -> ColumnType {
    using C = std::decay_t<decltype(c)>;
    if constexpr (std::is_same_v<C, Column<bool>>) return ColumnType::Bool;
    else if constexpr (std::is_same_v<C, Column<int64_t>>) return ColumnType::I64;
    else if constexpr (std::is_same_v<C, Column<uint64_t>>) return ColumnType::U64;
    else if constexpr (std::is_same_v<C, Column<double>>) return ColumnType::F64;
    else if constexpr (std::is_same_v<C, Column<U128>>) return ColumnType::IpAddr;
    else if constexpr (std::is_same_v<C, Column<DateTimeNanos>>) return ColumnType::DateTime;
    else if constexpr (std::is_same_v<C, BytesColumn>) return ColumnType::Bytes;
    else return ColumnType::Str;
  }, column);
}

// Strings wrap a bytes column, whose index sits on its ordinals. The reference points into the
// given column and must not outlive it.
const ColumnIndex& index_of(const DynamicColumn& column) {
  return std::visit([](const auto& c) -> const ColumnIndex& {
    using C = std::decay_t<decltype(c)>;
    if constexpr (std::is_same_v<C, BytesColumn>) return c.ordinals.index;
    else if constexpr (std::is_same_v<C, StrColumn>) return c.bytes.ordinals.index;
    else return c.index;
  }, column);
}

// Counts stored values, not documents; for strings and bytes that means ordinals, not distinct
// terms.
uint32_t num_vals_of(const DynamicColumn& column) {
  return std::visit([](const auto& c) -> uint32_t {
    using C = std::decay_t<decltype(c)>;
    if constexpr (std::is_same_v<C, BytesColumn>) return c.ordinals.values->num_vals();
    else if constexpr (std::is_same_v<C, StrColumn>) return c.bytes.ordinals.values->num_vals();
    else return c.values->num_vals();
  }, column);
}

// Null means that no deletions are known: a stack order, a segment past the end of the list, or a
// segment without a bitset. Otherwise the pointer leads into the order, which must outlive it.
const std::optional<BitSetView>* alive_of(const MergeRowOrder& order, size_t segment) {
  const auto* shuffle = std::get_if<ShuffleMergeOrder>(&order);
  if (!shuffle || segment >= shuffle->alive_bitsets.size() || !shuffle->alive_bitsets[segment]) return nullptr;
  return &shuffle->alive_bitsets[segment];
}

// Whether some alive document of the segment has a value in the column; every column that has
// values counts as used when the segment has no deletions.
bool used_by_alive_documents(const DynamicColumn& column, const std::optional<BitSetView>* alive) {
  if (num_vals_of(column) == 0) return false;
  if (!alive) return true;
  const ColumnIndex& index = index_of(column);
  if (index.kind() == ColumnIndex::Kind::Empty) return false;
  // An index that does not know its document count falls back on the number of values, which is
  // the same when each document has exactly one.
  const uint32_t docs = index.num_docs().value_or(num_vals_of(column));
  for (DocId d : (*alive)->ids()) {
    if (d >= docs) break;
    if (index.kind() == ColumnIndex::Kind::Full || index.value_row_ids(d).size() > 0) return true;
  }
  return false;
}

// The sorted term ordinals the segment's alive documents use.
std::vector<uint64_t> used_ordinals(const BytesColumn& column, const BitSetView& alive) {
  // Collects one ordinal per value, repeats included, then sorts and removes the repeats: 4, 1, 4
  // becomes 1, 4.
  std::vector<uint64_t> out;
  const uint32_t docs = column.ordinals.num_docs();
  for (DocId d : alive.ids()) {
    if (d >= docs) break;
    RowRange rows = column.ordinals.index.value_row_ids(d);
    for (RowId r = rows.start; r < rows.end; ++r) out.push_back(column.ordinals.values->get_val(r));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<ColumnIndex> indexes_of(std::span<const std::optional<DynamicColumn>> columns,
                                    std::span<const ColumnarReader> readers) {
  std::vector<ColumnIndex> out;
  for (size_t s = 0; s < columns.size(); ++s) {
    // A segment without the column gets an empty index as long as its row count. Its rows thus
    // still take their place in the merged column, as rows without a value, and the row checks on
    // the order still apply.
    out.push_back(columns[s] ? index_of(*columns[s]) : ColumnIndex::empty(readers[s].num_rows()));
  }
  return out;
}

// Serves every type except strings, bytes and IP addresses, all handled as unsigned 64-bit
// numbers. Missing columns stay in the list as nullopt, because segment numbers in the row order
// are positions in it.
IoResult<void> write_u64_path(std::span<const std::optional<DynamicColumn>> columns,
                              std::span<const ColumnarReader> readers, const MergeRowOrder& order,
                              SerializedColumn& out) {
  std::vector<std::optional<Column<uint64_t>>> stored;
  for (const auto& c : columns) stored.push_back(c ? to_u64_column(*c) : std::nullopt);
  auto index = detect_merged_cardinality(indexes_of(columns, readers), order);
  if (!index) return std::unexpected(index.error());
  auto values = merge_u64_values(stored, order);
  if (!values) return std::unexpected(values.error());
  return serialize_u64_column(*index, *values, out.bytes);
}

IoResult<void> write_u128_path(std::span<const std::optional<DynamicColumn>> columns,
                               std::span<const ColumnarReader> readers, const MergeRowOrder& order,
                               SerializedColumn& out) {
  std::vector<std::optional<Column<U128>>> addresses;
  // std::get throws on another alternative; the type check in merge_columnar has already refused
  // any column that is not of the target type.
  for (const auto& c : columns) addresses.push_back(c ? std::optional(std::get<Column<U128>>(*c)) : std::nullopt);
  auto index = detect_merged_cardinality(indexes_of(columns, readers), order);
  if (!index) return std::unexpected(index.error());
  auto values = merge_u128_values(addresses, order);
  if (!values) return std::unexpected(values.error());
  return serialize_u128_column(*index, *values, out.bytes);
}

IoResult<void> write_dictionary_path(std::span<const std::optional<DynamicColumn>> columns,
                                     std::span<const ColumnarReader> readers, const MergeRowOrder& order,
                                     SerializedColumn& out) {
  std::vector<std::optional<BytesColumn>> dictionaries;
  std::vector<std::optional<Column<uint64_t>>> ordinals;
  std::vector<std::optional<std::vector<uint64_t>>> used;
  for (size_t s = 0; s < columns.size(); ++s) {
    std::optional<BytesColumn> column;
    if (columns[s]) {
      // Strings are reduced to their bytes column here, so both dictionary types share the rest of
      // this path.
      if (const auto* str = std::get_if<StrColumn>(&*columns[s])) column = str->bytes;
      else column = std::get<BytesColumn>(*columns[s]);
    }
    const auto* alive = alive_of(order, s);
    // A list of used ordinals is built only for a segment with a deletion bitset, so the
    // dictionary merge can tell which terms its alive documents still need. Without a bitset the
    // entry is nullopt, which differs from an empty list.
    used.push_back(column && alive ? std::optional(used_ordinals(*column, **alive)) : std::nullopt);
    ordinals.push_back(column ? std::optional(column->ordinals) : std::nullopt);
    dictionaries.push_back(std::move(column));
  }
  auto merged = merge_dictionaries(dictionaries, used);
  if (!merged) return std::unexpected(merged.error());
  auto index = detect_merged_cardinality(indexes_of(columns, readers), order);
  if (!index) return std::unexpected(index.error());
  // Must follow the dictionary merge, which supplies the new ordinals. Only the mapping is moved
  // out of the result; its terms are still needed by the loop below.
  auto values = remap_term_ordinals(ordinals, TermOrdinalMapping{std::move(merged->per_segment_new_term_ordinals)}, order);
  if (!values) return std::unexpected(values.error());
  for (auto& term : merged->terms) out.sorted_terms.emplace_back(term.begin(), term.end());
  return serialize_u64_column(*index, *values, out.bytes);
}

}  // namespace

// Picks I64 if all columns fit it, else U64, else F64. An I64 column from 0 to 5 with a U64 column
// up to 10 gives I64. If the U64 column reaches 2^63, the result is U64; if the I64 column also
// holds -1, neither integer type fits and the result is F64.
NumericalType merged_numerical_type(std::span<const DynamicColumn> columns) {
  bool fits_i64 = true;
  bool fits_u64 = true;
  for (const auto& c : columns) {
    if (const auto* i = std::get_if<Column<int64_t>>(&c)) {
      if (!(i->min_value() >= 0 && i->max_value() >= 0)) fits_u64 = false;
    } else if (const auto* u = std::get_if<Column<uint64_t>>(&c)) {
      constexpr uint64_t kI64Max = 9'223'372'036'854'775'807ull;
      // The comparison is strict, so a column whose largest value is 2^63 - 1 already rules out
      // I64.
      if (!(u->min_value() < kI64Max && u->max_value() < kI64Max)) fits_i64 = false;
    } else {
      // Any other column type, doubles for instance, rules out both integer types at once.
      fits_i64 = false;
      fits_u64 = false;
    }
  }
  return fits_i64 ? NumericalType::I64 : fits_u64 ? NumericalType::U64 : NumericalType::F64;
}

IoResult<std::vector<uint8_t>> merge_columnar(std::span<const ColumnarReader> readers,
                                              std::span<const std::pair<std::string, ColumnType>> required,
                                              const MergeRowOrder& order) {
  std::vector<std::pair<std::string, ColumnType>> named;
  // The pair is taken by copy, so the caller's names stay as they are. Replacing 0 bytes by '0'
  // gives a required name the same form that recorded names have, so the two can meet in one
  // group.
  for (auto [name, type] : required) {
    std::replace(name.begin(), name.end(), '\0', '0');
    named.emplace_back(std::move(name), type);
  }
  auto groups = group_columns_for_merge(readers, named);
  if (!groups) return std::unexpected(groups.error());

  std::vector<SerializedColumn> out;
  for (const auto& [key, group] : *groups) {
    // One slot per reader, in reader order, since the row order addresses segments by position.
    // The second list holds only the columns found and serves to choose the type.
    std::vector<std::optional<DynamicColumn>> columns(readers.size());
    std::vector<DynamicColumn> present;
    for (size_t s = 0; s < readers.size(); ++s) {
      if (!group.columns[s]) continue;
      auto column = group.columns[s]->open();
      if (!column) return std::unexpected(column.error());
      // A column whose values all belong to deleted documents is treated as missing, so it neither
      // affects the merged type nor causes a refusal.
      if (!used_by_alive_documents(*column, alive_of(order, s))) continue;
      present.push_back(*column);
      columns[s] = std::move(*column);
    }

    ColumnType target;
    // A required type takes precedence over the types found, and its column is written even when
    // no segment has values for it. A group that is not required and has no used column is left
    // out of the file.
    if (group.required_column_type) {
      target = *group.required_column_type;
    } else if (present.empty()) {
      continue;
    } else {
      target = type_of(present[0]);
      for (const auto& c : present) {
        if (type_of(c) != target) {
          // A single shared type is kept as it is; the first difference sends the whole group to
          // the numerical choice. The cast relies on both enums using the same codes for the
          // numerical types.
          target = static_cast<ColumnType>(merged_numerical_type(present));
          break;
        }
      }
    }

    for (auto& column : columns) {
      if (!column) continue;
      const ColumnType type = type_of(*column);
      if (category_of(target) == ColumnTypeCategory::Numerical) {
        // Runs for each numerical column, even one already of the target type. A column that
        // cannot be converted ends the merge.
        auto coerced = coerce_numerical(*column, static_cast<NumericalType>(target));
        if (!coerced) return std::unexpected(invalid_input(""));
        column = std::move(*coerced);
      } else if (type != target) {
        return std::unexpected(invalid_input("Cannot coerce column of type `" + std::string(column_type_name(type)) +
                                             "` to `" + std::string(column_type_name(target)) + "`"));
      }
    }

    SerializedColumn column;
    column.type = target;
    prepare_column_key(key.first, target, column.key);
    IoResult<void> written;
    switch (target) {
      case ColumnType::Bytes:
      case ColumnType::Str: written = write_dictionary_path(columns, readers, order, column); break;
      case ColumnType::IpAddr: written = write_u128_path(columns, readers, order, column); break;
      default: written = write_u64_path(columns, readers, order, column); break;
    }
    if (!written) return std::unexpected(written.error());
    out.push_back(std::move(column));
  }
  // Puts the columns in the order of their serialized keys, whatever order the groups came in.
  std::sort(out.begin(), out.end(), [](const SerializedColumn& a, const SerializedColumn& b) { return a.key < b.key; });
  // The row count comes from the order and not from the columns, so it is right even when no
  // column was written.
  return assemble_columnar_file(out, merged_num_rows(order));
}

}  // namespace quernix::columnar
