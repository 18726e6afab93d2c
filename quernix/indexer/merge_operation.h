#pragma once
// Merges in flight. An operation is listed while anything still holds it (its job, its end
// task), so the planner never picks its segments for a second merge meanwhile.

#include <memory>
#include <mutex>
#include <vector>

#include "quernix/index/index_meta.h"

namespace quernix {

struct MergeOperation {
  // Deletes strictly older than this are applied to the sources before they are merged.
  Opstamp target_opstamp = 0;
  std::vector<SegmentId> segment_ids;  // never empty
};

class MergeOperationInventory {
 public:
  std::shared_ptr<MergeOperation> track(MergeOperation op);
  // The operations still held somewhere.
  std::vector<std::shared_ptr<MergeOperation>> list();

 private:
  std::mutex mutex_;
  std::vector<std::weak_ptr<MergeOperation>> ops_;
};

}  // namespace quernix
