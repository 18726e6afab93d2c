#pragma once
// Every component file of a segment being written, opened at once: the doc store (".store", or
// ".store.temp" for a segment that is re-sorted at its end), ".fast", ".fieldnorm" and the
// postings serializer over ".term", ".idx" and ".pos". Used by the segment writer and by merges.

#include <memory>
#include <optional>

#include "quernix/common/error.h"
#include "quernix/directory/directory.h"
#include "quernix/directory/terminate_group.h"
#include "quernix/index/segment.h"
#include "quernix/indexer/fieldnorm_writer.h"
#include "quernix/indexer/postings_serializer.h"
#include "quernix/store/doc_store_writer.h"

namespace quernix {

// Temporary stores of sorted segments use blocks of this size, uncompressed.
inline constexpr size_t kTempStoreBlockSize = 16000;

class SegmentSerializer {
 public:
  // A component file that cannot be created is OpenWriteError; a doc store writer that cannot
  // start is IoError.
  static Result<SegmentSerializer> for_segment(Segment segment, bool is_merge);
  SegmentSerializer(SegmentSerializer&&) noexcept = default;
  SegmentSerializer& operator=(SegmentSerializer&&) noexcept = default;

  const Segment& segment() const { return segment_; }
  DocStoreWriter& store_writer() { return *store_writer_; }
  const DocStoreWriter& store_writer() const { return *store_writer_; }
  // Puts `next` in place of the doc store writer and hands back the one it replaces.
  DocStoreWriter replace_store_writer(DocStoreWriter next);
  WritePtr& fast_field_write() { return fast_field_write_; }
  // The fieldnorm serializer, once; nothing after it was taken.
  std::optional<FieldNormsSerializer> extract_fieldnorms_serializer();
  // Stays in place for the serializer's whole life (field serializers write through it).
  PostingsSerializer& postings_serializer() { return *postings_serializer_; }

  // Closes, in order: the fieldnorms if still held, ".fast", the postings files, the doc store;
  // then waits for the data syncs of all of them, which overlap (every file opened here is
  // terminated in one group). The first failure is returned as IoError; what follows is dropped
  // unclosed.
  Result<void> close() &&;
  // Closes the same way but leaves the data syncs running: the files are complete once the
  // returned group's wait succeeds, which must come before meta.json names the segment.
  Result<std::shared_ptr<TerminateGroup>> close_unsynced() &&;

 private:
  SegmentSerializer(Segment segment, std::shared_ptr<TerminateGroup> terminates,
                    DocStoreWriter store, WritePtr fast, FieldNormsSerializer fieldnorms,
                    std::unique_ptr<PostingsSerializer> postings)
      : terminates_(std::move(terminates)),
        segment_(std::move(segment)),
        store_writer_(std::move(store)),
        fast_field_write_(std::move(fast)),
        fieldnorms_serializer_(std::move(fieldnorms)),
        postings_serializer_(std::move(postings)) {}

  std::shared_ptr<TerminateGroup> terminates_;  // outlives every writer below
  Segment segment_;
  std::optional<DocStoreWriter> store_writer_;
  WritePtr fast_field_write_;
  std::optional<FieldNormsSerializer> fieldnorms_serializer_;
  std::unique_ptr<PostingsSerializer> postings_serializer_;
};

}  // namespace quernix
