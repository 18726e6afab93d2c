/*
 * Runs the unlock housekeeping on temporary vaults and compares what it leaves on disk, in the
 * search index, in the log and in the events sent. The end-to-end cases build one fixture, write
 * files into its folder, call post_unlock_init and then inspect the result; several call it again
 * on the same fixture to show what a repeated unlock does. The clock is set by hand, so timestamps
 * can be compared exactly. Device ids, desktop names and vault counts are also checked by calling
 * their functions directly.
 */
#include "app/internal/post_unlock.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/commands/search_commands.h"
#include "app/internal/device_registry.h"
#include "app/internal/vault_stats.h"
#include "app/pages/internal_store.h"
#include "app/pages/test_vault.h"
#include "app/search/indexing.h"
#include "app/search/search_state.h"
#include "app/vault/vault_state.h"
#include "core/util/log.h"
#include "core/util/time.h"
#include "tests/peer.h"
#include "tests/peer_util.h"

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using testing::page_text;

// An open vault (key not held: the housekeeping needs none) with its index, on a manual clock,
// recording the events it sends.
struct Unlocked {
  testing::TempVault dir;
  // Declared before the vault because members are initialised in declaration order and the vault's
  // constructor takes this clock. The starting second is 2025-01-31T09:30:00 UTC, which the device
  // and statistics cases expect back as text.
  std::shared_ptr<core::ManualClock> clock =
      std::make_shared<core::ManualClock>(core::UtcTime{1'738'315'800, 0});
  VaultState vault{clock};
  SearchState search;
  std::vector<std::string> events;
  HostNameSource host;

  Unlocked() {
    EXPECT_TRUE(vault.set_root(dir.root()));
    EXPECT_TRUE(open_search_index(dir.root(), search));
    // The sink keeps `this`, so a fixture has to stay where it was constructed. Only the event's
    // name is recorded; its JSON payload is dropped.
    vault.set_event_sink(
        [this](std::string_view e, const nlohmann::json&) { events.emplace_back(e); });
    // Gives the same answer for every variable, so the registered name never depends on the
    // machine running the tests.
    host.env = [](const char*) { return std::optional<std::string>("box"); };
  }
  // Runs before any member is destroyed, so the index is closed while the vault folder object
  // still exists.
  ~Unlocked() { close_search_index(search); }
  void legacy(const std::string& rel, const std::string& words) {
    dir.write(".agent/" + rel, page_text(rel, rel, words + "\n"));
  }
  // Sorted, so expectations don't depend on how hits are ranked. A search that fails gives an
  // empty list, the same as one without hits.
  std::vector<std::string> found(const std::string& word) {
    std::vector<std::string> paths;
    auto hits = search_pages(search, word, SearchScope::all(), true, 50);
    if (hits)
      for (const auto& h : *hits) paths.push_back(h.path);
    std::sort(paths.begin(), paths.end());
    return paths;
  }
  // Looks at the entry itself without following links, so a symbolic link counts as present even
  // when its target is gone.
  bool has(const std::string& rel) const {
    return fs::exists(fs::symlink_status(dir.root() / rel));
  }
};

// Every page here that could be moved or wrongly read contains "zebrafish", so one search shows
// both a missing page and one that should not have been indexed. Three pages qualify: notes/a,
// notes/b and docs/d.
TEST(PostUnlock, LegacyMemoryPagesMoveIntoTheMemoryFolderAndTheIndex) {
  Unlocked u;
  u.legacy("notes/a.md", "zebrafish alpha");
  u.legacy("notes/b.md", "zebrafish beta");
  u.legacy("docs/d.md", "zebrafish delta");
  u.dir.write(".agent/docs/readme.txt", "not a page");  // stays, and keeps docs
  u.legacy("bad name/c.md", "zebrafish gamma");         // a namespace refused: left alone
  u.legacy("dup/e.md", "zebrafish epsilon");            // its name is taken in the target
  u.dir.write("ai/memory/dup/e.md", page_text("e2", "e2", "already here\n"));
  u.legacy("raw/\xff.md", "zebrafish raw");  // no UTF-8 name: cannot be moved
  // Lies beside the vault, not in it, so the test has to delete it itself.
  const fs::path outside =
      u.dir.root().parent_path() / (u.dir.root().filename().string() + "-outside.md");
  std::ofstream(outside) << page_text("o", "o", "zebrafish outside\n");
  fs::create_directories(u.dir.root() / ".agent/links");
  fs::create_symlink(outside, u.dir.root() / ".agent/links/out.md");  // leads out of the vault
  fs::create_directory_symlink(u.dir.root() / "ai", u.dir.root() / ".agent/linked");

  log::LogCapture logs;
  ASSERT_TRUE(post_unlock_init(u.vault, u.search, u.host));
  EXPECT_TRUE(logs.contains("Migrated 3 memory page(s) to ai/memory/"));
  // The name's invalid byte 0xFF appears in the log as U+FFFD, the three bytes EF BF BD, which
  // keeps the message valid UTF-8.
  EXPECT_TRUE(logs.contains("Failed to migrate memory page .agent/raw/\xEF\xBF\xBD.md: "));
  EXPECT_TRUE(logs.contains("Failed to migrate memory page .agent/links/out.md: "));
  // One event covers the whole batch of three pages. The memory folder already existed because of
  // dup/e.md, so it is the moves that cause the event.
  EXPECT_EQ(u.events, std::vector<std::string>{"pages-changed"});
  EXPECT_EQ(u.found("zebrafish"),
            (std::vector<std::string>{"ai/memory/docs/d.md", "ai/memory/notes/a.md",
                                      "ai/memory/notes/b.md"}));
  auto moved = read_page_file(u.dir.root(), "ai/memory/notes/a.md");
  ASSERT_TRUE(moved);
  // The page reads back with the folder it now lies in, not the legacy one.
  EXPECT_EQ(moved->meta.folder, "ai/memory/notes");

  // Nothing is deleted: whatever did not move is where it was, and keeps its folders.
  EXPECT_FALSE(u.has(".agent/notes"));
  for (auto rel : {".agent/docs/readme.txt", ".agent/bad name/c.md", ".agent/dup/e.md",
                   ".agent/raw/\xff.md", ".agent/links/out.md", ".agent/linked"})
    EXPECT_TRUE(u.has(rel)) << rel;
  EXPECT_EQ(u.dir.read("ai/memory/dup/e.md"), page_text("e2", "e2", "already here\n"));
  EXPECT_TRUE(fs::exists(outside));
  // Removed only after the check that migration left the link's target alone.
  fs::remove(outside);

  // Once the rest is gone, the folders go with the last pages.
  for (auto rel :
       {"docs/readme.txt", "bad name/c.md", "dup/e.md", "raw/\xff.md", "links/out.md", "linked"})
    fs::remove(u.dir.root() / ".agent" / rel);
  // "docs" is not in this list although its last file has just been removed. It is still there,
  // empty, when the next run starts, so .agent can only vanish if that run clears empty namespaces
  // as well as the one it moves a page from.
  for (auto ns : {"bad name", "dup", "raw", "links"}) fs::remove(u.dir.root() / ".agent" / ns);
  u.legacy("notes/f.md", "zebrafish phi");
  // Without this the event of the first run would still be in the list, which is compared whole.
  u.events.clear();
  ASSERT_TRUE(post_unlock_init(u.vault, u.search, u.host));
  EXPECT_FALSE(u.has(".agent"));
  EXPECT_EQ(u.events, std::vector<std::string>{"pages-changed"});
  EXPECT_EQ(u.found("phi"), std::vector<std::string>{"ai/memory/notes/f.md"});
}

// A listing error ends the moves; what moved before it is still indexed and announced.
TEST(PostUnlock, PagesMovedBeforeAListingErrorAreIndexedAndAnnounced) {
  Unlocked u;
  u.legacy("one/a.md", "kestrel");
  u.legacy("two/b.md", "kestrel");
  // Created beforehand, so the event expected below can only come from the moved page and not from
  // a new memory folder.
  fs::create_directories(u.dir.root() / "ai/memory");
  int namespaces = 0;
  // Counts only entries directly under .agent: the first namespace passes and the second reports
  // the error. Pages such as one/a.md have another parent folder and are not counted.
  auto second_namespace_fails = [&](const fs::path& entry) -> std::optional<std::string> {
    if (entry.parent_path().filename() == ".agent" && ++namespaces == 2)
      return std::string("Input/output error");
    return std::nullopt;
  };
  log::LogCapture logs;
  EXPECT_EQ(migrate_legacy_memory(u.dir.root(), u.vault, u.search, second_namespace_fails), 1u);
  EXPECT_TRUE(logs.contains("Legacy memory migration skipped: Input/output error"));
  EXPECT_TRUE(logs.contains("Migrated 1 memory page(s) to ai/memory/"));
  EXPECT_EQ(u.events, std::vector<std::string>{"pages-changed"});
  auto hits = u.found("kestrel");
  ASSERT_EQ(hits.size(), 1u);
  // Directory listing order is unspecified, so either page may be the one that moved; only the
  // target folder is certain.
  EXPECT_TRUE(hits[0].starts_with("ai/memory/")) << hits[0];
}

TEST(PostUnlock, ImportFoldersThatACrashLeftAreRemoved) {
  Unlocked u;
  // The page sits one folder deeper, so the import folder has to be removed with its contents,
  // while its parent tmp stays.
  u.dir.write(".zuzovidodod/tmp/import-Crash1/notes/page.md", ":::secret[Bank]\npassword: in clear\n:::\n");
  ASSERT_TRUE(post_unlock_init(u.vault, u.search, u.host));
  EXPECT_FALSE(u.has(".zuzovidodod/tmp/import-Crash1"));
  EXPECT_TRUE(u.has(".zuzovidodod/tmp"));
}

TEST(PostUnlock, PagesChangedOnlyWhenTheMemoryFolderIsCreated) {
  Unlocked u;
  ASSERT_TRUE(post_unlock_init(u.vault, u.search, u.host));
  EXPECT_TRUE(fs::is_directory(u.dir.root() / "ai/memory"));
  EXPECT_EQ(u.events, std::vector<std::string>{"pages-changed"});
  ASSERT_TRUE(post_unlock_init(u.vault, u.search, u.host));
  // The memory folder exists by now and no page is waiting, so the second run adds no event.
  EXPECT_EQ(u.events.size(), 1u);

  VaultState closed;
  EXPECT_EQ(post_unlock_init(closed, u.search, u.host).error(), "Vault not open");
}

TEST(PostUnlock, TheDesktopRegistersItselfUnderAnIdOfItsVaultPath) {
  Unlocked u;
  ASSERT_TRUE(post_unlock_init(u.vault, u.search, u.host));
  // The second registration must update the same record: first_seen keeps 09:30:00, and last_seen
  // moves 90 seconds on to 09:31:30.
  u.clock->advance(std::chrono::seconds(90));
  ASSERT_TRUE(post_unlock_init(u.vault, u.search, u.host));
  auto devices = load_device_registry(u.dir.root());
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].device_id, desktop_device_id(u.dir.root()));
  EXPECT_TRUE(devices[0].device_id.starts_with("desktop-"));
  EXPECT_EQ(devices[0].device_name, "box");
  EXPECT_EQ(devices[0].os, "linux");
  EXPECT_EQ(devices[0].device_type, "desktop");
  EXPECT_EQ(devices[0].first_seen, "2025-01-31T09:30:00+00:00");
  EXPECT_EQ(devices[0].last_seen, "2025-01-31T09:31:30+00:00");
  EXPECT_TRUE(devices[0].is_current);

