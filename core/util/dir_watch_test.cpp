#include "core/util/dir_watch.h"

#include <gtest/gtest.h>
#include <fcntl.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/sync/git_test_util.h"

namespace sorvel::core {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> drained(DirWatch& watch, DirWatch::Drained& result) {
  std::vector<std::string> out;
  // A watch's end (IN_IGNORED: removed, or refused past the limit) is left out.
  result = watch.drain([&](const DirWatch::Event& ev) {
    if (!(ev.mask & IN_IGNORED))
      out.push_back((ev.mask & IN_Q_OVERFLOW) ? "<overflow>" : std::string(ev.name));
  });
  return out;
}

TEST(DirWatch, ReportsEventsOverflowAndRefusedAdds) {
  sorvel::testing::TempDir temp;
  const fs::path& dir = temp.path();
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");

  DirWatchLimits limits;
  limits.instance = false;
  EXPECT_EQ(DirWatch::open(limits).error().code, EMFILE);

  limits.instance = true;
  limits.watches = 1;
  auto watch = DirWatch::open(limits);
  ASSERT_TRUE(watch);
  DirWatch::Drained result;
  EXPECT_TRUE(drained(*watch, result).empty());
  EXPECT_EQ(result, DirWatch::Drained::Quiet);
  EXPECT_EQ(watch->wait(std::chrono::milliseconds(0)), 0);

  // The one watch the limit allows, taken again by the same folder; a second folder refused
  // until the first is removed.
  const core::UniqueFd a(::open((dir / "a").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  auto wd = watch->add_open(a.get(), IN_CREATE | IN_ONLYDIR);
  ASSERT_TRUE(wd) << wd.error().message;
  EXPECT_EQ(watch->add(dir / "a", IN_CREATE | IN_ONLYDIR), *wd);
  EXPECT_EQ(watch->add(dir / "b", IN_CREATE | IN_ONLYDIR).error().code, ENOSPC);
  EXPECT_EQ(watch->add(dir / "missing", IN_CREATE | IN_ONLYDIR).error().code, ENOENT);
  EXPECT_EQ(watch->watches(), 1u);

  std::ofstream(dir / "a/one") << "x";
  std::ofstream(dir / "a/two") << "x";
  EXPECT_EQ(watch->wait(std::chrono::seconds(60)), 1);
  EXPECT_EQ(drained(*watch, result), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(result, DirWatch::Drained::Events);

  watch->remove(*wd);
  EXPECT_EQ(watch->watches(), 0u);
  ASSERT_TRUE(watch->add(dir / "b", IN_ATTRIB | IN_ONLYDIR));

  // More events than the kernel queues: the overflow is said, after what was queued.
  std::size_t queued = 16384;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queued;
  std::ofstream(dir / "b/f") << "x";
  for (std::size_t i = 0; i < queued + 10; ++i)
    fs::permissions(dir / (i % 2 ? "b" : "b/f"), i % 4 < 2 ? fs::perms::owner_all : fs::perms::all);
  auto events = drained(*watch, result);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), "<overflow>");
  EXPECT_EQ(drained(*watch, result).size(), 0u);
}

}  // namespace
}  // namespace sorvel::core
