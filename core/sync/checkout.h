#pragma once
// Making the working tree match HEAD after a bundle moved it, without ever letting the
// incoming tree touch the device-local folder ".zuzovidodod/" (keys, settings, clients,
// policy, index) — neither replacing local files nor creating new ones.

#include <string>
#include <vector>

#include "core/sync/bundle_error.h"

struct git_repository;
struct git_oid;

namespace sorvel::core {

// True for ".zuzovidodod" and every path below it.
bool is_device_local_path(std::string_view path);

// Checks out HEAD with force; `commit` is the commit HEAD now points at. Paths under
// ".zuzovidodod/" are left out of the checkout.
BundleResult<void> checkout_preserving_internals(git_repository* repo, const git_oid& commit);

// Untracked files of the working tree standing where `commit`'s tree has a file with other
// content: a forced checkout would replace them, so they hold a bundle back.
BundleResult<std::vector<std::string>> untracked_collisions(git_repository* repo,
                                                            const git_oid& commit);

}  // namespace sorvel::core
