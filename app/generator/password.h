#pragma once
// Random passwords from character classes, random PINs and random version-4 UUIDs. Every
// choice is drawn afresh from the random source and made uniform by rejection; out-of-range
// lengths are clamped. Safe on any thread.

#include <cstdint>
#include <string>

#include "app/generator/options.h"
#include "app/generator/random_source.h"
#include "app/generator/strength.h"

namespace sorvel {

inline constexpr std::string_view kDefaultSpecialSet = "!@#$%^&*()-_=+[]{}|;:,.<>?/~";

// One of each enabled class, filled from their union, shuffled, then at most `max_symbols`
// special characters kept. Errors: "At least one character category must be enabled", "No
// characters available after applying exclusions", "RNG failure".
GenResult<GeneratedValue> build_password(const PasswordOptions& options,
                                         RandomSource& rng = os_random());
// 4 to 12 decimal digits; error "RNG failure".
GenResult<GeneratedValue> build_pin(std::uint64_t length, RandomSource& rng = os_random());
// Lower-case, hyphenated; error "RNG failure".
GenResult<std::string> build_uuid(RandomSource& rng = os_random());

}  // namespace sorvel
