#pragma once
// A Notes client's replies to page reads, kept by each connection loop while the page stays as
// it was: a read of an unchanged page then costs one ask of the vault's page tree watch and one
// look at the file, not its opening, the parse, the redaction and the JSON of the whole page
// again. A reply is kept only for a file reached without a link, in folders the watch enters,
// with one name. What the watch names as changed (the file written or replaced, its folder
// renamed, the root replaced) is dropped at the next read, as is everything when the watch
// cannot vouch; and since the kernel tells the watch nothing of a second name made elsewhere, or
// of a write through it, the file must still have one name and the stamp (identity, size and
// times) the reply was made from.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "app/pages/tree_watch.h"
#include "core/util/file_stamp.h"

namespace sorvel {

// Whether a page's path lies where the tree watch sees every change: no hidden or "_media"
// component (the watch does not enter those folders).
bool page_path_watched(std::string_view path);

class NotesPageReplies {
 public:
  static constexpr std::size_t kMaxBytes = 2 << 20;      // all the replies one loop keeps
  static constexpr std::size_t kMaxReplyBytes = 256 << 10;  // a larger reply is not kept

  // Drops every reply the watch says may have changed since the last call (all of them when it
  // cannot vouch).
  void forget_changed(PageTreeWatch& watch);
  // The reply kept for `path` when its file is still the one it was made from.
  const std::string* find(std::string_view path) const;
  // Keeps `reply` for the page file at `full`, of `stamp` when it was read, a regular file of
  // one name.
  void keep(std::string_view path, const std::string& full, const core::FileStamp& stamp,
            const std::string& reply);
  std::size_t size() const { return replies_.size(); }

 private:
  struct Kept {
    std::string full;  // the file's path, for the look at it
    core::FileStamp stamp;
    std::string reply;
  };
  using Replies = std::map<std::string, Kept, std::less<>>;
  void forget(Replies::iterator it);

  PageTreeWatch::Cursor cursor_;
  Replies replies_;
  std::size_t bytes_ = 0;
};

// The calling thread's replies (each connection loop is one thread).
NotesPageReplies& loop_notes_page_replies();

}  // namespace sorvel
