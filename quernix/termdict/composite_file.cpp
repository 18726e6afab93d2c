#include "quernix/termdict/composite_file.h"

#include <string>

namespace quernix {

std::optional<FileSlice> CompositeFile::open_read_with_idx(Field field, std::uint32_t idx) const {
  auto it = ranges_.find({field, idx});
  if (it == ranges_.end()) return std::nullopt;
  return data_.slice(it->second.start, it->second.end);
}

Result<FieldNormReader> FieldNormReaders::get_field(Field field, const Schema& schema) const {
  auto slice = file_.open_read_with_idx(field);
  if (!slice) {
    return std::unexpected(QuernixError::with_text(
        QuernixError::Kind::SchemaError,
        "Field norm not found for field " + schema.field_entry(field).name +
            ". Was the field set to record norm during indexing?"));
  }
  auto bytes = slice->read_bytes();
  if (!bytes) return std::unexpected(QuernixError::io(bytes.error()));
  return FieldNormReader(std::move(*bytes));
}

}  // namespace quernix
