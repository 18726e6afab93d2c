#include "app/pages/page_files.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "app/pages/page_name_record.h"
#include "app/pages/page_write.h"
#include "app/pages/safe_path.h"
#include "app/pages/test_vault.h"

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using testing::TempVault;

// 2025-03-07 14:25:30 UTC
const core::UtcTime kT{1741357530, 0};

PageWriteContext context_of(const TempVault& v, const core::Clock& clock) {
  PageWriteContext ctx;
  ctx.root = v.root();
  ctx.clock = &clock;
  return ctx;
}

// A new page with its body stored as given.
PageWriteResult<Page> create(const TempVault& v, std::string_view title, std::string_view folder,
                             std::string_view body, const core::Clock& clock,
                             PageNameRecord* names = nullptr) {
  auto w = write_page(context_of(v, clock), NewPage{std::string(title), std::string(folder), names},
                      {}, [&](PageDraft& d) {
                        d.set_stored_body(std::string(body));
                        return true;
                      });
  if (!w) return std::unexpected(w.error());
  return std::move(w->stored);
}

PageWriteResult<Page> edit(const TempVault& v, std::string_view path,
                           const std::function<void(PageDraft&)>& change,
                           const core::Clock& clock = core::SystemClock::instance()) {
  auto w = write_page(context_of(v, clock), ExistingPage{std::string(path)}, {}, [&](PageDraft& d) {
    change(d);
    return true;
  });
  if (!w) return std::unexpected(w.error());
  return std::move(w->stored);
}

TEST(PageFiles, FileNamesAndSlugs) {
  EXPECT_EQ(page_file_name("Hello, World!", kT), "2025-03-07-142530-hello-world.md");
  EXPECT_EQ(page_file_name("!!!", kT), "2025-03-07-142530-.md");
  EXPECT_EQ(title_slug("  --Caf\xC3\xA9 Stra\xC3\x9F" "e--  "), "cafe-strasse");
  EXPECT_EQ(title_slug("\xE4\xB8\xAD\xE6\x96\x87 x"), "zhongwen-x");
  std::string longer(59, 'a');
  EXPECT_EQ(title_slug(longer + " bcd"), longer + "-");
  EXPECT_EQ(title_slug(std::string(100, 'x')).size(), 60u);
  EXPECT_EQ(new_page_id().size(), 36u);
  EXPECT_NE(new_page_id(), new_page_id());
}

TEST(PageFiles, CreateReadUpdateSave) {
  TempVault v;
  core::ManualClock clock(kT);
  auto p1 = create(v, "Hello, World!", "notes", "Body\n", clock);
  ASSERT_TRUE(p1) << p1.error().message();
  EXPECT_EQ(p1->path, "notes/2025-03-07-142530-hello-world.md");
  auto p2 = create(v, "Hello, World!", "notes", "", clock);
  auto p3 = create(v, "Hello, World!", "notes", "", clock);
  EXPECT_EQ(p2->path, "notes/2025-03-07-142530-hello-world-2.md");
  EXPECT_EQ(p3->path, "notes/2025-03-07-142530-hello-world-3.md");

  auto read = read_page_file(v.root(), p1->path);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->meta, p1->meta);
  EXPECT_EQ(read->content, "Body\n");
  EXPECT_EQ(read->meta.folder, "notes");
  EXPECT_EQ(read->meta.created_at, kT);

  clock.advance(std::chrono::seconds(60));
  auto upd = edit(
      v, p1->path,
      [](PageDraft& d) {
        d.meta.tags = {"b", "a"};
      },
      clock);
  ASSERT_TRUE(upd) << upd.error().message();
  EXPECT_EQ(upd->content, "Body\n");
  auto saved = edit(
      v, p1->path, [](PageDraft& d) { d.set_plain_body("New body"); }, clock);
  ASSERT_TRUE(saved);
  read = read_page_file(v.root(), p1->path);
  EXPECT_EQ(read->meta.tags, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(read->meta.updated_at, (core::UtcTime{kT.secs + 60, 0}));
  EXPECT_EQ(read->meta.created_at, kT);
  EXPECT_EQ(read->content, "New body");

  auto bad = create(v, "x", "../up", "", clock);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid folder name: invalid segment in path: ..");
}

