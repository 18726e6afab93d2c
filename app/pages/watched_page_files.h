#pragma once
// What a service read of each page file, kept between requests and brought up to date through
// the vault's tree watch: a refresh looks again only at the files that the watch names as
// changed since the last refresh (at every file when it cannot vouch) and at the few files whose
// changes it cannot see (links, and files with more names than one). A file is read again when
// the watch names it, else only when its stamp is not as it was. Without a watch every refresh walks the tree and stats each
// file. Holds no lock: its owner keeps it under one.

#include <cstdint>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "app/pages/listing.h"
#include "app/pages/tree_watch.h"
#include "core/util/file_stamp.h"
#include "core/util/utf8.h"

namespace sorvel {

template <class T>
class WatchedPageFiles {
 public:
  struct Entry {
    core::FileStamp stamp;
    T value{};
    std::uint64_t pass = 0;  // the refresh that last found the file
    std::string file;        // its path, kept for the files stamped at every refresh
  };
  // By vault-relative path (as the walk writes it), so in the walk's sorted order.
  using Entries = std::map<std::string, Entry, std::less<>>;

  // Brings the entries up to date with the tree at `root`; `watch` is the vault's tree watch
  // (used only when it watches this root). `read(path, rel)` gives what a new or changed file
  // yields, `path` the file's path and `rel` the entry's. True when an entry was read again, added or dropped.
  template <class Read>
  bool refresh(const std::filesystem::path& root, PageTreeWatch* watch, Read&& read);
  const Entries& entries() const { return entries_; }
  // For a value its owner completes later, under the same lock; stamps are the refresh's.
  Entries& entries() { return entries_; }
  void clear() {
    entries_.clear();
    restamped_.clear();
    cursor_ = {};
    root_.clear();
  }

 private:
  void forget_unfound(typename Entries::iterator from, typename Entries::iterator to) {
    while (from != to) {
      if (from->second.pass == pass_) {
        ++from;
        continue;
      }
      changed_ = true;
      restamped_.erase(from->first);
      from = entries_.erase(from);
    }
  }

  std::filesystem::path root_;
  Entries entries_;
  std::set<std::string, std::less<>> restamped_;  // entries the watch cannot vouch for
  PageTreeWatch::Cursor cursor_;
  std::uint64_t pass_ = 0;
  bool changed_ = false;
};

template <class T>
template <class Read>
bool WatchedPageFiles<T>::refresh(const std::filesystem::path& root, PageTreeWatch* watch,
                                  Read&& read) {
  changed_ = false;
  if (root_ != root) {
    clear();
    root_ = root;
    changed_ = true;
  }
  PageTreeWatch::Changes changes;
  if (watch && watch->root() == root) changes = watch->changes_since(cursor_);
  cursor_ = changes.cursor;
  const std::uint64_t pass = ++pass_;
  // A file the watch names is read again whatever its stamp: two writes in place within the
  // clock's tick can leave size and times as they were.
  bool named = false;
  auto found = [&](const PageFileAt& file) {
    // Stamped before the read: a page changed meanwhile is read again next time.
    std::uint64_t links = 1;
    const auto stamp = core::file_stamp_at(file.dir_fd, file.name, nullptr, &links);
    if (!stamp) return;
    auto it = entries_.find(file.rel);
    const bool fresh = it == entries_.end();
    if (fresh) it = entries_.try_emplace(std::string(file.rel)).first;
    Entry& e = it->second;
    if (fresh || named || !(e.stamp == *stamp)) {
      e.stamp = *stamp;
      e.value = read(file.path(), it->first);
      changed_ = true;
    }
    e.pass = pass;
    if (file.link || links > 1) {
      e.file = file.path();
      restamped_.insert(it->first);
    } else if (!e.file.empty()) {
      e.file.clear();
      restamped_.erase(it->first);
    }
  };
  if (changes.everything) {
    walk_page_files_at(root, root, PageWalkSkip::HiddenAndMedia, found);
    forget_unfound(entries_.begin(), entries_.end());
    return changed_;
  }
  named = true;
  for (const std::string& path : changes.paths) {
    walk_page_tree_at(root, path, PageWalkSkip::HiddenAndMedia, nullptr, found);
    // The entries of what is named, the path as the walk writes it (invalid UTF-8 replaced).
    const std::string rel = core::is_valid_utf8(path) ? path : core::utf8_lossy(path);
    if (auto it = entries_.find(rel); it != entries_.end()) forget_unfound(it, std::next(it));
    forget_unfound(entries_.lower_bound(rel + '/'), entries_.lower_bound(rel + char('/' + 1)));
  }
  // The files whose changes the watch may not see: a link's target lies elsewhere, and a file
  // with another name may be written through that name, in a folder no one watches.
  for (auto name = restamped_.begin(); name != restamped_.end();) {
    auto it = entries_.find(*name);
    if (it == entries_.end()) {
      name = restamped_.erase(name);
      continue;
    }
    Entry& e = it->second;
    ++name;
    if (e.pass == pass) continue;  // just stamped
    const auto stamp = core::file_stamp(e.file);
    if (!stamp) {
      changed_ = true;
      restamped_.erase(it->first);
      entries_.erase(it);
      continue;
    }
    if (*stamp == e.stamp) continue;
    e.stamp = *stamp;
    e.value = read(std::filesystem::path(e.file), it->first);
    changed_ = true;
  }
  return changed_;
}

}  // namespace sorvel