  // The same folder reached through a link is another path, so another device.
  const fs::path link = u.dir.root().string() + "-link";
  fs::create_directory_symlink(u.dir.root(), link);
  EXPECT_NE(desktop_device_id(link), desktop_device_id(u.dir.root()));
  fs::remove(link);
  EXPECT_EQ(desktop_device_id("/a/b"), desktop_device_id("//a/./b/"));
  // Both paths join to the bytes "ab", so only the mix of lengths tells them apart. Adding each
  // length and rotating right by two bits gives 2^63 for the single length 2, and 2^62 + 2^60 for
  // the lengths 1 and 1.
  EXPECT_NE(desktop_device_id("/ab"), desktop_device_id("/a/b"));
}

// The id is CPython's hash() of the same bytes with hash randomisation off: SipHash-1-3 under
// the zero key.
TEST(PostUnlock, DesktopIdsEqualThoseOfAnIndependentPythonSipHash) {
  SORVEL_REQUIRE_PEER(fs::exists(testing::kPython), testing::kPython);
  // Covers repeated slashes, "." components, a relative path, multi-byte names and a component of
  // 300 bytes. "/" has no components, so its hash is taken over eight zero bytes alone.
  const std::vector<std::string> paths = {"/home/user/Vault",
                                          "/tmp/a/./b//c/",
                                          "/",
                                          "relative/vault",
                                          "/srv/Zürich — notes/😀",
                                          "/" + std::string(300, 'x') + "/" + std::string(7, 'y')};
  // Lengths are counted in encoded bytes, not characters. Python's hash is signed, so the final
  // modulo turns it into the unsigned 64-bit value that is printed in hexadecimal.
  const std::string script =
      "import sys\n"
      "for p in sys.argv[1:]:\n"
      "    parts = [c for c in p.encode().split(b'/') if c not in (b'', b'.')]\n"
      "    m = 0\n"
      "    for c in parts:\n"
      "        m = (m + len(c)) % 2**64\n"
      "        m = ((m >> 2) | (m << 62)) % 2**64\n"
      "    print('desktop-%x' % (hash(b''.join(parts) + m.to_bytes(8, 'little')) % 2**64))\n";
  testing::TempVault tmp;
  tmp.write("ids.py", script);
  std::string cmd = std::string("PYTHONHASHSEED=0 ") + testing::kPython + " '" +
                    (tmp.root() / "ids.py").string() + "'";
  // Each path is wrapped in single quotes for the shell, so a path added to the list must not
  // contain one.
  for (const auto& p : paths) cmd += " '" + p + "'";
  std::string want;
  for (const auto& p : paths) want += desktop_device_id(p) + "\n";
  EXPECT_EQ(testing::stdout_of(cmd), want);
}

