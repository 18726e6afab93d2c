/*
 * Computes modulo the P-256 group order with Montgomery products whose loops do not depend on the
 * values. Bytes enter through from_bytes, which reduces them once, or are judged unreduced by
 * in_range; add, mul and inverse then take and return ordinary numbers below n. The Montgomery
 * form stays inside mul and inverse, and its constants are derived from n at compile time.
 * Temporaries that may hold secrets are wiped before returning.
 */
#include "app/pages/passkeys/p256_order.h"

#include <openssl/crypto.h>

namespace sorvel::passkeys::p256_order {
namespace {

using u64 = std::uint64_t;
using u128 = unsigned __int128;

constexpr Scalar kN = {0xF3B9CAC2FC632551, 0xBCE6FAADA7179E84, 0xFFFFFFFFFFFFFFFF,
                       0xFFFFFFFF00000000};

// -n⁻¹ mod 2^64 by Newton's iteration: each step doubles the bits that are right.
constexpr u64 minus_inverse_64(u64 odd) {
  // For an odd number, 1 is the right inverse in the lowest bit. Six rounds take that from 1 to 2,
  // 4, 8, 16, 32 and 64 bits.
  u64 x = 1;
  for (int i = 0; i < 6; ++i) x *= 2 - odd * x;
  return 0 - x;
}
constexpr u64 kN0 = minus_inverse_64(kN[0]);
static_assert(kN[0] * kN0 == ~u64{0}, "n0' must satisfy n0 * n0' = -1 mod 2^64");

// out = a - b; the borrow out of the top limb.
constexpr u64 sub_limbs(Scalar& out, const Scalar& a, const Scalar& b) {
  u64 borrow = 0;
#pragma GCC unroll 4
  for (std::size_t i = 0; i < 4; ++i) {
    const u128 d = static_cast<u128>(a[i]) - b[i] - borrow;
    out[i] = static_cast<u64>(d);
    // A negative difference wraps in 128 bits and fills the high half with ones, so its lowest bit
    // is the borrow: 0 - 1 gives 1.
    borrow = static_cast<u64>(d >> 64) & 1;
  }
  return borrow;
}

// v + carry·2^256 (below 2n) brought below n: n subtracted unless that borrows past the carry,
// the choice made by a mask.
constexpr Scalar reduce_once(const Scalar& v, u64 carry) {
  Scalar d{};
  const u64 borrow = sub_limbs(d, v, kN);
  // All ones only when v is below n and there is no carry. With a carry the borrow is expected,
  // since the true value is v + 2^256, and the difference is the right answer.
  const u64 keep = 0 - (borrow & ~carry & 1);
  Scalar out{};
#pragma GCC unroll 4
  for (std::size_t i = 0; i < 4; ++i) out[i] = (v[i] & keep) | (d[i] & ~keep);
  return out;
}

// a·b·2^-256 mod n (coarsely integrated operand scanning).
constexpr Scalar mont_mul(const Scalar& a, const Scalar& b) {
  u64 t[6] = {};
#pragma GCC unroll 4
  for (std::size_t i = 0; i < 4; ++i) {
    u64 c = 0;
#pragma GCC unroll 4
    for (std::size_t j = 0; j < 4; ++j) {
      const u128 p = static_cast<u128>(a[j]) * b[i] + t[j] + c;
      t[j] = static_cast<u64>(p);
      c = static_cast<u64>(p >> 64);
    }
    u128 s = static_cast<u128>(t[4]) + c;
    t[4] = static_cast<u64>(s);
    t[5] = static_cast<u64>(s >> 64);
    // Chosen so that t + m·n ends in a zero limb. The inner loop can then drop that limb by
    // storing to j - 1, which divides by 2^64 each round.
    const u64 m = t[0] * kN0;
    u128 p = static_cast<u128>(m) * kN[0] + t[0];
    c = static_cast<u64>(p >> 64);
#pragma GCC unroll 3
    for (std::size_t j = 1; j < 4; ++j) {
      p = static_cast<u128>(m) * kN[j] + t[j] + c;
      t[j - 1] = static_cast<u64>(p);
      c = static_cast<u64>(p >> 64);
    }
    s = static_cast<u128>(t[4]) + c;
    t[3] = static_cast<u64>(s);
    t[4] = t[5] + static_cast<u64>(s >> 64);
  }
  // With inputs below n the sum is below 2n, so one subtraction is enough.
  return reduce_once({t[0], t[1], t[2], t[3]}, t[4]);
}

// 2^256 mod n (Montgomery's one), then 2^512 mod n by doubling it 256 times.
constexpr Scalar kOne = [] {
  Scalar r{};
  // 0 - n wraps to 2^256 - n. As n is above 2^255, this is already below n, and the borrow can be
  // ignored.
  sub_limbs(r, Scalar{}, kN);
  return r;
}();
constexpr Scalar kR2 = [] {
  Scalar v = kOne;
  for (int i = 0; i < 256; ++i) {
    Scalar twice{};
    u64 carry = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      twice[j] = (v[j] << 1) | carry;
      carry = v[j] >> 63;
    }
    v = reduce_once(twice, carry);
  }
  return v;
}();
// The lowest limb is far above 2, so the subtraction borrows nothing from the others.
constexpr Scalar kNMinus2 = {kN[0] - 2, kN[1], kN[2], kN[3]};

}  // namespace

