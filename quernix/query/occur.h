#pragma once
// How a clause of a boolean query takes part in a match: it may match (Should), must match
// (Must) or must not match (MustNot). The byte values are part of the query language's model.

#include <cstdint>
#include <string_view>

namespace quernix {

enum class Occur : std::uint8_t { Should = 0, Must = 1, MustNot = 2 };

constexpr std::string_view occur_name(Occur occur) {
  switch (occur) {
    case Occur::Should:
      return "Should";
    case Occur::Must:
      return "Must";
    case Occur::MustNot:
      return "MustNot";
  }
  return "Should";
}

}  // namespace quernix
