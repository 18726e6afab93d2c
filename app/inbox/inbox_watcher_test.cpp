#include "app/inbox/inbox_watcher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/git/git_state.h"
#include "app/pages/page_files.h"
#include "app/pages/test_vault.h"
#include "app/search/indexing.h"
#include "app/search/search_state.h"
#include "app/vault/search_hooks.h"
#include "app/vault/vault_lock.h"
#include "core/util/log.h"
#include "tests/wait.h"

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using testing::TempVault;
using testing::wait_until;
using namespace std::chrono_literals;

core::SecretBytes test_key() {
  core::SecretBytes k(32);
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i + 1);
  return k;
}

std::size_t count_of(const log::LogCapture& logs, std::string_view part) {
  std::size_t n = 0;
  for (const auto& r : logs.records()) n += r.text.find(part) != std::string::npos;
  return n;
}

// Page files outside the inbox, as vault-relative paths.
std::vector<std::string> inbox_watcher_pages_of(const TempVault& v) {
  std::vector<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(v.root())) {
    std::string rel = e.path().lexically_relative(v.root()).string();
    if (e.is_regular_file() && !e.is_symlink() && rel.ends_with(".md") && !rel.starts_with(".inbox") &&
        !rel.starts_with("outside"))
      out.push_back(rel);
  }
  return out;
}

// Records what reaches the open index.
struct Indexed {
  std::mutex m;
  std::vector<std::string> titles;
  bool closed = false;  // as after a key lock: the search's hook then fails
  std::size_t size() {
    std::lock_guard l(m);
    return titles.size();
  }
};

struct Fixture {
  TempVault v;
  InboxState inbox;
  std::shared_ptr<GitState> git{new_git_state(nullptr, false)};
  std::shared_ptr<Indexed> indexed = std::make_shared<Indexed>();
  log::LogCapture logs;

  void start() {
    auto index = [ix = indexed](const Page& p) {
      std::lock_guard l(ix->m);
      if (ix->closed) throw std::runtime_error("index closed");
      ix->titles.push_back(p.meta.title);
    };
    start_inbox_watcher(v.root(), test_key(), inbox, {index, git, nullptr});
  }
  // The key lock's part: the flag cleared, then the thread gone.
  void stop(std::size_t stops = 1) {
    inbox.running->store(false);
    EXPECT_TRUE(wait_until([&] { return count_of(logs, "[inbox] Watcher stopped") >= stops; }));
  }
  fs::path in(std::string_view name) const { return v.root() / ".inbox" / std::string(name); }
};

