#pragma once
// Which segments should be merged. The log merge policy sorts segments by size, groups sizes
// that lie within a factor of about 1.68 of each other (on a base-2 logarithmic scale) into
// levels, and proposes every level that has gathered enough segments, so an index written one
// document at a time keeps a number of segments logarithmic in its size.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "quernix/index/index_meta.h"

namespace quernix {

struct MergeCandidate {
  std::vector<SegmentId> segment_ids;
};

class MergePolicy {
 public:
  virtual ~MergePolicy() = default;
  virtual std::string fmt() const = 0;
  virtual std::vector<MergeCandidate> compute_merge_candidates(std::span<const SegmentMeta> segments) const = 0;
};

class LogMergePolicy final : public MergePolicy {
 public:
  size_t min_num_segments = 8;
  size_t max_docs_before_merge = 10'000'000;
  uint32_t min_layer_size = 10'000;
  double level_log_size = 0.75;
  float del_docs_ratio_before_merge = 1.0f;

  // LogMergePolicy { min_num_segments: 8, max_docs_before_merge: 10000000, ... }
  std::string fmt() const override;
  std::vector<MergeCandidate> compute_merge_candidates(std::span<const SegmentMeta> segments) const override;
};

}  // namespace quernix
