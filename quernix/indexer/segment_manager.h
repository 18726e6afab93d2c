#pragma once

// The writer-side list of an index's segments: the committed register (what the last commit
// wrote to meta.json, plus merges of committed segments) and the uncommitted one (new segments
// and merges of them since). One read-write lock covers both, held for one operation and never
// while a file is touched.

#include <set>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "quernix/common/error.h"
#include "quernix/indexer/segment_register.h"

namespace quernix {

enum class SegmentsStatus { Uncommitted, Committed };

class SegmentManager {
 public:
  // Every meta becomes a committed entry with its own copy of the cursor and no alive bitset.
  SegmentManager(const std::vector<SegmentMeta>& committed_metas, const DeleteQueueCursor& cursor);

  // Copies: the uncommitted entries first, then the committed ones.
  std::vector<SegmentEntry> segment_entries() const;
  // (committed, uncommitted) metas whose ids are not being merged, taken under one lock.
  std::pair<std::vector<SegmentMeta>, std::vector<SegmentMeta>> mergeable_metas(
      const std::set<SegmentId>& in_merge) const;
  // Copies of the sources in id order, all from the uncommitted or all from the committed
  // register; InvalidArgument otherwise.
  Result<std::vector<SegmentEntry>> start_merge(const std::vector<SegmentId>& ids) const;
  // Drops the committed entries without living documents, then lists the committed metas.
  std::vector<SegmentMeta> committed_metas();

  void add_segment(SegmentEntry entry);
  // Both registers are replaced by the given entries, all committed.
  void commit(std::vector<SegmentEntry> entries);
  void remove_empty_segments();
  // The register holding every source loses them and gains the merged entry.
  Result<SegmentsStatus> end_merge(const std::vector<SegmentId>& ids,
                                   std::optional<SegmentEntry> merged);
  void remove_all_segments();

 private:
  mutable std::shared_mutex mutex_;
  SegmentRegister uncommitted_;
  SegmentRegister committed_;
};

}  // namespace quernix
