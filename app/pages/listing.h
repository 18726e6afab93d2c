#pragma once
// The two vault walks (a sorted list of summaries for page lists, every whole page for
// whole-vault work), the short preview of a body, and the JSON records in which pages travel
// to the user interface and to local API clients.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/pages/page_files.h"
#include "core/util/file_stamp.h"
#include "core/util/string_map.h"

namespace sorvel {

struct PageSummary {
  PageMeta meta;
  std::string path;     // vault-relative, "/"-separated
  std::string snippet;  // "[Encrypted page]" for an encrypted page, else page_snippet
};

enum class PageWalkSkip {
  HiddenAndMedia,  // names beginning with "." and "_media", with their subtrees
  MediaOnly,       // only "_media" (the agent-memory walk)
  Nothing,         // every name (a folder's own files, before it goes away)
};

// The candidate page files below `start`, depth first: regular files (a link to one counts)
// whose extension is "md", unread; `on_file` gets each one's path and its "/"-separated path
// relative to `root`. Links below `start` are not followed into folders, and a folder that
// cannot be opened or listed further is left behind while the walk goes on. A stop request
// ends the walk before the next entry.
void walk_page_files(const std::filesystem::path& root, const std::filesystem::path& start,
                     PageWalkSkip skip,
                     const std::function<void(const std::filesystem::path&, std::string)>& on_file,
                     std::stop_token stop = {});

// One candidate page file of walk_page_files_at: the open folder that holds it, its name there
// and its "/"-separated path relative to the walk's root. Valid only during the call.
struct PageFileAt {
  int dir_fd = -1;             // the folder holding the file, open for the walk
  const char* name = nullptr;  // the file's name in that folder
  std::string_view dir_path;   // that folder's path as the walk reached it
  std::string_view rel;
  bool link = false;           // the entry is a symbolic link (to a regular file)
  std::filesystem::path path() const;  // dir_path / name
};

// The whole text of a file the walk gave, opened in its folder; none when it cannot be opened
// or read. A file replaced by a FIFO since it was listed does not hold the caller. With `size`,
// also the file's size as the open file has it.
std::optional<std::string> read_page_file_at(const PageFileAt& file, std::uint64_t* size = nullptr);
// The same into `text`, whose storage a caller reading file after file reuses; false when the
// file cannot be opened or read (`text` then holds nothing of use).
bool read_page_file_at(const PageFileAt& file, std::string& text, std::uint64_t* size = nullptr);

// walk_page_files without a path per file: folders are read through their descriptors and
// each file is named relative to its folder, so a caller that only looks at most files (by
// fstatat on dir_fd and name) resolves no path from the root for them.
void walk_page_files_at(const std::filesystem::path& root, const std::filesystem::path& start,
                        PageWalkSkip skip, const std::function<void(const PageFileAt&)>& on_file,
                        std::stop_token stop = {});

// A folder the walk enters, told before its entries are listed: open for the walk, and its path
// as the walk reached it. Valid only during the call.
struct PageFolderAt {
  int fd = -1;
  std::string_view path;
};

// What walk_page_files_at(root, root, ...) would give at or below the vault-relative `rel`
// ("/"-separated, the names' own bytes; empty: the whole vault), and only that: `rel` is reached
// from the root without following a link and without passing a name that `skip` leaves out,
// else nothing is given; when it names a candidate page file, that file alone. `on_folder` (may
// be empty) hears each folder entered, before its entries are listed; without `on_file` no file
// is looked at.
void walk_page_tree_at(const std::filesystem::path& root, std::string_view rel, PageWalkSkip skip,
                       const std::function<void(const PageFolderAt&)>& on_folder,
                       const std::function<void(const PageFileAt&)>& on_file,
                       std::stop_token stop = {});

// Whether the page walks pass over an entry of this name (with its subtree) under `skip`.
bool page_walk_skips(std::string_view name, PageWalkSkip skip);

// The page of a file that walk_page_files_at gave, as read_page_file reads it: none when it is
// not UTF-8 or has no readable front matter. A link is read only where read_page_file would
// follow it (inside the vault); `text` is storage reused from file to file.
std::optional<Page> read_walked_page(const std::filesystem::path& root, const PageFileAt& file,
                                     std::string& text);

// The page list's order: pinned first, then the newest `updated_at`.
bool listed_before(const PageMeta& a, const PageMeta& b);

// A page file's text split at its front matter, as the page walks read it; none when it cannot
// be read, is not UTF-8 or has no readable front matter.
std::optional<SplitPage> read_page_text(const std::filesystem::path& file);

// The pages below `start`, depth first (`start` itself is followed when it is a link; links
// below it are not followed into folders). A page is a regular file (a link to one counts)
// whose extension is "md" in lower case, that reads as UTF-8 and has readable front matter;
// `on_page` gets its path relative to `root`, "/"-separated, and its split text. Anything
// that cannot be read (a folder removed meanwhile, a name too long, no permission, a bad
// file) is skipped and the walk goes on.
void walk_pages(const std::filesystem::path& root, const std::filesystem::path& start,
                PageWalkSkip skip, const std::function<void(std::string, SplitPage)>& on_page,
                std::stop_token stop = {});

// Pinned first, then newest `updated_at` first (stable). Never fails: unreadable entries and
// files without readable front matter are skipped; hidden names and "_media" are never visited.
std::vector<PageSummary> walk_vault_pages(const std::filesystem::path& root);
// What the page list read of each page file, reused while the file's size, modification time,
// change time and inode are as they were (a rewritten page is a new file, so its inode
// changes), with a map from each listed page's id to its entry. One per open vault; safe on any
// thread.
class PageListCache {
 public:
  void clear();
  std::size_t size() const;
  // The vault-relative path of the first page in list order that holds `id`. The id map
  // answers without a walk while the file it names keeps the stamp it was read with; a file
  // changed, moved or removed since, or an id the map lacks, brings the entries up to date
  // first and asks again, so a page edited behind the cache is never named under an id it no
  // longer holds.
  std::optional<std::string> find_id(const std::filesystem::path& root, std::string_view id);

