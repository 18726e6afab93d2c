/*
 * Converts doc store blocks to and from their stored form: plain bytes, or a 4-byte little-endian
 * uncompressed length followed by LZ4 data. The reader checks that length before allocating and
 * again after decompressing.
 */
#include "quernix/store/block_codec.h"

#include <lz4.h>

#include <limits>
#include <string>

namespace quernix {

namespace {
// LZ4 expands at most about 255 to 1 (one literal-length byte per 255 bytes of a match).
constexpr uint64_t kMaxExpansion = 255;
}  // namespace

IoResult<void> compress_block(DocStoreCompression compression, ByteSpan block, std::vector<uint8_t>& out) {
  out.clear();
  if (compression == DocStoreCompression::None) {
    out.assign(block.begin(), block.end());
    return {};
  }
  if (block.size() > static_cast<size_t>(LZ4_MAX_INPUT_SIZE)) {
    return std::unexpected(invalid_data("doc store block too large to compress: " + std::to_string(block.size())));
  }
  const int bound = LZ4_compressBound(static_cast<int>(block.size()));
  // Room for the worst case, so incompressible input still fits; the excess is trimmed after
  // compression.
  out.resize(4 + static_cast<size_t>(bound));
  const auto len = static_cast<uint32_t>(block.size());
  // Low byte first: a length of 300 is stored as 2C 01 00 00.
  for (int i = 0; i < 4; ++i) out[static_cast<size_t>(i)] = static_cast<uint8_t>(len >> (8 * i));
  const int written = LZ4_compress_default(reinterpret_cast<const char*>(block.data()),
                                           reinterpret_cast<char*>(out.data() + 4),
                                           static_cast<int>(block.size()), bound);
  if (written <= 0) return std::unexpected(invalid_data("LZ4 compression failed"));
  out.resize(4 + static_cast<size_t>(written));
  return {};
}

IoResult<OwnedBytes> decompress_block(DocStoreCompression compression, ByteSpan compressed) {
  if (compression == DocStoreCompression::None) {
    return OwnedBytes::from_vector(std::vector<uint8_t>(compressed.begin(), compressed.end()));
  }
  if (compressed.size() < 4) return std::unexpected(invalid_data("doc store block shorter than its length prefix"));
  const uint32_t len = load_u32_le(compressed.data());
  const ByteSpan body = compressed.subspan(4);
  // The stated length is checked before it sizes a buffer, so a few damaged bytes cannot request
  // gigabytes. A body of 10 bytes may claim at most 10 * 255 + 16 = 2566. The int limit is there
  // because LZ4 takes sizes as int.
  if (len > body.size() * kMaxExpansion + 16 || body.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
    return std::unexpected(invalid_data("doc store block claims " + std::to_string(len) +
                                        " bytes, more than its compressed form can hold"));
  }
  std::vector<uint8_t> out(len);
  const int got = LZ4_decompress_safe(reinterpret_cast<const char*>(body.data()), reinterpret_cast<char*>(out.data()),
                                      static_cast<int>(body.size()), static_cast<int>(len));
  if (got < 0) return std::unexpected(invalid_data("LZ4 decompression failed: malformed block"));
  // LZ4 can succeed with fewer bytes than stated; without this check the zero-filled rest of the
  // buffer would pass as content.
  if (static_cast<uint32_t>(got) != len) {
    return std::unexpected(invalid_data("doc store block not completely decompressed, data corruption"));
  }
  return OwnedBytes::from_vector(std::move(out));
}

}  // namespace quernix
