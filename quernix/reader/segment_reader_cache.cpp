#include "quernix/reader/segment_reader_cache.h"

#include <set>

#include "quernix/index/segment.h"

namespace quernix {

SegmentReaderCache::Key SegmentReaderCache::key_of(const SegmentMeta& meta) {
  Key key{meta.id(), meta.max_doc(), std::nullopt, meta.num_deleted_docs()};
  if (meta.deletes()) key.delete_opstamp = meta.deletes()->opstamp;
  return key;
}

Result<SegmentReader> SegmentReaderCache::open(const Segment& segment) {
  const Key key = key_of(segment.meta());
  {
    std::lock_guard lock(mutex_);
    if (auto it = readers_.find(key); it != readers_.end()) return it->second;
  }
  // Opened outside the lock: another thread's open of another segment need not wait.
  auto reader = SegmentReader::open(segment);
  if (!reader) return reader;
  prune(segment.index().inventory());
  std::lock_guard lock(mutex_);
  return readers_.try_emplace(key, std::move(*reader)).first->second;
}

void SegmentReaderCache::prune(const SegmentMetaInventory& inventory) {
  std::set<Key> living;
  for (const SegmentMeta& meta : inventory.all()) living.insert(key_of(meta));
  std::lock_guard lock(mutex_);
  std::erase_if(readers_, [&](const auto& entry) {
    return entry.second.share_count() == 1 && !living.contains(entry.first);
  });
}

std::size_t SegmentReaderCache::size() const {
  std::lock_guard lock(mutex_);
  return readers_.size();
}

}  // namespace quernix