TEST(InboxWatcher, StartImportsTheMarkdownAlreadyThere) {
  Fixture f;
  fs::create_directories(f.in("failed"));
  fs::permissions(f.in(""), fs::perms::owner_all | fs::perms::group_read | fs::perms::others_all);
  for (std::string name : {"note.md", "note.MD", "note.txt", "notes", ".md", ".notes.md", "failed/sub.md"})
    f.v.write(".inbox/" + name, "# " + name + "\n");
  f.v.write("outside/key.md", "private");
  fs::create_symlink(f.v.root() / "outside/key.md", f.in("link.md"));

  f.start();
  // Imported before the start returns, indexed, and handed to the batched commit.
  EXPECT_EQ(inbox_watcher_pages_of(f.v).size(), 2u);
  EXPECT_EQ(f.indexed->size(), 2u);
  EXPECT_TRUE(f.git->shared().batch.pending);
  EXPECT_FALSE(fs::exists(f.in("note.md")));
  EXPECT_FALSE(fs::exists(f.in(".notes.md")));
  for (std::string kept : {"note.MD", "note.txt", "notes", ".md", "failed/sub.md"})
    EXPECT_TRUE(fs::exists(f.in(kept))) << kept;
  EXPECT_TRUE(f.logs.contains("[inbox] Ignoring symlink: " + f.in("link.md").string()));
  EXPECT_EQ(f.v.read("outside/key.md"), "private");
  EXPECT_EQ(fs::status(f.in("")).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(f.inbox.running->load());

  f.start();  // a second unlock while it runs starts nothing
  ASSERT_TRUE(wait_until([&] { return f.logs.contains("[inbox] Watching "); }));
  f.stop();
  EXPECT_EQ(count_of(f.logs, "[inbox] Watching "), 1u);
}

TEST(InboxWatcher, ImportsFilesOnceTheyAreFinished) {
  Fixture f;
  f.start();
  ASSERT_TRUE(wait_until([&] { return f.logs.contains("[inbox] Watching "); }));

  // Written slowly, in pieces: one page, whole, once the writer closes it.
  {
    int fd = ::open(f.in("slow.md").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "# Slow\npart one\n", 16), 16);
    std::this_thread::sleep_for(600ms);
    EXPECT_TRUE(inbox_watcher_pages_of(f.v).empty()) << "imported while still being written";
    ASSERT_EQ(::write(fd, "part two\n", 9), 9);
    ::close(fd);
  }
  ASSERT_TRUE(wait_until([&] { return inbox_watcher_pages_of(f.v).size() == 1; }));
  EXPECT_NE(f.v.read(inbox_watcher_pages_of(f.v)[0]).find("part one\npart two"), std::string::npos);
  ASSERT_TRUE(wait_until([&] { return f.indexed->size() == 1; }));

  // Written elsewhere and moved in.
  f.v.write("staging.md", "# Moved\n");
  fs::rename(f.v.root() / "staging.md", f.in("moved.md"));
  ASSERT_TRUE(wait_until([&] { return inbox_watcher_pages_of(f.v).size() == 2; }));

  // A link moved in is refused and what it points at is left alone.
  f.v.write("outside/key.md", "private");
  fs::create_symlink(f.v.root() / "outside/key.md", f.v.root() / "link.md");
  fs::rename(f.v.root() / "link.md", f.in("link.md"));
  ASSERT_TRUE(wait_until([&] { return f.logs.contains("[inbox] Ignoring symlink: " + f.in("link.md").string()); }));
  EXPECT_EQ(f.v.read("outside/key.md"), "private");

  // The index fails meanwhile: the page is still made and its source removed.
  {
    std::lock_guard l(f.indexed->m);
    f.indexed->closed = true;
  }
  f.v.write(".inbox/late.md", "# Late\n");
  ASSERT_TRUE(wait_until([&] { return inbox_watcher_pages_of(f.v).size() == 3; }));
  EXPECT_TRUE(wait_until([&] { return !f.v.exists(".inbox/late.md"); }));
  EXPECT_EQ(f.indexed->size(), 2u);
  f.stop();
  EXPECT_EQ(count_of(f.logs, "[inbox] Ingested: "), 3u);
  EXPECT_FALSE(f.logs.contains("Could not resolve"));
}

// A sparse file of `size` bytes at `path`: reading it would take all the machine's memory.
void sparse_file(const fs::path& path, std::uint64_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
}

// Files too large to be pages stay in the inbox unread, at the unlock and while the vault is
// open, and the watcher goes on with the next file.
TEST(InboxWatcher, FilesTooLargeStayAndTheWatcherGoesOn) {
  Fixture f;
  fs::create_directories(f.in(""));
  sparse_file(f.in("huge.md"), std::uint64_t{1} << 40);
  sparse_file(f.in("zeros.md"), std::uint64_t{300} << 20);
  f.v.write(".inbox/note.md", "# Note\n");
  f.start();
  EXPECT_EQ(inbox_watcher_pages_of(f.v).size(), 1u);
  EXPECT_EQ(fs::file_size(f.in("huge.md")), std::uint64_t{1} << 40);
  EXPECT_EQ(fs::file_size(f.in("zeros.md")), std::uint64_t{300} << 20);
  EXPECT_TRUE(f.logs.contains("[inbox] Failed to read " + f.in("huge.md").string() +
                              ": file is larger than"));
  ASSERT_TRUE(wait_until([&] { return f.logs.contains("[inbox] Watching "); }));

  sparse_file(f.in("later.md"), std::uint64_t{1} << 40);
  f.v.write(".inbox/after.md", "# After\n");
  ASSERT_TRUE(wait_until([&] { return inbox_watcher_pages_of(f.v).size() == 2; }));
  EXPECT_TRUE(f.logs.contains("[inbox] Failed to read " + f.in("later.md").string() +
                              ": file is larger than"));
  EXPECT_TRUE(fs::exists(f.in("later.md")));
  EXPECT_TRUE(f.inbox.running->load());
  f.stop();
}

