#include "quernix/directory/mmap_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "quernix/directory/terminate_group.h"
#include "quernix/directory/test_support.h"
#include "tests/peer.h"
#include "tests/wait.h"

namespace quernix {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

void write_file(const fs::path& p, std::string_view content) {
  std::ofstream(p, std::ios::binary) << content;
}

std::string as_string(const std::vector<uint8_t>& v) { return {v.begin(), v.end()}; }

mode_t mode_of(const fs::path& p) {
  struct stat st;
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

class MmapDirectoryTest : public ::testing::Test {
 protected:
  testing::TempFolder tmp;
  MmapDirectory dir = MmapDirectory::open(tmp.path()).value();
};

TEST_F(MmapDirectoryTest, OpenRefusesMissingPathsAndFiles) {
  auto missing = MmapDirectory::open(tmp.path() / "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, OpenDirectoryError::Kind::DoesNotExist);
  write_file(tmp.path() / "f", "x");
  auto file = MmapDirectory::open(tmp.path() / "f");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().kind, OpenDirectoryError::Kind::NotADirectory);
  EXPECT_EQ(dir.debug(), "MmapDirectory(\"" + fs::canonical(tmp.path()).string() + "\")");
}

TEST_F(MmapDirectoryTest, OpenResolvesLinksAndRelativePathsOnce) {
  fs::create_directory(tmp.path() / "target");
  fs::create_directory_symlink(tmp.path() / "target", tmp.path() / "link");
  fs::create_symlink(tmp.path() / "gone", tmp.path() / "dangling");
  const fs::path real = fs::canonical(tmp.path() / "target");

  auto linked = MmapDirectory::open(tmp.path() / "link");
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->root_path(), real);

  auto dangling = MmapDirectory::open(tmp.path() / "dangling");
  ASSERT_FALSE(dangling);
  EXPECT_EQ(dangling.error().kind, OpenDirectoryError::Kind::DoesNotExist);
  EXPECT_EQ(dangling.error().path, tmp.path() / "dangling");  // the path as given
  EXPECT_EQ(QuernixError::from(dangling.error()).message(),
            "Failed to open the directory: 'DoesNotExist(\"" + (tmp.path() / "dangling").string() +
                "\")'");

  const fs::path before = fs::current_path();
  fs::current_path(tmp.path());
  auto relative = MmapDirectory::open("target");
  fs::current_path(before);  // later moves of the current folder do not move the directory
  ASSERT_TRUE(relative);
  EXPECT_EQ(relative->root_path(), real);
  EXPECT_TRUE(fs::is_empty(real));  // opening creates nothing

  write_file(real / "a", "x");
  auto again = MmapDirectory::open(real).value();
  ASSERT_TRUE(linked->get_file_handle("a"));
  ASSERT_TRUE(again.get_file_handle("a"));
  EXPECT_EQ(linked->cache_counters().misses, 1u);  // each opening has its own cache
  EXPECT_EQ(again.cache_counters().misses, 1u);
}

TEST_F(MmapDirectoryTest, MapsAreSharedWhileAliveAndViewsSurviveDeletion) {
  // A small file read whole and a large one mapped behave alike.
  uint64_t misses = 0;
  for (const std::string& text : {std::string("hello"), std::string(100'000, 'h') + "ello"}) {
    write_file(tmp.path() / "a", text);
    {
      auto h1 = dir.get_file_handle("a").value();
      auto h2 = dir.get_file_handle("a").value();
      EXPECT_EQ(dir.cache_counters().misses, ++misses);
      EXPECT_EQ(dir.cache_counters().hits, misses);
      auto b1 = h1->read_bytes(0, text.size()).value();
      auto b2 = h2->read_bytes(0, text.size()).value();
      EXPECT_EQ(b1.data(), b2.data());  // one map
      ASSERT_TRUE(dir.delete_file("a"));
      h1.reset();
      h2.reset();
      EXPECT_EQ(b1.as_string_view(), text);
    }
  }
  write_file(tmp.path() / "a", "again");
  (void)dir.get_file_handle("a").value();
  EXPECT_EQ(dir.cache_counters().misses, misses + 1);
}

TEST_F(MmapDirectoryTest, EmptyAndMissingFiles) {
  write_file(tmp.path() / "empty", "");
  for (int i = 0; i < 2; ++i) EXPECT_EQ(dir.get_file_handle("empty").value()->len(), 0u);
  EXPECT_EQ(dir.cache_counters().misses, 2u);

  auto missing = dir.get_file_handle("gone");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, OpenReadError::Kind::FileDoesNotExist);
  EXPECT_EQ(missing.error().path, dir.root_path() / "gone");  // full path here
  EXPECT_EQ(dir.atomic_read("gone").error().path, "gone");    // relative path there
  EXPECT_EQ(dir.delete_file("gone").error().kind, DeleteFileError::Kind::FileDoesNotExist);
  EXPECT_FALSE(dir.exists("gone").value());
}

TEST_F(MmapDirectoryTest, PathsOutsideTheRootAreRefused) {
  fs::create_directory(tmp.path() / "inner");
  auto inner = MmapDirectory::open(tmp.path() / "inner").value();
  write_file(tmp.path() / "outside", "keep");
  for (const char* p : {"../outside", "/etc/passwd", "a/../../outside", ""}) {
    EXPECT_FALSE(inner.delete_file(p)) << p;
    EXPECT_FALSE(inner.get_file_handle(p)) << p;
    EXPECT_FALSE(inner.open_write(p)) << p;
    EXPECT_FALSE(inner.atomic_write(p, std::vector<uint8_t>{1})) << p;
  }
  EXPECT_TRUE(fs::exists(tmp.path() / "outside"));
}

TEST_F(MmapDirectoryTest, OpenWriteCreatesPrivateFilesAndNeverOverwrites) {
  auto w = dir.open_write("seg.idx").value();
  ASSERT_TRUE(w.write_all(std::string_view("data")));
  ASSERT_TRUE(w.terminate());
  EXPECT_EQ(mode_of(tmp.path() / "seg.idx"), 0600u);
  auto again = dir.open_write("seg.idx");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, OpenWriteError::Kind::FileAlreadyExists);
  EXPECT_EQ(as_string(dir.atomic_read("seg.idx").value()), "data");
}

TEST_F(MmapDirectoryTest, AtomicWriteReplacesAndLeavesNoTemporaryFile) {
  std::vector<uint8_t> one = {'1'}, two = {'2', '2'};
  ASSERT_TRUE(dir.atomic_write("meta.json", one));
  ASSERT_TRUE(dir.atomic_write("meta.json", two));
  EXPECT_EQ(as_string(dir.atomic_read("meta.json").value()), "22");
  EXPECT_EQ(mode_of(tmp.path() / "meta.json"), 0600u);
  // A failing rename (the target is a non-empty folder) removes the temporary file.
  fs::create_directories(tmp.path() / "busy" / "x");
  EXPECT_FALSE(dir.atomic_write("busy", one));
  for (const auto& e : fs::directory_iterator(tmp.path())) {
    EXPECT_NE(e.path().filename().string().rfind(".tmp", 0), 0u) << e.path();
  }
  EXPECT_TRUE(dir.sync_directory());
}

// A writer whose terminate fails at its end, as a sync of a full or failing disk would.
class FailingEnd final : public TerminatingWrite {
 public:
  IoResult<size_t> write(std::span<const uint8_t> b) override { return b.size(); }
  IoResult<void> flush() override { return {}; }
  IoResult<void> terminate_ref() override { return {}; }
  IoResult<void> begin_terminate() override { return {}; }
  IoResult<void> end_terminate() override { return std::unexpected(IoError::from_errno(EIO)); }
};

// Files terminated in one group are whole and the file written after them replaces its old one;
// when a file of the group fails its sync, that write fails, keeps the old file and leaves no
// temporary file, and the group's other files are still ended; waiting for the group again gives
// the same failure, so it never passes for synced.
TEST_F(MmapDirectoryTest, FilesTerminatedTogetherAndTheAtomicWriteThatWaitsForThem) {
  std::vector<uint8_t> one = {'1'}, two = {'2', '2'};
  ASSERT_TRUE(dir.atomic_write("meta.json", one));
  auto group = std::make_shared<TerminateGroup>();
  for (const char* name : {"a.idx", "a.pos", "a.term"}) {
    auto w = dir.open_write(name);
    ASSERT_TRUE(w);
    w->terminate_in(group);
    ASSERT_TRUE(w->write_all(std::string_view(name)));
    ASSERT_TRUE(w->terminate());
  }
  ASSERT_TRUE(dir.sync_directory_and_atomic_write("meta.json", two, group.get()));
  for (const char* name : {"a.idx", "a.pos", "a.term"})
    EXPECT_EQ(as_string(dir.atomic_read(name).value()), name);
  EXPECT_EQ(as_string(dir.atomic_read("meta.json").value()), "22");

  auto failing = std::make_shared<TerminateGroup>();
  WritePtr bad(std::make_unique<FailingEnd>());
  bad.terminate_in(failing);
  ASSERT_TRUE(bad.terminate());
  auto good = dir.open_write("b.idx");
  ASSERT_TRUE(good);
  good->terminate_in(failing);
  ASSERT_TRUE(good->terminate());
  auto refused = dir.sync_directory_and_atomic_write("meta.json", one, failing.get());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().os_code(), EIO);
  EXPECT_EQ(as_string(dir.atomic_read("meta.json").value()), "22");
  for (const auto& e : fs::directory_iterator(tmp.path())) {
    EXPECT_NE(e.path().filename().string().rfind(".tmp", 0), 0u) << e.path();
  }
  auto again = failing->wait();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().os_code(), EIO);
}

