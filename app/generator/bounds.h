#pragma once
// The ranges the generators bring their counts into (a count outside is clamped, not refused),
// kept here so that a caller that tells the user about the clamp names the same numbers.

#include <cstdint>

namespace sorvel {

struct CountBound {
  std::uint64_t min, max;
};

inline constexpr CountBound kPasswordLength{4, 128};
inline constexpr CountBound kPinLength{4, 12};
inline constexpr CountBound kPassphraseWords{3, 12};
inline constexpr CountBound kMemorableSyllables{3, 8};
inline constexpr CountBound kPatternWords{2, 4};
// Values in one bulk request of the local API.
inline constexpr CountBound kBulkRequestCount{1, 100};

}  // namespace sorvel
