#pragma once
// Scrubbing a page's recent history: when every version holding one of the given plaintext
// values is at most a day old, on one unbroken first-parent run with no merge above it and at
// most 30 versions to re-create, the values are replaced by "[moved into a secret]", the
// versions above are re-created, the branch moves, its reflogs go, and loose copies of the
// replaced objects that nothing else reaches are deleted. Otherwise nothing changes and the
// answer names the reason.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/git/git_error.h"
#include "app/git/git_state.h"
#include "app/git/history.h"

namespace sorvel {

struct ScrubOutcome {
  enum class Kind { Clean, Rewrote, LeftInHistory };
  Kind kind = Kind::Clean;
  std::uint64_t commits = 0;            // Rewrote
  std::uint64_t remaining_objects = 0;  // Rewrote
  std::uint64_t short_values_left = 0;  // Rewrote: values too short to look for
  std::string reason;                   // LeftInHistory
};

// {"kind":"clean"} / {"kind":"rewrote","commits":n,"remaining_objects":m} /
// {"kind":"left_in_history","reason":"..."}
std::string to_json(const ScrubOutcome& outcome);

inline constexpr std::string_view kShortValueReason =
    "a value shorter than 8 characters was not looked for and may still be in the history";

// The values are plaintext secrets: never logged.
GitResult<ScrubOutcome> git_scrub_page_history(const VaultRoot& vault_root, GitState& git_state,
                                               std::string_view path,
                                               const std::vector<std::string>& values);

}  // namespace sorvel