TEST(PageFiles, RefusedAndMissingPaths) {
  TempVault v;
  std::string page = testing::page_text("a", "t", "x");
  v.write("notes/.hidden.md", page);
  v.write(".zuzovidodod/trash/1-a.md", page);
  v.write("notes/x.txt", page);
  v.write("notes/X.MD", page);
  v.write("notes/bad.md", "no front matter");
  v.write("notes/latin1.md", "---\nid: \xE9\n---\n");
  for (std::string path : {"notes/.hidden.md", "./notes/x.md", "notes/x.txt", "notes/none.md"})
    EXPECT_EQ(read_page_file(v.root(), path).error().message(), "page not found: " + path);
  EXPECT_TRUE(read_page_file(v.root(), "notes/X.MD"));
  EXPECT_EQ(read_page_file(v.root(), "notes/bad.md").error().message(),
            "invalid frontmatter: missing opening ---");
  EXPECT_EQ(read_page_file(v.root(), "notes/latin1.md").error().kind, PageError::Kind::Io);
  // A FIFO named like a page is refused at once instead of waiting for a writer.
  ASSERT_EQ(::mkfifo((v.root() / "notes/fifo.md").c_str(), 0600), 0);
  EXPECT_EQ(read_page_file(v.root(), "notes/fifo.md").error().message(),
            "I/O error: not a regular file");
  // Hidden files such as trash copies cannot be rewritten through the page operations.
  auto upd = edit(v, ".zuzovidodod/trash/1-a.md", [](PageDraft& d) { d.meta.tags = {"x"}; });
  EXPECT_EQ(upd.error().page.kind, PageError::Kind::NotFound);
  EXPECT_EQ(v.read(".zuzovidodod/trash/1-a.md"), page);
  EXPECT_FALSE(edit(v, "notes/.hidden.md", [](PageDraft& d) { d.set_plain_body("y"); }));
  EXPECT_EQ(v.read("notes/.hidden.md"), page);
}

// A page is read where its path leads only while that stays inside the vault and outside its
// protected folders, links followed or not.
TEST(PageFiles, PagesReachedThroughLinksAreReadOnlyInsideTheVault) {
  TempVault v, outside;
  const std::string page = testing::page_text("a", "t", "inside");
  v.write("notes/a.md", page);
  v.write(".zuzovidodod/secret.md", page);
  outside.write("o.md", testing::page_text("o", "t", "outside"));
  fs::create_symlink(v.root() / "notes/a.md", v.root() / "notes/alias.md");
  fs::create_symlink("a.md", v.root() / "notes/relative.md");
  fs::create_directory_symlink(v.root() / "notes", v.root() / "linked");
  fs::create_symlink(outside.root() / "o.md", v.root() / "notes/out.md");
  fs::create_directory_symlink(outside.root(), v.root() / "away");
  fs::create_directory_symlink(v.root() / ".zuzovidodod", v.root() / "meta");
  fs::create_symlink("../notes/a.md", v.root() / "notes/up.md");
  for (const char* path : {"notes/a.md", "notes/alias.md", "notes/relative.md", "linked/a.md",
                           "linked/alias.md", "notes/up.md", "notes//a.md"}) {
    auto read = read_page_file(v.root(), path);
    ASSERT_TRUE(read) << path << ": " << read.error().message();
    EXPECT_EQ(read->content, "inside") << path;
    EXPECT_EQ(read->path, path);
  }
  for (const char* path : {"notes/out.md", "away/o.md", "meta/secret.md", "notes/../notes/a.md"})
    EXPECT_EQ(read_page_file(v.root(), path).error().kind, PageError::Kind::NotFound) << path;
}

