#pragma once
// The fieldnorms of a segment: per field, one fieldnorm id byte per document (document d at byte
// d), kept in the ".fieldnorm" composite file. Ids map to lengths through the shared fieldnorm
// table. A constant reader stands in where a field has no norms or scoring is off.

#include <cstdint>

#include "quernix/common/error.h"
#include "quernix/common/fieldnorm.h"
#include "quernix/common/owned_bytes.h"
#include "quernix/schema/schema.h"
#include "quernix/termdict/composite_file.h"

namespace quernix {

class FieldNormReader {
 public:
  explicit FieldNormReader(OwnedBytes bytes)
      : bytes_(std::move(bytes)), num_docs_(static_cast<uint32_t>(bytes_.size())) {}
  // Id 1 (length 1) for every one of num_docs documents.
  static FieldNormReader constant(uint32_t num_docs) { return FieldNormReader(num_docs, 1); }

  uint32_t num_docs() const { return num_docs_; }
  // Precondition: doc < num_docs().
  uint8_t fieldnorm_id(uint32_t doc) const {
    return bytes_.empty() ? constant_id_ : bytes_.data()[doc];
  }
  uint32_t fieldnorm(uint32_t doc) const { return id_to_fieldnorm(fieldnorm_id(doc)); }
  bool is_constant() const { return bytes_.empty(); }
  const OwnedBytes& bytes() const { return bytes_; }

 private:
  FieldNormReader(uint32_t num_docs, uint8_t id) : num_docs_(num_docs), constant_id_(id) {}
  OwnedBytes bytes_;
  uint32_t num_docs_ = 0;
  uint8_t constant_id_ = 1;
};

class FieldNormReaders {
 public:
  // The ".fieldnorm" body: its composite footer is read here (a bad one is IoError).
  static Result<FieldNormReaders> open(const FileSlice& body);
  explicit FieldNormReaders(CompositeFile file) : file_(std::move(file)) {}
  // SchemaError "Field norm not found for field {}. Was the field set to record norm during
  // indexing?" when the file has no entry for the field; a read failure is IoError. The entry is
  // read in full.
  Result<FieldNormReader> get_field(Field field, const Schema& schema) const;
  const CompositeFile& composite() const { return file_; }

 private:
  CompositeFile file_;
};

}  // namespace quernix
