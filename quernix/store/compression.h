#pragma once
// How the blocks of a doc store are compressed; the code is written in the store's footer and
// named in the index settings ("none", "lz4").

#include <cstdint>

namespace quernix {

enum class DocStoreCompression : std::uint8_t { None = 0, Lz4 = 1 };

}  // namespace quernix
