#pragma once

// A segment as the write side holds it, and a register of such segments keyed by id.

#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "quernix/common/bitset.h"
#include "quernix/directory/terminate_group.h"
#include "quernix/index/index_meta.h"
#include "quernix/indexer/delete_queue.h"

namespace quernix {

struct SegmentEntry {
  SegmentMeta meta;
  // Deletes that the indexing worker found while writing the segment; absent for segments
  // loaded from meta.json, produced by merges or written without deletes.
  std::optional<BitSet> alive_bitset;
  // From here on, queued deletes still have to be applied to the segment.
  DeleteQueueCursor delete_cursor;
  // The data syncs of a new segment's files, begun when they were written and not yet waited
  // for: the commit (or the merge's end) that first names the segment in meta.json waits for
  // them first, so they overlap with the work between. None once synced.
  std::shared_ptr<TerminateGroup> unsynced;

  const SegmentId& segment_id() const { return meta.id(); }
  bool has_living_docs() const { return meta.num_docs() > 0; }
};

class SegmentRegister {
 public:
  void clear() { entries_.clear(); }
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  void add(SegmentEntry entry);  // replaces an entry with the same id
  void remove(const SegmentId& id) { entries_.erase(id); }
  bool contains_all(const std::vector<SegmentId>& ids) const;
  const SegmentEntry* get(const SegmentId& id) const;
  // Entries without living documents are removed.
  void remove_empty();

  std::vector<SegmentEntry> entries() const;
  std::vector<SegmentMeta> metas() const;
  std::vector<SegmentId> ids() const;

 private:
  std::unordered_map<SegmentId, SegmentEntry, SegmentIdHash> entries_;
};

}  // namespace quernix
