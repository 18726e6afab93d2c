/*
 * Opens the files of one segment, hands them to the component writers and closes them in a fixed
 * order. for_segment first records the file names with the directory, then opens each file so that
 * its termination joins one shared TerminateGroup. Callers write through the accessors; close
 * waits for that group, whereas close_unsynced returns it for a later wait. Both opening and
 * closing stop at the first error.
 */
#include "quernix/indexer/segment_serializer.h"

namespace quernix {

Result<SegmentSerializer> SegmentSerializer::for_segment(Segment segment, bool is_merge) {
  const IndexSettings& settings = segment.index().settings();
  // Only a sorted segment that is not a merge uses the temporary store: with a sort field,
  // is_merge false gives TempStore and is_merge true gives Store.
  const bool temporary = settings.sort_by_field.has_value() && !is_merge;
  // One synced ".managed.json" write for the segment's files rather than one per file.
  std::vector<std::filesystem::path> files;
  for (SegmentComponent c : {temporary ? SegmentComponent::TempStore : SegmentComponent::Store, SegmentComponent::FastFields,
                             SegmentComponent::FieldNorms, SegmentComponent::Terms, SegmentComponent::Postings,
                             SegmentComponent::Positions}) {
    files.emplace_back(segment.relative_path(c));
  }
  if (auto r = segment.index().directory().register_files_as_managed(files); !r) {
    return std::unexpected(QuernixError::io(r.error()));
  }
  // The group is made before the files so that every writer opened below can join it.
  auto terminates = std::make_shared<TerminateGroup>();
  auto open = [&](SegmentComponent c) {
    auto w = segment.open_write(c);
    if (w) w->terminate_in(terminates);
    return w;
  };
  auto store_write = open(temporary ? SegmentComponent::TempStore : SegmentComponent::Store);
  if (!store_write) return std::unexpected(store_write.error());
  auto store = DocStoreWriter::create(std::move(*store_write),
                                      temporary ? DocStoreCompression::None : settings.docstore_compression,
                                      temporary ? kTempStoreBlockSize : settings.docstore_blocksize,
                                      settings.docstore_compress_dedicated_thread);
  if (!store) return std::unexpected(QuernixError::io(store.error()));
  auto fast = open(SegmentComponent::FastFields);
  if (!fast) return std::unexpected(fast.error());
  auto fieldnorms = open(SegmentComponent::FieldNorms);
  if (!fieldnorms) return std::unexpected(fieldnorms.error());
  auto terms = open(SegmentComponent::Terms);
  if (!terms) return std::unexpected(terms.error());
  auto postings = open(SegmentComponent::Postings);
  if (!postings) return std::unexpected(postings.error());
  auto positions = open(SegmentComponent::Positions);
  if (!positions) return std::unexpected(positions.error());
  // Built before the return statement, because it reads the schema through segment, which is moved
  // there.
  auto postings_serializer = std::make_unique<PostingsSerializer>(
      CompositeFileWriter(std::move(*terms)), CompositeFileWriter(std::move(*postings)),
      CompositeFileWriter(std::move(*positions)), segment.index().schema());
  return SegmentSerializer(std::move(segment), std::move(terminates), std::move(*store),
                           std::move(*fast),
                           FieldNormsSerializer(CompositeFileWriter(std::move(*fieldnorms))),
                           std::move(postings_serializer));
}

DocStoreWriter SegmentSerializer::replace_store_writer(DocStoreWriter next) {
  // The old writer is handed back unclosed; close_unsynced will close only the new one.
  DocStoreWriter previous = std::move(*store_writer_);
  store_writer_.emplace(std::move(next));
  return previous;
}

std::optional<FieldNormsSerializer> SegmentSerializer::extract_fieldnorms_serializer() {
  std::optional<FieldNormsSerializer> out = std::move(fieldnorms_serializer_);
  // Moving from an optional leaves it engaged, so without the reset close_unsynced would close a
  // moved-from serializer and a second call here would return one.
  fieldnorms_serializer_.reset();
  return out;
}

Result<void> SegmentSerializer::close() && {
  // std::move is only a cast here; the members stay in place during the wait below.
  auto unsynced = std::move(*this).close_unsynced();
  if (!unsynced) return std::unexpected(unsynced.error());
  if (auto r = (*unsynced)->wait(); !r) return std::unexpected(QuernixError::io(r.error()));
  return {};
}

Result<std::shared_ptr<TerminateGroup>> SegmentSerializer::close_unsynced() && {
  // Absent once extracted; closing it is then up to the taker.
  if (fieldnorms_serializer_) {
    if (auto r = fieldnorms_serializer_->close(); !r) return std::unexpected(QuernixError::io(r.error()));
  }
  if (auto r = fast_field_write_.flush(); !r) return std::unexpected(QuernixError::io(r.error()));
  if (auto r = fast_field_write_.terminate(); !r) return std::unexpected(QuernixError::io(r.error()));
  if (auto r = postings_serializer_->close(); !r) return std::unexpected(QuernixError::io(r.error()));
  if (auto r = store_writer_->close(); !r) return std::unexpected(QuernixError::io(r.error()));
  // The caller shares the group, so it can be waited for after this serializer is gone.
  return terminates_;
}

}  // namespace quernix
