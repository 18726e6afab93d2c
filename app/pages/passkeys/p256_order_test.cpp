/*
 * Checks the P-256 scalar arithmetic by computing each result a second time with OpenSSL's BIGNUM
 * functions and comparing the two. One list holds the edge values followed by random ones; each
 * entry is paired with another, and reduction, range, zero, sum, product and inverse are compared.
 * Failure messages carry the list index: 0 to 5 are the fixed edges, higher ones are random.
 */
#include "app/pages/passkeys/p256_order.h"

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/rand.h>

#include <memory>
#include <vector>

namespace sorvel::passkeys::p256_order {
namespace {

using Bytes32 = std::array<std::uint8_t, 32>;

struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn bn_of(const Bytes32& b) { return Bn(BN_bin2bn(b.data(), 32, nullptr)); }
// Goes through to_bytes, so each comparison of a Scalar also exercises its encoding.
Bn bn_of(const Scalar& s) {
  Bytes32 b{};
  to_bytes(s, b);
  return bn_of(b);
}
// Padded on the left to 32 bytes: 1 becomes 31 zero bytes and then 0x01.
Bytes32 bytes_of(const BIGNUM* v) {
  Bytes32 b{};
  BN_bn2binpad(v, b.data(), 32);
  return b;
}

// Every operation against OpenSSL's general big numbers, on random values and on the edges:
// 0, 1, n-2, n-1, n and 2^256-1 (the last two as inputs that must be reduced).
TEST(P256Order, MatchesGeneralBigNumbers) {
  std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
  Bn n;
  {
    BIGNUM* raw = nullptr;
    ASSERT_TRUE(BN_hex2bn(&raw, "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551"));
    n.reset(raw);
  }
  std::vector<Bytes32> values;
  auto add_bn = [&](const BIGNUM* v) { values.push_back(bytes_of(v)); };
  Bn v(BN_new());
  BN_zero(v.get());
  add_bn(v.get());
  BN_one(v.get());
  add_bn(v.get());
  for (int minus : {2, 1, 0}) {
    BN_copy(v.get(), n.get());
    BN_sub_word(v.get(), static_cast<BN_ULONG>(minus));
    add_bn(v.get());
  }
  values.push_back(Bytes32{});
  values.back().fill(0xff);
  for (int i = 0; i < 400; ++i) {
    Bytes32 r{};
    ASSERT_EQ(RAND_bytes(r.data(), 32), 1);
    values.push_back(r);
  }
  Bn expected(BN_new()), a(BN_new()), b(BN_new());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const Bytes32& x = values[i];
    const Bytes32& y = values[(i * 7 + 3) % values.size()];
    const Scalar sx = from_bytes(x), sy = from_bytes(y);
    BN_nnmod(a.get(), bn_of(x).get(), n.get(), ctx.get());
    BN_nnmod(b.get(), bn_of(y).get(), n.get(), ctx.get());
    EXPECT_EQ(BN_cmp(bn_of(sx).get(), a.get()), 0) << "from_bytes " << i;
    // Judged on the raw bytes, not the reduced value: n itself must be refused although from_bytes
    // accepts it and yields 0.
    const bool in = !BN_is_zero(bn_of(x).get()) && BN_cmp(bn_of(x).get(), n.get()) < 0;
    EXPECT_EQ(in_range(x), in) << "in_range " << i;
    EXPECT_EQ(is_zero(sx), BN_is_zero(a.get()) == 1) << "is_zero " << i;
    BN_mod_add(expected.get(), a.get(), b.get(), n.get(), ctx.get());
    EXPECT_EQ(BN_cmp(bn_of(add(sx, sy)).get(), expected.get()), 0) << "add " << i;
    BN_mod_mul(expected.get(), a.get(), b.get(), n.get(), ctx.get());
    EXPECT_EQ(BN_cmp(bn_of(mul(sx, sy)).get(), expected.get()), 0) << "mul " << i;
    // Zero has no inverse, so BN_mod_inverse would return null here; inverse() is held to
    // returning zero instead. Both 0 and n take this branch.
    if (BN_is_zero(a.get())) {
      EXPECT_TRUE(is_zero(inverse(sx))) << "inverse of 0 " << i;
    } else {
      ASSERT_NE(BN_mod_inverse(expected.get(), a.get(), n.get(), ctx.get()), nullptr);
      EXPECT_EQ(BN_cmp(bn_of(inverse(sx)).get(), expected.get()), 0) << "inverse " << i;
    }
  }
}

}  // namespace
}  // namespace sorvel::passkeys::p256_order