TEST(PostUnlock, TheDesktopNameComesFromTheEnvironmentOrTheHostNameFile) {
  testing::TempVault tmp;
  tmp.write("hostname", "  name.local\n");
  tmp.write("empty", "");
  tmp.write("latin1", "caf\xe9");
  // Environment values are not trimmed, so "Work PC " keeps its space, while the file's text loses
  // its blanks and newline. An empty HOSTNAME or an empty file still counts as an answer and gives
  // an empty name; "Desktop" needs a file that is missing or not UTF-8.
  struct Case {
    std::optional<std::string> computername, hostname;
    std::string file, want;
  } cases[] = {
      {"Work PC ", "box", "hostname", "Work PC "},
      {std::nullopt, "box", "hostname", "box"},
      {"\xff", "box", "hostname", "box"},
      {std::nullopt, std::nullopt, "hostname", "name.local"},
      {std::nullopt, "", "hostname", ""},
      {std::nullopt, std::nullopt, "empty", ""},
      {std::nullopt, std::nullopt, "latin1", "Desktop"},
      {std::nullopt, std::nullopt, "missing", "Desktop"},
  };
  for (const auto& c : cases) {
    HostNameSource source;
    source.env = [&](const char* v) {
      return std::string_view(v) == "COMPUTERNAME" ? c.computername : c.hostname;
    };
    source.hostname_file = tmp.root() / c.file;
    EXPECT_EQ(desktop_name(source), c.want) << c.file;
  }
}

