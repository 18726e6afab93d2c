/*
 * Stores batched operations and ends a channel generation: kill marks the status dead and drops
 * its receiver, so later operation_receiver calls return none.
 */
#include "quernix/indexer/index_writer_status.h"

#include <mutex>

namespace quernix {

void AddBatch::push(AddOperation op) {
  // The fifth operation becomes heap_[0], read back at index 4, so indexes follow push order.
  if (inline_count_ < kInline && heap_.empty()) {
    inline_[inline_count_++] = std::move(op);
  } else {
    heap_.push_back(std::move(op));
  }
}

std::shared_ptr<IndexWriterStatus> IndexWriterStatus::create(OperationReceiver receiver) {
  return std::shared_ptr<IndexWriterStatus>(new IndexWriterStatus(std::move(receiver)));
}

std::optional<OperationReceiver> IndexWriterStatus::operation_receiver() const {
  std::shared_lock lock(mutex_);
  return receiver_;
}

WriterKillGuard IndexWriterStatus::create_kill_guard() { return WriterKillGuard(shared_from_this()); }

void IndexWriterStatus::kill() {
  alive_.store(false, std::memory_order_relaxed);
  // Declared outside the locked block so the receiver is destroyed after mutex_ is released.
  std::optional<OperationReceiver> dropped;
  {
    std::unique_lock lock(mutex_);
    dropped.swap(receiver_);
  }
}

}  // namespace quernix
