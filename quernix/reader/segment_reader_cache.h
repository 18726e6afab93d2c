#pragma once
// The open segment readers of one index, shared by its searchers, its writer's deletes and its
// merges: a segment, with the same deletes, is opened once while some holder keeps its meta,
// instead of once per reload and once per commit. Copies of a SegmentReader share everything,
// so a cached reader costs nothing to hand out.

#include <compare>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "quernix/common/error.h"
#include "quernix/index/index_meta.h"
#include "quernix/reader/segment_reader.h"

namespace quernix {

class Segment;

class SegmentReaderCache {
 public:
  // The kept reader of this segment and deletes, or one opened now and kept: from a kept reader
  // of the same segment with other deletes when there is one (only the deletes file is read,
  // with its checks), else by SegmentReader::open, with its errors.
  Result<SegmentReader> open(const Segment& segment);
  // Lets go of the readers that no one else holds and whose segment metas no holder keeps any
  // more: no one can ask for them again, and the garbage collection deletes their files. A
  // reader a searcher still holds stays, for the writer's next commit and the next reload; so
  // does one of older deletes of a segment still in use, until a reader of its deletes in use
  // is open.
  void prune(const SegmentMetaInventory& inventory);
  std::size_t size() const;

 private:
  struct Key {
    SegmentId id;
    std::uint32_t max_doc = 0;
    std::optional<Opstamp> delete_opstamp;
    std::uint32_t num_deleted_docs = 0;
    auto operator<=>(const Key&) const = default;
  };
  static Key key_of(const SegmentMeta& meta);

  mutable std::mutex mutex_;
  std::map<Key, SegmentReader> readers_;
};

}  // namespace quernix
