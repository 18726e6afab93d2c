#include "quernix/indexer/merge_policy.h"

#include <gtest/gtest.h>

namespace quernix {
namespace {

struct Seg {
  uint32_t max_doc;
  uint32_t deleted = 0;
};

std::vector<SegmentMeta> metas(const SegmentMetaInventory& inventory, const std::vector<Seg>& segs) {
  std::vector<SegmentMeta> out;
  for (const auto& s : segs) {
    InnerSegmentMeta inner;
    inner.segment_id = SegmentId::generate();
    inner.max_doc = s.max_doc;
    if (s.deleted) inner.deletes = DeleteMeta{s.deleted, 1};
    out.push_back(inventory.track(std::move(inner)));
  }
  return out;
}

TEST(LogMergePolicy, LevelsAndCandidates) {
  const LogMergePolicy policy;
  EXPECT_EQ(policy.fmt(),
            "LogMergePolicy { min_num_segments: 8, max_docs_before_merge: 10000000, min_layer_size: 10000, "
            "level_log_size: 0.75, del_docs_ratio_before_merge: 1.0 }");
  SegmentMetaInventory inventory;
  const std::vector<Seg> eight_small(8, Seg{5000});
  struct Case {
    std::vector<Seg> segments;
    std::vector<std::vector<size_t>> candidates;  // indexes into segments
  } cases[] = {
      {{}, {}},
      {{{20'000'000}, {20'000'000}, {20'000'000}, {20'000'000}, {20'000'000}, {20'000'000}, {20'000'000}, {20'000'000}}, {}},
      {std::vector<Seg>(7, Seg{5000}), {}},
      {eight_small, {{0, 1, 2, 3, 4, 5, 6, 7}}},
      // {160k, 100k}, {60k}, {eight of 5k}: only the last level is proposed.
      {{{160'000}, {100'000}, {60'000}, {5000}, {5000}, {5000}, {5000}, {5000}, {5000}, {5000}, {5000}},
       {{3, 4, 5, 6, 7, 8, 9, 10}}},
      // 100k written with 90k deleted sorts first and lowers the level to 10k live documents; the
      // 50k segment after it joins that level; with six more small ones the level has eight.
      {{{50'000}, {100'000, 90'000}, {0}, {5000}, {5000}, {5000}, {5000}, {5000}}, {{1, 0, 3, 4, 5, 6, 7, 2}}},
      // More than 10M live documents are left alone; an empty segment counts as 10k.
      {{{10'000'001}, {0}, {0}, {0}, {0}, {0}, {0}, {0}, {0}}, {{1, 2, 3, 4, 5, 6, 7, 8}}},
  };
  for (const auto& c : cases) {
    auto segments = metas(inventory, c.segments);
    std::vector<std::vector<SegmentId>> want;
    for (const auto& level : c.candidates) {
      want.emplace_back();
      for (size_t i : level) want.back().push_back(segments[i].id());
    }
    std::vector<std::vector<SegmentId>> got;
    for (const auto& candidate : policy.compute_merge_candidates(segments)) got.push_back(candidate.segment_ids);
    EXPECT_EQ(got, want) << c.segments.size() << " segments";
  }
}

}  // namespace
}  // namespace quernix
