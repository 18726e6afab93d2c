#pragma once

// One segment of an index: the index handle together with the segment's registered meta. The
// write side creates segments, gives them their document count and deletes; the read side opens
// their component files.

#include <cstdint>

#include "quernix/common/error.h"
#include "quernix/directory/directory.h"
#include "quernix/index/index.h"
#include "quernix/index/index_meta.h"

namespace quernix {

class Segment {
 public:
  Segment(Index index, SegmentMeta meta) : index_(std::move(index)), meta_(std::move(meta)) {}

  const Index& index() const { return index_; }
  const SegmentMeta& meta() const { return meta_; }
  const SegmentId& id() const { return meta_.id(); }
  std::string relative_path(SegmentComponent component) const {
    return meta_.relative_path(component);
  }

  // The freshly written segment gets its document count: a new registered meta with the same id,
  // no deletes and the temporary doc store flag set. The current meta must still be blank.
  Segment with_max_doc(std::uint32_t max_doc) &&;
  // A new registered meta with the same id and max_doc that names a deletes file; the temporary
  // doc store flag is set, as for every meta the write side makes.
  Segment with_delete_meta(std::uint32_t num_deleted_docs, Opstamp opstamp) const;

  // Through the index's managed directory: the file without its footer, or a new file that gets
  // one when terminated. A file read whole into memory, and the deletes file always, must match
  // its footer's checksum (DataCorruption naming the file otherwise).
  Result<FileSlice> open_read(SegmentComponent component) const;
  // Every file of the segment read through and compared with its footer's checksum, also the
  // mapped ones: for what is written from the segment (a merge, a new deletes file), so that
  // damage never passes into a file with a valid checksum. A segment without positions file
  // passes; any other missing file is the error of opening it.
  Result<void> verify_checksums() const;
  Result<WritePtr> open_write(SegmentComponent component) const;

 private:
  Index index_;
  SegmentMeta meta_;
};

}  // namespace quernix
