/*
 * Adapts the drawing routines of draws.h to RandomSource: both samplers turn down an impossible
 * set first, then draw through the given source and return an index or an error text.
 */
#include "app/generator/random_source.h"

#include "app/generator/draws.h"

namespace sorvel {
namespace {

class OsRandom final : public RandomSource {
 public:
  bool fill(std::span<std::uint8_t> out) override { return draws::os_fill(out.data(), out.size()); }
};

}  // namespace

// The one shared object is built on the first call, under the language's guarantee for concurrent
// callers, and lives until the program ends.
RandomSource& os_random() {
  static OsRandom source;
  return source;
}

GenResult<std::size_t> random_byte_index(std::size_t n, RandomSource& rng) {
  if (n == 0) return std::unexpected(std::string("Cannot select from empty set"));
  // No byte value would lie below the rejection zone: the draw would never end.
  if (n > 256) return std::unexpected(std::string("Cannot select from more than 256 elements with one byte"));
  std::size_t index = 0;
  if (!draws::byte_index(n, draws::SourceDraw{rng}, index))
    return std::unexpected(std::string(kRngFailure));
  return index;
}

GenResult<std::size_t> random_index(std::size_t n, RandomSource& rng) {
  if (n == 0) return std::unexpected(std::string("Cannot select from empty list"));
  std::size_t index = 0;
  if (!draws::word_index(n, draws::SourceDraw{rng}, index))
    return std::unexpected(std::string(kRngFailure));
  return index;
}

}  // namespace sorvel
