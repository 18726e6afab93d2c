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
// are left out of the checkout. `from` is the commit whose tree the index and the working tree
// match now (the previous HEAD, with no local change left): only the paths that differ between
// the two trees are touched, so an update of one page looks at that page alone. Without it (an
// unborn HEAD) every path of the commit and of the index is checked out.
BundleResult<void> checkout_preserving_internals(git_repository* repo, const git_oid& commit,
                                                 const git_oid* from = nullptr);

// What holds a bundle back: tracked paths changed in the index or the working tree (when the
// repository has a HEAD), then local files that are not tracked (untracked or ignored) and that
// a forced checkout of `commit` would replace or delete: a file where the incoming tree has a
// file with other content or a folder, and a file inside a local folder where the incoming tree
// has a file. One walk of the working tree finds both, and the stat data it refreshes is kept
// in the index, so the next walk hashes no file that did not change.
// Whether a status entry's flags count its tracked path as changed locally.
bool is_tracked_change(unsigned status_flags);
struct LocalObstacles {
  std::vector<std::string> changed;     // tracked, in status order
  std::vector<std::string> collisions;  // untracked or ignored, in status order
};
BundleResult<LocalObstacles> local_obstacles(git_repository* repo, const git_oid& commit, bool has_head);

}  // namespace sorvel::core
