/*
 * Runs two steps in order, commit then apply, and hands back the first failure as the matching
 * alternative of the error variant.
 */
#include "app/git/sync_bundle.h"

namespace sorvel {

std::expected<core::BundleApplyResult, ApplyBundleError> apply_bundle_locked(
    GitState& state, const std::filesystem::path& root, std::string_view bytes,
    const core::ApplyOptions& options) {
  // When this commit fails, the bundle is never applied.
  if (auto pending = commit_locked(state); !pending) return std::unexpected(pending.error());
  auto guard = state.shared().commit_lock.lock();
  auto result = core::apply_bundle(root, bytes, options);
  if (!result) return std::unexpected(result.error());
  return std::move(*result);
}

}  // namespace sorvel
