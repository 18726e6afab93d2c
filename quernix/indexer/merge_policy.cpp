/*
 * Groups segments of similar size into levels and proposes whole levels for merging. Segments with
 * too many live documents are left out first, the rest are sorted and cut into levels in one pass,
 * and each level is then judged by its length or its deletions.
 */
#include "quernix/indexer/merge_policy.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "quernix/common/float_text.h"

namespace quernix {

std::string LogMergePolicy::fmt() const {
  return "LogMergePolicy { min_num_segments: " + std::to_string(min_num_segments) +
         ", max_docs_before_merge: " + std::to_string(max_docs_before_merge) +
         ", min_layer_size: " + std::to_string(min_layer_size) + ", level_log_size: " + f64_debug_text(level_log_size) +
         ", del_docs_ratio_before_merge: " + f32_debug_text(del_docs_ratio_before_merge) + " }";
}

std::vector<MergeCandidate> LogMergePolicy::compute_merge_candidates(std::span<const SegmentMeta> segments) const {
  std::vector<const SegmentMeta*> kept;
  for (const SegmentMeta& s : segments) {
    if (s.num_docs() <= static_cast<uint32_t>(max_docs_before_merge)) kept.push_back(&s);
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const SegmentMeta* a, const SegmentMeta* b) { return a->max_doc() > b->max_doc(); });
  std::vector<std::vector<const SegmentMeta*>> levels;
  double level_top = DBL_MAX;
  double current_key = 0;
  for (const SegmentMeta* s : kept) {
    // With a floor of 10000, segments of 1 and 9000 documents both count as 10000 and can share a
    // level.
    const uint32_t size = std::max(s->num_docs(), min_layer_size);
    const double log_size = std::log2(static_cast<double>(size));
    // A level is measured from the size that opened it, not from its previous member. With a width
    // of 0.75, 40000 (15.29) keeps 30000 (14.87), but 20000 (14.29) opens a new level. DBL_MAX
    // makes the first segment set the top.
    if (log_size < level_top - level_log_size) level_top = log_size;
    if (levels.empty() || level_top != current_key) {
      levels.emplace_back();
      current_key = level_top;
    }
    levels.back().push_back(s);
  }
  std::vector<MergeCandidate> out;
  for (const auto& level : levels) {
    bool qualifies = level.size() >= min_num_segments;
    for (const SegmentMeta* s : level) {
      const float ratio = s->max_doc() == 0 ? 0.0f
                                            : static_cast<float>(s->num_deleted_docs()) / static_cast<float>(s->max_doc());
      // One segment over the ratio qualifies its whole level, even a level of one.
      qualifies = qualifies || ratio > del_docs_ratio_before_merge;
    }
    if (!qualifies) continue;
    MergeCandidate c;
    // In the size order the levels were formed in (equal sizes keep their input order).
    for (const SegmentMeta* s : level) c.segment_ids.push_back(s->id());
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace quernix
