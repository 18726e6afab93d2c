/*
 * Splits a column's bytes into index and values, opens both, and returns them as one Column only
 * after check_index_covers_values has matched them with each other and with the row count of the
 * columnar file. Both openers share cut_column for the split and pass failures up as error
 * results, while compact_codes panics when handed the wrong kind of reader. The coercions at the
 * end wrap a shared integer reader in an adapter that converts on read, so no converted copy of
 * the values is built.
 */
#include "quernix/columnar/column.h"

#include <cmath>
#include <limits>

#include "quernix/common/vint.h"

namespace quernix::columnar {

// Tests the document count first, then the number of values the index names. Column's readers
// compare a document id only with num_docs() and then use the index's rows unchecked, so a
// mismatch let through here would become a read outside the values.
IoResult<void> check_index_covers_values(const ColumnIndex& index, uint32_t num_vals,
                                         uint32_t num_rows) {
  // A full index carries no count of its own. It has one value per document, so num_vals stands
  // in, and the comparison with num_rows already settles the Full case below.
  const uint32_t docs = index.num_docs().value_or(num_vals);
  if (docs != num_rows) {
    return std::unexpected(invalid_data("Column covers " + std::to_string(docs) +
                                        " documents, its columnar file " +
                                        std::to_string(num_rows)));
  }
  auto disagree = [] {
    return std::unexpected(invalid_data("Column index and values disagree on the number of values"));
  };
  switch (index.kind()) {
    case ColumnIndex::Kind::Empty:
      if (num_vals != 0) return disagree();
      return {};
    case ColumnIndex::Kind::Full: return {};
    case ColumnIndex::Kind::Optional:
      if (index.optional_index().num_non_nulls() != num_vals) return disagree();
      return {};
    case ColumnIndex::Kind::Multivalued: {
      // A document's rows end where the next one's begin, so the last offset is the total number
      // of values: offsets {0, 3, 5, 7} demand exactly 7. Reading it needs at least one offset,
      // which open_column_index insists on.
      const auto& offsets = *index.start_offsets();
      if (offsets.get_val(offsets.num_vals() - 1) != num_vals) return disagree();
      return {};
    }
  }
  return {};
}

namespace {

struct Cut {
  ColumnIndex index;
  OwnedBytes values;
};

// The layout is index, values, then the index length as four little-endian bytes. With 100 bytes
// and an index length of 10, the index is bytes 0 to 9 and the values are bytes 10 to 95.
IoResult<Cut> cut_column(const OwnedBytes& bytes) {
  if (bytes.size() < 4) return std::unexpected(invalid_data("Column too short"));
  uint32_t index_len = load_u32_le(bytes.data() + bytes.size() - 4);
  // The size test above keeps this subtraction from wrapping. A length equal to the limit passes
  // and leaves the values empty, which is for the codec to judge.
  if (index_len > bytes.size() - 4) return std::unexpected(invalid_data("Column index length out of bounds"));
  auto index = open_column_index(bytes.slice_to(index_len));
  if (!index) return std::unexpected(index.error());
  return Cut{std::move(*index), bytes.slice(index_len, bytes.size() - 4)};
}

}  // namespace

IoResult<Column<uint64_t>> open_column_u64(const OwnedBytes& bytes, uint32_t num_rows) {
  auto cut = cut_column(bytes);
  if (!cut) return std::unexpected(cut.error());
  auto values = load_u64_codec(cut->values);
  if (!values) return std::unexpected(values.error());
  // This has to run before the index is moved into the result, and it needs the opened values
  // because their count comes from the codec.
  auto ok = check_index_covers_values(cut->index, (*values)->num_vals(), num_rows);
  if (!ok) return std::unexpected(ok.error());
  return Column<uint64_t>{std::move(cut->index), std::move(*values)};
}

IoResult<U128Header> U128Header::deserialize(ByteSpan& data) {
  auto n = VInt::read_u64(data);
  if (!n) return std::unexpected(n.error());
  if (data.empty()) return std::unexpected(unexpected_eof("failed to fill whole buffer"));
  uint8_t codec = data[0];
  data = data.subspan(1);
  if (codec != 1) return std::unexpected(invalid_data("Unknown code `" + std::to_string(codec) + ".`"));
  return U128Header{static_cast<uint32_t>(*n), codec};
}

IoResult<Column<U128>> open_column_u128(const OwnedBytes& bytes, uint32_t num_rows) {
  auto cut = cut_column(bytes);
  if (!cut) return std::unexpected(cut.error());
  // The cursor is a view that deserialize shortens as it reads, so afterwards its size tells how
  // much is left.
  ByteSpan cursor = cut->values.span();
  auto header = U128Header::deserialize(cursor);
  if (!header) return std::unexpected(header.error());
  // Turns the cursor's progress back into an offset: if 50 bytes came in and 48 remain, the
  // compact space starts at byte 2.
  auto reader = CompactSpaceReader::open(cut->values.slice_from(cut->values.size() - cursor.size()));
  if (!reader) return std::unexpected(reader.error());
  auto ok = check_index_covers_values(cut->index, (*reader)->num_vals(), num_rows);
  if (!ok) return std::unexpected(ok.error());
  return Column<U128>{std::move(cut->index), std::move(*reader)};
}

Column<uint64_t> compact_codes(const Column<U128>& column) {
  // The codes exist only in the compact-space reader, so any other reader behind the column is a
  // caller's mistake and panics. The index is copied unchanged because the codes keep the same row
  // numbering.
  auto reader = std::dynamic_pointer_cast<const CompactSpaceReader>(column.values);
  if (!reader) panic("compact codes of a column that is not a compact space");
  return Column<uint64_t>{column.index, std::make_shared<CompactCodeReader>(reader)};
}

// ---- coercion -----------------------------------------------------------------------------

namespace {

// Inclusive float bounds turned into integer bounds that admit exactly the integers inside:
// the lower bound rounds up, the upper bound rounds down, both saturate.
template <class Int>
std::optional<std::pair<Int, Int>> float_bounds_to_int(double lo, double hi) {
  // Rounding goes inward: [1.2, 3.9] becomes 2 to 3, while [1.2, 1.8] becomes 2 to 1, which is
  // empty and gives nullopt.
  lo = std::isnan(lo) ? 0.0 : std::ceil(lo);
  hi = std::isnan(hi) ? 0.0 : std::floor(hi);
  if (lo > hi) return std::nullopt;
  constexpr double kMin = static_cast<double>(std::numeric_limits<Int>::min());
  // The largest integer converts up to the next power of two, which no value reaches.
  constexpr double kLimit = static_cast<double>(std::numeric_limits<Int>::max());
  // Ranges wholly outside Int are dropped here. What remains may still stick out at one end, and
  // the two lines below clamp it before casting, since converting an out-of-range double to an
  // integer is undefined. For uint64_t, [-3.5, 7.9] gives 0 to 7.
  if (lo >= kLimit || hi < kMin) return std::nullopt;
  Int l = lo <= kMin ? std::numeric_limits<Int>::min() : static_cast<Int>(lo);
  Int h = hi >= kLimit ? std::numeric_limits<Int>::max() : static_cast<Int>(hi);
  return std::pair<Int, Int>{l, h};
}

// Shows integers as doubles without storing them. Range queries go the other way: the bounds are
// converted to Int once and the inner reader searches in its own type.
template <class Int>
class IntAsF64 final : public ColumnValues<double> {
 public:
  explicit IntAsF64(ColumnValuesPtr<Int> inner) : inner_(std::move(inner)) {}
  double get_val(uint32_t row) const override { return static_cast<double>(inner_->get_val(row)); }
  double min_value() const override { return static_cast<double>(inner_->min_value()); }
  double max_value() const override { return static_cast<double>(inner_->max_value()); }
  uint32_t num_vals() const override { return inner_->num_vals(); }
  void get_row_ids_for_value_range(double lo, double hi, uint32_t start, uint32_t end,
                                   std::vector<uint32_t>& out) const override {
    auto b = float_bounds_to_int<Int>(lo, hi);
    // No integer lies in the range, so out is left as it was.
    if (!b) return;
    inner_->get_row_ids_for_value_range(b->first, b->second, start, end, out);
  }