TEST_F(MmapDirectoryTest, CreateIndexFolderIsPrivate) {
  auto folder = tmp.path() / "vault" / "index";
  ASSERT_TRUE(MmapDirectory::create_index_folder(folder));
  EXPECT_EQ(mode_of(folder), 0700u);
  ASSERT_TRUE(MmapDirectory::create_index_folder(folder));
}

TEST_F(MmapDirectoryTest, LocksConflictInsideTheProcess) {
  auto g = dir.acquire_lock(writer_lock_spec()).value();
  auto busy = dir.acquire_lock(writer_lock_spec());
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().kind, AcquireLockError::Kind::LockBusy);

  auto meta = dir.acquire_lock(meta_lock_spec()).value();
  std::atomic<bool> released{false}, released_first{false};
  std::thread t([&] {
    auto g2 = dir.acquire_lock(meta_lock_spec()).value();
    released_first = released.load();
  });
  std::this_thread::sleep_for(100ms);  // time for the thread to reach its wait
  released = true;
  meta.reset();
  t.join();
  EXPECT_TRUE(released_first) << "the blocking lock was taken while the first was held";
  g.reset();
  EXPECT_TRUE(fs::exists(tmp.path() / ".quernix-writer.lock"));
  EXPECT_TRUE(dir.acquire_lock(writer_lock_spec()));
}

