/*
 * Opens the fieldnorm file of a segment and hands out a reader for one field at a time. Opening
 * parses the composite file; a field's bytes are read only when get_field asks for them.
 */
#include "quernix/reader/fieldnorm_reader.h"

#include <string>

namespace quernix {

Result<FieldNormReaders> FieldNormReaders::open(const FileSlice& body) {
  auto file = CompositeFile::open(body);
  if (!file) return std::unexpected(QuernixError::from_io_error(file.error()));
  return FieldNormReaders(std::move(*file));
}

Result<FieldNormReader> FieldNormReaders::get_field(Field field, const Schema& schema) const {
  auto slice = file_.open_read_with_idx(field);
  // A missing entry is reported before any read. The schema serves only to name the field in the
  // message, so the field must belong to it.
  if (!slice) {
    return std::unexpected(QuernixError::with_text(
        QuernixError::Kind::SchemaError,
        "Field norm not found for field " + schema.field_entry(field).name +
            ". Was the field set to record norm during indexing?"));
  }
  auto bytes = slice->read_bytes();
  if (!bytes) return std::unexpected(QuernixError::from_io_error(bytes.error()));
  return FieldNormReader(std::move(*bytes));
}

}  // namespace quernix
