/*
 * Hands delete operations from a push buffer to cursors through linked blocks. A push only fills
 * pending_; a cursor that runs off the end of its block calls next_block(), which cuts that buffer
 * into the successor. Links run forward through next_ and last_block_ is weak, so the queue itself
 * keeps no block alive.
 */
#include "quernix/indexer/delete_queue.h"

namespace quernix {

std::shared_ptr<DeleteQueue> DeleteQueue::create() {
  return std::shared_ptr<DeleteQueue>(new DeleteQueue());
}

void DeleteQueue::push(QueuedDelete op) {
  std::unique_lock lock(mutex_);
  pending_.push_back(std::move(op));
}

DeleteQueueCursor DeleteQueue::cursor() {
  {
    std::shared_lock lock(mutex_);
    if (auto last = last_block_.lock()) {
      std::size_t end = last->operations().size();
      return DeleteQueueCursor(std::move(last), end);
    }
  }
  std::unique_lock lock(mutex_);
  // Looked up again because another thread may have installed a block between the two locks.
  if (auto last = last_block_.lock()) {
    std::size_t end = last->operations().size();
    return DeleteQueueCursor(std::move(last), end);
  }
  // An empty block serves as anchor: pending operations reach this cursor when it asks for the
  // successor.
  auto block = std::make_shared<DeleteBlock>(
      std::make_shared<const std::vector<QueuedDelete>>(), shared_from_this());
  last_block_ = block;
  return DeleteQueueCursor(std::move(block), 0);
}

std::shared_ptr<DeleteBlock> DeleteQueue::cut() {
  std::unique_lock lock(mutex_);
  if (pending_.empty()) return nullptr;
  auto ops = std::make_shared<const std::vector<QueuedDelete>>(std::move(pending_));
  pending_.clear();
  auto block = std::make_shared<DeleteBlock>(std::move(ops), shared_from_this());
  last_block_ = block;
  return block;
}

std::shared_ptr<DeleteBlock> DeleteBlock::next_block() {
  {
    std::shared_lock lock(next_mutex_);
    if (next_) return next_;
  }
  std::unique_lock lock(next_mutex_);
  // Rechecked under the exclusive lock: a second cut here could replace next_ and split the chain.
  if (next_) return next_;
  auto block = open_queue_->cut();
  if (!block) return nullptr;
  next_ = block;
  // The link is final, so this block stops keeping the queue alive.
  open_queue_.reset();
  return block;
}

bool DeleteQueueCursor::has_current() {
  if (!block_) return false;
  if (pos_ < block_->operations().size()) return true;
  auto next = block_->next_block();
  if (!next) return false;
  block_ = std::move(next);
  pos_ = 0;
  return pos_ < block_->operations().size();
}

const QueuedDelete* DeleteQueueCursor::current() {
  return has_current() ? &block_->operations()[pos_] : nullptr;
}

void DeleteQueueCursor::step() {
  if (has_current()) ++pos_;
}

void DeleteQueueCursor::skip_below(Opstamp target) {
  while (const QueuedDelete* op = current()) {
    if (op->opstamp >= target) return;
    ++pos_;
  }
}

}  // namespace quernix
