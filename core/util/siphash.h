#pragma once
// SipHash-1-3 (one compression round, three finalisation rounds) with a 128-bit key given as
// two 64-bit halves: the keyed 64-bit hash that names this desktop from its vault path. Our
// own: no library we link offers the 1-3 variant.

#include <cstdint>
#include <string_view>

namespace sorvel::core {

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view bytes);

}  // namespace sorvel::core
