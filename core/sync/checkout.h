#pragma once
// Making the working tree match HEAD after a bundle moved it, without ever letting the
// incoming tree touch the device-local folders (core/sync/device_local.h) — neither replacing
// local files nor creating new ones — and without losing local files that were never
// committed. Pulls in <git2.h>: for .cpp files of the sync code only.

#include "core/sync/bundle_error.h"
#include "core/sync/git_support.h"

namespace sorvel::core {

// The tree of a commit; a git error when either cannot be read.
BundleResult<git::Ptr<git_tree>> commit_tree(git_repository* repo, const git_oid& commit);

// Checks out HEAD with force; `commit` is the commit HEAD now points at. Device-local paths
// are left out of the checkout. `from` is the commit whose tree the index and the working tree
// match now (the previous HEAD, with no local change left): only the paths that differ between
// the two trees are touched, so an update of one page looks at that page alone. Without it (an
// unborn HEAD) every path of the commit and of the index is checked out.
BundleResult<void> checkout_preserving_internals(git_repository* repo, const git_oid& commit,
                                                 const git_oid* from = nullptr);

}  // namespace sorvel::core
