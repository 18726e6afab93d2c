/*
 * Runs the folder commands and the lists on files in a temporary vault, checking the result or
 * error text, what is left on disk, and the traces in the commit message and the index log. Each
 * test starts from its own Open. Within a test the steps build on each other: a folder made early
 * is the taken name or the target of a later step, so their order matters.
 */
#include "app/commands/folder_commands.h"

#include <gtest/gtest.h>

#include "app/commands/page_commands.h"
#include "app/git/git_state.h"
#include "app/pages/listing.h"
#include "app/pages/test_vault.h"
#include "app/vault/test_env.h"
#include "core/util/json.h"

namespace sorvel::commands {
namespace {

namespace fs = std::filesystem;
using testing::page_text;

// Members are destroyed in reverse order, so the services and the vault state go before the
// temporary directory they work in.
struct Open {
  testing::TempVault dir;
  VaultState v;
  VaultServices s;
  Open() {
    s.git = std::shared_ptr<GitState>(new_git_state(nullptr, false));
    EXPECT_TRUE(v.set_root(dir.root()));
    EXPECT_TRUE(v.store_master_key(core::SecretBytes(std::vector<std::uint8_t>(32, 7))));
    fs::create_directories(dir.root() / ".zuzovidodod");
  }
  // Reads the message held in the git state's batch; empty text when none is set.
  std::string last_commit() { return s.git->shared().batch.message.value_or(""); }
  // The file name serves as both id and title, and the folder field matches the directory. Lines
  // in extra go into the front matter after it. Returns the path relative to the vault root.
  std::string page(const std::string& folder, const std::string& name, const std::string& body = "x\n",
                   const std::string& extra = "") {
    const std::string rel = folder + "/" + name;
    dir.write(rel, page_text(name, name, body, "folder: " + folder + "\n" + extra));
    return rel;
  }
};

TEST(FolderCommands, CreateAndRenameCheckNames) {
  Open o;
  EXPECT_EQ(create_folder(o.v, o.s, "  Projects ").value(), "Projects");
  EXPECT_EQ(o.last_commit(), "Created folder: Projects");
  EXPECT_TRUE(create_folder(o.v, o.s, "clients/acme"));
  EXPECT_TRUE(fs::is_directory(o.dir.root() / "clients" / "acme"));
  o.dir.write("afile", "x");
  // A plain file blocks a name just as a folder does, and for "a/../b" the message names the
  // offending segment alone.
  struct Case {
    std::string name, expect;
  } refused[] = {
      {"Projects", "folder already exists: Projects"},
      {"afile", "folder already exists: afile"},
      {"   ", "invalid folder name: path cannot be empty"},
      {"/notes", "invalid folder name: invalid folder path: /notes"},
      {".private", "invalid folder name: invalid segment in path: .private"},
      {"a/../b", "invalid folder name: invalid segment in path: .."},
  };
  for (const auto& c : refused) EXPECT_EQ(create_folder(o.v, o.s, c.name).error().message(), c.expect);

  fs::create_directories(o.dir.root() / "general");
  EXPECT_EQ(rename_folder(o.v, o.s, "general", "x").error().message(), "cannot modify default folder");
  // general/old does not exist here, yet the answer is not "folder not found": the default folder
  // check comes first and covers what lies beneath it.
  EXPECT_EQ(rename_folder(o.v, o.s, "general/old", "x").error().message(), "cannot modify default folder");
  EXPECT_EQ(rename_folder(o.v, o.s, "missing", "x").error().message(), "folder not found: missing");
  EXPECT_EQ(rename_folder(o.v, o.s, "Projects", "clients").error().message(), "folder already exists: clients");
  const std::string sub = o.page("work/sub", "x.md");
  // The blanks round " work " are dropped to find the folder but kept in the recorded message. The
  // missing parent archive is made on the way, and the page one level down has its folder field
  // rewritten too.
  ASSERT_TRUE(rename_folder(o.v, o.s, " work ", "archive/work"));
  EXPECT_EQ(o.last_commit(), "Renamed folder:  work  \xE2\x86\x92 archive/work");
  auto moved = read_page_file(o.dir.root(), "archive/work/sub/x.md");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->meta.folder, "archive/work/sub");
  EXPECT_FALSE(o.dir.exists(sub));
}

TEST(FolderCommands, DeleteMovesPagesWithTheirAttachmentsOrTrashesThem) {
  Open o;
  fs::create_directories(o.dir.root() / "general");
  o.dir.write("work/_media/pic.png", "\x89PNG");
  const std::string a = o.page("work", "a.md", "![p](_media/pic.png)\n");
  o.page("work/sub", "a.md");  // the same file name one level down
  o.page("general", "a.md");   // and already in the target
  testing::HookLog log;
  // From here index calls land in the log. take() also empties it, so each check sees only the
  // steps since the last one.
  o.s.hooks = log.hooks();

  EXPECT_EQ(delete_folder(o.v, o.s, "general", "delete_pages").error().message(), "cannot modify default folder");
  EXPECT_EQ(delete_folder(o.v, o.s, "work", "archive").error().message(),
            "invalid folder name: unknown action: archive");
  EXPECT_EQ(delete_folder(o.v, o.s, "work", "move_pages:").error().message(),
            "invalid folder name: path cannot be empty");
  // The target may not be the folder itself or lie beneath it, even if not yet made, because the
  // folder goes away once its pages have moved. The blank after the colon is trimmed before that
  // test.
  for (const char* inside : {"move_pages:work", "move_pages:work/sub", "move_pages: work/new"})
    EXPECT_TRUE(delete_folder(o.v, o.s, "work", inside).error().message().starts_with("invalid folder name: "))
        << inside;
  EXPECT_TRUE(o.dir.exists(a));
  EXPECT_TRUE(log.take().empty());  // refusals leave the index alone

  ASSERT_TRUE(delete_folder(o.v, o.s, "work", "move_pages:general"));
  // The moved pages are found under their new paths.
  const auto moved = log.take();
  // One line each for work/a.md and work/sub/a.md and no unindex line: a move shows as an index
  // call alone.
  ASSERT_EQ(moved.size(), 2u);
  for (const std::string& line : moved) EXPECT_TRUE(line.starts_with("index a.md general/")) << line;
  EXPECT_EQ(o.last_commit(), "Deleted folder: work");
  EXPECT_FALSE(o.dir.exists("work"));
  // The page already in general and the two moved in were all called a.md, so 1 + 2 = 3 files show
  // that the newcomers got other names.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(o.dir.root() / "general"))
    if (e.path().extension() == ".md") names.push_back(e.path().filename().string());
  EXPECT_EQ(names.size(), 3u);  // no page replaced another
  EXPECT_EQ(o.dir.read("general/_media/pic.png"), "\x89PNG");  // the link keeps working

  o.page("old", "b.md");
  fs::create_directories(o.dir.root() / "general" / "old");
  o.page("general/old", "c.md");
  // Two folders end in old. Deleting general/old must leave the top-level one alone, which the
  // next delete proves by logging b.md after c.md.
  ASSERT_TRUE(delete_folder(o.v, o.s, " general/old ", "delete_pages"));
  ASSERT_TRUE(delete_folder(o.v, o.s, "old", "delete_pages"));
  EXPECT_EQ(trash_list(o.v)->size(), 2u);
  EXPECT_EQ(log.take(), (std::vector<std::string>{"unindex c.md", "unindex b.md"}));
  EXPECT_EQ(delete_folder(o.v, o.s, "old", "delete_pages").error().message(), "folder not found: old");
}

// The owner's own moves into the memory folder are the owner's: no page is taken for an API
// client's unreviewed writing.
TEST(FolderCommands, TheWindowsMovesIntoMemoryStampNoWriter) {
  Open o;
  o.page("planted", "standards.md");
  o.page("planted2", "rules.md");
  ASSERT_TRUE(rename_folder(o.v, o.s, "planted", "ai/memory/owner"));
  ASSERT_TRUE(delete_folder(o.v, o.s, "planted2", "move_pages:ai/memory/global"));
  for (const char* path : {"ai/memory/owner/standards.md", "ai/memory/global/rules.md"}) {
    auto page = read_page_file(o.dir.root(), path);
    ASSERT_TRUE(page) << path;
    EXPECT_FALSE(page->meta.written_by_client) << path;
    // An unset reviewed field passes as well as true; an explicit false is the one value that
    // fails.
    EXPECT_NE(page->meta.reviewed, std::optional<bool>(false)) << path;
  }
}

TEST(FolderCommands, ListsOfFoldersPagesTagsAndSecrets) {
  Open o;
  for (const char* d : {"Work/_media", ".git", "notes/.drafts", "archive"})
    fs::create_directories(o.dir.root() / d);
  // Names with a leading dot and _media are left out. The order ignores case: by bytes Work would
  // come before archive.
  EXPECT_EQ(list_folders(o.v).value(), (std::vector<std::string>{"archive", "notes", "Work"}));

  o.dir.write("Work/old.md", page_text("1", "Pinned old", "body", "folder: Work\npinned: true\ntags:\n- work\n",
                                       "2023-01-01T00:00:00Z"));
  o.dir.write("notes/new.md", page_text("2", "New", ":::secret[gamma]\nx\n:::\n:::secret[Alpha]\n:::\n",
                                        "folder: notes\ntags:\n- Work\n- work\n", "2025-01-01T00:00:00Z"));
  // The secret inside the code fence must not count, while the indented one does, and its label is
  // read without the backslash as a]b.
  o.dir.write("notes/mid.md", page_text("3", "Mid", "```\n:::secret[fenced]\n```\n  :::secret[a\\]b]\n:::\n"
                                        ":::secret[beta]\n:::\n", "folder: notes\n", "2024-01-01T00:00:00Z"));
  o.dir.write("notes/enc.md", page_text("4", "Enc", "enc:v1:AAAA", "folder: notes\nencrypted: true\ntags:\n- z\n"));
  o.dir.write("notes/UPPER.MD", page_text("5", "U", "x"));
  o.dir.write("notes/broken.md", "no front matter");
  o.dir.write("Work/_media/hidden.md", page_text("6", "H", "x"));

  auto pages = core::parse_json(*list_pages(o.v));
  ASSERT_TRUE(pages);
  // Six files lie outside _media; UPPER.MD is not taken as a page and broken.md has no front
  // matter, which leaves four. The pinned page leads although its 2023 date is the oldest.
  ASSERT_EQ(pages->size(), 4u);
  EXPECT_EQ((*pages)[0]["meta"]["title"], "Pinned old");
  EXPECT_EQ((*pages)[1]["meta"]["title"], "New");
  EXPECT_EQ((*pages)[1]["snippet"], "[secret] [secret] ");
  for (const auto& p : *pages)
    if (p["meta"]["title"] == "Enc") {
      EXPECT_EQ(p["snippet"], "[Encrypted page]");
    }
  EXPECT_EQ(list_pages(o.v).value().find("{\"meta\":{\"id\":\"1\",\"title\""), 1u);  // key order

  // A changed file is read again; an unchanged one comes from what was kept.
  EXPECT_EQ(o.v.page_list_cache->size(), 5u);  // every candidate file, unreadable ones too
  o.dir.write("notes/new.md", page_text("2", "Renamed", "b", "folder: notes\n", "2025-01-01T00:00:00Z"));
  EXPECT_NE(list_pages(o.v).value().find("Renamed"), std::string::npos);
  fs::remove(o.dir.root() / "notes" / "mid.md");
  EXPECT_EQ(core::parse_json(*list_pages(o.v))->size(), 3u);

  // Puts the secrets and tags back for the checks below. No date is given, so the created_at
  // expected there is page_text's default.
  o.dir.write("notes/new.md", page_text("2", "New", ":::secret[gamma]\nx\n:::\n:::secret[Alpha]\n:::\n",
                                        "folder: notes\ntags:\n- Work\n- work\n"));
  o.dir.write("notes/mid.md", page_text("3", "Mid", "```\n:::secret[fenced]\n```\n  :::secret[a\\]b]\n:::\n"
                                        ":::secret[beta]\n:::\n", "folder: notes\n"));
  EXPECT_EQ(list_tags(o.v).value(), (std::vector<std::string>{"Work", "work", "z"}));
  std::vector<std::string> labels;
  for (const auto& i : collect_secret_list(o.dir.root())) labels.push_back(i.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"a]b", "Alpha", "beta", "gamma"}));
  EXPECT_NE(list_secrets(o.v)->find(R"({"label":"a]b","page_title":"Mid","page_path":"notes/mid.md","folder":"notes","created_at":"2024-01-01T00:00:00Z"})"),
            std::string::npos);

  VaultState closed;
  EXPECT_EQ(list_pages(closed).error().message(), "vault not open");
}

}  // namespace
}  // namespace sorvel::commands
