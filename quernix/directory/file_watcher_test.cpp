#include "quernix/directory/file_watcher.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>

#include "quernix/directory/test_support.h"
#include "tests/wait.h"

namespace quernix {
namespace {

using namespace std::chrono_literals;

TEST(MetaChecksumTest, IgnoresLineEndsAndRefusesInvalidText) {
  testing::TempFolder tmp;
  auto p = tmp.path() / "meta.json";
  auto checksum_of = [&](std::string_view content) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
    return compute_meta_checksum(p);
  };
  auto lf = checksum_of("{\n\"a\": 1\n}\n");
  EXPECT_EQ(lf, checksum_of("{\r\n\"a\": 1\r\n}"));
  EXPECT_EQ(lf, checksum_of("{\"a\": 1\n}"));  // lines joined without their ends
  const char joined[] = "{\"a\": 1}";
  EXPECT_EQ(lf, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(joined), 8)));
  EXPECT_NE(lf, checksum_of("{\"a\": 2}"));
  EXPECT_FALSE(checksum_of("ok\n\xff\xfe\n").has_value());
  std::filesystem::remove(p);
  EXPECT_FALSE(compute_meta_checksum(p).has_value());
}

TEST(ChangeCallbackRegistryTest, CallsLiveCallbacksInOrderAndDropsDeadOnes) {
  ChangeCallbackRegistry registry;
  std::vector<int> order;
  std::mutex m;
  auto a = registry.register_callback([&] { std::lock_guard l(m); order.push_back(1); });
  auto b = registry.register_callback([&] { std::lock_guard l(m); order.push_back(2); });
  auto c = registry.register_callback([&] { std::lock_guard l(m); order.push_back(3); });
  ASSERT_TRUE(registry.notify_all().wait());
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  a = WatchRegistration();
  order.clear();
  ASSERT_TRUE(registry.notify_all().wait());
  EXPECT_EQ(order, (std::vector<int>{3, 2}));  // the last entry moved into the dead one's place
  EXPECT_EQ(registry.entry_count(), 2u);
}

TEST(ChangeCallbackRegistryTest, AFailingCallbackGivesTheFixedSystemError) {
  ChangeCallbackRegistry registry;
  bool later_called = false;
  auto a = registry.register_callback([] { throw std::runtime_error("boom"); });
  auto b = registry.register_callback([&] { later_called = true; });
  auto r = registry.notify_all().wait();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "System error.'One of the callback panicked.'");
  EXPECT_FALSE(later_called);

  ChangeCallbackRegistry empty;
  EXPECT_TRUE(empty.notify_all().wait());
}

TEST(MetaFileWatcherTest, DeletedMetaFileNotifiesOnlyWhenContentDiffers) {
  testing::TempFolder tmp;
  auto p = tmp.path() / "meta.json";
  // Whole files only, as the index writes them: a poll never reads one half written.
  auto replace = [&](std::string_view text) {
    std::ofstream(tmp.path() / "meta.tmp", std::ios::binary) << text;
    std::filesystem::rename(tmp.path() / "meta.tmp", p);
  };
  replace("v1");
  MetaFileWatcher watcher(p, 20ms);
  std::atomic<int> calls{0};
  auto reg = watcher.watch([&] { calls++; });
  // The calls once the watcher has read the file as it is now: the poll under way when the
  // count is taken may have read it before the change, the one after cannot have.
  auto calls_once_seen = [&] {
    const uint64_t target = watcher.polls() + 2;
    EXPECT_TRUE(::sorvel::testing::wait_until([&] { return watcher.polls() >= target; }))
        << "the watcher finished " << watcher.polls() << " polls, waiting for " << target;
    return calls.load();
  };
  EXPECT_EQ(calls_once_seen(), 1);
  std::filesystem::remove(p);
  EXPECT_EQ(calls_once_seen(), 1);
  replace("v1");
  EXPECT_EQ(calls_once_seen(), 1);
  replace("v2");
  EXPECT_EQ(calls_once_seen(), 2);
  replace("v2\r\n");  // the same line with another line end
  EXPECT_EQ(calls_once_seen(), 2);
  reg = WatchRegistration();
  replace("v3");
  EXPECT_EQ(calls_once_seen(), 2);
  watcher.stop();
}

}  // namespace
}  // namespace quernix
