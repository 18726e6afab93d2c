#pragma once
// Sets of document ids below a bound, as 64-bit words (bit b of word w stands for id 64*w + b),
// and the read-only view over stored little-endian words.

#include <cstdint>
#include <optional>
#include <vector>

#include "quernix/common/owned_bytes.h"

namespace quernix {

class BitSet {
 public:
  static BitSet with_max_value(uint32_t max_value);           // empty
  static BitSet with_max_value_and_full(uint32_t max_value);  // every id below max_value

  bool contains(uint32_t id) const;
  void insert(uint32_t id);  // precondition: id < max_value; counts an id once
  void remove(uint32_t id);
  uint64_t len() const { return len_; }
  uint32_t max_value() const { return max_value_; }
  const std::vector<uint64_t>& words() const { return words_; }
  std::vector<uint8_t> serialize() const;  // the words as little-endian bytes
  // Keeps only the ids also set in other, word by word over the shorter of the two word lists;
  // the count of set bits is taken anew.
  void intersect_update(const class BitSetView& other);

 private:
  std::vector<uint64_t> words_;
  uint64_t len_ = 0;
  uint32_t max_value_ = 0;
};

// Read-only set over stored bytes; a trailing partial word is ignored.
class BitSetView {
 public:
  BitSetView(OwnedBytes words, uint32_t max_value) : words_(std::move(words)), max_value_(max_value) {}
  bool contains(uint32_t id) const;
  uint32_t max_value() const { return max_value_; }
  size_t num_words() const { return words_.size() / 8; }
  uint64_t word(size_t i) const;  // precondition: i < num_words()
  // The ids of the set bits below max_value, increasing.
  std::vector<uint32_t> ids() const;

 private:
  OwnedBytes words_;
  uint32_t max_value_;
};

}  // namespace quernix
