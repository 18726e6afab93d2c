#pragma once
// Human-readable byte counts for messages, in powers of 1,000 with two decimals ("1.50 MB").

#include <cstdint>
#include <string>

namespace quernix {

struct ByteCount {
  uint64_t bytes = 0;
  std::string text() const;
};

// The debug text of the engine's date value (nanoseconds since the Unix epoch, UTC):
// "YYYY-MM-DDTHH:MM:SS", a fraction without trailing zeros when not whole, then "Z".
std::string datetime_debug_text(int64_t nanos);

}  // namespace quernix
