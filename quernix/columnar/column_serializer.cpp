/*
 * Writes one column as three consecutive parts: index, values, then the index length in four
 * bytes. Both functions stop at the first part that fails and pass its error on, without removing
 * bytes already appended to out.
 */
#include "quernix/columnar/column_serializer.h"

#include "quernix/columnar/codecs.h"
#include "quernix/common/vint.h"

namespace quernix::columnar {

IoResult<void> serialize_u64_column(const SerializableColumnIndex& index,
                                    std::span<const uint64_t> stored, std::vector<uint8_t>& out) {
  auto len = serialize_column_index(index, out);
  if (!len) return std::unexpected(len.error());
  auto values = serialize_column_values(stored, out);
  if (!values) return values;
  // The length goes last because a reader takes it from the end of the bytes and uses it to split
  // index from values.
  append_u32_le(*len, out);
  return {};
}

IoResult<void> serialize_u128_column(const SerializableColumnIndex& index,
                                     std::span<const U128> values, std::vector<uint8_t>& out) {
  auto len = serialize_column_index(index, out);
  if (!len) return std::unexpected(len.error());
  auto written = serialize_u128_values(values, out);
  if (!written) return written;
  append_u32_le(*len, out);
  return {};
}

}  // namespace quernix::columnar