int run(const std::string& cmd) {
  int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(MmapDirectoryTest, LocksConflictWithAnotherProcess) {
  SORVEL_REQUIRE_PEER(::sorvel::testing::have_program("flock"), "util-linux flock");
  const std::string lock = (dir.root_path() / ".quernix-writer.lock").string();
  {
    auto g = dir.acquire_lock(writer_lock_spec()).value();
    EXPECT_EQ(run("flock -n '" + lock + "' true"), 1);
  }
  EXPECT_EQ(run("flock -n '" + lock + "' true"), 0);

  // The other way round: while flock(1) holds the lock, ours is busy, and the blocking meta
  // lock waits for the other process to let go, which it does once told to (within a minute).
  const std::string meta = (dir.root_path() / ".quernix-meta.lock").string();
  const fs::path ready = tmp.path() / "ready", release = tmp.path() / "release";
  struct Release {  // the holder ends on every path out of the test
    fs::path file;
    ~Release() { std::ofstream{file}; }
  } releaser{release};
  ASSERT_EQ(run("(flock '" + lock + "' flock '" + meta + "' sh -c 'touch " + ready.string() +
                "; i=0; while [ ! -e " + release.string() +
                " ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done') >/dev/null 2>&1 &"),
            0);
  ASSERT_TRUE(::sorvel::testing::wait_until([&] { return fs::exists(ready); }))
      << "flock(1) never took the locks";
  auto busy = dir.acquire_lock(writer_lock_spec());
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().kind, AcquireLockError::Kind::LockBusy);
  std::atomic<bool> released_first{false};
  std::thread waiter([&] {
    auto g = dir.acquire_lock(meta_lock_spec());
    EXPECT_TRUE(g) << g.error().debug();
    released_first = fs::exists(release);
  });
  std::this_thread::sleep_for(100ms);  // time for the thread to reach its wait
  std::ofstream{release};
  waiter.join();
  EXPECT_TRUE(released_first) << "the meta lock was taken while the other process held it";
}

TEST_F(MmapDirectoryTest, WatcherNoticesMetaChanges) {
  write_file(tmp.path() / "meta.json", "{\"a\":1}\n");
  std::atomic<int> calls{0};
  auto reg = dir.watch([&] { calls++; }).value();
  auto calls_once = [&](int n) {
    return ::sorvel::testing::wait_for_value([&] { return calls.load(); }, [&](int c) { return c >= n; });
  };
  EXPECT_EQ(calls_once(1), 1);  // the first checksum counts as a change
  ASSERT_TRUE(dir.atomic_write("meta.json", std::vector<uint8_t>{'{', '}', '\n'}));
  EXPECT_EQ(calls_once(2), 2);  // at the next poll; that equal lines call nothing is the watcher's own test
}

}  // namespace
}  // namespace quernix
