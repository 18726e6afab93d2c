#pragma once
// Term infos by ordinal, in blocks of 256 terms: a 39-byte meta per block (bits offset, the
// first term's info, widths D, P, Q) and bit-packed slots for the other terms, offsets relative
// to the block's first term. Serialized: metas length (8), term count (8), metas, bits.

#include <cstdint>
#include <vector>

#include "quernix/common/error.h"
#include "quernix/common/owned_bytes.h"

namespace quernix {

struct TermInfo {
  uint32_t doc_freq = 0;
  uint64_t postings_start = 0, postings_end = 0;    // [start, end) in ".idx"
  uint64_t positions_start = 0, positions_end = 0;  // [start, end) in ".pos"
  bool operator==(const TermInfo&) const = default;
};

class TermInfoStoreWriter {
 public:
  // Consecutive terms must be contiguous (a term's ranges start where the previous ended).
  void write_term_info(const TermInfo& info);
  void serialize(std::vector<uint8_t>& out);

 private:
  void flush_block();
  std::vector<TermInfo> pending_;
  std::vector<uint8_t> metas_;
  std::vector<uint8_t> bits_;
  uint64_t num_terms_ = 0;
};

class TermInfoStore {
 public:
  static IoResult<TermInfoStore> open(OwnedBytes bytes);
  uint64_t num_terms() const { return num_terms_; }
  // "Failed to deserialize terminfoblockmeta" for an ordinal beyond the store; damaged metas
  // (offsets beyond the bits, widths above 56) are the corruption error.
  IoResult<TermInfo> get(uint64_t ordinal) const;

 private:
  uint64_t num_terms_ = 0;
  OwnedBytes metas_;
  OwnedBytes bits_;
};

}  // namespace quernix
