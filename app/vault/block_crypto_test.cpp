/*
 * Runs values through sealing and opening with a fixed key and a hand-driven clock, first on a
 * locked vault and then with a key stored.
 */
#include "app/vault/block_crypto.h"

#include <gtest/gtest.h>

#include "core/crypto/aead.h"
#include "core/util/encoding.h"

namespace sorvel {
namespace {

TEST(BlockCrypto, SealsAndOpensBareValuesAndCountsAsActivity) {
  auto clock = std::make_shared<core::ManualClock>();
  VaultState v(clock);
  auto locked = encrypt_block(v, core::SecretString("x"));
  EXPECT_EQ(locked.error().message(), "encryption failed: vault is locked");
  EXPECT_EQ(decrypt_block(v, "abc").error().message(), "encryption failed: vault is locked");
  EXPECT_EQ(v.last_ui_activity.read(), 1'700'000'000u);  // touched even when locked

  ASSERT_TRUE(v.store_master_key(core::SecretBytes(std::vector<std::uint8_t>(32, 1))));
  auto a = encrypt_block(v, core::SecretString("p\xC3\xA4ss"));
  auto b = encrypt_block(v, core::SecretString("p\xC3\xA4ss"));
  ASSERT_TRUE(a && b);
  // Equal texts must give different sealed values, or a reader of the file could tell which
  // secrets match.
  EXPECT_NE(*a, *b);
  EXPECT_EQ(decrypt_block(v, *a)->view(), "p\xC3\xA4ss");
  auto empty = encrypt_block(v, core::SecretString(""));
  // 40 characters of padded Base64 hold 28 to 30 bytes, so even an empty text carries overhead.
  EXPECT_EQ(empty->size(), 40u);
  EXPECT_EQ(decrypt_block(v, *empty)->view(), "");
  // The colon is no Base64 character, so this stops at decoding.
  EXPECT_TRUE(decrypt_block(v, "enc:v1:" + *a).error().message().starts_with("base64 decode error: "));
  // 27 bytes are valid Base64 but too short to open.
  EXPECT_EQ(decrypt_block(v, core::base64_encode(std::string(27, 'x'))).error().message(),
            "decryption failed \xE2\x80\x94 wrong password or corrupted data");
}

}  // namespace
}  // namespace sorvel
