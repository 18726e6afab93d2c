#pragma once
// Where every random choice of the generators comes from, and the two uniform samplers over it.
// Each draw asks the source for exactly the bytes it needs (one byte, or four), so a choice
// never shares a byte with another; a failing source ends the generation with "RNG failure".
// Tests hand in their own source to script the bytes or make it fail. (A password drawn from
// the operating system takes its bytes in the same order from a block of one request.)

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace sorvel {

inline constexpr std::string_view kRngFailure = "RNG failure";

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // Fills `out` completely; false when the source failed.
  [[nodiscard]] virtual bool fill(std::span<std::uint8_t> out) = 0;
};

// The operating system's source (the getrandom system call), one request per call.
RandomSource& os_random();

template <class T>
using GenResult = std::expected<T, std::string>;

// An index below n from single bytes, by rejection (1 <= n <= 256): "Cannot select from empty
// set" for 0, "Cannot select from more than 256 elements with one byte" above 256, "RNG
// failure" when the source fails.
GenResult<std::size_t> random_byte_index(std::size_t n, RandomSource& rng);
// An index below n from four bytes (an unsigned 32-bit number), by rejection: "Cannot select
// from empty list" for 0.
GenResult<std::size_t> random_index(std::size_t n, RandomSource& rng);

}  // namespace sorvel
