#pragma once

// The address of one document among the segments of a searcher or a merge.

#include <compare>
#include <cstdint>
#include <string>

namespace quernix {

struct DocAddress {
  std::uint32_t segment_ord = 0;  // position of the segment in the searcher's or merge's list
  std::uint32_t doc_id = 0;
  auto operator<=>(const DocAddress&) const = default;
  // DocAddress { segment_ord: 1, doc_id: 7 }
  std::string debug() const {
    return "DocAddress { segment_ord: " + std::to_string(segment_ord) +
           ", doc_id: " + std::to_string(doc_id) + " }";
  }
};

}  // namespace quernix
