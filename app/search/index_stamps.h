#pragma once
// What the index was given of each page file: the page's id and the file's size, modification
// time and inode when it was read. An unchanged stamp means the index holds the page as its file
// is now, so following the pages reads again only the files whose stamps differ. Kept in
// ".zuzovidodod/index-stamps", beside the index folder, which the engine owns and a rebuild
// removes. Safe on any thread: each call takes the table's own lock.
//
// A missing, damaged or foreign file loads as an empty table: every page is then read again,
// which costs time and loses nothing.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/util/file.h"
#include "core/util/file_stamp.h"

namespace sorvel {

struct PageStamp {
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::uint64_t ino = 0;
  static PageStamp of(const core::FileStamp& s) { return {s.size, s.mtime_ns, s.ino}; }
  friend bool operator==(const PageStamp&, const PageStamp&) = default;
};

// The stamp of the file at `path` (links followed); none when it cannot be stat'ed.
std::optional<PageStamp> page_stamp(const std::filesystem::path& path);

// One page file as the index holds it: vault-relative path (as the page walks write it), id
// and stamp.
struct IndexedFile {
  std::string path;
  std::string page_id;
  PageStamp stamp;
};

class IndexStamps {
 public:
  // An empty table, saved to `file` (none: never saved); `complete` when the index is empty too
  // or will hold exactly what the table is given next (a rebuild).
  explicit IndexStamps(std::filesystem::path file = {}, bool complete = false)
      : file_(std::move(file)), complete_(complete) {}
  IndexStamps(const IndexStamps&) = delete;
  IndexStamps& operator=(const IndexStamps&) = delete;

  // The table saved at `file`, to be saved there again; empty when it cannot be read as one.
  static std::unique_ptr<IndexStamps> load(const std::filesystem::path& file);
  // Written whole with atomic_write (0600), when it has a file. Clears `unsaved` when it
  // succeeds. Only a `closing` save, after which nothing is indexed any more, may say that the
  // table is complete.
  core::IoResult<void> save(bool closing = false);
  // Whether every file whose document the index may hold is recorded (fresh or stale): then a
  // whole look over the tree needs no list of the index's own paths. A table loaded from a file
  // that no closing wrote (the process ended without closing the index) is not.
  bool complete() const;
  void set_complete();
  // Before the first change of the index after the table was loaded or saved complete: the file
  // stops saying so (in place), so an end without a closing leaves it distrusted.
  void mark_in_use();
  // The same for a table file that is not loaded (the index it describes is being replaced).
  static void distrust(const std::filesystem::path& file);
  // Whether the table as saved says "complete", with nothing unsaved.
  bool saved_complete() const;
  // The table may lack files the index holds (its file was read while the index changed).
  void doubt_completeness();

  // The index holds `file` as read at its stamp. The index keeps one document per page id, so
  // another file recorded with the same id is not held any more.
  void indexed(IndexedFile file);
  // What the index holds of the file at `path` is in doubt (a write that failed, a file the
  // pass could not stamp): it is read again at the next pass, and recorded stale meanwhile.
  void doubt(std::string_view path);
  // The page `page_id` left the index; its file, should it still be there, is read again.
  void forget_id(std::string_view page_id);
  // The file at `path` is gone, and so is its document.
  void gone(std::string_view path);
  // The next pass reads this path again (a file, or a folder for all below it).
  void retry(std::string path);

  // Each recorded file at or below `rel`, in path order, with its stamp and whether it is
  // stale, under the table's lock: `visit` must not call the table.
  void visit_under(std::string_view rel,
                   const std::function<void(std::string_view path, const PageStamp& stamp,
                                            bool stale)>& visit) const;
  // What the next pass must read again, taken.
  std::set<std::string> take_retries();
  bool unsaved() const;
  std::size_t size() const;

 private:
  struct Entry {
    std::string page_id;
    PageStamp stamp;
    bool stale = false;  // not saved; read again
  };
  void erase_locked(std::map<std::string, Entry, std::less<>>::iterator it);

  const std::filesystem::path file_;
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> files_;          // by path
  std::unordered_map<std::string, std::string> path_of_id_;  // the file recorded for each id
  std::set<std::string> retries_;
  bool unsaved_ = false;
  bool on_disk_complete_ = false;  // the file says "complete"
  bool complete_;
};

}  // namespace sorvel
