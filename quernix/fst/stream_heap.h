#pragma once
// The union of several FST streams in key order, equal keys in stream order, as the merge of
// term dictionaries walks it: pop the smallest slot, use it, refill it.

#include <cstdint>
#include <optional>
#include <vector>

#include "quernix/fst/fst.h"

namespace quernix {

class StreamHeap {
 public:
  struct Slot {
    size_t stream;              // the member's number (the source segment)
    std::vector<uint8_t> key;   // reused between keys of the member
    uint64_t output;
  };

  // Takes the streams and loads the first key of each.
  static FstResult<StreamHeap> create(std::vector<FstStream> streams);
  // The smallest slot, or nothing when every member has ended.
  std::optional<Slot> pop();
  // Advances the popped slot's member and puts the slot back unless the member has ended.
  FstResult<void> refill(Slot slot);

 private:
  std::vector<FstStream> streams_;
  std::vector<Slot> heap_;
};

}  // namespace quernix
