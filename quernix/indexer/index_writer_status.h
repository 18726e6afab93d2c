#pragma once

// What travels from the index writer to its indexing workers, and the shared status through
// which a failing worker kills the writer's current channel generation.

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "quernix/common/channel.h"
#include "quernix/index/index_meta.h"
#include "quernix/schema/value.h"

namespace quernix {

struct AddOperation {
  Opstamp opstamp = 0;
  Document document;
};

// The message unit of the operation channel: up to four operations inline, more on the heap.
class AddBatch {
 public:
  AddBatch() = default;
  explicit AddBatch(AddOperation op) { push(std::move(op)); }

  void push(AddOperation op);
  std::size_t size() const { return inline_count_ + heap_.size(); }
  bool empty() const { return size() == 0; }
  AddOperation& operator[](std::size_t i) {
    return i < inline_count_ ? inline_[i] : heap_[i - inline_count_];
  }
  const AddOperation& operator[](std::size_t i) const {
    return i < inline_count_ ? inline_[i] : heap_[i - inline_count_];
  }

 private:
  static constexpr std::size_t kInline = 4;
  std::array<AddOperation, kInline> inline_;
  std::size_t inline_count_ = 0;
  std::vector<AddOperation> heap_;
};

using OperationSender = ChannelSender<AddBatch>;
using OperationReceiver = ChannelReceiver<AddBatch>;

// The bound of the operation channel: a producer is at most this many batches ahead.
inline constexpr std::size_t kOperationChannelCapacity = 10000;

class WriterKillGuard;

// Shared by the writer and the workers of one channel generation.
class IndexWriterStatus : public std::enable_shared_from_this<IndexWriterStatus> {
 public:
  static std::shared_ptr<IndexWriterStatus> create(OperationReceiver receiver);

  bool is_alive() const { return alive_.load(std::memory_order_relaxed); }
  // A clone of the receiving end; none once killed.
  std::optional<OperationReceiver> operation_receiver() const;
  WriterKillGuard create_kill_guard();

 private:
  friend class WriterKillGuard;
  explicit IndexWriterStatus(OperationReceiver receiver) : receiver_(std::move(receiver)) {}
  void kill();

  std::atomic<bool> alive_{true};
  mutable std::shared_mutex mutex_;
  std::optional<OperationReceiver> receiver_;
};

// Held by a worker: dropped armed (the worker failed or panicked) it kills the status.
class WriterKillGuard {
 public:
  explicit WriterKillGuard(std::shared_ptr<IndexWriterStatus> status) : status_(std::move(status)) {}
  WriterKillGuard(WriterKillGuard&&) noexcept = default;
  WriterKillGuard& operator=(WriterKillGuard&&) = delete;
  ~WriterKillGuard() {
    if (status_) status_->kill();
  }
  void defuse() { status_.reset(); }

 private:
  std::shared_ptr<IndexWriterStatus> status_;
};

}  // namespace quernix
