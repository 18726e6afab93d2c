#pragma once
// Opened columns: a column index plus shared typed values, cut out of one column's bytes. The
// openers prove that index and values agree (the index names exactly the values that exist),
// so the readers' unchecked fast paths stay inside the data.

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "quernix/columnar/column_index.h"
#include "quernix/columnar/column_values.h"
#include "quernix/columnar/compact_space.h"

namespace quernix::columnar {

template <class T>
struct Column {
  ColumnIndex index;
  ColumnValuesPtr<T> values;

  // Documents covered: the empty index's count, the values of a full index, the optional
  // index's count, start offsets minus one for a multivalued index.
  uint32_t num_docs() const {
    auto n = index.num_docs();
    return n ? *n : values->num_vals();
  }
  T min_value() const { return values->min_value(); }
  T max_value() const { return values->max_value(); }
  std::vector<T> values_for_doc(DocId d) const {
    std::vector<T> out;
    if (d >= num_docs()) return out;
    RowRange r = index.value_row_ids(d);
    for (RowId row = r.start; row < r.end; ++row) out.push_back(values->get_val(row));
    return out;
  }
  std::optional<T> first(DocId d) const {
    if (d >= num_docs()) return std::nullopt;
    RowRange r = index.value_row_ids(d);
    if (r.start == r.end) return std::nullopt;
    return values->get_val(r.start);
  }

  // Replaces `docs` with the documents of [from, to) having a value in [lo, hi], ascending, each
  // once: the document range becomes a row range, the values find the rows, the index turns
  // them back into documents.
  void get_docids_for_value_range(T lo, T hi, DocId from, DocId to, std::vector<DocId>& docs) const {
    docs.clear();
    const uint32_t n = num_docs();
    to = std::min(to, n);
    if (from >= to || hi < lo) return;
    RowRange rows = index.docid_range_to_rowids(from, to);
    values->get_row_ids_for_value_range(lo, hi, rows.start, rows.end, docs);
    index.select_batch_in_place(from, docs);
  }
};

// Checks that the index covers exactly the columnar file's num_rows documents and names exactly
// the num_vals values that exist; used by every opener.
IoResult<void> check_index_covers_values(const ColumnIndex& index, uint32_t num_vals,
                                         uint32_t num_rows);

// The openers take the row count of the columnar file the column belongs to: a column that
// covers another number of documents is refused, so reads by document id stay inside it.
// A codec-coded column as its stored unsigned numbers.
IoResult<Column<uint64_t>> open_column_u64(const OwnedBytes& bytes, uint32_t num_rows);
// The same, seen through T's order-keeping map.
template <class T>
IoResult<Column<T>> open_column_mapped(const OwnedBytes& bytes, uint32_t num_rows) {
  auto c = open_column_u64(bytes, num_rows);
  if (!c) return std::unexpected(c.error());
  return Column<T>{std::move(c->index), std::make_shared<MappedColumnValues<T>>(c->values)};
}
// An IpAddr column: index, U128 header, compact-space values.
IoResult<Column<U128>> open_column_u128(const OwnedBytes& bytes, uint32_t num_rows);
// The compact codes of an IpAddr column as unsigned numbers.
Column<uint64_t> compact_codes(const Column<U128>& column);

struct U128Header {
  uint32_t num_vals = 0;
  uint8_t codec = 1;
  static IoResult<U128Header> deserialize(ByteSpan& data);
};

// A numeric column presented as another numerical type; nullopt when the values do not fit.
// Range bounds of an F64 view over an integer column round inward, so an inclusive range
// never admits a value outside it.
std::optional<ColumnValuesPtr<double>> coerce_to_f64(const ColumnValuesPtr<uint64_t>& column);
std::optional<ColumnValuesPtr<double>> coerce_to_f64(const ColumnValuesPtr<int64_t>& column);
std::optional<ColumnValuesPtr<int64_t>> coerce_to_i64(const ColumnValuesPtr<uint64_t>& column);
std::optional<ColumnValuesPtr<uint64_t>> coerce_to_u64(const ColumnValuesPtr<int64_t>& column);

}  // namespace quernix::columnar
