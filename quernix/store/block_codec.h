#pragma once
// The compressed form of one doc store block: the block as it is, or its 32-bit little-endian
// length followed by the block in the LZ4 block format (no frame, no checksum).

#include <cstdint>
#include <vector>

#include "quernix/common/error.h"
#include "quernix/common/owned_bytes.h"
#include "quernix/common/vint.h"
#include "quernix/store/compression.h"

namespace quernix {

// Replaces `out` with the compressed block; an encoder failure is invalid data.
IoResult<void> compress_block(DocStoreCompression compression, ByteSpan block, std::vector<uint8_t>& out);

// The block back. A damaged block is an invalid-data error; a length prefix larger than the
// compressed bytes could ever expand to is refused before anything is allocated.
IoResult<OwnedBytes> decompress_block(DocStoreCompression compression, ByteSpan compressed);

}  // namespace quernix