Scalar from_bytes(std::span<const std::uint8_t, 32> be) {
  Scalar v{};
  // Bytes 0 to 7 fill limb 3 and bytes 24 to 31 fill limb 0, since the input is big-endian and the
  // limbs are not.
  for (std::size_t i = 0; i < 32; ++i) v[3 - i / 8] = (v[3 - i / 8] << 8) | be[i];
  const Scalar out = reduce_once(v, 0);
  wipe(v);
  return out;
}

void to_bytes(const Scalar& a, std::span<std::uint8_t, 32> be) {
  for (std::size_t i = 0; i < 32; ++i)
    be[i] = static_cast<std::uint8_t>(a[3 - i / 8] >> (56 - 8 * (i % 8)));
}

// Compares without reducing: the bytes of n itself would reduce to 0 and those of n + 1 to 1,
// hiding that they were out of range.
bool in_range(std::span<const std::uint8_t, 32> be) {
  Scalar v{};
  for (std::size_t i = 0; i < 32; ++i) v[3 - i / 8] = (v[3 - i / 8] << 8) | be[i];
  Scalar d{};
  const bool below = sub_limbs(d, v, kN) != 0;
  const bool zero = is_zero(v);
  wipe(v);
  wipe(d);
  return below && !zero;
}

Scalar add(const Scalar& a, const Scalar& b) {
  Scalar sum{};
  u64 carry = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const u128 s = static_cast<u128>(a[i]) + b[i] + carry;
    sum[i] = static_cast<u64>(s);
    carry = static_cast<u64>(s >> 64);
  }
  const Scalar out = reduce_once(sum, carry);
  wipe(sum);
  return out;
}

Scalar mul(const Scalar& a, const Scalar& b) {
  Scalar t = mont_mul(a, b);
  // The first product carries a factor 2^-256. Multiplying by 2^512 with another 2^-256 cancels it
  // and leaves a·b.
  const Scalar out = mont_mul(t, kR2);
  wipe(t);
  return out;
}

Scalar inverse(const Scalar& a) {
  // Powers a^0..a^15 in Montgomery form; the exponent's nibbles are public, so the branch and
  // the index below depend on n alone.
  std::array<Scalar, 16> powers{};
  powers[0] = kOne;
  powers[1] = mont_mul(a, kR2);
  for (std::size_t i = 2; i < powers.size(); ++i) powers[i] = mont_mul(powers[i - 1], powers[1]);
  auto nibble = [](int w) { return static_cast<std::size_t>((kNMinus2[w / 16] >> (4 * (w % 16))) & 0xF); };
  // The top hex digit of n - 2 starts the result, so the loop has 63 digits left.
  Scalar acc = powers[nibble(63)];
  for (int w = 62; w >= 0; --w) {
    // Four squarings multiply the exponent so far by 16, making room for the next hex digit.
    for (int s = 0; s < 4; ++s) acc = mont_mul(acc, acc);
    if (const std::size_t bits = nibble(w); bits != 0) acc = mont_mul(acc, powers[bits]);
  }
  // A product with plain 1 removes the Montgomery factor. For a = 0 the starting power is already
  // 0, and so is the result.
  const Scalar out = mont_mul(acc, Scalar{1, 0, 0, 0});
  OPENSSL_cleanse(powers.data(), sizeof powers);
  wipe(acc);
  return out;
}

bool is_zero(const Scalar& a) { return (a[0] | a[1] | a[2] | a[3]) == 0; }

// OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is not read
// again.
void wipe(Scalar& a) { OPENSSL_cleanse(a.data(), sizeof a); }

}  // namespace sorvel::passkeys::p256_order