// The names in `dir` that are not in `before`.
std::vector<std::string> added(const fs::path& dir, const std::vector<std::string>& before) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) {
    std::string n = e.path().filename().string();
    if (std::find(before.begin(), before.end(), n) == before.end()) out.push_back(n);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(PageFiles, AtomicWriteUsesATemporaryNameOfItsOwnAndCleansUp) {
  TempVault v;
  // A user's own files beside the page, of the names a temporary sibling might have had.
  v.write("notes/a.tmp", "mine");
  v.write("notes/a.md.tmp", "mine too");
  v.write("victim.txt", "untouched");
  fs::create_symlink("../victim.txt", v.root() / "notes/l.tmp");
  const std::vector<std::string> before = {"a.tmp", "a.md.tmp", "l.tmp"};
  ASSERT_TRUE(write_text_atomic(v.root() / "notes/a.md", "one"));
  ASSERT_TRUE(write_text_atomic(v.root() / "notes/l.md", "page"));
  EXPECT_EQ(v.read("notes/a.md"), "one");
  EXPECT_EQ(v.read("notes/a.tmp"), "mine");
  EXPECT_EQ(v.read("notes/a.md.tmp"), "mine too");
  EXPECT_TRUE(fs::is_symlink(v.root() / "notes/l.tmp"));
  EXPECT_EQ(v.read("victim.txt"), "untouched");
  EXPECT_EQ(v.read("notes/l.md"), "page");
  EXPECT_EQ(added(v.root() / "notes", before), (std::vector<std::string>{"a.md", "l.md"}))
      << "a temporary file was left behind";

  // The rename fails when the target is a non-empty directory: the target stays and the
  // temporary file is removed.
  v.write("notes/d.md/inner", "x");
  auto r = write_text_atomic(v.root() / "notes/d.md", "two");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, PageError::Kind::Io);
  EXPECT_EQ(v.read("notes/d.md/inner"), "x");
  EXPECT_EQ(added(v.root() / "notes", before).size(), 3u);
  EXPECT_FALSE(write_text_atomic(v.root() / "missing/a.md", "x"));

  // A page command's save keeps the user's neighbour of the page too.
  auto page = create(v, "Plan", "work", "body", core::SystemClock::instance());
  ASSERT_TRUE(page);
  const fs::path full = v.root() / page->path;
  const std::string neighbour =
      full.parent_path().filename().string() + "/" + full.stem().string() + ".tmp";
  v.write(neighbour, "user data");
  ASSERT_TRUE(edit(v, page->path, [](PageDraft& d) { d.set_plain_body("new body"); }));
  EXPECT_EQ(v.read(neighbour), "user data");
}

// The counter for a taken name has an end: past it the creation fails instead of looking on.
TEST(PageFiles, AFreeNameIsLookedForABoundedNumberOfTimes) {
  TempVault v;
  // Through a link to itself nothing can be looked at, so every candidate counts as taken.
  fs::create_symlink("loop", v.root() / "loop");
  auto r = free_page_name(v.root() / "loop", "a.md");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, PageError::Kind::Io);
  fs::create_directories(v.root() / "dir");
  fs::create_symlink("missing-target", v.root() / "dir/a.md");
  EXPECT_EQ(*free_page_name(v.root() / "dir", "a.md"), "a-2.md")
      << "a dangling link takes its name";
}

// A run that records its names starts after the ones it took, yet still tests each candidate
// in the folder: a name taken meanwhile by someone else is passed over, and a run without the
// record picks the same names as before.
TEST(PageFiles, ARunOfOneTitleStartsAfterTheNamesItTook) {
  TempVault v;
  core::ManualClock clock(kT);
  PageNameRecord names;
  std::vector<std::string> paths;
  for (int i = 0; i < 3; ++i) {
    auto p = create(v, "Mail", "inbox", "body", clock, &names);
    ASSERT_TRUE(p) << p.error().message();
    paths.push_back(p->path);
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"inbox/2025-03-07-142530-mail.md", "inbox/2025-03-07-142530-mail-2.md",
                                             "inbox/2025-03-07-142530-mail-3.md"}));
  v.write("inbox/2025-03-07-142530-mail-4.md", "someone else's");
  auto p = create(v, "Mail", "inbox", "body", clock, &names);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->path, "inbox/2025-03-07-142530-mail-5.md");
  EXPECT_EQ(v.read("inbox/2025-03-07-142530-mail-4.md"), "someone else's");
  EXPECT_EQ(names.first_untried(v.root() / "inbox", "2025-03-07-142530-mail.md"), 6u);
  // Another folder and another first name have records of their own.
  EXPECT_EQ(names.first_untried(v.root() / "work", "2025-03-07-142530-mail.md"), 0u);
  auto other = create(v, "Mail", "work", "body", clock, &names);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->path, "work/2025-03-07-142530-mail.md");
  auto unrecorded = create(v, "Mail", "inbox", "body", clock);
  ASSERT_TRUE(unrecorded);
  EXPECT_EQ(unrecorded->path, "inbox/2025-03-07-142530-mail-6.md");
}

}  // namespace
}  // namespace sorvel
