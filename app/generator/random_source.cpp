#include "app/generator/random_source.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/util/secret.h"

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

GenerationBytes::GenerationBytes(RandomSource& source, std::size_t first_request)
    : source_(source), next_request_(std::clamp<std::size_t>(first_request, 1, kCapacity)) {}

GenerationBytes::~GenerationBytes() { core::secure_zero(bytes_.data(), bytes_.size()); }

bool GenerationBytes::fill(std::span<std::uint8_t> out) {
  // A refill after the first request only covers the rejections the estimate missed.
  constexpr std::size_t kRefill = 16;
  while (!out.empty()) {
    if (pos_ == end_) {
      if (failed_) return false;
      const std::size_t want = std::clamp(std::max(next_request_, out.size()), std::size_t{1}, kCapacity);
      if (!source_.fill({bytes_.data(), want})) {
        failed_ = true;
        return false;
      }
      pos_ = 0;
      end_ = want;
      next_request_ = kRefill;
    }
    const std::size_t n = std::min(out.size(), end_ - pos_);
    std::memcpy(out.data(), bytes_.data() + pos_, n);
    pos_ += n;
    out = out.subspan(n);
  }
  return true;
}

double expected_draw_bytes(std::size_t n) {
  if (n == 0) return 0.0;
  if (n > 256) return 4.0;
  return 256.0 / static_cast<double>(256u - 256u % n);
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
