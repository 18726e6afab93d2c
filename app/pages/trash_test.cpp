/*
 * Runs the page trash on real files in a temporary vault: pages are moved in, listed, removed by
 * id and purged by age. An entry is two files that share its id as their stem, the page as ".md"
 * and its record as ".json", so the tests look at the files on disk as well as at what the calls
 * return. A manual clock sets the time wherever an id, a date or an expiry has to come out
 * exactly.
 */
#include "app/pages/trash.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <future>

#include "app/pages/test_vault.h"
#include "core/util/log.h"
#include "tests/wait.h"

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using testing::page_text;
using testing::TempVault;

// 2025-03-07T14:25:30.123Z. In milliseconds it is 1741357530123, which begins the ids below; the
// fraction shows that both ids and records keep milliseconds.
const core::UtcTime kTrashNow{1741357530, 123000000};

TEST(Trash, MoveListRemove) {
  TempVault v;
  core::ManualClock clock(kTrashNow);
  // The page's id holds characters an entry id may not: "_", ".", "/" and the two bytes of an
  // accented letter are dropped, which leaves "abcd-1".
  std::string page = page_text("ab_c.d/\xC3\xA9-1", "Title", "body", "folder: notes\nencrypted: true\n");
  v.write("notes/a.md", page);
  // Three days are too few and are raised to seven: the purge date below is 14 March, for a page
  // deleted on 7 March.
  auto item = move_to_trash(v.root(), "notes/a.md", 3, clock);
  ASSERT_TRUE(item) << item.error().message();
  EXPECT_EQ(item->id, "1741357530123-abcd-1");
  EXPECT_FALSE(v.exists("notes/a.md"));
  EXPECT_EQ(v.read(".zuzovidodod/trash/1741357530123-abcd-1.md"), page);
  // The record carries neither the id, which is the file's stem, nor the purge date, which follows
  // from the retention asked for. to_json() adds both.
  EXPECT_EQ(v.read(".zuzovidodod/trash/1741357530123-abcd-1.json"),
            "{\"original_path\":\"notes/a.md\",\"title\":\"Title\",\"folder\":\"notes\","
            "\"encrypted\":true,\"deleted_at\":\"2025-03-07T14:25:30.123Z\"}");
  struct stat st{};
  ASSERT_EQ(::stat(trash_dir(v.root()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(item->to_json(),
            "{\"id\":\"1741357530123-abcd-1\",\"original_path\":\"notes/a.md\",\"title\":"
            "\"Title\",\"folder\":\"notes\",\"encrypted\":true,\"deleted_at\":"
            "\"2025-03-07T14:25:30.123Z\",\"purge_at\":\"2025-03-14T14:25:30.123Z\"}");

  // Same id base in the same millisecond: a second entry, the first kept.
  v.write("notes/a.md", page);
  auto second = move_to_trash(v.root(), "notes/a.md", 30, clock);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->id, "1741357530123-abcd-1-2");

  // No front matter: the file name, the path's folder and the id base "page".
  v.write("x/y/raw.md", "just text");
  // 123 + 5 = 128 ms, so this entry gets a prefix of its own and is the newest, first in the list
  // below.
  clock.advance(std::chrono::milliseconds(5));
  auto raw = move_to_trash(v.root(), "x/y/raw.md", 365, clock);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->id, "1741357530128-page");
  EXPECT_EQ(raw->entry.title, "raw");
  EXPECT_EQ(raw->entry.folder, "x/y");
  // The other end of the range: 365 days are cut to 90.
  EXPECT_EQ(raw->purge_at.secs - raw->entry.deleted_at.secs, 90 * 86400);

  auto list = list_trash(v.root(), 30);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].id, "1741357530128-page");

  EXPECT_EQ(move_to_trash(v.root(), "notes/none.md", 30).error().message(),
            "page not found: notes/none.md");
  // The file exists, but a path inside the trash counts as no page, so an entry cannot be trashed
  // again.
  EXPECT_EQ(move_to_trash(v.root(), ".zuzovidodod/trash/1741357530128-page.md", 30).error().kind,
            core::PageError::Kind::NotFound);

  // An id becomes part of a file name, so one that is empty or holds a slash, a dot or an
  // underscore is refused.
  for (std::string bad : {"", "a/b", "a.b", "..", "x_y"})
    EXPECT_EQ(remove_trash_entry(v.root(), bad).error().message(),
              "trash error: not a trash entry id: " + bad);
  // A well-formed id without an entry succeeds, so removing the same entry twice does no harm.
  EXPECT_TRUE(remove_trash_entry(v.root(), "123-none"));
  EXPECT_TRUE(remove_trash_entry(v.root(), "1741357530128-page"));
  EXPECT_EQ(list_trash(v.root(), 30)->size(), 2u);
}

