#pragma once
// Random passwords from character classes, random PINs and random version-4 UUIDs. Every
// choice is drawn afresh from the random source and made uniform by rejection; out-of-range
// lengths are clamped. Safe on any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/generator/options.h"
#include "app/generator/random_source.h"
#include "app/generator/strength.h"

namespace sorvel {

inline constexpr std::string_view kDefaultSpecialSet = "!@#$%^&*()-_=+[]{}|;:,.<>?/~";

// The character table of one set of password options, built once, and the passwords drawn
// from it: one of each enabled class, filled from their union, shuffled, then at most
// `max_symbols` special characters kept. A caller making many passwords of one kind keeps the
// maker and one output text. Errors of `from`: "At least one character category must be
// enabled", "No characters available after applying exclusions".
class PasswordMaker {
 public:
  static GenResult<PasswordMaker> from(const PasswordOptions& options);
  // Overwrites `out` with a new password; false when the source failed (then `out` is wiped
  // and empty). Drawn from the operating system without a virtual call per draw, and from a
  // block of one request rather than one request per draw, when `rng` is os_random().
  [[nodiscard]] bool make(std::string& out, RandomSource& rng = os_random()) const;
  double entropy_bits() const { return bits_; }

 private:
  PasswordMaker() = default;
  template <class Char, class Draw>
  bool make_with(const Char* table, std::string& out, const Draw& draw) const;

  std::size_t length_ = 0;
  // The classes one after another, so the whole table is their union.
  std::vector<char32_t> table_;
  std::vector<std::size_t> class_ends_;
  // The table as bytes when every character is ASCII (else empty): what a draw touches
  // between two requests stays within few cache lines.
  std::string narrow_;
  bool limit_symbols_ = false;
  std::size_t max_symbols_ = 0;
  std::vector<char32_t> symbols_;       // the special source, when symbols are limited
  std::vector<char32_t> replacements_;  // the union less those
  double bits_ = 0;
};

// One password of a maker made for `options`, with its strength. Errors as PasswordMaker's and
// "RNG failure".
GenResult<GeneratedValue> build_password(const PasswordOptions& options,
                                         RandomSource& rng = os_random());
// 4 to 12 decimal digits; error "RNG failure".
GenResult<GeneratedValue> build_pin(std::uint64_t length, RandomSource& rng = os_random());
// Lower-case, hyphenated; error "RNG failure".
GenResult<std::string> build_uuid(RandomSource& rng = os_random());

}  // namespace sorvel
