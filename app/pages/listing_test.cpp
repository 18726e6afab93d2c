#include "app/pages/listing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "app/pages/test_vault.h"
#include "core/util/json.h"

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using testing::page_text;
using testing::TempVault;

// A folder removed while the walk runs (by a sync, by another program) is skipped and the
// walk goes on; it used to end at the first such folder.
TEST(PageListing, WalkGoesOnPastFoldersRemovedMidWalk) {
  TempVault v;
  constexpr int kFolders = 24;
  for (int i = 0; i < kFolders; ++i)
    v.write(fmt::format("d{:02}/p.md", i), page_text(std::to_string(i), "T", "x"));
  std::set<std::string> seen, removed;
  walk_pages(v.root(), v.root(), PageWalkSkip::HiddenAndMedia, [&](std::string path, SplitPage) {
    seen.insert(path);
    if (seen.size() > 1) return;
    // Every other folder still ahead goes away once the first page has been seen.
    for (int i = 0; i < kFolders; i += 2) {
      std::string folder = fmt::format("d{:02}", i);
      if (path.starts_with(folder + "/")) continue;
      fs::remove_all(v.root() / folder);
      removed.insert(folder + "/p.md");
    }
  });
  for (int i = 0; i < kFolders; ++i) {
    std::string page = fmt::format("d{:02}/p.md", i);
    if (!removed.contains(page)) {
      EXPECT_TRUE(seen.contains(page)) << page;
    }
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kFolders) - removed.size());
}

// The page list through the cache is the walk's list, as files come, change and go; a link to
// a page file is a page, a link to a folder is not entered.
TEST(PageListing, CachedListIsTheWalksList) {
  TempVault v;
  for (int i = 0; i < 12; ++i)
    v.write(fmt::format("f{}/p{}.md", i % 3, i),
            page_text(std::to_string(i), fmt::format("P{}", i), "text",
                      i % 4 == 0 ? "pinned: true\ntags:\n- t\n" : "",
                      fmt::format("2024-01-{:02}T00:00:00Z", 1 + i % 5)));
  v.write("outside.txt", page_text("o", "Linked", "x"));
  fs::create_symlink(v.root() / "outside.txt", v.root() / "f0" / "link.md");
  fs::create_symlink(v.root() / "f1", v.root() / "f2" / "loop");
  PageListCache cache;
  auto same = [&] {
    EXPECT_EQ(page_list_json(v.root(), cache), page_summaries_json(walk_vault_pages(v.root())));
  };
  same();
  EXPECT_NE(page_list_json(v.root(), cache).find("Linked"), std::string::npos);
  v.write("f1/p1.md", page_text("1", "Changed", "new text", "pinned: true\n", "2025-01-01T00:00:00Z"));
  fs::remove(v.root() / "f2" / "p2.md");
  v.write("f2/new.md", page_text("n", "New", "x"));
  same();
  fs::remove_all(v.root() / "f0");
  same();
  std::vector<std::string> titles;
  walk_vault_pages(v.root(), cache, [&](const PageSummary& p, std::string_view json) {
    titles.push_back(p.meta.title);
    std::string own;
    write_page_summary_json(own, p);
    EXPECT_EQ(json, own);
  });
  EXPECT_EQ(titles.front(), "Changed");
}

// An id answers from the map kept with the cache while its file is unchanged; a page edited,
// moved, removed or added behind the map is never named under an id it does not hold.
TEST(PageListing, IdMapFollowsFilesChangedBehindIt) {
  TempVault v;
  v.write("a.md", page_text("id-a", "A", "x"));
  v.write("f/b.md", page_text("id-b", "B", "x"));
  v.write("dup-old.md", page_text("id-d", "Old", "x", "", "2023-01-01T00:00:00Z"));
  v.write("dup-new.md", page_text("id-d", "New", "x", "", "2025-01-01T00:00:00Z"));
  PageListCache cache;
  EXPECT_EQ(cache.find_id(v.root(), "id-a"), "a.md");
  EXPECT_EQ(cache.find_id(v.root(), "id-b"), "f/b.md");
  EXPECT_EQ(cache.find_id(v.root(), "id-d"), "dup-new.md");  // the first in list order
  EXPECT_EQ(cache.find_id(v.root(), "id-a"), "a.md");        // from the map, file unchanged

  // Rewritten in place by another program: same inode, another id.
  v.write("a.md", page_text("id-x", "A", "edited elsewhere"));
  EXPECT_EQ(cache.find_id(v.root(), "id-a"), std::nullopt);
  EXPECT_EQ(cache.find_id(v.root(), "id-x"), "a.md");
  fs::create_directories(v.root() / "g");
  fs::rename(v.root() / "f" / "b.md", v.root() / "g" / "b.md");
  EXPECT_EQ(cache.find_id(v.root(), "id-b"), "g/b.md");
  fs::remove(v.root() / "g" / "b.md");
  EXPECT_EQ(cache.find_id(v.root(), "id-b"), std::nullopt);
  v.write("c.md", page_text("id-c", "C", "x"));
  EXPECT_EQ(cache.find_id(v.root(), "id-c"), "c.md");
  fs::remove(v.root() / "dup-new.md");
  EXPECT_EQ(cache.find_id(v.root(), "id-d"), "dup-old.md");

  TempVault other;  // another root replaces the entries
  other.write("o.md", page_text("id-o", "O", "x"));
  EXPECT_EQ(cache.find_id(other.root(), "id-a"), std::nullopt);
  EXPECT_EQ(cache.find_id(other.root(), "id-o"), "o.md");
  EXPECT_EQ(cache.size(), 1u);
}

