#pragma once
// The fast fields of a segment: its ".fast" columnar file opened once, with the schema that maps
// field names to column names. Opening reads only the footer and the column directory.

#include <memory>
#include <optional>
#include <string_view>

#include "quernix/columnar/columnar_file.h"
#include "quernix/common/error.h"
#include "quernix/directory/directory.h"
#include "quernix/schema/schema.h"

namespace quernix {

// An opened fast-field column with the type it was stored as (a Str and a Bytes column open to
// the same dictionary-encoded form).
struct TypedColumn {
  columnar::ColumnType type = columnar::ColumnType::U64;
  columnar::DynamicColumn column;
};

class FastFieldReaders {
 public:
  static IoResult<FastFieldReaders> open(const FileSlice& body, Schema schema);
  const columnar::ColumnarReader& columnar() const { return *columnar_; }
  const Schema& schema() const { return schema_; }
  // The first column, in key order, stored under a field's name or a JSON path below it ("attrs.size"),
  // of the wanted type when one is given. Nothing when the schema has no such field or the segment
  // no such column; InvalidArgument when the field is not fast; IoError when the column found
  // cannot be read, without trying later ones.
  Result<std::optional<TypedColumn>> column_by_type(std::optional<columnar::ColumnType> wanted,
                                                    std::string_view field_name) const;

 private:
  FastFieldReaders(std::shared_ptr<const columnar::ColumnarReader> c, Schema s)
      : columnar_(std::move(c)), schema_(std::move(s)) {}
  std::shared_ptr<const columnar::ColumnarReader> columnar_;
  Schema schema_;
};

}  // namespace quernix
