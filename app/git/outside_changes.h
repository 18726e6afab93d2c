#pragma once
// The flush thread's ask of the open vault's page tree watch (app/pages/tree_watch.h): what
// other programs change in the work tree while the vault is open (an editor's save, a stash
// popped, files copied in) is recorded as a pending change under the default message, as a work
// tree left by a crash is recorded at open, so it reaches a commit without waiting for a change
// of the program's own.

#include <memory>
#include <mutex>

#include "app/pages/tree_watch.h"

namespace sorvel {

class GitState;
struct GitShared;

struct OutsideChanges {
  std::mutex mutex;
  std::shared_ptr<PageTreeWatch> watch;  // guarded by mutex; none: nothing is asked
  PageTreeWatch::Cursor cursor;          // guarded by mutex; the flush thread's own
};

// From now on the flush thread asks `watch`, a watch of the vault that the batch commits, every
// cycle (none: it asks nothing). Its first answer stands for the tree as the vault was opened,
// which the check of the work tree against HEAD covers.
void follow_work_tree(GitState& state, std::shared_ptr<PageTreeWatch> watch);

// One ask. A change is recorded when the watch names a path that the history may hold, or
// cannot vouch for what changed; paths in the device-local folders or in ".git", and the files
// the managed .gitignore block leaves out, are not changes of the history.
void record_outside_changes(GitShared& shared);

}  // namespace sorvel
