#pragma once
// Merging the fast-field files of several segments into one file, without going back to the
// documents: columns are grouped by name and type category, columns no alive document uses are
// dropped, numerical columns of different types are brought to one type, and each group is
// written as one column of the merged file.

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "quernix/columnar/columnar_file.h"
#include "quernix/columnar/merge.h"

namespace quernix::columnar {

// The whole merged file. `required` lists the columns the file must hold even when no segment
// has a value for them (a 0 byte in their names stands for '0', as when a segment records
// them). Errors: a source column that does not open, a required column that conflicts with
// another of its category, a column that cannot take the group's type (invalid input).
IoResult<std::vector<uint8_t>> merge_columnar(std::span<const ColumnarReader> readers,
                                              std::span<const std::pair<std::string, ColumnType>> required,
                                              const MergeRowOrder& order);

// The merged type of numerical columns: I64 when every column fits it, else U64, else F64.
// Takes (type, min, max) of each column as its stored numbers.
NumericalType merged_numerical_type(std::span<const DynamicColumn> columns);

}  // namespace quernix::columnar
