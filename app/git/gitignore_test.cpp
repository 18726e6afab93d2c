#include "app/git/gitignore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/pages/test_vault.h"

namespace {

namespace fs = std::filesystem;
using sorvel::testing::TempVault;

TEST(GitignoreBlock, CasesAsATable) {
  const std::string block(sorvel::gitignore_block());
  EXPECT_EQ(std::count(block.begin(), block.end(), '\n'), 20);
  EXPECT_TRUE(block.starts_with("# --- Sorvel managed: do not edit below ---\n"));
  EXPECT_NE(block.find("\n.zuzovidodod/\n"), std::string::npos);
  EXPECT_NE(block.find("\n.inbox/\n*.tmp\n# "), std::string::npos);
  EXPECT_NE(block.find("\n*.swp\n*.swo\n.*.sw?\n*~\n.#*\n\\#*#\n4913\n.goutputstream-*\n# --- end Sorvel managed ---"),
            std::string::npos);
  EXPECT_TRUE(block.ends_with("# --- end Sorvel managed ---"));

  struct Case {
    std::optional<std::string> before;  // none: no file
    std::string after;
  };
  const std::string start = "# --- Sorvel managed: do not edit below ---";
  const std::string end = "# --- end Sorvel managed ---";
  const std::vector<Case> cases = {
      {std::nullopt, "# Sorvel vault\n\n" + block + "\n"},
      {"", "\n" + block + "\n"},
      {"node_modules", "node_modules\n\n" + block + "\n"},
      {"a\n", "a\n\n" + block + "\n"},
      {"top\n" + start + "\nstale rule\n" + end + "\nbottom\n", "top\n" + block + "\nbottom\n"},
      {end + "\n" + start + "\n", end + "\n" + start + "\n\n" + block + "\n"},
      {end + "\n" + block + "\n", end + "\n" + block + "\n"},
  };
  for (const auto& c : cases) {
    TempVault v;
    if (c.before) v.write(".gitignore", *c.before);
    ASSERT_TRUE(sorvel::ensure_gitignore_block(v.root()));
    EXPECT_EQ(v.read(".gitignore"), c.after) << c.before.value_or("<none>");
    // A second run finds nothing to change and leaves the file alone (a start marker with no
    // end after it is the one case that settles only on the run after).
    if (c.before && c.before->find(start) != std::string::npos &&
        c.before->find(end, c.before->find(start)) == std::string::npos)
      continue;
    auto mtime = fs::last_write_time(v.root() / ".gitignore");
    fs::last_write_time(v.root() / ".gitignore", mtime - std::chrono::hours(1));
    ASSERT_TRUE(sorvel::ensure_gitignore_block(v.root()));
    EXPECT_EQ(fs::last_write_time(v.root() / ".gitignore"), mtime - std::chrono::hours(1));
  }

  TempVault bad;
  bad.write(".gitignore", "\xFF\xFE");
  EXPECT_TRUE(
      sorvel::ensure_gitignore_block(bad.root()).error().message().starts_with("I/O error: "));

  // A .gitignore that is a link is neither read nor written through.
  TempVault linked;
  linked.write("victim", "rules of somebody else\n");
  fs::create_symlink(linked.root() / "victim", linked.root() / ".gitignore");
  auto refused = sorvel::ensure_gitignore_block(linked.root());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("I/O error: ")) << refused.error().message();
  EXPECT_EQ(linked.read("victim"), "rules of somebody else\n");
}

}  // namespace
