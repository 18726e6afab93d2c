// A created vault is an ordinary git repository for the git command line.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "app/git/gitignore.h"
#include "app/vault/vault_init.h"
#include "tests/peer.h"

namespace fs = std::filesystem;

namespace {

// Runs the command through the shell, so quotes inside `args` work as typed there. Error output is
// merged into the result, and `status` receives the raw wait status from pclose, where 0 means git
// exited cleanly.
std::string git(const fs::path& dir, const std::string& args, int* status = nullptr) {
  std::string cmd = "git -C '" + dir.string() + "' " + args + " 2>&1";
  std::string out;
  FILE* f = ::popen(cmd.c_str(), "r");
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
  int st = ::pclose(f);
  if (status) *status = st;
  return out;
}

TEST(VaultGitPeer, CreatedVaultIsACleanRepositoryWithOneCommit) {
  SORVEL_REQUIRE_PEER(::sorvel::testing::have_program("git"), "git");
  fs::path dir = fs::temp_directory_path() / ("sorvel-vault-git-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "notes");
  // The temporary stream closes at the end of this statement, so the page is on disk before the
  // vault is set up around it.
  std::ofstream(dir / "notes" / "old.md") << "# kept\n";
  ASSERT_TRUE(sorvel::initialize_vault(dir, "a long master password", std::nullopt));

  int st = 0;
  // Matching the whole output proves there is exactly one commit; a second would add a line.
  EXPECT_EQ(git(dir, "log --format='%an|%s'", &st), "Sorvel|Initial vault setup\n");
  EXPECT_EQ(st, 0);
  // The status is not checked here, but a git error would still fail this, since its message makes
  // the output non-empty.
  EXPECT_EQ(git(dir, "status --porcelain --untracked-files=all"), "");
  git(dir, "fsck --strict", &st);
  EXPECT_EQ(st, 0);

  std::string files = git(dir, "ls-tree -r --name-only HEAD");
  EXPECT_NE(files.find(".gitignore\n"), std::string::npos);
  EXPECT_NE(files.find("notes/old.md\n"), std::string::npos);
  EXPECT_NE(files.find("help/"), std::string::npos);
  EXPECT_EQ(files.find(".zuzovidodod"), std::string::npos);
  EXPECT_EQ(files.find("general"), std::string::npos);

  std::ifstream in(dir / ".gitignore");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "# Sorvel vault\n\n" + std::string(sorvel::gitignore_block()) + "\n");
  // check-ignore echoes just the ignored paths, which need not exist; notes/a.md missing from the
  // answer shows that pages stay trackable.
  EXPECT_EQ(git(dir, "check-ignore .zuzovidodod/x .inbox/y a.tmp notes/a.md"),
            ".zuzovidodod/x\n.inbox/y\na.tmp\n");
  fs::remove_all(dir);
}

}  // namespace
