#pragma once
// Applying a received bundle: parse and verify it, store its pack, then bring its history in
// (initialise, nothing new, fast-forward, or merge by newest edit). Local edits that the
// update would overwrite — changed tracked files, or untracked and ignored files in the way
// of the incoming tree — hold the bundle back; nothing local is lost. A checkout that fails
// puts the branch back and answers the error.
//
// The integration (from the check for local changes to the end of the checkout) runs under
// the working-tree lock (core/sync/working_tree_lock.h), so no page write lands in between.
// The application's caller also holds GitState's commit lock (app/git/sync_bundle.h).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync/bundle_error.h"
#include "core/sync/merge.h"

struct git_repository;
struct git_oid;

namespace sorvel::core {

struct BundleApplyResult {
  std::vector<std::string> messages;  // why it was not applied; empty when it was
  std::vector<MergeResolution> resolutions;
  std::uint32_t new_commits = 0;
  std::uint32_t skipped = 0;
};

// For a merge of histories that share no commit (a history reset on either side): the commit
// this device last synced to, whose pages both sides started from. Without it (or when the
// repository does not hold it) such a merge starts from no page at all.
struct ApplyOptions {
  std::optional<std::string> assumed_base;  // 40 hex digits
};

BundleResult<BundleApplyResult> apply_bundle(const std::filesystem::path& root,
                                             std::string_view bytes, const ApplyOptions& options = {});

// Verifies a bundle and stores its objects, moving no reference: the commit it brings, as 40
// hex digits. A later bundle of the same chain is then applied on top of it.
BundleResult<std::string> store_bundle_objects(const std::filesystem::path& root, std::string_view bytes);

struct IntegrationOutcome {
  enum class Kind { Integrated, Merged, Blocked };
  Kind kind = Kind::Integrated;                // initialised, up to date, or fast-forwarded
  std::vector<MergeResolution> resolutions;    // Merged
  std::vector<std::string> paths;              // Blocked: the local paths in the way
};

BundleResult<IntegrationOutcome> integrate_incoming(git_repository* repo, const git_oid& incoming,
                                                    const git_oid* assumed_base = nullptr);

// Commits reachable from HEAD (0 for an unborn HEAD).
BundleResult<std::uint32_t> count_commits(git_repository* repo);
// Commits HEAD reaches and `old_head` (none: an unborn HEAD before) does not.
BundleResult<std::uint32_t> commits_since(git_repository* repo, const std::optional<git_oid>& old_head);

// Tracked paths changed in the index or working tree (untracked and device-local excluded).
BundleResult<std::vector<std::string>> locally_changed_paths(git_repository* repo);

}  // namespace sorvel::core
