#include "quernix/indexer/delete_queue.h"

#include <gtest/gtest.h>

namespace quernix {
namespace {

std::vector<Opstamp> delete_queue_drain(DeleteQueueCursor& c) {
  std::vector<Opstamp> seen;
  while (const QueuedDelete* op = c.current()) {
    seen.push_back(op->opstamp);
    c.step();
  }
  return seen;
}

TEST(DeleteQueue, CursorsSeePendingAndLaterPushesOnly) {
  auto queue = DeleteQueue::create();
  DeleteQueueCursor first = queue->cursor();  // on the empty queue
  queue->push({3, nullptr});
  DeleteQueueCursor sees_pending = queue->cursor();  // the push is pending, not cut yet
  queue->push({5, nullptr});

  EXPECT_EQ(delete_queue_drain(first), (std::vector<Opstamp>{3, 5}));  // one cut of two operations
  DeleteQueueCursor after_cut = queue->cursor();
  EXPECT_FALSE(after_cut.has_current());
  EXPECT_EQ(delete_queue_drain(sees_pending), (std::vector<Opstamp>{3, 5}));

  queue->push({8, nullptr});
  DeleteQueueCursor copy = after_cut;
  EXPECT_EQ(delete_queue_drain(after_cut), (std::vector<Opstamp>{8}));
  EXPECT_EQ(delete_queue_drain(first), (std::vector<Opstamp>{8}));  // the same block, cut once
  EXPECT_EQ(delete_queue_drain(copy), (std::vector<Opstamp>{8}));   // copies move independently
  EXPECT_FALSE(first.has_current());
}

TEST(DeleteQueue, SkipBelowStopsAtTheFirstLaterOperation) {
  auto queue = DeleteQueue::create();
  DeleteQueueCursor c = queue->cursor();
  for (Opstamp o : {1, 4, 6, 9}) queue->push({o, nullptr});
  c.skip_below(6);
  ASSERT_NE(c.current(), nullptr);
  EXPECT_EQ(c.current()->opstamp, 6u);
  c.skip_below(100);
  EXPECT_FALSE(c.has_current());
  c.skip_below(100);  // nothing left: no cut, no change
  EXPECT_FALSE(c.has_current());
}

TEST(DeleteQueue, ChainIsFreedOnceNoCursorReachesIt) {
  auto queue = DeleteQueue::create();
  auto op = std::make_shared<int>(0);
  std::weak_ptr<int> watch = op;
  {
    DeleteQueueCursor c = queue->cursor();
    // The weight slot keeps an arbitrary shared object alive, like a real weight.
    queue->push({1, std::shared_ptr<const Weight>(op, reinterpret_cast<const Weight*>(op.get()))});
    op.reset();
    ASSERT_TRUE(c.has_current());
    EXPECT_FALSE(watch.expired());
  }
  EXPECT_TRUE(watch.expired());
  DeleteQueueCursor fresh = queue->cursor();
  EXPECT_FALSE(fresh.has_current());
}

}  // namespace
}  // namespace quernix