 private:
  friend void walk_vault_pages(const std::filesystem::path&, PageListCache&,
                               const std::function<void(const PageSummary&, std::string_view)>&);
  friend std::string page_list_json(const std::filesystem::path&, PageListCache&);
  struct Entry {
    core::FileStamp stamp;
    std::optional<PageSummary> summary;  // none: not a readable page
    std::string json;                    // the summary's JSON record
    bool seen = false;
  };
  // Brings the entries up to date with the files below `root`; the readable pages in list
  // order. Under mutex_; the pointers hold while it is.
  std::vector<const Entry*> refresh(const std::filesystem::path& root);

  mutable std::mutex mutex_;
  std::filesystem::path root_;
  core::StringMap<Entry> entries_;  // by vault-relative path
  // The first listed entry of each id, made anew by every refresh; its keys view the entries'
  // ids, which no one changes between two refreshes.
  std::unordered_map<std::string_view, const Entry*> ids_;
};
// walk_vault_pages through the cache: only new or changed files are read. `on_page` gets each
// page in list order with its JSON record (write_page_summary_json), under the cache's lock.
void walk_vault_pages(const std::filesystem::path& root, PageListCache& cache,
                      const std::function<void(const PageSummary&, std::string_view json)>& on_page);
// The JSON array of the page list (page_summaries_json of walk_vault_pages), through the cache.
std::string page_list_json(const std::filesystem::path& root, PageListCache& cache);

// Every page with its whole body as stored, in the order the directories list them; after a
// stop request, only those read before it.
std::vector<Page> load_all_pages(const std::filesystem::path& root, std::stop_token stop = {});

// Unicode lower case (for sorting lists the way people read them).
std::string unicode_lowercase(std::string_view text);

// At most 200 bytes of body text; secret-block lines never reach it.
std::string page_snippet(std::string_view body);

// Compact JSON with the fixed key order; absent optional keys are left out.
void write_page_meta_json(std::string& out, const PageMeta& meta);
void write_page_json(std::string& out, const Page& page);
void write_page_summary_json(std::string& out, const PageSummary& summary);
std::string page_json(const Page& page);
std::string page_summaries_json(const std::vector<PageSummary>& list);

// The "custom_meta" member of a response object: a separating comma when a member precedes
// it, the key and an object of string values in the map's order.
void write_custom_meta_json(std::string& out, bool after_member, const core::CustomMeta& map);

// Appends `s` as a JSON string (standard escapes; invalid UTF-8 becomes U+FFFD).
void write_json_string(std::string& out, std::string_view s);

// The answer of a user-interface command whose result is a page: its JSON, or the error's
// display text.
std::expected<std::string, std::string> resolve_with_page(const PageResult<Page>& result);

}  // namespace sorvel
