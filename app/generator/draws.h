#pragma once
// The generators' draws, each one request to a source for exactly the bytes it needs, and the
// uniform samplers over them. A draw is either the operating system's getrandom made as a bare
// system call (a request costs about a microsecond on a virtual machine, and the C library's
// cancellable wrapper adds a tenth to that), or a call to a RandomSource a test hands in. The
// samplers are templates over the two, so that a password made from the operating system has no
// virtual call per character. Internal to app/generator.

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "app/generator/random_source.h"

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

struct OsDraw {
  bool bytes(std::uint8_t* out, std::size_t size) const noexcept { return os_fill(out, size); }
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
