#pragma once
// One value per document out of any column: the document's first value, or a default when it
// has none. Sorted merges read a sort field's column through it like a single-valued column.

#include <cstdint>
#include <memory>

#include "quernix/columnar/column.h"

namespace quernix::columnar {

class FirstOrDefaultColumn final : public ColumnValues<uint64_t> {
 public:
  FirstOrDefaultColumn(Column<uint64_t> column, uint64_t default_value)
      : column_(std::move(column)), default_(default_value) {}

  // Documents up to num_vals(); the column's own index bounds them.
  uint64_t get_val(uint32_t doc) const override {
    RowRange rows = column_.index.value_row_ids(doc);
    return rows.start < rows.end ? column_.values->get_val(rows.start) : default_;
  }
  // Those of the stored values: the default takes no part.
  uint64_t min_value() const override { return column_.values->min_value(); }
  uint64_t max_value() const override { return column_.values->max_value(); }
  // The documents the view covers.
  uint32_t num_vals() const override {
    if (column_.index.kind() == ColumnIndex::Kind::Empty) return 0;
    return column_.num_docs();
  }

 private:
  Column<uint64_t> column_;
  uint64_t default_;
};

}  // namespace quernix::columnar
