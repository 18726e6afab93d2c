#pragma once
// The live documents of a segment, read from its ".<opstamp>.del" file: a 4-byte little-endian
// size in bits, then the set as little-endian 64-bit words, bit set = live. The live count is the
// number of set bits, whatever the header says.

#include <cstdint>

#include "quernix/common/error.h"
#include "quernix/common/owned_bytes.h"

namespace quernix {

class AliveBitSet {
 public:
  // Refuses a body shorter than its header or holding a partial word (invalid data).
  static IoResult<AliveBitSet> open(OwnedBytes bytes);

  // Ids beyond the stored words are not alive.
  bool is_alive(uint32_t doc) const {
    const uint64_t word = doc / 64;
    return word < num_words_ && ((load_word(word) >> (doc % 64)) & 1) != 0;
  }
  bool is_deleted(uint32_t doc) const { return !is_alive(doc); }
  uint32_t num_alive_docs() const { return num_alive_; }
  uint32_t size_in_bits() const { return size_; }  // from the header
  // Documents the words can hold: 64 per word.
  uint64_t capacity() const { return num_words_ * 64; }
  const OwnedBytes& words() const { return words_; }

 private:
  uint64_t load_word(uint64_t i) const;
  OwnedBytes words_;
  uint64_t num_words_ = 0;
  uint32_t size_ = 0;
  uint32_t num_alive_ = 0;
};

}  // namespace quernix
