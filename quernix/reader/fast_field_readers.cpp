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

}  // namespace quernix
