#include "core/crypto/kdf.h"

#include <gtest/gtest.h>

#include "core/util/encoding.h"

namespace {

using namespace sorvel::core;

// Expected bytes come from the reference `argon2` command with the same parameters:
//   echo -n password | argon2 somesaltsalt -id -t 3 -k 65536 -p 4 -l 32 -r
TEST(DeriveKey, MatchesReferenceAndIsDeterministic) {
  auto a = derive_key("password", as_bytes("somesaltsalt"));
  ASSERT_TRUE(a);
  EXPECT_EQ(hex_encode(a->span()),
            "e87c1fd127cb72d0a62194af3f31f1104514a2ca3dc4d9974e462f09f6770e75");
  auto b = derive_key("password", as_bytes("somesaltsalt"));
  EXPECT_TRUE(constant_time_eq(a->span(), b->span()));
  auto c = derive_key("password", as_bytes("somesaltsalT"));
  EXPECT_FALSE(constant_time_eq(a->span(), c->span()));
}

TEST(DeriveKey, SaltLengthLimits) {
  EXPECT_TRUE(derive_key("", as_bytes("12345678")));
  auto r = derive_key("pw", as_bytes("1234567"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, CryptoError::Kind::KeyDerivation);
  EXPECT_TRUE(r.error().message().starts_with("key derivation failed: "));
}

TEST(MasterKey, ThirtyTwoFreshBytes) {
  auto a = generate_master_key();
  auto b = generate_master_key();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_FALSE(constant_time_eq(a->span(), b->span()));
}

}  // namespace
