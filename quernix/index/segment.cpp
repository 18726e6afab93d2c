/*
 * Derives segment handles with new metas and reaches the segment's component files through the
 * index's directory. A meta is not edited here: a new count or new deletes means a new meta
 * registered in the index's inventory and a new handle around it. File paths come from the
 * handle's own meta, so after new deletes the returned handle, not the old one, must be used to
 * write or read their file.
 */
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
  // Registered while `old` is still alive, so the inventory has a live meta for this id
  // throughout. The index handle is moved out only afterwards, because tracking needs it.
  SegmentMeta tracked = index_.inventory().track(std::move(inner));
  return Segment(std::move(index_), std::move(tracked));
}

// The count is the new total, not an addition to the earlier one: with max_doc 5, a count of 5
// passes and 6 panics. The flag is allocated anew so that clearing it on one meta leaves the
// other's alone.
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
  // The deletes file is read whole by every reader, whatever its size.
  const ChecksumCheck when =
      component == SegmentComponent::Delete ? ChecksumCheck::Always : ChecksumCheck::InMemory;
  return index_.directory().open_read_verified(relative_path(component), when);
}

Result<void> Segment::verify_checksums() const {
  for (SegmentComponent component :
       {SegmentComponent::Terms, SegmentComponent::Store, SegmentComponent::Postings,
        SegmentComponent::Positions, SegmentComponent::FastFields, SegmentComponent::FieldNorms,
        SegmentComponent::Delete}) {
    if (component == SegmentComponent::Delete && !meta_.deletes()) continue;
    auto file = index_.directory().open_read_verified(relative_path(component), ChecksumCheck::Always);
    if (file) continue;
    // Only a file that does not exist can be excused below. A checksum mismatch, or another
    // failure to open, is returned even for the positions file.
    const auto& open = file.error().open_read;
    const bool missing = open && open->kind == OpenReadError::Kind::FileDoesNotExist;
    if (missing && component == SegmentComponent::Positions) continue;
    // A count of 0 names a deletes generation without a file.
    if (missing && component == SegmentComponent::Delete && meta_.num_deleted_docs() == 0) continue;
    return std::unexpected(file.error());
  }
  return {};
}

Result<WritePtr> Segment::open_write(SegmentComponent component) const {
  auto file = index_.directory().open_write(relative_path(component));
  if (!file) return std::unexpected(QuernixError::from(file.error()));
  return std::move(*file);
}

}  // namespace quernix
