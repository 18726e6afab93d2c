#pragma once
// The entry point hosted sync uses to apply a pulled bundle: the pending batch is committed
// first and the application runs under GitState's commit lock, so neither the flush thread
// nor a history command touches the index, HEAD or the working tree meanwhile.

#include <expected>
#include <filesystem>
#include <string_view>
#include <variant>

#include "app/git/git_error.h"
#include "app/git/git_state.h"
#include "core/sync/bundle_apply.h"

namespace sorvel {

// A failure of the pending batch's commit (GitError) or of the application (BundleError).
using ApplyBundleError = std::variant<GitError, core::BundleError>;

std::expected<core::BundleApplyResult, ApplyBundleError> apply_bundle_locked(
    GitState& state, const std::filesystem::path& root, std::string_view bytes,
    const core::ApplyOptions& options = {});

}  // namespace sorvel
