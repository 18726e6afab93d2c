#pragma once
// The generators' draws and the uniform samplers over them. A draw takes the operating system's
// bytes from a block that one getrandom request filled (made as a bare system call: a request
// costs about a microsecond on a virtual machine, and the C library's cancellable wrapper adds a
// tenth to that), or asks a RandomSource a test hands in for exactly the bytes it needs. The
// samplers are templates over the two, so that a password made from the operating system has no
// virtual call per character. Internal to app/generator.

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "app/generator/random_source.h"
#include "core/util/secret.h"

namespace sorvel::draws {

// One getrandom request; the number of bytes written, or a negative errno.
inline long os_getrandom(std::uint8_t* out, std::size_t size) noexcept {
#if defined(__x86_64__)
  long result;
  asm volatile("syscall"
               : "=a"(result)
               : "0"(static_cast<long>(SYS_getrandom)), "D"(out), "S"(size), "d"(0L)
               : "rcx", "r11", "memory");
  return result;
#else
  const long result = ::syscall(SYS_getrandom, out, size, 0);
  return result < 0 ? -errno : result;
#endif
}

// Fills `out` from the operating system; false when it refused. A small request is answered
// whole by one call; the loop only serves a signal or a short answer to a large one.
inline bool os_fill(std::uint8_t* out, std::size_t size) noexcept {
  for (;;) {
    const long got = os_getrandom(out, size);
    if (got == static_cast<long>(size)) return true;
    if (got == -EINTR) continue;
    if (got <= 0) return false;
    out += got;
    size -= static_cast<std::size_t>(got);
  }
}

// The operating system's bytes a block at a time, for one value: a 20-character password takes
// about forty draws, and one request each was most of its cost. Each byte serves one draw, in the
// order the request gave them; the block is wiped when the value is made, as the value's own
// working copy is.
class OsBlockDraw {
 public:
  OsBlockDraw() = default;
  OsBlockDraw(const OsBlockDraw&) = delete;
  OsBlockDraw& operator=(const OsBlockDraw&) = delete;
  ~OsBlockDraw() { core::secure_zero(block_, sizeof block_); }

  bool bytes(std::uint8_t* out, std::size_t size) const noexcept {
    while (size > 0) {
      if (next_ == sizeof block_) {
        if (!os_fill(block_, sizeof block_)) return false;
        next_ = 0;
      }
      const std::size_t n = std::min(size, sizeof block_ - next_);
      std::memcpy(out, block_ + next_, n);
      next_ += n;
      out += n;
      size -= n;
    }
    return true;
  }

 private:
  // Enough for a password of the usual lengths in one request; a longer one takes a few.
  mutable std::uint8_t block_[128];
  mutable std::size_t next_ = sizeof block_;  // the first byte not yet taken
};

struct SourceDraw {
  RandomSource& source;
  bool bytes(std::uint8_t* out, std::size_t size) const { return source.fill({out, size}); }
};

// An index below n (1..256) from single bytes, by rejection: a byte at or above the largest
// multiple of n is drawn again, so every index is equally likely.
template <class Draw>
bool byte_index(std::size_t n, const Draw& draw, std::size_t& index) {
  const unsigned zone = 256u - static_cast<unsigned>(256u % n);
  std::uint8_t b = 0;
  do {
    if (!draw.bytes(&b, 1)) return false;
  } while (b >= zone);
  index = static_cast<std::size_t>(b) % n;
  return true;
}

// An index below n (1..2^32 - 1) from four bytes (an unsigned 32-bit number), by rejection.
template <class Draw>
bool word_index(std::size_t n, const Draw& draw, std::size_t& index) {
  constexpr std::uint32_t kMax = 4294967295u;
  const std::uint32_t limit = kMax - (kMax % static_cast<std::uint32_t>(n));
  std::uint32_t v = 0;
  do {
    std::uint8_t bytes[4];
    if (!draw.bytes(bytes, sizeof bytes)) return false;
    std::memcpy(&v, bytes, sizeof v);
  } while (v >= limit);
  index = static_cast<std::size_t>(v % static_cast<std::uint32_t>(n));
  return true;
}

}  // namespace sorvel::draws
