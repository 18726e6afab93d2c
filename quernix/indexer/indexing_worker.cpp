#include "quernix/indexer/indexing_worker.h"

#include "quernix/common/log.h"
#include "quernix/indexer/advance_deletes.h"
#include "quernix/indexer/segment_writer.h"

namespace quernix {

namespace {

constexpr std::string_view kIndexingWorkerLog = "quernix::indexer::index_writer";

// The next batch that holds an operation; none once the channel is closed and drained.
std::optional<AddBatch> next_batch(OperationReceiver& receiver) {
  while (auto batch = receiver.recv()) {
    if (!batch->empty()) return batch;
  }
  return std::nullopt;
}

}  // namespace

Result<void> indexing_worker_loop(IndexingWorker worker) {
  for (;;) {
    std::optional<AddBatch> first = next_batch(worker.receiver);
    if (!first) {
      worker.kill_guard.defuse();
      return {};
    }
    // Deletes issued before this segment's first document cannot touch it.
    worker.delete_cursor.skip_below((*first)[0].opstamp);
    Segment segment = worker.index.new_segment();
    if (auto r = build_segment(worker.memory_budget, std::move(segment), std::move(*first),
                               worker.receiver, *worker.updater, worker.delete_cursor);
        !r) {
      return r;
    }
  }
}

Result<void> build_segment(std::size_t memory_budget, Segment segment, AddBatch first_batch,
                           OperationReceiver& receiver, SegmentUpdater& updater,
                           DeleteQueueCursor delete_cursor) {
  auto writer = SegmentWriter::for_segment(memory_budget, segment);
  if (!writer) return std::unexpected(writer.error());
  const std::size_t threshold = memory_budget > kMemoryMargin ? memory_budget - kMemoryMargin : 0;
  std::optional<AddBatch> batch = std::move(first_batch);
  while (batch) {
    for (std::size_t i = 0; i < batch->size(); ++i) {
      AddOperation& op = (*batch)[i];
      if (auto r = writer->add_document(std::move(op.document), op.opstamp); !r) return r;
    }
    if (writer->mem_usage() >= threshold) {
      log::info(kIndexingWorkerLog, "Buffer limit reached, flushing segment with maxdoc=" +
                                        std::to_string(writer->max_doc()) + ".");
      break;
    }
    batch = next_batch(receiver);
  }
  if (!updater.is_alive()) return {};
  const std::uint32_t max_doc = writer->max_doc();
  if (max_doc == 0) panic("assertion failed: max_doc > 0");
  // The files' data syncs run on while the segment is handed over and the commit does its own
  // work; the commit waits for them before meta.json names the segment.
  std::shared_ptr<TerminateGroup> unsynced;
  auto doc_opstamps = std::move(*writer).finalize(&unsynced);
  if (!doc_opstamps) return std::unexpected(doc_opstamps.error());
  Segment counted = std::move(segment).with_max_doc(max_doc);
  auto alive = apply_deletes_to_new_segment(counted, delete_cursor, *doc_opstamps);
  if (!alive) return std::unexpected(alive.error());
  counted.meta().untrack_temp_docstore();
  SegmentEntry entry{counted.meta(), std::move(*alive), std::move(delete_cursor), std::move(unsynced)};
  return updater.schedule_add_segment(std::move(entry)).wait();
}

}  // namespace quernix
