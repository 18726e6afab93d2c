#include "app/search/index_follow.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/pages/listing.h"
#include "app/pages/test_vault.h"
#include "app/pages/tree_watch.h"
#include "app/search/index_stamps.h"
#include "app/search/indexing.h"
#include "app/search/run_search.h"
#include "app/search/search_engine.h"
#include "app/search/search_state.h"
#include "core/util/log.h"
#include "quernix/indexer/index_writer.h"
#include "tests/wait.h"

namespace sorvel {
namespace {
namespace fs = std::filesystem;
using testing::page_text;
using testing::TempVault;
using Paths = std::vector<std::string>;

constexpr auto kIdle = testing::kWaitLimit;

// A vault whose index is open and followed, with a tree watch of its own as the vault's.
class Followed {
 public:
  explicit Followed(const TempVault& v, bool with_watch = true)
      : vault_(v), with_watch_(with_watch) {}
  ~Followed() { close(); }

  void open(IndexFollowOptions options = {}) {
    ASSERT_TRUE(open_search_index(vault_.root(), state));
    if (with_watch_ && !watch_) watch_ = std::make_shared<PageTreeWatch>(vault_.root());
    auto watch = watch_;
    follow_vault_pages(
        state, [watch] { return watch; }, std::move(options));
    ASSERT_TRUE(idle());
  }
  void close() {
    close_search_index(state);
    watch_.reset();
  }
  bool idle() { return wait_index_idle(state, kIdle); }

  // The paths of the hits, sorted; every one of them names a page file that is there.
  Paths found(std::string_view q) {
    Paths out;
    auto searched = use_search_engine(state, [&](const SearchEngine& engine) -> SearchResult<void> {
      auto hits = run_search(engine, q, SearchScope::all(), 100);
      if (!hits) return std::unexpected(hits.error());
      for (const auto& h : *hits) out.push_back(h.path);
      return {};
    });
    EXPECT_TRUE(searched) << searched.error().message();
    for (const auto& p : out)
      EXPECT_TRUE(read_page_file(vault_.root(), p)) << p << " is a hit but no page";
    std::sort(out.begin(), out.end());
    return out;
  }

  SearchState state;

