#pragma once

// The top-score collector: at most `limit` documents after skipping the `offset` best ones,
// best first. Each segment keeps a bounded candidate buffer whose threshold is fed back to the
// weight's pruning loop; the per-segment results are then merged.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "quernix/collector/top_n_computer.h"
#include "quernix/common/error.h"
#include "quernix/index/doc_address.h"

namespace quernix {

class Weight;
class SegmentReader;

class TopDocs {
 public:
  // InvalidArgument "Limit must be strictly greater than 0." for a limit of 0.
  static Result<TopDocs> with_limit(std::size_t limit, std::size_t offset = 0);

  std::size_t limit() const { return limit_; }
  std::size_t offset() const { return offset_; }
  // limit + offset, saturating.
  std::size_t top_n() const;

  using Fruit = std::vector<ScoredDoc<DocAddress>>;

  // The segment's best top_n hits, best first; deleted documents are skipped. The weight's
  // error is returned.
  Result<Fruit> collect_segment(const Weight& weight, std::uint32_t segment_ord,
                                const SegmentReader& reader) const;
  // The final list from the per-segment results given in segment order: at most `limit`
  // entries after the first `offset`.
  std::vector<ScoredDoc<DocAddress>> merge_segment_results(
      const std::vector<std::vector<ScoredDoc<DocAddress>>>& segment_results) const;

 private:
  TopDocs(std::size_t limit, std::size_t offset) : limit_(limit), offset_(offset) {}
  std::size_t limit_;
  std::size_t offset_;
};

}  // namespace quernix
