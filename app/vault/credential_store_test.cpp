/*
 * Sends bytes through the keyring functions and the memory store, covering a missing entry, a
 * round trip, damaged text and a failing store.
 */
#include "app/vault/credential_store.h"

#include <gtest/gtest.h>

namespace {

using namespace sorvel;

TEST(KeyringEntry, ReadsThroughTheStore) {
  MemoryCredentialStore store;
  auto missing = open_keyring_entry(store, "device-key.abc");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());

  const std::uint8_t bytes[] = {0, 1, 2, 250};
  ASSERT_TRUE(store_keyring_entry(store, "master-key.v1", bytes));
  auto got = open_keyring_entry(store, "master-key.v1");
  ASSERT_TRUE(got && *got);
  EXPECT_TRUE(sorvel::core::constant_time_eq((*got)->span(), std::span<const std::uint8_t>(bytes)));

  // The asterisk is outside the Base64 alphabet, so decoding fails although the store itself
  // succeeds.
  ASSERT_TRUE(store.set_password("bad", "not*base64"));
  auto bad = open_keyring_entry(store, "bad");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("base64 decode: ")) << bad.error();

  // The store's text must arrive unchanged, without the decoding prefix.
  store.fail_with = "Cannot autolaunch D-Bus without X11 $DISPLAY";
  EXPECT_EQ(open_keyring_entry(store, "master-key.v1").error(),
            "Cannot autolaunch D-Bus without X11 $DISPLAY");
}

}  // namespace