// The descriptor walk names each candidate by its open folder and its name there; what it
// yields is what the path walk yields, from the root and from a folder below it.
TEST(PageListing, WalkAtNamesEachFileInItsOpenFolder) {
  TempVault v;
  for (const char* file : {"a.md", "f/b.md", "f/g/c.md", "f/x.txt", "f/_media/m.md", "f/.h/h.md",
                           "f/\xFF.md", "f/d.md/inner.md"})
    v.write(file, page_text("i", "T", "x"));
  fs::create_symlink(v.root() / "a.md", v.root() / "f" / "l.md");
  fs::create_directory_symlink(v.root() / "f" / "g", v.root() / "f" / "dl");
  fs::create_symlink(v.root() / "missing.md", v.root() / "f" / "dangling.md");
  const std::string fffd = "\xEF\xBF\xBD";
  for (const auto& [start, expected] :
       std::vector<std::pair<fs::path, std::set<std::string>>>{
           {v.root(), {"a.md", "f/b.md", "f/g/c.md", "f/" + fffd + ".md", "f/l.md", "f/d.md/inner.md"}},
           {v.root() / "f", {"f/b.md", "f/g/c.md", "f/" + fffd + ".md", "f/l.md", "f/d.md/inner.md"}}}) {
    std::set<std::string> seen, by_path;
    walk_page_files_at(v.root(), start, PageWalkSkip::HiddenAndMedia, [&](const PageFileAt& file) {
      struct stat at {}, whole {};
      ASSERT_EQ(::fstatat(file.dir_fd, file.name, &at, 0), 0) << file.rel;
      ASSERT_EQ(::stat(file.path().c_str(), &whole), 0) << file.rel;
      EXPECT_EQ(at.st_ino, whole.st_ino) << file.rel;
      EXPECT_EQ(file.path().parent_path().native(), file.dir_path) << file.rel;
      seen.emplace(file.rel);
    });
    walk_page_files(v.root(), start, PageWalkSkip::HiddenAndMedia,
                    [&](const fs::path&, std::string rel) { by_path.insert(std::move(rel)); });
    EXPECT_EQ(seen, expected) << start;
    EXPECT_EQ(by_path, expected) << start;
  }
}

TEST(PageListing, AStopEndsTheWalkBeforeTheNextFile) {
  TempVault v;
  for (int i = 0; i < 10; ++i) v.write(fmt::format("d{}/p.md", i), page_text(std::to_string(i), "T", "x"));
  std::stop_source stop;
  std::size_t seen = 0;
  walk_page_files(
      v.root(), v.root(), PageWalkSkip::HiddenAndMedia,
      [&](const fs::path&, std::string) {
        ++seen;
        stop.request_stop();
      },
      stop.get_token());
  EXPECT_EQ(seen, 1u);
  EXPECT_TRUE(load_all_pages(v.root(), stop.get_token()).empty());
  EXPECT_EQ(load_all_pages(v.root()).size(), 10u);
}

