#include "app/inbox/inbox_import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>

#include "app/git/git_state.h"
#include "app/pages/listing.h"
#include "app/pages/page_files.h"
#include "app/pages/test_vault.h"
#include "core/util/file.h"
#include "core/util/log.h"

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using testing::TempVault;

const std::array<std::uint8_t, 32> kInboxKey{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                        17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// The pages below the vault root, as (path, file text).
std::vector<std::pair<std::string, std::string>> pages_of(const TempVault& v) {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& e : fs::recursive_directory_iterator(v.root())) {
    std::string rel = e.path().lexically_relative(v.root()).string();
    if (e.is_regular_file() && rel.ends_with(".md") && !rel.starts_with(".inbox"))
      out.emplace_back(rel, v.read(rel));
  }
  return out;
}

TEST(InboxImport, FrontMatterAndTitle) {
  struct Case {
    std::string text;
    std::string file;
    std::string title, folder, body;
    std::vector<std::string> tags;
  };
  const std::vector<Case> cases = {
      {"---\ntitle: Plan\nfolder: work\ntags: [a, b]\n---\nBody", "x.md", "Plan", "work", "Body", {"a", "b"}},
      {"---\ntitle: \"'Quoted'\"\n---\n", "x.md", "Quoted", "general", "", {}},
      {"---\nfolder: ../x\n---\nB", "plan.md", "plan", "general", "B", {}},
      {"---\nfolder: a/b\nfolder: c\\d\n---\nB", "plan.md", "plan", "general", "B", {}},
      {"---\nfolder: .hidden\n---\nB", "plan.md", "plan", "general", "B", {}},
      {"---\nfolder: work\nfolder: ../x\n---\nB", "plan.md", "plan", "work", "B", {}},
      // An empty title is a title: neither the heading nor the file name.
      {"---\ntitle:\n---\n# Head", "plan.md", "", "general", "# Head", {}},
      {"---\ntags: []\n---\nB", "p.md", "p", "general", "B", {}},
      {"---\ntags: 'a', \"b\",  ,c\ntags: 'x', \"y\"\n---\nB", "p.md", "p", "general", "B", {"x", "y"}},
      {"---\r\ntitle: Win\r\n---\r\nB", "p.md", "p", "general", "---\r\ntitle: Win\r\n---\r\nB", {}},
      {"## Sub\ntext\n# Main\n", "p.md", "Main", "general", "## Sub\ntext\n# Main\n", {}},
      {"#NoBlank\n", "plan.md", "plan", "general", "#NoBlank\n", {}},
      // Never closed: the whole file is the body, markers included.
      {"---\ntitle: Open\n# Head\n", "p.md", "Head", "general", "---\ntitle: Open\n# Head\n", {}},
      {"---\n---\ntitle: T\n---\nB", "p.md", "T", "general", "B", {}},
      {"---\ntitle: T\n---", "p.md", "p", "general", "---\ntitle: T\n---", {}},
      {"  title: not front matter\n", ".notes.md", ".notes", "general", "  title: not front matter\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    InboxDraft d = parse_inbox_text(c.text);
    EXPECT_EQ(inbox_title(d, fs::path("/in") / c.file), c.title);
    EXPECT_EQ(d.folder, c.folder);
    EXPECT_EQ(d.body, c.body);
    EXPECT_EQ(d.tags, c.tags);
  }
}

TEST(InboxImport, ImportsSealedIndexedCommittedAndRemovesTheSource) {
  TempVault v;
  v.write(".inbox/plan.md",
          "---\ntitle: Plan\nfolder: work\ntags: [a, b]\nextra: dropped\n---\nIntro\n:::secret[db]\npass: hunter2\n:::\n");
  std::vector<Page> indexed;
  std::vector<std::string> events;
  auto git = new_git_state(nullptr, false);
  InboxImportEnv env{v.root(), kInboxKey, [&](const Page& p) { indexed.push_back(p); }, git.get(),
                     [&](std::string_view e) { events.emplace_back(e); }};
  log::LogCapture logs;
  import_inbox_file(v.root() / ".inbox/plan.md", env);

  auto pages = pages_of(v);
  ASSERT_EQ(pages.size(), 1u);
  const auto& [path, text] = pages[0];
  EXPECT_TRUE(path.starts_with("work/")) << path;
  EXPECT_EQ(text.find("hunter2"), std::string::npos) << "the secret must be sealed at rest";
  EXPECT_NE(text.find(":::secret[db]\nenc:v1:"), std::string::npos) << text;
  EXPECT_EQ(text.find("extra"), std::string::npos);
  auto stored = read_page_file(v.root(), path);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->meta.title, "Plan");
  EXPECT_EQ(stored->meta.tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(stored->meta.encrypted);
  ASSERT_EQ(indexed.size(), 1u);
  EXPECT_EQ(indexed[0].path, path);
  EXPECT_EQ(indexed[0].content, "Intro\n:::secret[db]\npass: hunter2\n:::\n");
  EXPECT_EQ(indexed[0].meta.tags, stored->meta.tags);
  EXPECT_EQ(events, std::vector<std::string>{"pages-changed"});
  EXPECT_TRUE(git->shared().batch.pending);
  EXPECT_EQ(git->shared().batch.message, "Plan");
  EXPECT_FALSE(v.exists(".inbox/plan.md"));
  EXPECT_TRUE(logs.contains("[inbox] Ingested: " + (v.root() / ".inbox/plan.md").string() + " -> " + path));
}

// The inbox stores a page the way create_page does: a credential typed outside a secret
// block makes the whole body encrypted, so it never reaches the file, the history or the index
// in clear.
TEST(InboxImport, ACredentialOutsideABlockEncryptsTheWholePage) {
  TempVault v;
  const std::string aws = "aws_key = AKIAABCDEFGHIJKLMNOP";
  v.write(".inbox/keys.md", "---\ntags: [cloud]\n---\n# Keys\n" + aws + "\n");
  std::vector<Page> indexed;
  InboxImportEnv env{v.root(), kInboxKey, [&](const Page& p) { indexed.push_back(p); }, nullptr,
                     nullptr};
  import_inbox_file(v.root() / ".inbox/keys.md", env);
  auto pages = pages_of(v);
  ASSERT_EQ(pages.size(), 1u);
  const auto& [path, text] = pages[0];
  EXPECT_EQ(text.find("AKIA"), std::string::npos) << text;
  auto stored = read_page_file(v.root(), path);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->meta.encrypted);
  EXPECT_TRUE(stored->meta.auto_encrypted);
  EXPECT_TRUE(stored->content.starts_with("enc:v1:"));
  EXPECT_EQ(stored->meta.tags, std::vector<std::string>{"cloud"});
  ASSERT_EQ(indexed.size(), 1u);
  EXPECT_TRUE(indexed[0].meta.encrypted);  // the index leaves an encrypted body out
  EXPECT_EQ(indexed[0].content, "# Keys\n" + aws + "\n");
  EXPECT_FALSE(v.exists(".inbox/keys.md"));
}

