/*
 * Opens a segment's columnar file and finds columns in it by field name or JSON path. A lookup
 * first turns the name into a column name through the schema, then lists the columns stored under
 * it and opens the first whose type fits. The columnar reader is held by shared pointer, so copies
 * of a FastFieldReaders share one.
 */
#include "quernix/reader/fast_field_readers.h"

namespace quernix {

IoResult<FastFieldReaders> FastFieldReaders::open(const FileSlice& body, Schema schema) {
  auto bytes = body.read_bytes();
  if (!bytes) return std::unexpected(bytes.error());
  auto reader = columnar::ColumnarReader::open(std::move(*bytes));
  if (!reader) return std::unexpected(reader.error());
  return FastFieldReaders(std::make_shared<const columnar::ColumnarReader>(std::move(*reader)),
                          std::move(schema));
}

Result<std::optional<TypedColumn>> FastFieldReaders::column_by_type(
    std::optional<columnar::ColumnType> wanted, std::string_view field_name) const {
  auto name = resolve_fast_field(schema_, field_name);
  if (!name) return std::unexpected(name.error());
  // An unknown name is an empty result, not an error.
  if (!*name) return std::optional<TypedColumn>{};
  auto handles = columnar_->read_columns(**name);
  if (!handles) return std::unexpected(QuernixError::from_io_error(handles.error()));
  for (const auto& handle : *handles) {
    // The type is compared on the handle, before the column is opened.
    if (wanted && handle.type != *wanted) continue;
    auto column = columnar_->open_column(handle);
    if (!column) return std::unexpected(QuernixError::from_io_error(column.error()));
    return std::optional<TypedColumn>(TypedColumn{handle.type, std::move(*column)});
  }
  return std::optional<TypedColumn>{};
}

}  // namespace quernix