 private:
  ColumnValuesPtr<Int> inner_;
};

// Relabels signed values as unsigned or the reverse. The coerce functions build it only after
// checking that the stored values fit the target type, so get_val returns the same number it
// reads.
template <class To, class From>
class BitCast final : public ColumnValues<To> {
 public:
  explicit BitCast(ColumnValuesPtr<From> inner) : inner_(std::move(inner)) {}
  To get_val(uint32_t row) const override { return static_cast<To>(inner_->get_val(row)); }
  To min_value() const override { return static_cast<To>(inner_->min_value()); }
  To max_value() const override { return static_cast<To>(inner_->max_value()); }
  uint32_t num_vals() const override { return inner_->num_vals(); }
  void get_row_ids_for_value_range(To lo, To hi, uint32_t start, uint32_t end,
                                   std::vector<uint32_t>& out) const override {
    if (lo > hi) return;
    inner_->get_row_ids_for_value_range(static_cast<From>(lo), static_cast<From>(hi), start, end, out);
  }

 private:
  ColumnValuesPtr<From> inner_;
};

}  // namespace

std::optional<ColumnValuesPtr<double>> coerce_to_f64(const ColumnValuesPtr<uint64_t>& column) {
  return std::make_shared<IntAsF64<uint64_t>>(column);
}
std::optional<ColumnValuesPtr<double>> coerce_to_f64(const ColumnValuesPtr<int64_t>& column) {
  return std::make_shared<IntAsF64<int64_t>>(column);
}
std::optional<ColumnValuesPtr<int64_t>> coerce_to_i64(const ColumnValuesPtr<uint64_t>& column) {
  // Checking the maximum is enough, as every value lies at or below it. An empty column has no
  // value that could fail to fit, so it is accepted without asking for a maximum.
  if (column->num_vals() > 0 && column->max_value() > uint64_t{std::numeric_limits<int64_t>::max()}) {
    return std::nullopt;
  }
  return std::make_shared<BitCast<int64_t, uint64_t>>(column);
}
std::optional<ColumnValuesPtr<uint64_t>> coerce_to_u64(const ColumnValuesPtr<int64_t>& column) {
  // The mirror case: one negative value rules out the unsigned view, and the minimum reveals it.
  if (column->num_vals() > 0 && column->min_value() < 0) return std::nullopt;
  return std::make_shared<BitCast<uint64_t, int64_t>>(column);
}

}  // namespace quernix::columnar
