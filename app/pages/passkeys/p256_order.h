#pragma once
// Arithmetic modulo the order n of the P-256 group, on four 64-bit limbs, for the signer's
// s = k⁻¹·(e + r·d). Montgomery products with no branch or table index on the values, and the
// inverse by Fermat (a^(n-2)) over the fixed windows of that public exponent: how long a
// signature takes says nothing about its nonce, and nothing here allocates.

#include <array>
#include <cstdint>
#include <span>

namespace sorvel::passkeys::p256_order {

// Least significant limb first; every function takes and answers values below n.
using Scalar = std::array<std::uint64_t, 4>;

// 32 big-endian bytes, reduced once below n (any 256-bit number is below 2n).
Scalar from_bytes(std::span<const std::uint8_t, 32> big_endian);
void to_bytes(const Scalar& a, std::span<std::uint8_t, 32> big_endian);

// Whether 32 big-endian bytes, as they stand, are in 1..n-1.
bool in_range(std::span<const std::uint8_t, 32> big_endian);

Scalar add(const Scalar& a, const Scalar& b);
Scalar mul(const Scalar& a, const Scalar& b);
// a⁻¹ mod n in constant time; 0 for 0.
Scalar inverse(const Scalar& a);

bool is_zero(const Scalar& a);
void wipe(Scalar& a);

}  // namespace sorvel::passkeys::p256_order
