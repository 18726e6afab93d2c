#pragma once
// The one identity every commit of the vault is signed with (author and committer alike).

#include <string_view>

namespace sorvel::core {

inline constexpr std::string_view kCommitName = "Sorvel";
inline constexpr std::string_view kCommitEmail = "vault@sorvel.invalid";

}  // namespace sorvel::core
