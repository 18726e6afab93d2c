/*
 * Checks the closing rules of the channel from both ends, and that a full channel holds a sender
 * back. An empty result from send means the message was queued; a value means it was returned.
 */
#include "quernix/common/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace quernix {
namespace {

TEST(Channel, ReceiversDrainAfterTheLastSenderIsGone) {
  auto [tx, rx] = make_channel<int>(4);
  auto tx2 = tx;
  EXPECT_FALSE(tx.send(1));
  EXPECT_FALSE(tx2.send(2));
  tx.reset();
  tx2.reset();
  auto rx2 = rx;
  EXPECT_EQ(rx.recv(), 1);
  EXPECT_EQ(rx2.recv(), 2);
  EXPECT_EQ(rx.recv(), std::nullopt);
  EXPECT_EQ(rx2.recv(), std::nullopt);
}

TEST(Channel, SendHandsTheMessageBackWithoutReceivers) {
  auto [tx, rx] = make_channel<std::string>(1);
  rx.reset();
  auto back = tx.send("doc");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, "doc");
}

TEST(Channel, FullChannelBlocksUntilTakenOrClosed) {
  auto [tx, rx] = make_channel<int>(1);
  ASSERT_FALSE(tx.send(1));
  std::atomic<bool> second_sent{false};
  std::thread producer([&, tx = tx]() mutable {
    EXPECT_FALSE(tx.send(2));
    second_sent = true;
    // The receiver leaves while this send waits for room: the message comes back.
    EXPECT_TRUE(tx.send(3));
  });
  // No schedule can make the next check fail wrongly: the single slot stays taken until recv
  // below.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(second_sent.load());
  EXPECT_EQ(rx.recv(), 1);
  while (!second_sent) std::this_thread::yield();
  // Gives send(3) time to block behind the queued 2; if it starts later, it still finds no
  // receiver.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  rx.reset();
  producer.join();
}

}  // namespace
}  // namespace quernix
