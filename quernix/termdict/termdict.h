#pragma once
// The term dictionary of one field: the FST of its terms (outputs = ordinals), the term info
// store, then its length S (8 bytes) and the format version 1 (4 bytes). The dictionary type
// word that follows in the ".term" file is checked by the segment reader.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quernix/directory/directory.h"
#include "quernix/fst/fst.h"
#include "quernix/fst/fst_builder.h"
#include "quernix/termdict/term_info_store.h"

namespace quernix {

class TermDictionary {
 public:
  // Errors: "failed to fill whole buffer", "Unsuported fst version, expected 1, found {}",
  // the FST's open error as an invalid-data I/O error.
  static IoResult<TermDictionary> open(const FileSlice& slice);
  // The 63 bytes of a dictionary with no term (shared, built once).
  static const std::vector<uint8_t>& empty_bytes();
  static TermDictionary empty();

  uint64_t num_terms() const { return store_.num_terms(); }
  const Fst& fst() const { return fst_; }
  IoResult<std::optional<uint64_t>> term_ord(std::span<const uint8_t> term) const;
  IoResult<TermInfo> term_info_from_ord(uint64_t ordinal) const { return store_.get(ordinal); }
  IoResult<std::optional<TermInfo>> get(std::span<const uint8_t> term) const;

 private:
  Fst fst_;
  TermInfoStore store_;
};

// Writes a field's term data (without the dictionary type word) from terms in increasing order.
class TermDictionaryBuilder {
 public:
  IoResult<void> insert(std::span<const uint8_t> term, const TermInfo& info);
  std::vector<uint8_t> finish();

 private:
  std::unique_ptr<FstBuilder> fst_;
  TermInfoStoreWriter store_;
  uint64_t next_ord_ = 0;
  void ensure();
};

}  // namespace quernix