TEST(PageListing, WalkSkipsHiddenMediaAndBadFilesAndSorts) {
  TempVault v;
  v.write("notes/a.md", page_text("a", "A", "x", "pinned: true\n", "2024-01-02T00:00:00Z"));
  v.write("notes/b.md", page_text("b", "B", "x", "", "2024-01-03T00:00:00Z"));
  v.write("notes/c.md", page_text("c", "C", "x", "", "2023-12-27T00:00:00Z"));
  v.write("notes/sub/d.md", page_text("d", "D", "x", "", "2024-01-03T00:00:00Z"));
  for (const char* skipped : {"notes/_media/m.md", ".git/g.md", ".zuzovidodod/trash/t.md",
                              "notes/.hidden.md", "notes/README.MD", "notes/x.tmp"})
    v.write(skipped, page_text("s", "S", "x"));
  v.write("notes/broken.md", "no front matter");
  v.write("notes/latin1.md", "---\nid: \xE9\n---\n");
  fs::create_symlink(v.root() / "notes", v.root() / "linked");

  auto list = walk_vault_pages(v.root());
  std::vector<std::string> titles;
  for (const auto& s : list) titles.push_back(s.meta.title);
  // b and d tie on both keys and keep walk order between them.
  ASSERT_EQ(titles.size(), 4u) << ::testing::PrintToString(titles);
  EXPECT_EQ(titles[0], "A");
  EXPECT_TRUE((titles[1] == "B" && titles[2] == "D") || (titles[1] == "D" && titles[2] == "B"));
  EXPECT_EQ(titles[3], "C");
  auto it = std::find_if(list.begin(), list.end(), [](auto& s) { return s.meta.id == "d"; });
  EXPECT_EQ(it->path, "notes/sub/d.md");

  auto all = load_all_pages(v.root());
  EXPECT_EQ(all.size(), 4u);
  EXPECT_TRUE(walk_vault_pages(v.root() / "missing").empty());
}

TEST(PageListing, Snippets) {
  EXPECT_EQ(page_snippet("Hello\n:::secret[x]\nuser: a\npassword: b\n:::\nBye\n"),
            "Hello[secret]  Bye");
  EXPECT_EQ(page_snippet("  enc:v1:AAAA"), "[Encrypted page]");
  EXPECT_EQ(page_snippet("a\r\n\r\n  b  \n"), "a b");
  std::string text(500, 'x');
  EXPECT_EQ(page_snippet(text).size(), 200u);
  std::string multi = std::string(199, 'x') + "\xC3\xA9" + "yyy";
  EXPECT_EQ(page_snippet(multi), std::string(199, 'x'));
  // An encrypted page's snippet does not depend on its body.
  TempVault v;
  v.write("n/e.md", page_text("e", "E", "plain words", "encrypted: true\n"));
  EXPECT_EQ(walk_vault_pages(v.root()).at(0).snippet, "[Encrypted page]");
}

// The string writer gives what the JSON library writes compactly, for escapes at the start,
// the end, side by side and between runs of plain text.
TEST(PageListing, JsonStringsAsTheLibraryWritesThem) {
  std::string every_control;
  for (int c = 0; c < 0x20; ++c) every_control += static_cast<char>(c);
  for (const std::string& text :
       {std::string(), std::string("plain"), every_control, std::string("\"a\\b\"\n"),
        std::string("x\x7f y\t\t\u00e9\u2014z\x1f"), std::string(300, 'w') + "\"" + std::string(5, 'v')}) {
    std::string out = "[";
    write_json_string(out, text);
    EXPECT_EQ(out, "[" + core::dump_compact(nlohmann::json(text))) << text;
  }
  std::string out;
  write_json_string(out, "a\xFF" "b");  // not UTF-8: the bad byte becomes U+FFFD
  EXPECT_EQ(out, "\"a\xEF\xBF\xBD" "b\"");
}

TEST(PageListing, JsonRecords) {
  PageMeta m;
  m.id = "i";
  m.title = "T \"q\"\n";
  m.created_at = {0, 0};
  m.updated_at = {1, 5000000};
  m.folder = "f";
  Page p{m, "body\x01", "f/x.md"};
  EXPECT_EQ(page_json(p),
            "{\"meta\":{\"id\":\"i\",\"title\":\"T \\\"q\\\"\\n\",\"created_at\":"
            "\"1970-01-01T00:00:00Z\",\"updated_at\":\"1970-01-01T00:00:01.005Z\","
            "\"pinned\":false,\"archived\":false,\"folder\":\"f\",\"encrypted\":false},"
            "\"content\":\"body\\u0001\",\"path\":\"f/x.md\"}");
  m.tags = {"t"};
  m.auto_encrypted = true;
  m.ttl_hours = 3;
  m.custom_meta = core::CustomMeta{{"k", "v"}};
  m.reviewed = false;
  std::string out;
  write_page_meta_json(out, m);
  EXPECT_NE(out.find("\"tags\":[\"t\"],\"folder\":\"f\",\"encrypted\":false,"
                     "\"auto_encrypted\":true,\"ttl_hours\":3,\"custom_meta\":{\"k\":\"v\"},"
                     "\"reviewed\":false}"),
            std::string::npos)
      << out;
  EXPECT_TRUE(core::parse_json(out));
  PageSummary s{m, "f/x.md", "snip"};
  auto list = page_summaries_json({s});
  auto parsed = core::parse_ordered_json(list);
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)[0]["snippet"], "snip");
  EXPECT_EQ(resolve_with_page(std::unexpected(PageError::not_found("x.md"))).error(),
            "page not found: x.md");
}

}  // namespace
}  // namespace sorvel
