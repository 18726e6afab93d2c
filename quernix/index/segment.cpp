#include "quernix/index/segment.h"

namespace quernix {

Segment Segment::with_max_doc(std::uint32_t max_doc) && {
  const SegmentMeta old = std::move(meta_);  // released on return
  if (old.max_doc() != 0) panic("assertion failed: self.tracked.max_doc == 0");
  if (old.deletes()) panic("assertion failed: self.tracked.deletes.is_none()");
  InnerSegmentMeta inner;
  inner.segment_id = old.id();
  inner.max_doc = max_doc;
  inner.include_temp_doc_store = std::make_shared<std::atomic<bool>>(true);
  SegmentMeta tracked = index_.inventory().track(std::move(inner));
  return Segment(std::move(index_), std::move(tracked));
}

Segment Segment::with_delete_meta(std::uint32_t num_deleted_docs, Opstamp opstamp) const {
  if (num_deleted_docs > meta_.max_doc())
    panic("There cannot be more deleted docs than there are docs.");
  InnerSegmentMeta inner;
  inner.segment_id = meta_.id();
  inner.max_doc = meta_.max_doc();
  inner.deletes = DeleteMeta{num_deleted_docs, opstamp};
  inner.include_temp_doc_store = std::make_shared<std::atomic<bool>>(true);
  return Segment(index_, index_.inventory().track(std::move(inner)));
}

Result<FileSlice> Segment::open_read(SegmentComponent component) const {
  auto file = index_.directory().open_read(relative_path(component));
  if (!file) return std::unexpected(QuernixError::from(file.error()));
  return std::move(*file);
}

Result<WritePtr> Segment::open_write(SegmentComponent component) const {
  auto file = index_.directory().open_write(relative_path(component));
  if (!file) return std::unexpected(QuernixError::from(file.error()));
  return std::move(*file);
}

}  // namespace quernix
