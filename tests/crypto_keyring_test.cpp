// The credential store against a real Secret Service: gnome-keyring on a private D-Bus
// session in a temporary HOME. The test re-runs itself inside `dbus-run-session`, so the
// bus and the keyring daemon end with that child.

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "app/sync/v2/signing_identity.h"
#include "app/vault/credential_store.h"
#include "core/crypto/device_key.h"
#include "core/util/encoding.h"
#include "tests/keyring_session.h"
#include "tests/peer.h"

namespace {

constexpr const char* kInnerEnv = "SORVEL_KEYRING_PEER_INNER";

using sorvel::testing::output_and_status;

void inner_checks() {
  sorvel::testing::start_keyring_daemon();
  auto store = sorvel::make_secret_service_store();

  // Ours → secret-tool.
  const std::uint8_t device_key[] = {0x30, 0x51, 0x02, 0x01, 0xff, 0x00};
  ASSERT_TRUE(sorvel::store_keyring_entry(*store, "device-key.peer", device_key));
  EXPECT_EQ(output_and_status("secret-tool lookup service net.sorvel.vault username device-key.peer"),
            sorvel::core::base64_encode(std::span<const std::uint8_t>(device_key)));

  // secret-tool → ours.
  int st = 0;
  output_and_status("printf %s AAECAwQ= | secret-tool store --label=peer service net.sorvel.vault username "
      "master-key.v1",
      &st);
  ASSERT_EQ(st, 0);
  auto got = sorvel::open_keyring_entry(*store, "master-key.v1");
  ASSERT_TRUE(got) << got.error();
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ(sorvel::core::hex_encode((*got)->span()), "0001020304");

  auto missing = sorvel::open_keyring_entry(*store, "nobody");
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_FALSE(missing->has_value());

  output_and_status("printf %s 'not base64' | secret-tool store --label=peer service net.sorvel.vault username "
      "junk");
  auto junk = sorvel::open_keyring_entry(*store, "junk");
  ASSERT_FALSE(junk);
  EXPECT_TRUE(junk.error().starts_with("base64 decode: ")) << junk.error();

  // Another service's entry of the same user name is not ours.
  output_and_status("printf %s AAAA | secret-tool store --label=peer service other.app username shared-name");
  EXPECT_FALSE(sorvel::open_keyring_entry(*store, "shared-name")->has_value());

  EXPECT_TRUE(*store->delete_password("device-key.peer"));
  EXPECT_EQ(output_and_status("secret-tool lookup service net.sorvel.vault username device-key.peer"), "");

  // A sync device key made here is what secret-tool reads under "device-key.<id>", and the
  // identity loaded again holds the same key.
  auto made = sorvel::create_signing_identity(*store, "credential", "dev-9");
  ASSERT_TRUE(made) << made.error().message();
  std::string stored = output_and_status("secret-tool lookup service net.sorvel.vault username device-key.dev-9");
  auto pkcs8 = sorvel::core::base64_decode(stored);
  ASSERT_TRUE(pkcs8) << stored;
  EXPECT_EQ(pkcs8->size(), sorvel::core::kDeviceKeyLen);
  auto pub = sorvel::core::device_public_key(*pkcs8);
  ASSERT_TRUE(pub);
  EXPECT_EQ(sorvel::core::base64_encode(std::span<const std::uint8_t>(*pub)), made->public_key);
  auto loaded = sorvel::load_signing_identity(*store, "credential", "dev-9");
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_TRUE((*loaded)->has_device_key());
  EXPECT_EQ(*(*loaded)->public_key(), std::optional<std::string>(made->public_key));
  EXPECT_TRUE(sorvel::delete_keyring_entry(*store, "device-key.dev-9"));
  EXPECT_EQ(output_and_status("secret-tool lookup service net.sorvel.vault username device-key.dev-9"), "");
}

TEST(CryptoKeyringPeer, SecretServiceBothWays) {
  if (std::getenv(kInnerEnv)) return inner_checks();
  sorvel::testing::run_in_keyring_session(kInnerEnv, "CryptoKeyringPeer.SecretServiceBothWays");
}

}  // namespace
