#pragma once

// One indexing worker thread: each pass of its loop builds one new segment from the batches of
// the operation channel, until the segment reaches the worker's memory budget or the channel is
// closed and drained, then finalises it, applies the deletes queued meanwhile and hands it to
// the segment updater.

#include <cstddef>
#include <memory>

#include "quernix/common/error.h"
#include "quernix/index/index.h"
#include "quernix/index/segment.h"
#include "quernix/indexer/delete_queue.h"
#include "quernix/indexer/index_writer_status.h"
#include "quernix/indexer/segment_updater.h"

namespace quernix {

// Kept below the budget so that one more batch does not pass it.
inline constexpr std::size_t kMemoryMargin = 1'000'000;

struct IndexingWorker {
  WriterKillGuard kill_guard;  // armed until the loop ends cleanly
  OperationReceiver receiver;
  std::shared_ptr<SegmentUpdater> updater;
  DeleteQueueCursor delete_cursor;
  Index index;
  std::size_t memory_budget;
};

// The thread's body: success once the channel is closed and drained; the first indexing error
// otherwise, which (the guard being armed) kills the writer's status.
Result<void> indexing_worker_loop(IndexingWorker worker);

// One pass, from the first (non-empty) batch on.
Result<void> build_segment(std::size_t memory_budget, Segment segment, AddBatch first_batch,
                           OperationReceiver& receiver, SegmentUpdater& updater,
                           DeleteQueueCursor delete_cursor);

}  // namespace quernix
