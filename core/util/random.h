#pragma once
// The operating system's random source (getrandom). No weaker fallback exists: a failure is
// reported to the caller, who turns it into its own error text.

#include <cstdint>
#include <span>

namespace sorvel::core {

[[nodiscard]] bool fill_random(std::span<std::uint8_t> out);

}  // namespace sorvel::core
