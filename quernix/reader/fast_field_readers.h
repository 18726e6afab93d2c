#pragma once
// The fast fields of a segment: its ".fast" columnar file opened once, with the schema that maps
// field names to column names. Opening reads only the footer and the column directory.

#include <memory>

#include "quernix/columnar/columnar_file.h"
#include "quernix/common/error.h"
#include "quernix/directory/directory.h"
#include "quernix/schema/schema.h"

namespace quernix {

class FastFieldReaders {
 public:
  static IoResult<FastFieldReaders> open(const FileSlice& body, Schema schema);
  const columnar::ColumnarReader& columnar() const { return *columnar_; }
  const Schema& schema() const { return schema_; }

 private:
  FastFieldReaders(std::shared_ptr<const columnar::ColumnarReader> c, Schema s)
      : columnar_(std::move(c)), schema_(std::move(s)) {}
  std::shared_ptr<const columnar::ColumnarReader> columnar_;
  Schema schema_;
};

}  // namespace quernix
