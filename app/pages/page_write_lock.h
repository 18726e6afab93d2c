#pragma once
// One lock per page file, for a writer that checks a precondition on its read of the page (an
// If-Match) and must still hold it when it writes: two such writers of one page then take
// turns, and the second reads what the first wrote. A page is named by its resolved path, so
// every way of naming it (its path, its id) takes the same lock. An entry lives only while the
// lock is held or waited for.

#include <filesystem>
#include <memory>
#include <string_view>

namespace sorvel {

class PageWriteLock {
 public:
  // Blocks until no other holder of the page's lock is left.
  explicit PageWriteLock(const std::filesystem::path& resolved_page);
  ~PageWriteLock();
  PageWriteLock(PageWriteLock&&) noexcept;
  PageWriteLock& operator=(PageWriteLock&&) noexcept;
  PageWriteLock(const PageWriteLock&) = delete;
  PageWriteLock& operator=(const PageWriteLock&) = delete;

  void unlock();  // before the end of the holder's life; once

  struct Entry;

 private:
  std::shared_ptr<Entry> entry_;  // none once moved from
};

// The lock of the page at the vault path `path` (by its resolved path; a path the page rules
// refuse takes the lock of its plain join, which guards nothing another writer could reach).
PageWriteLock lock_page_file(const std::filesystem::path& root, std::string_view path);

}  // namespace sorvel
