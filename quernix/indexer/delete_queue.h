#pragma once

// The delete operations of one index writer, kept until every segment they may touch has seen
// them. The queue is an append-only chain of immutable blocks, cut lazily when a cursor has read
// everything and asks for more; each reader (indexing worker, segment entry, merge) walks it
// with its own cursor, and a block is freed once no cursor can reach it.
//
// Lock order: a block's next lock, then the queue's lock (a cut). Pushing and creating a cursor
// take the queue's lock alone.

#include <cstddef>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "quernix/index/index_meta.h"

namespace quernix {

class Weight;

struct QueuedDelete {
  Opstamp opstamp = 0;
  std::shared_ptr<const Weight> target;  // selects the documents to delete
};

class DeleteBlock;
class DeleteQueueCursor;

class DeleteQueue : public std::enable_shared_from_this<DeleteQueue> {
 public:
  static std::shared_ptr<DeleteQueue> create();

  // Pushes come from the writer's owner thread, in opstamp order.
  void push(QueuedDelete op);
  // A cursor after every operation already cut into a block: it sees every pending operation
  // and every later push.
  DeleteQueueCursor cursor();

 private:
  friend class DeleteBlock;
  DeleteQueue() = default;
  // Moves the pending operations into a new last block; none when nothing is pending.
  std::shared_ptr<DeleteBlock> cut();

  std::shared_mutex mutex_;
  std::vector<QueuedDelete> pending_;
  std::weak_ptr<DeleteBlock> last_block_;
};

class DeleteBlock {
 public:
  DeleteBlock(std::shared_ptr<const std::vector<QueuedDelete>> ops,
              std::shared_ptr<DeleteQueue> queue)
      : operations_(std::move(ops)), open_queue_(std::move(queue)) {}
  DeleteBlock(const DeleteBlock&) = delete;
  DeleteBlock& operator=(const DeleteBlock&) = delete;

  const std::vector<QueuedDelete>& operations() const { return *operations_; }
  // The following block, cutting the queue when it has not been cut since this block; none
  // when nothing was pushed since.
  std::shared_ptr<DeleteBlock> next_block();

 private:
  std::shared_ptr<const std::vector<QueuedDelete>> operations_;
  std::shared_mutex next_mutex_;
  std::shared_ptr<DeleteQueue> open_queue_;  // set while next is open
  std::shared_ptr<DeleteBlock> next_;        // set once next is closed
};

// A position in the queue. Copies are independent cursors at the same place.
class DeleteQueueCursor {
 public:
  DeleteQueueCursor() = default;
  DeleteQueueCursor(std::shared_ptr<DeleteBlock> block, std::size_t pos)
      : block_(std::move(block)), pos_(pos) {}

  // Stands on an operation, cutting a new block if needed.
  bool has_current();
  const QueuedDelete* current();
  void step();
  // Steps past every operation whose opstamp is below the target.
  void skip_below(Opstamp target);
  bool valid() const { return block_ != nullptr; }

 private:
  std::shared_ptr<DeleteBlock> block_;
  std::size_t pos_ = 0;
};

}  // namespace quernix