TEST(PostUnlock, StatisticsAreTakenAtMostOnceIn20Hours) {
  Unlocked u;
  auto taken = [&] { return load_vault_stats(u.dir.root()).size(); };
  take_stats_snapshot(u.dir.root(), *u.clock);
  ASSERT_EQ(taken(), 1u);
  EXPECT_EQ(load_vault_stats(u.dir.root())[0].timestamp, "2025-01-31T09:30:00+00:00");
  // Gives the newest snapshot another time by emptying the store and appending the whole history
  // again. The number of snapshots stays the same, and whatever an earlier case added is restamped
  // too.
  auto last_at = [&](std::string stamp) {
    auto all = load_vault_stats(u.dir.root());
    all.back().timestamp = std::move(stamp);
    EXPECT_TRUE(save_plain_store(
        u.dir.root(), kVaultStatsFile,
        core::dump_pretty(nlohmann::ordered_json{{"snapshots", nlohmann::ordered_json::array()}})));
    for (const auto& s : all) EXPECT_TRUE(append_stats_snapshot(u.dir.root(), s));
  };
  const core::UtcTime now = u.clock->now();
  // Nanoseconds count forward from the second reached: 72,001 seconds back plus 999,999,999 ns is
  // 72,000.000000001 seconds ago. That is just over 20 hours and due, while exactly 72,000 is not.
  auto stamp = [&](std::int64_t secs_ago, std::uint32_t nanos = 0) {
    return core::format_rfc3339(core::UtcTime{now.secs - secs_ago, nanos},
                                core::UtcOffset::Numeric);
  };
  struct Case {
    std::string last;
    bool due;
  } cases[] = {
      {stamp(19 * 3600), false},
      {stamp(72'000), false},
      {stamp(72'001, 999'999'999), true},  // 72000 s and one nanosecond
      {stamp(-3600), false},               // in the future
      {stamp(21 * 3600), true},
      {"2025-01-30", true},
      {"yesterday", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.last);
    last_at(c.last);
    // Read after restamping, because each due case leaves one more snapshot behind.
    const std::size_t before = taken();
    ASSERT_TRUE(post_unlock_init(u.vault, u.search, u.host));
    EXPECT_EQ(taken(), before + (c.due ? 1 : 0));
  }
}

TEST(PostUnlock, ASnapshotCountsPagesSecretsFoldersAndTags) {
  Unlocked u;
  for (int i = 0; i < 3; ++i)
    u.dir.write("Work/w" + std::to_string(i) + ".md",
                page_text("w" + std::to_string(i), "W", ":::secret[Login]\nx\n:::\n",
                          "folder: Work\ntags:\n- a\n- a\n- b\n"));
  u.dir.write("loose.md", page_text("l", "L", "```\n:::secret[Fenced]\n```\n", "tags:\n- a\n"));
  u.dir.write("Work/deep/notes.txt", "no page");
  u.dir.write(".zuzovidodod/hidden.md", page_text("h", "H", ":::secret[H]\n:::\n"));
  u.dir.write("_media/m.md", page_text("m", "M", ":::secret[M]\n:::\n"));
  u.dir.write("broken.md", "no front matter :::secret[B]");
  // The four pages are the three in Work and loose.md. Hidden and _media pages and the file
  // without front matter add nothing, and a secret marker inside a code fence is not a secret.
  StatsSnapshot s = count_vault(u.dir.root(), *u.clock);
  EXPECT_EQ(s.total_pages, 4u);
  EXPECT_EQ(s.total_secrets, 3u);
  EXPECT_EQ(s.total_folders, 2u);  // Work and Work/deep
  // Maps make the comparison independent of the order in which the counts are listed.
  std::map<std::string, std::uint32_t> folders, tags;
  for (const auto& f : s.folder_counts) folders[f.folder] = f.count;
  for (const auto& t : s.tag_counts) tags[t.tag] = t.count;
  EXPECT_EQ(folders, (std::map<std::string, std::uint32_t>{{"", 1}, {"Work", 3}}));
  // A tag repeated on one page counts each time: "a" is 2 for each of three pages plus 1 from
  // loose.md, which makes 7.
  EXPECT_EQ(tags, (std::map<std::string, std::uint32_t>{{"a", 7}, {"b", 3}}));
  EXPECT_FALSE(s.avg_password_strength);

  testing::TempVault empty;
  StatsSnapshot none = count_vault(empty.root(), *u.clock);
  EXPECT_EQ(none.total_pages, 0u);
  EXPECT_TRUE(none.folder_counts.empty());
  EXPECT_TRUE(none.tag_counts.empty());
}

}  // namespace
}  // namespace sorvel