TEST(InboxWatcher, AnUnlockRightAfterALockLeavesOneWatcher) {
  Fixture f;
  f.start();
  f.inbox.running->store(false);
  f.start();  // before the first thread has looked at its flag again
  ASSERT_TRUE(wait_until([&] { return count_of(f.logs, "[inbox] Watcher stopped") == 1; }));
  f.v.write(".inbox/one.md", "# One\n");
  ASSERT_TRUE(wait_until([&] { return inbox_watcher_pages_of(f.v).size() == 1; }));
  std::this_thread::sleep_for(200ms);
  f.stop(2);
  EXPECT_EQ(count_of(f.logs, "[inbox] Ingested: "), 1u);
  EXPECT_FALSE(f.logs.contains("Could not resolve"));
}

// The key lock (or the next unlock) during the start-up import: the file being imported is
// finished, the others stay in the inbox for the next unlock, and no watcher starts.
TEST(InboxWatcher, ALockDuringTheStartUpImportEndsItBeforeTheNextFile) {
  Fixture f;
  for (int i = 0; i < 6; ++i) f.v.write(".inbox/n" + std::to_string(i) + ".md", "# N\n");
  auto lock_at_first = [&f](const Page&) { f.inbox.running->store(false); };
  auto done = std::async(std::launch::async, [&] {
    start_inbox_watcher(f.v.root(), test_key(), f.inbox, {lock_at_first, f.git, nullptr});
  });
  ASSERT_EQ(done.wait_for(testing::kWaitLimit), std::future_status::ready);
  EXPECT_EQ(inbox_watcher_pages_of(f.v).size(), 1u);
  std::size_t left = 0;
  for (const auto& e : fs::directory_iterator(f.in(""))) left += e.path().extension() == ".md";
  EXPECT_EQ(left, 5u);
  EXPECT_FALSE(f.inbox.running->load());
  EXPECT_FALSE(f.logs.contains("[inbox] Watching "));
}

TEST(InboxWatcher, AnInboxThatIsALinkIsNotUsed) {
  Fixture f;
  f.v.write("outside/note.md", "# Elsewhere\n");
  fs::create_symlink(f.v.root() / "outside", f.v.root() / ".inbox");
  f.start();
  EXPECT_TRUE(f.logs.contains("[inbox] Failed to create inbox directory"));
  EXPECT_FALSE(f.inbox.running->load());
  EXPECT_TRUE(inbox_watcher_pages_of(f.v).empty());
  EXPECT_TRUE(f.v.exists("outside/note.md"));
}

// The vault search's own hook: a file finished after the key lock closed the index, before
// the thread saw its flag, still becomes a page, and the watcher goes on.
TEST(InboxWatcher, APageAfterTheIndexClosedIsStillImported) {
  Fixture f;
  auto search = std::make_shared<SearchState>();
  fs::create_directories(f.v.root() / ".zuzovidodod");
  ASSERT_TRUE(open_search_index(f.v.root(), *search));
  auto hooks = search_vault_hooks(search, nullptr);
  start_inbox_watcher(f.v.root(), test_key(), f.inbox, {hooks->index_page, f.git, nullptr});
  close_search_index(*search);
  f.v.write(".inbox/late.md", "# Late\n");
  ASSERT_TRUE(wait_until([&] { return !f.v.exists(".inbox/late.md"); }));
  f.v.write(".inbox/later.md", "# Later\n");
  ASSERT_TRUE(wait_until([&] { return inbox_watcher_pages_of(f.v).size() == 2; }));
  f.stop();
}

}  // namespace
}  // namespace sorvel
