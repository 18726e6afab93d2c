#pragma once
// Per-field lookups in a segment's composite files: ".term" holds one dictionary per field,
// ".fieldnorm" one byte per document per field. The map of byte ranges is built when the
// reader side opens the composite file; here only the lookup by (field, 0) matters.

#include <cstdint>
#include <map>
#include <optional>
#include <utility>

#include "quernix/common/error.h"
#include "quernix/common/owned_bytes.h"
#include "quernix/directory/directory.h"
#include "quernix/schema/schema.h"

namespace quernix {

class CompositeFile {
 public:
  struct Range {
    std::size_t start = 0, end = 0;  // within `data`
  };
  using Key = std::pair<Field, std::uint32_t>;  // field, index within the field

  CompositeFile() = default;
  // The caller keeps every range within `data` (the opener checks this against the file).
  CompositeFile(FileSlice data, std::map<Key, Range> ranges)
      : data_(std::move(data)), ranges_(std::move(ranges)) {}

  // The field's slice of the data, or nothing when the file has no entry for it.
  std::optional<FileSlice> open_read_with_idx(Field field, std::uint32_t idx = 0) const;

 private:
  FileSlice data_;
  std::map<Key, Range> ranges_;
};

// The norms of one field: one byte per document.
class FieldNormReader {
 public:
  explicit FieldNormReader(OwnedBytes bytes) : bytes_(std::move(bytes)) {}
  std::uint32_t num_docs() const { return static_cast<std::uint32_t>(bytes_.size()); }
  // The stored byte of a document below num_docs().
  std::uint8_t fieldnorm_id(std::uint32_t doc) const { return bytes_.data()[doc]; }
  const OwnedBytes& bytes() const { return bytes_; }

 private:
  OwnedBytes bytes_;
};

class FieldNormReaders {
 public:
  explicit FieldNormReaders(CompositeFile file) : file_(std::move(file)) {}
  // SchemaError "Field norm not found for field {}. ..." when the field has no norms; a read
  // failure is IoError.
  Result<FieldNormReader> get_field(Field field, const Schema& schema) const;

 private:
  CompositeFile file_;
};

}  // namespace quernix
