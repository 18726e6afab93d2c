#pragma once
// The history commands the user interface calls: the manual commit, the vault's log, a page's
// log, a page at a commit and a page's change in one commit. `vault_root` is what
// VaultState::vault_path answered (none: "vault not open"). Each call opens the repository
// afresh; page texts come as committed (secret blocks stay sealed).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/git/git_error.h"
#include "app/git/git_state.h"

namespace sorvel {

using VaultRoot = std::optional<std::filesystem::path>;

struct CommitEntry {
  std::string oid;        // 40 lower-case hex digits
  std::string message;    // "" when not UTF-8
  std::string timestamp;  // committer time, "YYYY-MM-DDTHH:MM:SSZ"
  friend bool operator==(const CommitEntry&, const CommitEntry&) = default;
};

struct CommitDiff {
  std::string oid;  // echoed as given
  std::string message;
  std::string timestamp;
  std::optional<std::string> parent_content;
  std::optional<std::string> current_content;
};

// JSON answers with the keys in their fixed order.
std::string to_json(const std::vector<CommitEntry>& entries);
std::string to_json(const CommitDiff& diff);

GitResult<std::optional<std::string>> git_commit(const VaultRoot& vault_root, GitState& git_state);
GitResult<std::vector<CommitEntry>> git_log(const VaultRoot& vault_root,
                                            std::optional<std::uint64_t> max_count);
GitResult<std::vector<CommitEntry>> git_file_log(const VaultRoot& vault_root, std::string_view path,
                                                 std::optional<std::uint64_t> max_count);
GitResult<std::optional<std::string>> file_at_commit(const std::filesystem::path& root,
                                                     std::string_view oid, std::string_view path);
GitResult<std::optional<std::string>> git_file_at_commit(const VaultRoot& vault_root,
                                                         std::string_view oid,
                                                         std::string_view path);
GitResult<CommitDiff> git_commit_diff(const VaultRoot& vault_root, std::string_view oid,
                                      std::string_view path);

}  // namespace sorvel
