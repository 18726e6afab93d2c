/*
 * Checks the help page table on its own, then the writing and refreshing of the pages in a
 * temporary vault. The tests set the recorded version by hand to choose between a refresh and no
 * action, and afterwards read titles, bodies, trash and version back from disk. Pages are told
 * apart by title, as the refresh itself does.
 */
#include "app/vault/help_pages.h"

#include <set>

#include <gtest/gtest.h>

#include "app/pages/page_files.h"
#include "app/pages/secret.h"
#include "app/pages/test_vault.h"
#include "app/pages/trash.h"
#include "core/vault/settings_file.h"

namespace {

namespace fs = std::filesystem;
using sorvel::testing::TempVault;

// A multiset, so that a page created twice shows up as two equal titles instead of being folded
// into one. Files that cannot be read as pages are left out.
std::multiset<std::string> help_titles(const fs::path& root) {
  std::multiset<std::string> titles;
  if (!fs::exists(root / "help")) return titles;
  for (const auto& e : fs::directory_iterator(root / "help"))
    if (auto p = sorvel::read_page_file(root, "help/" + e.path().filename().string()))
      titles.insert(p->meta.title);
  return titles;
}

// A failed ASSERT in a helper ends the helper alone; the calling test is marked as failed but runs
// on.
void set_version(const fs::path& root, std::optional<std::string> v) {
  ASSERT_TRUE(sorvel::core::update_config(
      root, [&](sorvel::core::VaultConfig& c) { c.help_pages_version = v; }));
}

class HelpPagesTest : public ::testing::Test {
 protected:
  // The folder that holds the vault's key file and settings has to be there before a test records
  // a version.
  void SetUp() override { fs::create_directories(vault_.root() / ".zuzovidodod"); }
  TempVault vault_;
};

TEST(HelpPageTable, FifteenPagesNoSupersededTitleAndNoLiveSecretBlocks) {
  auto pages = sorvel::builtin_help_pages();
  ASSERT_EQ(pages.size(), 15u);
  EXPECT_EQ(pages.front().title, "01. Welcome to Sorvel");
  EXPECT_EQ(pages.back().title, "15. Hardening Checklist");
  ASSERT_EQ(sorvel::superseded_help_titles().size(), 23u);
  for (const auto& p : pages) {
    for (auto old : sorvel::superseded_help_titles()) EXPECT_NE(p.title, old);
    // Examples of secret blocks must stay examples: plaintext on disk would be listed as a secret.
    EXPECT_FALSE(sorvel::contains_secret_block(p.body)) << p.title;
  }
}

TEST_F(HelpPagesTest, InitialPagesAndVersion) {
  sorvel::write_initial_help_pages(vault_.root());
  EXPECT_EQ(help_titles(vault_.root()).size(), 15u);
  EXPECT_EQ(sorvel::core::read_config(vault_.root()).help_pages_version, "4.2.1");
}

TEST_F(HelpPagesTest, CurrentVersionDoesNothing) {
  // With the version already current, the install must return before it touches the disk, so not
  // even the folder appears.
  set_version(vault_.root(), "4.2.1");
  sorvel::install_help_pages(vault_.root());
  EXPECT_FALSE(fs::exists(vault_.root() / "help"));
}

// The pages of 4.2.0 named shortcuts the window never had; its vaults get the corrected pages.
TEST_F(HelpPagesTest, PagesOfTheVersionBeforeAreRefreshed) {
  const fs::path root = vault_.root();
  // Carries a current title with an outdated body, so the refresh has to rewrite the page at its
  // old path.
  auto old = sorvel::testing::write_new_page(root, "06. Keyboard Shortcuts", "help",
                                             "| Lock the vault | Ctrl+L |");
  ASSERT_TRUE(old);
  set_version(root, "4.2.0");
  sorvel::install_help_pages(root);
  const std::string body = sorvel::read_page_file(root, old->stored.path)->content;
  EXPECT_NE(body.find("| Lock the vault | Ctrl+Shift+L |"), std::string::npos) << body;
  EXPECT_NE(body.find("| Share the page | Ctrl+Shift+E |"), std::string::npos) << body;
  EXPECT_EQ(body.find("Ctrl+N"), std::string::npos) << body;
  EXPECT_EQ(sorvel::core::read_config(root).help_pages_version, "4.2.1");
}

// Of the 15 built-in titles two exist beforehand, 02 and 03, so 13 pages are created. The two
// search pages go to the trash and the user's own page stays, which leaves 15 + 1 = 16 titles.
TEST_F(HelpPagesTest, RefreshTrashesSupersededRestoresBodiesAndKeepsOthers) {
  const fs::path root = vault_.root();
  ASSERT_TRUE(sorvel::testing::write_new_page(root, "Search", "help", "old"));
  ASSERT_TRUE(sorvel::testing::write_new_page(root, "07. Search", "help", "old"));
  auto edited = sorvel::testing::write_new_page(root, "02. Writing & Editing", "help", "my edits");
  auto sealed =
      sorvel::testing::write_new_page(root, "03. Encrypted Secrets", "help", "enc:v1:xyz");
  // Goes back into the same variable, so the ASSERT below covers both the creation and the edit.
  if (sealed)
    sealed = sorvel::testing::edit_page(root, sealed->stored.path,
                                        [](sorvel::PageDraft& d) { d.meta.encrypted = true; });
  auto own = sorvel::testing::write_new_page(root, "My own notes", "help", "mine");
  ASSERT_TRUE(edited && sealed && own);
  // Has no header and therefore no title; the refresh cannot match it and must leave the file in
  // place.
  vault_.write("help/not-a-page.md", "no front matter here");
  set_version(root, std::nullopt);

  sorvel::install_help_pages(root);

  auto titles = help_titles(root);
  EXPECT_EQ(titles.count("Search"), 0u);
  EXPECT_EQ(titles.count("07. Search"), 0u);
  EXPECT_EQ(titles.count("08. Search"), 1u);
  EXPECT_EQ(titles.count("02. Writing & Editing"), 1u);
  EXPECT_EQ(titles.size(), 16u);  // the 15 built-in pages and the user's own
  EXPECT_EQ(sorvel::read_page_file(root, edited->stored.path)->content,
            sorvel::builtin_help_pages()[1].body);
  // The encrypted page keeps its body although its title is a built-in one.
  EXPECT_EQ(sorvel::read_page_file(root, sealed->stored.path)->content, "enc:v1:xyz");
  EXPECT_EQ(sorvel::read_page_file(root, own->stored.path)->content, "mine");
  EXPECT_TRUE(vault_.exists("help/not-a-page.md"));
  EXPECT_EQ(sorvel::list_trash(root, 30)->size(), 2u);
  EXPECT_EQ(sorvel::core::read_config(root).help_pages_version, "4.2.1");

  // A reset: all pages deleted and the version set back brings all fifteen again, once.
  fs::remove_all(root / "help");
  set_version(root, "0.0.0");
  sorvel::install_help_pages(root);
  // The second call finds the version just recorded and returns at once; a repeated creation would
  // raise the count above 15.
  sorvel::install_help_pages(root);
  EXPECT_EQ(help_titles(root).size(), 15u);
}

}  // namespace
