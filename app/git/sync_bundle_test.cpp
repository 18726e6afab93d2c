#include "app/git/sync_bundle.h"

#include <gtest/gtest.h>

#include "app/git/staging.h"
#include "core/sync/bundle_writer.h"
#include "core/sync/git_test_util.h"
#include "tests/peer.h"

namespace sorvel {
namespace {

using testing::git_cli;
using testing::write_file;

// A page saved inside the batch window is committed before the bundle arrives, so the
// incoming page at the same path merges with it instead of replacing it.
TEST(SyncBundleTest, PendingBatchIsCommittedBeforeTheBundleApplies) {
  SORVEL_REQUIRE_PEER(testing::have_git(), "the git CLI");
  testing::TempDir dir;
  auto a = dir.path() / "a", b = dir.path() / "b";
  for (auto& d : {a, b}) {
    std::filesystem::create_directories(d);
    ASSERT_EQ(git_cli(d, "init -q").status, 0);
  }
  write_file(a / "base.md", "base");
  ASSERT_TRUE(commit_all(a, "base"));
  ASSERT_TRUE(core::apply_bundle(b, core::create_bundle(a).value()));
  write_file(a / "page.md", "from a");
  ASSERT_TRUE(commit_all(a, "a"));

  auto state = new_git_state(nullptr, /*start_thread=*/false);
  state->set_vault_path(b);
  write_file(b / "page.md", "unsaved on b");
  ASSERT_TRUE(commit_after_change(*state, "b edit"));

  auto r = apply_bundle_locked(*state, b, core::create_bundle(a).value());
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->messages.empty());
  EXPECT_EQ(r->resolutions.size(), 1u);  // the two versions met in a merge
  EXPECT_EQ(testing::trim(git_cli(b, "log --format=%s -n 3 --first-parent").output).substr(0, 11),
            "Merge sync:");
  EXPECT_EQ(git_cli(b, "log --all --format=%s").output.find("Update: b edit") != std::string::npos,
            true);
}

}  // namespace
}  // namespace sorvel
