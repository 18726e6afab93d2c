#pragma once
// What holds a received bundle back: local changes that bringing its history in would
// overwrite. Tracked paths changed in the index or the working tree count (when the repository
// has a HEAD), and so do local files that are not tracked (untracked or ignored) where a
// checkout of the incoming tree would write: a file where the incoming tree has a file with
// other content or a folder, and files inside a local folder where the incoming tree has a
// file. Device-local paths never count.
//
// The tracked files are checked against the index's stat data, several at a time, the way git
// itself refreshes an index; only files whose stat data no longer prove them unchanged are read,
// and their refreshed stat data is kept. The untracked side looks only at the paths the incoming
// tree adds, so no folder is walked.

#include <string>
#include <vector>

#include "core/sync/bundle_error.h"

struct git_repository;
struct git_oid;

namespace sorvel::core {

struct LocalObstacles {
  std::vector<std::string> changed;     // tracked, in path order
  std::vector<std::string> collisions;  // untracked or ignored, in path order
};

// `commit` is the incoming commit; `has_head` is false for an unborn HEAD (then only the
// untracked side counts).
BundleResult<LocalObstacles> local_obstacles(git_repository* repo, const git_oid& commit, bool has_head);

// Whether a status entry's flags count its tracked path as changed locally.
bool is_tracked_change(unsigned status_flags);

}  // namespace sorvel::core
