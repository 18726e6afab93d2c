#pragma once
// A watch of an open vault's page tree, shared by the services that keep what they read of
// page files between requests and need to know which files to look at again. Every folder that
// the page walks enter under PageWalkSkip::HiddenAndMedia is watched (a link is never followed;
// hidden folders and "_media" are not entered), and so are the folders above the root, so that
// the root moved, removed or its path led elsewhere is known too.
//
// A caller keeps a cursor and asks what changed since it. The answer holds every change that the
// kernel had queued before the ask, so a file saved before a request was sent is in the answer
// that request's ask gets. When the watch cannot vouch for what changed (no inotify instance or
// watch to be had, a queue that overflowed, the root moved or replaced, a cursor older than what
// is kept, a first ask) it answers "everything", and the caller looks at the whole tree as it
// would without a watch. A folder made or moved in is watched at once and named whole, so what
// was made in it before its watch came is looked at too. Safe on any thread; while nothing
// changed, an ask costs one read that finds nothing.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/util/dir_watch.h"

namespace sorvel {

struct PageTreeWatchOptions {
  core::DirWatchLimits limits;
  std::size_t kept = 4096;  // changed paths kept for the cursors that ask less often
};

class PageTreeWatch {
 public:
  // Where a caller stands. The default one has been told nothing.
  struct Cursor {
    std::uint64_t watch = 0;  // the watch that gave it
    std::uint64_t seq = 0;
  };
  struct Changes {
    // The watch cannot vouch for what changed since the cursor: look at the whole tree.
    bool everything = true;
    // Else what may have changed: vault-relative paths, "/"-separated in the names' own bytes,
    // sorted by bytes. A folder's path stands for everything below it, and no path given lies
    // below another. Names the walks pass over (hidden files, say) may be given too, and a path
    // may name what is gone.
    std::vector<std::string> paths;
    Cursor cursor;  // to ask with next time
  };
  using Options = PageTreeWatchOptions;

  // Watches the tree now; a watch that cannot be set up answers "everything" and tries again,
  // at most once a second, at later asks.
  explicit PageTreeWatch(std::filesystem::path root, Options options = {});
  ~PageTreeWatch();
  PageTreeWatch(const PageTreeWatch&) = delete;
  PageTreeWatch& operator=(const PageTreeWatch&) = delete;

  const std::filesystem::path& root() const { return root_; }
  Changes changes_since(const Cursor& cursor);
  bool watching() const;         // vouches at the moment
  std::size_t folders() const;   // folders of the tree watched

 private:
  struct State;
  const std::filesystem::path root_;
  const Options options_;
  const std::uint64_t id_;
  // Shared by the asks that find nothing new, which most requests of the local API make.
  mutable std::shared_mutex mutex_;
  std::unique_ptr<State> state_;  // under mutex_
};

}  // namespace sorvel
