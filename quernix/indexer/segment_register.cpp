/*
 * Stores entries in a hash map keyed by segment id, without a lock of its own, so the owner must
 * guard it. The listing methods return copies in no particular order.
 */
#include "quernix/indexer/segment_register.h"

namespace quernix {

void SegmentRegister::add(SegmentEntry entry) {
  // Copies the id, since segment_id() refers into the entry that is moved next.
  SegmentId id = entry.segment_id();
  entries_.insert_or_assign(id, std::move(entry));
}

bool SegmentRegister::contains_all(const std::vector<SegmentId>& ids) const {
  for (const auto& id : ids) {
    if (!entries_.contains(id)) return false;
  }
  return true;
}

const SegmentEntry* SegmentRegister::get(const SegmentId& id) const {
  auto it = entries_.find(id);
  // The pointer lasts until the entry is removed or the map cleared; adding others does not move
  // it.
  return it == entries_.end() ? nullptr : &it->second;
}

void SegmentRegister::remove_empty() {
  // Judged from the meta alone; the alive bitset is not consulted.
  std::erase_if(entries_, [](const auto& kv) { return !kv.second.has_living_docs(); });
}

std::vector<SegmentEntry> SegmentRegister::entries() const {
  std::vector<SegmentEntry> out;
  out.reserve(entries_.size());
  for (const auto& [id, e] : entries_) out.push_back(e);
  return out;
}

std::vector<SegmentMeta> SegmentRegister::metas() const {
  std::vector<SegmentMeta> out;
  out.reserve(entries_.size());
  for (const auto& [id, e] : entries_) out.push_back(e.meta);
  return out;
}

std::vector<SegmentId> SegmentRegister::ids() const {
  std::vector<SegmentId> out;
  out.reserve(entries_.size());
  for (const auto& [id, e] : entries_) out.push_back(id);
  return out;
}

}  // namespace quernix