TEST(InboxImport, RefusedSourcesStayOrAreQuarantined) {
  TempVault v;
  const fs::path inbox = v.root() / ".inbox";
  InboxImportEnv env{v.root(), kInboxKey, nullptr, nullptr, nullptr};
  log::LogCapture logs;

  // A link is never read, even one that passed the watcher's check before it was swapped in.
  v.write("outside/key.md", "private");
  fs::create_directories(inbox);
  fs::create_symlink(v.root() / "outside/key.md", inbox / "link.md");
  import_inbox_file(inbox / "link.md", env);
  EXPECT_TRUE(logs.contains("[inbox] Ignoring symlink: " + (inbox / "link.md").string()));
  EXPECT_TRUE(fs::is_symlink(inbox / "link.md"));

  // A FIFO is refused without waiting for a writer; bytes that are not UTF-8 are refused.
  ASSERT_EQ(::mkfifo((inbox / "pipe.md").c_str(), 0600), 0);
  import_inbox_file(inbox / "pipe.md", env);
  EXPECT_TRUE(logs.contains("[inbox] Failed to read " + (inbox / "pipe.md").string() + ": not a regular file"));
  v.write(".inbox/bad.md", "\xff\xfe");
  import_inbox_file(inbox / "bad.md", env);
  EXPECT_TRUE(logs.contains("[inbox] Failed to read " + (inbox / "bad.md").string() +
                            ": stream did not contain valid UTF-8"));
  EXPECT_TRUE(v.exists(".inbox/bad.md"));
  EXPECT_EQ(pages_of(v).size(), 1u) << pages_of(v).front().first;  // only the outside file

  // A second name of a file outside the inbox is refused like a link, and so is a file that
  // holds a NUL byte; neither is read into a page.
  ASSERT_EQ(::link((v.root() / "outside/key.md").c_str(), (inbox / "hard.md").c_str()), 0);
  import_inbox_file(inbox / "hard.md", env);
  EXPECT_TRUE(logs.contains("[inbox] Ignoring hard link: " + (inbox / "hard.md").string()));
  EXPECT_TRUE(v.exists(".inbox/hard.md"));
  v.write(".inbox/nul.md", std::string("# Zeros\n\0\0\0", 11));
  import_inbox_file(inbox / "nul.md", env);
  EXPECT_TRUE(logs.contains("[inbox] Failed to read " + (inbox / "nul.md").string() +
                            ": stream contained a NUL byte"));
  EXPECT_TRUE(v.exists(".inbox/nul.md"));
  // Files larger than the limit stay where they are, unread (these are sparse: reading one
  // would take all the machine's memory).
  for (std::uint64_t size :
       {kMaxInboxFileBytes + 1, std::uint64_t{300} << 20, std::uint64_t{1} << 40}) {
    SCOPED_TRACE(size);
    const fs::path big = inbox / "big.md";
    core::UniqueFd fd(::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    ASSERT_TRUE(fd.valid());
    ASSERT_EQ(::ftruncate(fd.get(), static_cast<off_t>(size)), 0);
    fd.reset();
    import_inbox_file(big, env);
    EXPECT_TRUE(logs.contains("[inbox] Failed to read " + big.string() + ": file is larger than " +
                              std::to_string(kMaxInboxFileBytes) + " bytes"));
    EXPECT_EQ(fs::file_size(big), size);
  }
  EXPECT_EQ(pages_of(v).size(), 1u);

  // Sealing fails (here: a key of the wrong size): the file goes to `failed`, and a second one
  // of the same name beside it under a time-stamped name; no page is made.
  const std::array<std::uint8_t, 5> short_key{1, 2, 3, 4, 5};
  InboxImportEnv bad_key{v.root(), short_key, nullptr, nullptr, nullptr};
  for (std::string body : {"first", "second"}) {
    v.write(".inbox/s.md", ":::secret[x]\n" + body + "\n:::\n");
    import_inbox_file(inbox / "s.md", bad_key);
    EXPECT_FALSE(v.exists(".inbox/s.md"));
  }
  EXPECT_NE(v.read(".inbox/failed/s.md").find("first"), std::string::npos);
  int stamped = 0;
  for (auto& e : fs::directory_iterator(inbox / "failed")) {
    std::string n = e.path().filename().string();
    if (n != "s.md") {
      ++stamped;
      EXPECT_EQ(n.size(), std::string("20260101-000000-s.md").size()) << n;
      EXPECT_NE(v.read(".inbox/failed/" + n).find("second"), std::string::npos);
    }
  }
  EXPECT_EQ(stamped, 1);
  EXPECT_EQ(fs::status(inbox / "failed").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(logs.contains("[inbox] Refusing to ingest " + (inbox / "s.md").string() +
                            ": secret encryption failed: "));
  EXPECT_EQ(pages_of(v).size(), 1u);

  // A page that cannot be created (its folder is a file) leaves the source where it is.
  v.write("work", "a file");
  v.write(".inbox/f.md", "---\nfolder: work\n---\nB");
  import_inbox_file(inbox / "f.md", env);
  EXPECT_TRUE(logs.contains("[inbox] Failed to create page from " + (inbox / "f.md").string() + ": "));
  EXPECT_TRUE(v.exists(".inbox/f.md"));
  // A folder name with a control character, or an attachment folder's name, is refused by the
  // folder rule of every command.
  v.write(".inbox/c.md", std::string("---\nfolder: a") + '\x01' + "b\n---\nB");
  import_inbox_file(inbox / "c.md", env);
  EXPECT_TRUE(logs.contains("[inbox] Failed to create page from " + (inbox / "c.md").string() +
                            ": invalid folder name: invalid segment in path: a\\u0001b"));
  v.write(".inbox/m.md", "---\nfolder: _media\n---\nB");
  import_inbox_file(inbox / "m.md", env);
  EXPECT_TRUE(logs.contains("[inbox] Failed to create page from " + (inbox / "m.md").string() +
                            ": invalid folder name: invalid segment in path: _media"));
  EXPECT_TRUE(v.exists(".inbox/c.md"));
  EXPECT_TRUE(v.exists(".inbox/m.md"));
  EXPECT_EQ(pages_of(v).size(), 1u);
}

// Sets or clears the immutable attribute; false when the file system or the process cannot.
bool set_immutable(const fs::path& p, bool on) {
  std::string cmd = std::string("chattr ") + (on ? "+i " : "-i ") + "'" + p.string() + "' 2>/dev/null";
  return std::system(cmd.c_str()) == 0;
}

TEST(InboxImport, ASourceThatCannotBeRemovedBecomesOnePageOnly) {
  TempVault v;
  const fs::path inbox = v.root() / ".inbox";
  v.write(".inbox/keep.md", "# Kept\nbody");
  if (!set_immutable(inbox, true)) GTEST_SKIP() << "chattr +i is not available here";
  InboxImportEnv env{v.root(), kInboxKey, nullptr, nullptr, nullptr};
  log::LogCapture logs;
  import_inbox_file(inbox / "keep.md", env);
  import_inbox_file(inbox / "keep.md", env);  // the next unlock, or another report
  set_immutable(inbox, false);
  EXPECT_TRUE(logs.contains("[inbox] Failed to delete " + (inbox / "keep.md").string()));
  EXPECT_EQ(pages_of(v).size(), 1u);
  const std::string record = v.read(".zuzovidodod/inbox-imported.json");
  EXPECT_EQ(record.find("Kept"), std::string::npos) << "the record holds digests only";
  EXPECT_EQ(record.find("keep.md"), std::string::npos);

  // Once it can be removed, the next look removes it without a second page and forgets it.
  import_inbox_file(inbox / "keep.md", env);
  EXPECT_FALSE(v.exists(".inbox/keep.md"));
  EXPECT_EQ(pages_of(v).size(), 1u);
  EXPECT_EQ(v.read(".zuzovidodod/inbox-imported.json"), R"({"digests":[]})");
  // The same file dropped again later is a new page.
  v.write(".inbox/keep.md", "# Kept\nbody");
  import_inbox_file(inbox / "keep.md", env);
  EXPECT_EQ(pages_of(v).size(), 2u);
}

}  // namespace
}  // namespace sorvel
