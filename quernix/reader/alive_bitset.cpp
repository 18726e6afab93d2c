#include "quernix/reader/alive_bitset.h"

#include <bit>
#include <string>

#include "quernix/common/vint.h"

namespace quernix {

uint64_t AliveBitSet::load_word(uint64_t i) const { return load_u64_le(words_.data() + 8 * i); }

IoResult<AliveBitSet> AliveBitSet::open(OwnedBytes bytes) {
  if (bytes.size() < 4) {
    return std::unexpected(unexpected_eof("Delete file is shorter than its 4-byte header (len=" +
                                          std::to_string(bytes.size()) + ")."));
  }
  if ((bytes.size() - 4) % 8 != 0) {
    return std::unexpected(invalid_data("Delete file does not hold whole 8-byte words (len=" +
                                        std::to_string(bytes.size()) + ")."));
  }
  AliveBitSet set;
  set.size_ = load_u32_le(bytes.data());
  set.words_ = bytes.slice_from(4);
  set.num_words_ = set.words_.size() / 8;
  uint64_t alive = 0;
  for (uint64_t i = 0; i < set.num_words_; ++i) alive += std::popcount(set.load_word(i));
  if (alive > UINT32_MAX) return std::unexpected(invalid_data("Delete file holds too many bits."));
  set.num_alive_ = static_cast<uint32_t>(alive);
  return set;
}

}  // namespace quernix
