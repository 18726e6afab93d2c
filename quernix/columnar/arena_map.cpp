/*
 * Hashes a byte key to 32 bits, four bytes at a time, with the length mixed into the start value.
 */
#include "quernix/columnar/arena_map.h"

#include <algorithm>

namespace quernix::columnar {

uint32_t murmurhash2(std::span<const uint8_t> key, uint32_t seed) {
  constexpr uint32_t m = 0x5BD1E995;
  constexpr int r = 24;
  uint32_t h = seed ^ static_cast<uint32_t>(key.size());
  size_t i = 0;
  for (; i + 4 <= key.size(); i += 4) {
    // Building the word from single bytes fixes its order as little-endian and needs no alignment
    // of the key.
    uint32_t k = uint32_t{key[i]} | uint32_t{key[i + 1]} << 8 | uint32_t{key[i + 2]} << 16 | uint32_t{key[i + 3]} << 24;
    k *= m;
    k ^= k >> r;
    k *= m;
    h *= m;
    h ^= k;
  }
  switch (key.size() - i) {
    case 3: h ^= uint32_t{key[i + 2]} << 16; [[fallthrough]];
    case 2: h ^= uint32_t{key[i + 1]} << 8; [[fallthrough]];
    case 1:
      h ^= key[i];
      h *= m;
      break;
    default: break;
  }
  // These last shifts let the final bytes affect the low bits, which pick the bucket.
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

}  // namespace quernix::columnar
