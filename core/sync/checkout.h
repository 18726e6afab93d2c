#pragma once
// Making the working tree match HEAD after a bundle moved it, without ever letting the
// incoming tree touch the device-local folders (core/sync/device_local.h) — neither replacing
// local files nor creating new ones — and without losing local files that were never
// committed.

#include <string>
#include <vector>

#include "core/sync/bundle_error.h"

struct git_repository;
struct git_oid;

namespace sorvel::core {

// Checks out HEAD with force; `commit` is the commit HEAD now points at. Device-local paths
// are left out of the checkout.
BundleResult<void> checkout_preserving_internals(git_repository* repo, const git_oid& commit);

// Local files that are not tracked (untracked or ignored) and that a forced checkout of
// `commit` would replace or delete: a file where the incoming tree has a file with other
// content or a folder, and a file inside a local folder where the incoming tree has a file.
// They hold a bundle back.
BundleResult<std::vector<std::string>> untracked_collisions(git_repository* repo,
                                                            const git_oid& commit);

}  // namespace sorvel::core
