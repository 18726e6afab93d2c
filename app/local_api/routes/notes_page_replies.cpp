/*
 * Keeps finished JSON replies per thread in a map ordered by page path. A read calls
 * forget_changed, then find; on a miss the caller builds the reply and hands it to keep. bytes_
 * must equal the sum of size_of over the entries, so one leaves through forget and a full clear
 * also zeroes the count.
 */
#include "app/local_api/routes/notes_page_replies.h"

#include <fcntl.h>

#include <cstdint>

#include "app/pages/listing.h"

namespace sorvel {

bool page_path_watched(std::string_view path) {
  if (path.empty()) return false;
  // The bound is <= so that a trailing slash is refused: "a/" gives "a", then an empty part at 2,
  // its size.
  for (std::size_t at = 0; at <= path.size();) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(at, end - at);
    if (part.empty() || page_walk_skips(part, PageWalkSkip::HiddenAndMedia)) return false;
    at = end + 1;
  }
  return true;
}

namespace {
std::size_t size_of(std::string_view path, std::string_view full, std::string_view reply) {
  return path.size() + full.size() + reply.size();
}
}  // namespace

void NotesPageReplies::forget(Replies::iterator it) {
  bytes_ -= size_of(it->first, it->second.full, it->second.reply);
  replies_.erase(it);
}

void NotesPageReplies::forget_changed(PageTreeWatch& watch) {
  PageTreeWatch::Changes changes = watch.changes_since(cursor_);
  cursor_ = changes.cursor;
  if (changes.everything) {
    replies_.clear();
    bytes_ = 0;
    return;
  }
  for (const std::string& changed : changes.paths) {
    if (replies_.empty()) return;
    // A changed folder stands for everything below it.
    if (auto it = replies_.find(changed); it != replies_.end()) forget(it);
    // The slash spares neighbours: a changed "notes" drops "notes/a.md" but not "notes2/a.md".
    const std::string below = changed + "/";
    for (auto it = replies_.lower_bound(below);
         it != replies_.end() && std::string_view(it->first).starts_with(below);)
      forget(it++);
  }
}

const std::string* NotesPageReplies::find(std::string_view path) const {
  auto it = replies_.find(path);
  if (it == replies_.end()) return nullptr;
  std::uint64_t links = 0;
  const auto stamp = core::file_stamp_at(AT_FDCWD, it->second.full.c_str(), nullptr, &links);
  // A stale entry stays in the map until keep replaces it or a change drops it.
  if (!stamp || links != 1 || !(*stamp == it->second.stamp)) return nullptr;
  return &it->second.reply;
}

void NotesPageReplies::keep(std::string_view path, const std::string& full,
                            const core::FileStamp& stamp, const std::string& reply) {
  // Dropped before the size check, so an oversized new reply leaves no older one behind; emplace
  // would not overwrite it either.
  if (auto it = replies_.find(path); it != replies_.end()) forget(it);
  if (reply.size() > kMaxReplyBytes) return;
  const std::size_t size = size_of(path, full, reply);
  if (bytes_ + size > kMaxBytes) {  // the simplest bound: start afresh
    replies_.clear();
    bytes_ = 0;
  }
  replies_.emplace(std::string(path), Kept{full, stamp, reply});
  bytes_ += size;
}

NotesPageReplies& loop_notes_page_replies() {
  thread_local NotesPageReplies replies;
  return replies;
}

}  // namespace sorvel
