#pragma once
// Git bundles (format version 2) of the vault repository, built in memory:
//   "# v2 git bundle\n", ["-<oid>\n"], "<oid> <ref>\n"..., "\n", packfile.
// An empty result means there is nothing to send.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/sync/bundle_error.h"

struct git_repository;

namespace sorvel::core {

inline constexpr std::string_view kBundleSignature = "# v2 git bundle";

// HEAD first (when it resolves), then every direct reference; the pack holds all their history.
BundleResult<std::string> create_bundle(const std::filesystem::path& root);

// HEAD's history beyond `known` (all of it when none; empty when `known` is HEAD).
BundleResult<std::string> create_incremental_bundle(const std::filesystem::path& root,
                                                    const std::optional<std::string>& known);

// (id, name) reference lines; tips are distinct 40-hex commit ids.
using BundleRefs = std::vector<std::pair<std::string, std::string>>;
BundleResult<std::string> write_bundle(git_repository* repo, const BundleRefs& refs,
                                       const std::vector<std::string>& tips,
                                       const std::optional<std::string>& prerequisite);

// The commit a bundle's bytes bring (its HEAD reference, else its first), as 40 hex digits.
BundleResult<std::string> bundle_tip(std::string_view bundle);

// The commit HEAD points at, none for an unborn HEAD.
BundleResult<std::optional<std::string>> head_commit_id(const std::filesystem::path& root);

// Whether `commit` (40 hex digits) is HEAD or lies in HEAD's history: false for an id the
// repository no longer holds (a history reset) or that HEAD's history left (a scrub), and for
// an unborn HEAD.
BundleResult<bool> in_head_history(const std::filesystem::path& root, std::string_view commit);

}  // namespace sorvel::core
