#include "app/generator/random_source.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace sorvel {
namespace {

class OsRandom final : public RandomSource {
 public:
  bool fill(std::span<std::uint8_t> out) override {
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
};

}  // namespace

RandomSource& os_random() {
  static OsRandom source;
  return source;
}

GenResult<std::size_t> random_byte_index(std::size_t n, RandomSource& rng) {
  if (n == 0) return std::unexpected(std::string("Cannot select from empty set"));
  const unsigned zone = 256u - static_cast<unsigned>(256u % n);
  std::uint8_t b = 0;
  do {
    if (!rng.fill({&b, 1})) return std::unexpected(std::string(kRngFailure));
  } while (b >= zone);
  return static_cast<std::size_t>(b) % n;
}

GenResult<std::size_t> random_index(std::size_t n, RandomSource& rng) {
  if (n == 0) return std::unexpected(std::string("Cannot select from empty list"));
  constexpr std::uint32_t kMax = 4294967295u;
  const std::uint32_t limit = kMax - (kMax % static_cast<std::uint32_t>(n));
  std::uint32_t v = 0;
  do {
    std::uint8_t bytes[4];
    if (!rng.fill(bytes)) return std::unexpected(std::string(kRngFailure));
    std::memcpy(&v, bytes, sizeof v);
  } while (v >= limit);
  return static_cast<std::size_t>(v % static_cast<std::uint32_t>(n));
}

}  // namespace sorvel
