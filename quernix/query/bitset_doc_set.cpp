/*
 * Walks the set bits of a BitSet in ascending order, where cursor_word_ keeps the bits of word
 * cursor_bucket_ that are still to be returned, so advance and seek must change the two together.
 */
#include "quernix/query/bitset_doc_set.h"

#include <bit>

namespace quernix {

BitSetDocSet::BitSetDocSet(BitSet bitset) : bitset_(std::move(bitset)) {
  if (bitset_.max_value() > 0 && !bitset_.words().empty()) cursor_word_ = bitset_.words()[0];
  advance();
}

DocId BitSetDocSet::advance() {
  if (cursor_word_ == 0) {
    const auto& words = bitset_.words();
    size_t b = cursor_bucket_ + 1;
    while (b < words.size() && words[b] == 0) ++b;
    if (b >= words.size()) {
      doc_ = TERMINATED;
      return doc_;
    }
    cursor_bucket_ = static_cast<uint32_t>(b);
    cursor_word_ = words[b];
  }
  doc_ = 64 * cursor_bucket_ + static_cast<DocId>(std::countr_zero(cursor_word_));
  // Clears the lowest set bit, the one just returned: 1010 becomes 1000.
  cursor_word_ &= cursor_word_ - 1;
  return doc_;
}

DocId BitSetDocSet::seek(DocId target) {
  if (target >= bitset_.max_value()) {
    // Past the last word, so that a later advance stays on TERMINATED.
    cursor_bucket_ = static_cast<uint32_t>(bitset_.words().size());
    cursor_word_ = 0;
    doc_ = TERMINATED;
    return doc_;
  }
  const uint32_t bucket = target / 64;
  if (bucket > cursor_bucket_) {
    cursor_bucket_ = bucket;
    // Drops the bits below the target: for 70, word 1 keeps bits 6 and up. If none remain, advance
    // moves to a later word.
    cursor_word_ = bitset_.words()[bucket] & (~uint64_t{0} << (target % 64));
    return advance();
  }
  while (doc_ < target) advance();
  return doc_;
}

}  // namespace quernix
