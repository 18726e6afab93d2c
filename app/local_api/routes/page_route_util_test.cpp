/*
 * Checks create_page_finished against a temporary vault: when the finishing callback fails, the
 * error comes through and the page file is gone; when it succeeds, the file stays.
 */
#include "app/local_api/routes/page_route_util.h"

#include <gtest/gtest.h>

#include "app/pages/listing.h"
#include "app/pages/test_vault.h"

namespace sorvel {
namespace {

// A page whose finishing step (its tags, its writer) fails is not left behind.
TEST(CreatePageFinished, FailedFinishRemovesThePage) {
  testing::TempVault v;
  std::string made_path;
  auto failed = create_page_finished(v.root(), "Half", "notes", "body",
                                     [&](const Page& made) -> PageResult<Page> {
                                       // Noted here because the failed result carries no page to
                                       // take the path from.
                                       made_path = made.path;
                                       EXPECT_TRUE(std::filesystem::exists(v.root() / made.path));
                                       return std::unexpected(core::PageError::io("disk full"));
                                     });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "I/O error: disk full");
  // An empty path would make the next check look at the vault root itself.
  ASSERT_FALSE(made_path.empty());
  EXPECT_FALSE(std::filesystem::exists(v.root() / made_path));
  EXPECT_TRUE(walk_vault_pages(v.root()).empty());

  auto kept = create_page_finished(v.root(), "Whole", "notes", "body",
                                   [](const Page& made) -> PageResult<Page> { return made; });
  ASSERT_TRUE(kept);
  EXPECT_TRUE(std::filesystem::exists(v.root() / kept->path));
}

}  // namespace
}  // namespace sorvel
