/*
 * Sets up real folders and links in temporary vaults, runs the sweep over them and checks on disk
 * what went and what stayed, first for entries inside the tmp folder, then for a tmp folder that
 * is itself a link.
 */
#include "app/vault/import_temp.h"

#include <gtest/gtest.h>

#include <optional>

#include "app/pages/test_vault.h"

namespace sorvel {
namespace {

namespace fs = std::filesystem;

TEST(ImportTemp, TheSweepTakesWhatNoImportHoldsAndFollowsNoLink) {
  testing::TempVault vault, outside;
  const fs::path tmp = vault.root() / ".zuzovidodod/tmp";
  vault.write(".zuzovidodod/tmp/import-Stale1/notes/a.md", "plain text of an earlier archive");
  vault.write(".zuzovidodod/tmp/other/keep.md", "not an import's");
  outside.write("target/precious.md", "kept");
  fs::create_directory_symlink(outside.root() / "target", tmp / "import-Link42");
  auto made_now = ImportTempDir::create(vault.root());
  ASSERT_TRUE(made_now);
  // Moving out leaves made_now with an empty path, so its destructor removes nothing; the optional
  // lets reset() end the import at a chosen point.
  std::optional<ImportTempDir> held(std::move(*made_now));
  vault.write((held->path().lexically_relative(vault.root()) / "b.md").string(), "being extracted");

  remove_stale_import_temp_dirs(vault.root());
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "import-Stale1")));
  // symlink_status looks at the link itself; a plain exists() would follow it and also report a
  // dangling link as gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "import-Link42")));
  EXPECT_EQ(outside.read("target/precious.md"), "kept");
  EXPECT_TRUE(fs::exists(held->path() / "b.md"));
  EXPECT_TRUE(fs::exists(tmp / "other/keep.md"));

  const fs::path made = held->path();
  held.reset();
  EXPECT_FALSE(fs::exists(made));
  // A vault whose tmp folder is a link is not swept through it.
  testing::TempVault linked;
  fs::create_directories(linked.root() / ".zuzovidodod");
  // The name carries the swept prefix, so only the check on the tmp folder itself keeps this file.
  outside.write("tmp/import-Abcdef/x.md", "elsewhere");
  fs::create_directory_symlink(outside.root() / "tmp", linked.root() / ".zuzovidodod/tmp");
  remove_stale_import_temp_dirs(linked.root());
  EXPECT_EQ(outside.read("tmp/import-Abcdef/x.md"), "elsewhere");
}

}  // namespace
}  // namespace sorvel
