#include "app/internal/store_access.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/vault/vault_state.h"

namespace sorvel {
namespace {

namespace fs = std::filesystem;

TEST(StoreAccess, VaultRootIsTheOpenVaultsOrNotOpen) {
  VaultState v;
  auto none = internal_vault_root(v);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Vault not open");
  EXPECT_EQ(sealed_store_access(v).error(), "Vault not open");
  ASSERT_TRUE(v.set_root("/some/vault"));
  EXPECT_EQ(internal_vault_root(v), fs::path("/some/vault"));
  EXPECT_EQ(sealed_store_access(v).error(), "Vault locked");
  ASSERT_TRUE(v.store_master_key(core::SecretBytes(std::vector<std::uint8_t>(32, 4))));
  auto access = sealed_store_access(v);
  ASSERT_TRUE(access) << access.error();
  EXPECT_EQ(access->root, fs::path("/some/vault"));
  EXPECT_EQ(access->key.size(), 32u);
}

}  // namespace
}  // namespace sorvel