TEST(Trash, RecordReading) {
  TempVault v;
  // Nothing was trashed yet: an empty list, not an error.
  EXPECT_TRUE(list_trash(v.root(), 30)->empty());
  v.write(".zuzovidodod/trash/1-extra.json",
          "{\"deleted_at\":\"2025-01-01T00:00:00Z\",\"title\":\"t\",\"folder\":\"f\","
          "\"encrypted\":false,\"original_path\":\"f/a.md\",\"more\":1}");
  // A record may also be an array, its values in the order path, title, folder, encrypted,
  // deletion time. Blanks after it are accepted, and 02:00 at +02:00 is read as midnight UTC.
  v.write(".zuzovidodod/trash/2-array.json",
          "[\"f/b.md\",\"t\",\"f\",false,\"2025-01-02T02:00:00+02:00\"]  ");
  v.write(".zuzovidodod/trash/3-nofolder.json",
          "{\"deleted_at\":\"2025-01-01T00:00:00Z\",\"title\":\"t\",\"encrypted\":false,"
          "\"original_path\":\"f/a.md\"}");
  v.write(".zuzovidodod/trash/4-dup.json",
          "{\"title\":\"t\",\"title\":\"u\",\"folder\":\"f\",\"encrypted\":false,"
          "\"original_path\":\"f/a.md\",\"deleted_at\":\"2025-01-01T00:00:00Z\"}");
  v.write(".zuzovidodod/trash/5-trailing.json", "[\"a\",\"t\",\"f\",false,\"2025-01-01T00:00:00Z\"] x");
  v.write(".zuzovidodod/trash/6.x.json", "[\"a\",\"t\",\"f\",false,\"2024-01-01T00:00:00Z\"]");
  v.write(".zuzovidodod/trash/.json", "[\"a\",\"t\",\"f\",false,\"2025-01-01T00:00:00Z\"]");
  // Opening a FIFO to read blocks until a writer comes, so a listing that opened it like a plain
  // file would hang here.
  ASSERT_EQ(::mkfifo((trash_dir(v.root()) / "7-fifo.json").c_str(), 0600), 0);
  auto list = list_trash(v.root(), 30);
  ASSERT_TRUE(list);
  // Three of the eight names are listed, newest first; the others are passed over without failing
  // the whole list.
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].id, "2-array");
  EXPECT_EQ(core::format_rfc3339((*list)[0].entry.deleted_at), "2025-01-02T00:00:00Z");
  EXPECT_EQ((*list)[2].id, "6.x");
  // Listed under its stem, yet the dot makes it no valid id for removal.
  EXPECT_FALSE(remove_trash_entry(v.root(), "6.x"));
}

TEST(Trash, PurgeRemovesDueEntries) {
  TempVault v;
  core::ManualClock clock(kTrashNow);
  v.write("n/a.md", page_text("a", "A", ""));
  v.write("n/b.md", page_text("b", "B", ""));
  auto a = move_to_trash(v.root(), "n/a.md", 30, clock);
  // b is deleted a day after a, so it has a day left when a falls due.
  clock.advance(std::chrono::hours(24));
  ASSERT_TRUE(move_to_trash(v.root(), "n/b.md", 30, clock));
  log::LogCapture capture;
  // Default retention 30 days: exactly at a's purge time it goes, b stays.
  clock.set(a->purge_at);
  purge_expired_trash(v.root(), clock);
  auto list = list_trash(v.root(), 30);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(list->at(0).entry.title, "B");
  EXPECT_TRUE(capture.contains("Trash: 1 page(s) older than 30 days purged"));
}

// The purge an unlock starts, stopped by the next unlock as it begins: every entry is left
// whole; the next purge removes the expired ones, each with both of its files.
TEST(Trash, AStoppedPurgeLeavesEveryEntryWhole) {
  TempVault v;
  core::ManualClock clock(kTrashNow);
  for (int i = 0; i < 30; ++i) {
    const std::string path = "n/p" + std::to_string(i) + ".md";
    v.write(path, page_text("p" + std::to_string(i), "P", ""));
    ASSERT_TRUE(move_to_trash(v.root(), path, 30, clock));
  }
  // 31 days on, past the default 30, so every entry is due and a purge that ran to its end would
  // remove them all.
  const core::UtcTime later{kTrashNow.secs + 31 * 86400, 0};
  std::stop_source stop;
  testing::StopOnReadClock at_start(later, stop);
  // Declared after all that the lambda captures: the future's destructor waits for the task, and
  // so runs before those are destroyed.
  auto done = std::async(std::launch::async,
                         [&] { purge_expired_trash(v.root(), at_start, stop.get_token()); });
  ASSERT_EQ(done.wait_for(testing::kWaitLimit), std::future_status::ready);
  EXPECT_EQ(list_trash(v.root(), 30)->size(), 30u);
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(trash_dir(v.root()))) files += e.is_regular_file();
  // 30 entries of two files each.
  EXPECT_EQ(files, 60u);

  clock.set(later);
  purge_expired_trash(v.root(), clock);
  EXPECT_TRUE(fs::is_empty(trash_dir(v.root())));
}

}  // namespace
}  // namespace sorvel
