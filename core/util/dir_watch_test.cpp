#include "core/util/dir_watch.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace sorvel::core {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "sorvel-watch-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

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
  TempDir dir;
  fs::create_directories(dir.path / "a");
  fs::create_directories(dir.path / "b");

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
  const core::UniqueFd a(::open((dir.path / "a").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  auto wd = watch->add_open(a.get(), IN_CREATE | IN_ONLYDIR);
  ASSERT_TRUE(wd) << wd.error().message;
  EXPECT_EQ(watch->add(dir.path / "a", IN_CREATE | IN_ONLYDIR), *wd);
  EXPECT_EQ(watch->add(dir.path / "b", IN_CREATE | IN_ONLYDIR).error().code, ENOSPC);
  EXPECT_EQ(watch->add(dir.path / "missing", IN_CREATE | IN_ONLYDIR).error().code, ENOENT);
  EXPECT_EQ(watch->watches(), 1u);

  std::ofstream(dir.path / "a/one") << "x";
  std::ofstream(dir.path / "a/two") << "x";
  EXPECT_EQ(watch->wait(std::chrono::seconds(60)), 1);
  EXPECT_EQ(drained(*watch, result), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(result, DirWatch::Drained::Events);

  watch->remove(*wd);
  EXPECT_EQ(watch->watches(), 0u);
  ASSERT_TRUE(watch->add(dir.path / "b", IN_ATTRIB | IN_ONLYDIR));

  // More events than the kernel queues: the overflow is said, after what was queued.
  std::size_t queued = 16384;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queued;
  std::ofstream(dir.path / "b/f") << "x";
  for (std::size_t i = 0; i < queued + 10; ++i)
    fs::permissions(dir.path / (i % 2 ? "b" : "b/f"), i % 4 < 2 ? fs::perms::owner_all : fs::perms::all);
  auto events = drained(*watch, result);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), "<overflow>");
  EXPECT_EQ(drained(*watch, result).size(), 0u);
}

}  // namespace
}  // namespace sorvel::core