 private:
  const TempVault& vault_;
  bool with_watch_;
  std::shared_ptr<PageTreeWatch> watch_;
};

// Another editor's save: a new file renamed over the page, as `sed -i` does.
void save_elsewhere(const TempVault& v, const std::string& rel, const std::string& text) {
  const fs::path file = v.root() / rel, temp = v.root() / (rel + ".sedtmp");
  std::ofstream(temp, std::ios::binary) << text;
  fs::rename(temp, file);
}

int run(const std::string& cmd) { return std::system(cmd.c_str()); }

std::string page(const std::string& id, const std::string& words) {
  return page_text(id, "Page " + id, words + "\n", "folder: notes\n");
}

// A page saved by the program itself: written, then handed to the index.
void save_through_program(const TempVault& v, SearchState& state, const std::string& rel,
                          const std::string& text) {
  v.write(rel, text);
  auto written = read_page_file(v.root(), rel);
  ASSERT_TRUE(written) << written.error().message();
  index_page_logged(*written, state);
}

// The threads of this process that an open index runs, by the names Linux keeps (15 bytes): the
// reader's meta.json watcher and its callbacks, the writer's updater, merges, indexing workers
// and doc-store compressor, the reader's warming collector and the page follower.
std::vector<std::string> index_threads() {
  static const std::vector<std::string> kNames{
      "thread-quernix-", "watch-callbacks", "segment_updater", "merge_thread_",
      "thrd-quernix-in", "docstore-compre", "quernix-warm-gc", "search-follow"};
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    for (const auto& name : kNames)
      if (comm.starts_with(name)) found.push_back(comm);
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Each file of a folder with its size and modification time.
std::map<std::string, std::string> folder_files(const fs::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    struct stat st {};
    if (::lstat(e.path().c_str(), &st) != 0) continue;
    out[e.path().filename().string()] = std::to_string(st.st_size) + " " +
                                         std::to_string(st.st_mtim.tv_sec) + "." +
                                         std::to_string(st.st_mtim.tv_nsec);
  }
  return out;
}

// Commits to an open, followed index start its reader's reloads and its merges; once the index
// is closed none of its threads is left and nothing more is written into its folder.
TEST(IndexFollow, ClosingEndsEveryThreadOfTheIndex) {
  const std::vector<std::string> before = index_threads();  // of other tests, ending if any
  TempVault v;
  Followed f(v);
  f.open();
  for (int i = 0; i < 12; ++i) {
    const std::string id = "p" + std::to_string(i);
    save_through_program(v, f.state, "notes/" + id + ".md", page(id, "committed words"));
  }
  ASSERT_TRUE(f.idle());
  EXPECT_EQ(f.found("committed").size(), 12u);
  f.close();
  const std::vector<std::string> after = index_threads();
  EXPECT_LE(after.size(), before.size()) << ::testing::PrintToString(after);
  const fs::path index = v.root() / ".zuzovidodod/index";
  const auto files = folder_files(index);
  // Past the watcher's poll period: a thread left behind would have written by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(folder_files(index), files);
}

// What other programs do to the page files while the vault is open, and while it is closed:
// each time, search finds the new text and not the old, and every hit is a page that is there.
TEST(IndexFollow, OutsideChangesReachSearchWhileOpenAndWhileClosed) {
  for (const bool open_meanwhile : {true, false}) {
    SCOPED_TRACE(open_meanwhile ? "while open" : "while closed");
    TempVault v;
    for (const char* id : {"edited", "moved", "deleted", "kept"})
      v.write(std::string("notes/") + id + ".md", page(id, std::string("before ") + id));
    Followed f(v);
    f.open();
    EXPECT_EQ(f.found("before").size(), 4u);
    if (!open_meanwhile) f.close();

    ASSERT_EQ(run("sed -i s/before/after/ '" + (v.root() / "notes/edited.md").string() + "'"), 0);
    fs::create_directories(v.root() / "elsewhere");
    fs::rename(v.root() / "notes/moved.md", v.root() / "elsewhere/moved.md");
    fs::remove(v.root() / "notes/deleted.md");
    v.write("notes/added.md", page("added", "fresh words"));
    if (open_meanwhile)
      ASSERT_TRUE(f.idle());
    else
      f.open();

    EXPECT_EQ(f.found("after"), (Paths{"notes/edited.md"}));
    EXPECT_EQ(f.found("before"), (Paths{"elsewhere/moved.md", "notes/kept.md"}));
    EXPECT_EQ(f.found("fresh"), (Paths{"notes/added.md"}));
    EXPECT_EQ(f.found("deleted"), Paths{});
  }
}

// `git reset --hard` puts back what the history holds and removes what it does not track,
// whether it runs while the vault is open or while it is closed.
TEST(IndexFollow, AHardResetIsFollowed) {
  if (run("git --version >/dev/null 2>&1") != 0) {
    if (std::getenv("CI")) FAIL() << "git is missing";
    GTEST_SKIP() << "git is missing";
  }
  for (const bool open_meanwhile : {true, false}) {
    SCOPED_TRACE(open_meanwhile ? "while open" : "while closed");
    TempVault v;
    const std::string git = "git -C '" + v.root().string() + "' -c user.name=t -c user.email=t@e ";
    v.write("notes/a.md", page("a", "committed alpha"));
    v.write("notes/b.md", page("b", "committed beta"));
    ASSERT_EQ(run(git + "init -q && " + git + "add notes && " + git + "commit -qm base"), 0);
    Followed f(v);
    f.open();
    save_elsewhere(v, "notes/a.md", page("a", "uncommitted alpha"));
    fs::remove(v.root() / "notes/b.md");
    v.write("notes/c.md", page("c", "uncommitted gamma"));
    ASSERT_EQ(run(git + "add notes/c.md"), 0);
    ASSERT_TRUE(f.idle());
    EXPECT_EQ(f.found("uncommitted"), (Paths{"notes/a.md", "notes/c.md"}));
    if (!open_meanwhile) f.close();

    ASSERT_EQ(run(git + "reset -q --hard"), 0);
    if (open_meanwhile)
      ASSERT_TRUE(f.idle());
    else
      f.open();
    EXPECT_EQ(f.found("uncommitted"), Paths{});
    EXPECT_EQ(f.found("committed"), (Paths{"notes/a.md", "notes/b.md"}));
  }
}

// With nothing changed, reopening reads no page: what the index was given is known from the
// stamps kept beside it. A damaged stamps file costs a reading of every page, nothing more.
TEST(IndexFollow, AReopeningReadsOnlyWhatChanged) {
  TempVault v;
  for (int i = 0; i < 5; ++i)
    v.write("notes/p" + std::to_string(i) + ".md", page("p" + std::to_string(i), "words"));
  auto reads = std::make_shared<Paths>();
  IndexFollowOptions counted;
  counted.after_read = [reads](std::string_view p) { reads->emplace_back(p); };
  {
    Followed f(v);
    f.open(counted);
  }
  const fs::path stamps = v.root() / ".zuzovidodod/index-stamps";
  ASSERT_TRUE(fs::exists(stamps));
  EXPECT_EQ(fs::status(stamps).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  reads->clear();
  v.write("notes/p3.md", page("p3", "changed words here"));
  {
    Followed f(v);
    f.open(counted);
    EXPECT_EQ(*reads, Paths{"notes/p3.md"});
    EXPECT_EQ(f.found("changed"), Paths{"notes/p3.md"});
  }
  reads->clear();
  fs::resize_file(stamps, fs::file_size(stamps) - 3);
  Followed f(v);
  f.open(counted);
  EXPECT_EQ(reads->size(), 5u);
  EXPECT_EQ(f.found("words").size(), 5u);
}

// The process ended without closing the index, after a page was indexed that its stamps file
// does not hold (the file saved before it, or loaded complete at the opening before it): the
// next opening checks the index's own paths, so that page, deleted meanwhile, is no hit.
TEST(IndexFollow, AfterAnEndWithoutClosingTheIndexsOwnPathsAreChecked) {
  for (const bool reopened_clean : {false, true}) {
    SCOPED_TRACE(reopened_clean ? "the file loaded complete" : "the file saved while open");
    TempVault v;
    v.write("notes/old.md", page("old", "older words"));
    const fs::path stamps = v.root() / ".zuzovidodod/index-stamps";
    const fs::path left = v.root() / "stamps-left";
    if (reopened_clean) {
      Followed f(v);
      f.open();
    }
    {
      Followed f(v);
      f.open();
      save_through_program(v, f.state, "notes/late.md", page("late", "latest words"));
      ASSERT_EQ(f.found("latest"), Paths{"notes/late.md"});
      // What a kill would leave on disk now.
      fs::copy_file(stamps, left);
    }
    fs::copy_file(left, stamps, fs::copy_options::overwrite_existing);
    fs::remove(v.root() / "notes/late.md");
    auto reads = std::make_shared<Paths>();
    IndexFollowOptions counted;
    counted.after_read = [reads](std::string_view p) { reads->emplace_back(p); };
    Followed f(v);
    f.open(counted);
    EXPECT_EQ(f.found("latest"), Paths{});
    EXPECT_EQ(f.found("older"), Paths{"notes/old.md"});
    // The file left behind still reads: only what changed is read again.
    EXPECT_EQ(*reads, Paths{});
  }
}

// A page write acknowledged while the index could not take it (another writer held it, as a
// full disk would) is indexed by the follower's next pass once the index takes writes again,
// and by the next opening when the vault was closed first.
TEST(IndexFollow, APageWhoseIndexWriteFailedIsIndexedByTheNextPass) {
  for (const bool reopened : {false, true}) {
    SCOPED_TRACE(reopened ? "after a reopening" : "while open");
    TempVault v;
    Followed f(v);
    f.open();
    {
      std::optional<quernix::IndexWriter> holder;
      {
        auto guard = f.state.mutex.lock();
        auto other = quernix::IndexWriter::open(f.state.engine->index);
        ASSERT_TRUE(other);
        holder.emplace(std::move(*other));
      }
      log::LogCapture logs;
      save_through_program(v, f.state, "notes/late.md", page("late", "acknowledged words"));
      EXPECT_TRUE(logs.contains("Search index update failed for 'Page late'"));
      // The follower sees the new file too, and its write fails as well: the watch will not
      // name the file again.
      ASSERT_TRUE(f.idle());
      if (reopened) f.close();
    }
    if (reopened)
      f.open();
    else
      ASSERT_TRUE(f.idle());
    EXPECT_EQ(f.found("acknowledged"), Paths{"notes/late.md"});
  }
}

// The follower reads a page another program changed; before its read reaches the index, the
// program writes the page itself. The program's write is what the index keeps.
TEST(IndexFollow, AReadOlderThanTheProgramsOwnWriteIsNotIndexed) {
  TempVault v;
  v.write("notes/p.md", page("p", "first"));
  Followed f(v);
  f.open();
  f.close();
  save_elsewhere(v, "notes/p.md", page("p", "outside edit"));
  auto wrote = std::make_shared<bool>(false);
  SearchState* state = &f.state;
  const TempVault* vault = &v;
  IndexFollowOptions options;
  options.after_read = [wrote, state, vault](std::string_view path) {
    if (path != "notes/p.md" || *wrote) return;
    *wrote = true;
    save_elsewhere(*vault, "notes/p.md", page("p", "program text"));
    auto written = read_page_file(vault->root(), "notes/p.md");
    ASSERT_TRUE(written);
    index_page_logged(*written, *state);
  };
  f.open(std::move(options));
  EXPECT_TRUE(*wrote);
  EXPECT_EQ(f.found("program"), Paths{"notes/p.md"});
  EXPECT_EQ(f.found("outside"), Paths{});
}

// A page that is a link to a file the watch does not see (in a hidden folder): its changes are
// found all the same, by its stamp at every pass.
TEST(IndexFollow, APageLinkedToAnUnwatchedFileIsFollowed) {
  TempVault v;
  v.write(".store/real.md", page("linked", "first words"));
  fs::create_directories(v.root() / "notes");
  fs::create_symlink("../.store/real.md", v.root() / "notes/link.md");
  Followed f(v);
  f.open();
  ASSERT_EQ(f.found("first"), Paths{"notes/link.md"});
  v.write(".store/real.md", page("linked", "second words, a little longer"));
  ASSERT_TRUE(f.idle());
  EXPECT_EQ(f.found("second"), Paths{"notes/link.md"});
  EXPECT_EQ(f.found("first"), Paths{});
}

// The follower's removal of a file it found gone or unreadable is applied only while that still
// holds: a page written there since (by the program, say) stays found.
TEST(IndexFollow, ARemovalOfAFileThatCameBackIsNotApplied) {
  TempVault v;
  Followed f(v);
  f.open();
  save_through_program(v, f.state, "notes/back.md", page("back", "returned words"));
  ASSERT_TRUE(queue_gone_file(f.state, "notes/back.md").wait());
  EXPECT_EQ(f.found("returned"), Paths{"notes/back.md"});
  const auto stamp = page_stamp(v.root() / "notes/back.md");
  ASSERT_TRUE(stamp);
  ASSERT_TRUE(queue_gone_file(f.state, "notes/back.md", PageStamp{stamp->size + 1, 0, 0}).wait());
  EXPECT_EQ(f.found("returned"), Paths{"notes/back.md"});
  fs::remove(v.root() / "notes/back.md");
  ASSERT_TRUE(queue_gone_file(f.state, "notes/back.md").wait());
  auto hits = use_search_engine(f.state, [](const SearchEngine& engine) -> SearchResult<void> {
    auto found = run_search(engine, "returned", SearchScope::all(), 10);
    if (!found) return std::unexpected(found.error());
    EXPECT_TRUE(found->empty());
    return {};
  });
  EXPECT_TRUE(hits);
}

// A page saved with a byte-order mark by another editor is listed, read and found.
TEST(IndexFollow, APageSavedWithAByteOrderMarkIsListedReadAndFound) {
  TempVault v;
  v.write("notes/bom.md", "\xEF\xBB\xBF" + page("bom", "marked words"));
  const auto listed = walk_vault_pages(v.root());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].meta.id, "bom");
  auto read = read_page_file(v.root(), "notes/bom.md");
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->content, "marked words\n");
  Followed f(v);
  f.open();
  EXPECT_EQ(f.found("marked"), Paths{"notes/bom.md"});
}

}  // namespace
}  // namespace sorvel
