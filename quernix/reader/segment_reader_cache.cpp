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
  std::optional<SegmentReader> other_deletes;
  {
    std::lock_guard lock(mutex_);
    if (auto it = readers_.find(key); it != readers_.end()) return it->second;
    // A segment's files other than its deletes never change: a commit that deleted documents in
    // it opens only the new deletes file.
    auto same = readers_.lower_bound(Key{key.id, key.max_doc, std::nullopt, 0});
    if (same != readers_.end() && same->first.id == key.id && same->first.max_doc == key.max_doc)
      other_deletes = same->second;
  }
  // Opened outside the lock: another thread's open of another segment need not wait.
  auto reader = other_deletes ? other_deletes->with_deletes_of(segment) : SegmentReader::open(segment);
  if (!reader) return reader;
  prune(segment.index().inventory());
  std::lock_guard lock(mutex_);
  return readers_.try_emplace(key, std::move(*reader)).first->second;
}

void SegmentReaderCache::prune(const SegmentMetaInventory& inventory) {
  std::set<Key> living;
  std::set<std::pair<SegmentId, std::uint32_t>> living_segments;
  for (const SegmentMeta& meta : inventory.all()) {
    living.insert(key_of(meta));
    living_segments.emplace(meta.id(), meta.max_doc());
  }
  std::lock_guard lock(mutex_);
  // A reader of older deletes of a living segment stays until one of its living deletes is
  // open: the next open then shares its files instead of reading them again.
  std::set<std::pair<SegmentId, std::uint32_t>> open_living;
  for (const auto& [key, reader] : readers_) {
    if (living.contains(key)) open_living.emplace(key.id, key.max_doc);
  }
  std::erase_if(readers_, [&](const auto& entry) {
    if (entry.second.share_count() != 1 || living.contains(entry.first)) return false;
    const std::pair<SegmentId, std::uint32_t> segment{entry.first.id, entry.first.max_doc};
    return !living_segments.contains(segment) || open_living.contains(segment);
  });
}

std::size_t SegmentReaderCache::size() const {
  std::lock_guard lock(mutex_);
  return readers_.size();
}

}  // namespace quernix
