#pragma once
// Where every random choice of the generators comes from, and the two uniform samplers over it.
// A sampler takes exactly the bytes a draw needs (one byte, or four) and rejects the ones that
// would bias it; a failing source ends the generation with "RNG failure". Tests hand in their
// own source to script the bytes or make it fail.

#include <array>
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

// The operating system's source (getrandom), one request per call.
RandomSource& os_random();

// The bytes of one generation, asked of `source` in few larger requests instead of one a draw
// (an operating-system request costs far more than the bytes it brings): the first request is
// `first_request` bytes, sized by the caller for the draws it expects, and an emptied buffer is
// refilled on demand. Every byte serves one draw, in the order the source gave them, so the
// samplers' rejection works on them as on single requests. The bytes are wiped when the
// generation ends and nothing outlives it. A failed request fails the draw, and every later one.
class GenerationBytes final : public RandomSource {
 public:
  static constexpr std::size_t kCapacity = 512;
  GenerationBytes(RandomSource& source, std::size_t first_request);
  ~GenerationBytes() override;
  GenerationBytes(const GenerationBytes&) = delete;
  GenerationBytes& operator=(const GenerationBytes&) = delete;
  [[nodiscard]] bool fill(std::span<std::uint8_t> out) override;

 private:
  RandomSource& source_;
  std::size_t next_request_;
  bool failed_ = false;
  std::size_t pos_ = 0, end_ = 0;
  std::array<std::uint8_t, kCapacity> bytes_;
};

template <class T>
using GenResult = std::expected<T, std::string>;

// An index below n from single bytes, by rejection (1 <= n <= 256): "Cannot select from empty
// set" for 0, "RNG failure" when the source fails.
GenResult<std::size_t> random_byte_index(std::size_t n, RandomSource& rng);
// An index below n from four bytes (an unsigned 32-bit number), by rejection: "Cannot select
// from empty list" for 0.
GenResult<std::size_t> random_index(std::size_t n, RandomSource& rng);
// The mean number of bytes that one draw of an index below n (n >= 1) takes from the source,
// rejections included: 256 / (256 - 256 mod n) single bytes, or four for the wider sampler.
double expected_draw_bytes(std::size_t n);

}  // namespace sorvel
