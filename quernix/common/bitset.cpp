/*
 * Keeps a set of ids as 64-bit words with a running count, and reads the same word layout straight
 * from stored bytes. Single-bit changes adjust the count by at most one, while intersecting with a
 * stored view recounts every word.
 */
#include "quernix/common/bitset.h"

#include <algorithm>
#include <bit>

#include "quernix/common/error.h"
#include "quernix/common/vint.h"

namespace quernix {

BitSet BitSet::with_max_value(uint32_t max_value) {
  BitSet s;
  s.max_value_ = max_value;
  // Widened to 64 bits before rounding up, so a bound near 2^32 cannot wrap; 65 gives 2 words and
  // 0 gives none.
  s.words_.assign((static_cast<uint64_t>(max_value) + 63) / 64, 0);
  return s;
}

BitSet BitSet::with_max_value_and_full(uint32_t max_value) {
  BitSet s;
  s.max_value_ = max_value;
  s.words_.assign((static_cast<uint64_t>(max_value) + 63) / 64, ~uint64_t{0});
  // Drops the bits at and above the bound so the words agree with len_: for 70 the second word
  // keeps 6 bits, 0x3F. Multiples of 64 need no cut, and skipping them keeps back() off the empty
  // vector of bound 0.
  if (max_value % 64 != 0) s.words_.back() = (uint64_t{1} << (max_value % 64)) - 1;
  s.len_ = max_value;
  return s;
}

bool BitSet::contains(uint32_t id) const {
  if (id >= max_value_) return false;
  return (words_[id / 64] >> (id % 64)) & 1;
}

void BitSet::insert(uint32_t id) {
  if (id >= max_value_) panic("bitset insert beyond max_value");
  uint64_t& w = words_[id / 64];
  uint64_t bit = uint64_t{1} << (id % 64);
  if (!(w & bit)) ++len_;
  w |= bit;
}

void BitSet::remove(uint32_t id) {
  if (id >= max_value_) return;
  uint64_t& w = words_[id / 64];
  uint64_t bit = uint64_t{1} << (id % 64);
  if (w & bit) --len_;
  w &= ~bit;
}

std::vector<uint8_t> BitSet::serialize() const {
  std::vector<uint8_t> out;
  out.reserve(words_.size() * 8);
  for (uint64_t w : words_) append_u64_le(w, out);
  return out;
}

void BitSet::intersect_update(const BitSetView& other) {
  const size_t n = std::min(words_.size(), other.num_words());
  for (size_t i = 0; i < n; ++i) words_[i] &= other.word(i);
  len_ = 0;
  for (uint64_t w : words_) len_ += static_cast<uint64_t>(std::popcount(w));
}

uint64_t BitSetView::word(size_t i) const { return load_u64_le(words_.data() + i * 8); }

bool BitSetView::contains(uint32_t id) const {
  if (id >= max_value_) return false;
  size_t byte = (id / 64) * 8;
  // The bound may promise more than the bytes hold; an id whose word is not fully stored counts as
  // absent.
  if (byte + 8 > words_.size()) return false;
  return (load_u64_le(words_.data() + byte) >> (id % 64)) & 1;
}

std::vector<uint32_t> BitSetView::ids() const {
  std::vector<uint32_t> out;
  for (size_t w = 0; (w + 1) * 8 <= words_.size(); ++w) {
    uint64_t word = load_u64_le(words_.data() + w * 8);
    while (word) {
      uint64_t id = w * 64 + static_cast<uint64_t>(std::countr_zero(word));
      // Ids come out increasing, so the first one at or past the bound ends the whole scan.
      if (id >= max_value_) return out;
      out.push_back(static_cast<uint32_t>(id));
      // Clears the lowest set bit: 0b1100 & 0b1011 leaves 0b1000.
      word &= word - 1;
    }
  }
  return out;
}

}  // namespace quernix
